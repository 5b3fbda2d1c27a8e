/*
 * Lays a line edit over a list cell, with an optional button beside it. The key that started the
 * edit sets the first caret, selection or text; an ending key or lost focus then leads to
 * finish(), which hands the result to the ended callback.
 */
#include "ReportEditCtrl.h"

#include <QApplication>
#include <QKeyEvent>

namespace report {

CReportEditCtrl::CReportEditCtrl(QWidget* list, const QRect& rect, bool button, const QString& text, const QFont& font)
    : QLineEdit(text, list)
{
    setFont(font);
    setFrame(false);
    QRect r = rect;
    // A 100x20 cell gives an 80-wide edit and a 20x20 button; at 30x20 the button is dropped.
    if (button && r.width() > r.height() + 10) {
        r.setWidth(r.width() - r.height());
        button_ = new QToolButton(list);
        button_->setText(QStringLiteral("..."));
        button_->setFont(font);
        button_->setGeometry(r.right() + 1, r.top(), r.height(), r.height());
        button_->show();
    }
    setGeometry(r);
    show();
}

void CReportEditCtrl::applyStartKey(int qtKey, const QString& typed)
{
    switch (qtKey) {
    case MouseKey:
    case Qt::Key_Return:
    case Qt::Key_Enter: end(false); break;
    case Qt::Key_Backspace:
        // The caret goes last with nothing selected, so "abc" becomes "ab".
        end(false);
        backspace();
        break;
    case Qt::Key_Tab: case Qt::Key_Space: case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_End:
    case Qt::Key_Home: case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
        selectAll();
        break;
    default: setText(typed); break;
    }
}

bool CReportEditCtrl::event(QEvent* e)
{
    // Every key is the edit's own, Tab included.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // QWidget::event would otherwise use these keys to move the focus.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QLineEdit::event(e);
}

void CReportEditCtrl::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        endKey_ = e->key();
        finish();
        if (parentWidget()) parentWidget()->setFocus();
        return;
    default:
        if (e->modifiers() & Qt::AltModifier) return;  // system characters are swallowed
        QLineEdit::keyPressEvent(e);
    }
}

void CReportEditCtrl::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    // Focus moving to the edit's own button does not end the edit: the callback may replace the
    // text, then focus returns here.
    if (button_ && QApplication::focusWidget() == button_) {
        QString text;
        if (lostToButton && lostToButton(text)) setText(text.left(255));
        setFocus();
        return;
    }
    finish();
}

void CReportEditCtrl::finish()
{
    if (finished_) return;
    // Set before the callback, since moving the focus re-enters here through focusOutEvent.
    finished_ = true;
    if (ended) ended(endKey_, text().left(255));
}

}  // namespace report
