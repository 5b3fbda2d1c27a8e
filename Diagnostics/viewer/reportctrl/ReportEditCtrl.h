// The in-place edit of one cell, optionally with a "..." button beside it. It ends once:
// on Tab, Enter or Escape, or when the focus goes anywhere but its own button.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <functional>

namespace report {

class CReportEditCtrl : public QLineEdit {
public:
    static constexpr int MouseKey = 1;  // the edit was started by a click

    // `rect` in the list's coordinates; the button only when the edit is wider than its
    // height + 10, taking a square of the height from its right end.
    CReportEditCtrl(QWidget* list, const QRect& rect, bool button, const QString& text, const QFont& font);

    bool hasButton() const { return button_ != nullptr; }
    QToolButton* button() const { return button_; }
    // Places the caret or replaces the text according to the key that started the edit.
    void applyStartKey(int qtKey, const QString& typed);
    int endKey() const { return endKey_; }

    std::function<void(int endKey, const QString& text)> ended;
    // Asked when the focus goes to the button; answering true puts `text` into the edit.
    std::function<bool(QString& text)> lostToButton;

protected:
    void keyPressEvent(QKeyEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    bool event(QEvent*) override;

private:
    void finish();

    QToolButton* button_ = nullptr;
    int endKey_ = 0;
    bool finished_ = false;
};

}  // namespace report
