/*
 * Walks the widget tree from the top, one level of direct children at a time, and collects a line
 * of text for each fault. On each level it checks every visible child against its parent, then the
 * children against one another. Hidden children are skipped, so the window must be shown first or
 * nothing is found.
 */
#include "platform/testing/LayoutFaults.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

namespace kv::testing {

std::vector<std::string> layoutFaults(QWidget* top, const std::function<bool(const QWidget*)>& isControl)
{
    // isControl may be an empty function, and calling that would throw, so it is tested first.
    const auto control = [&isControl](const QWidget* w) {
        return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
               qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
               qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QGroupBox*>(w) ||
               qobject_cast<const QProgressBar*>(w) || (isControl && isControl(w));
    };
    std::vector<std::string> faults;
    auto name = [](const QWidget* w) {
        QString text = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName();
        if (auto* label = qobject_cast<const QLabel*>(w))
            text += " '" + label->text().left(30) + "'";
        if (auto* button = qobject_cast<const QAbstractButton*>(w))
            text += " '" + button->text() + "'";
        return text.toStdString();
    };
    // A std::function, because the lambda has to call itself by name.
    std::function<void(QWidget*)> visit = [&](QWidget* parent) {
        std::vector<QWidget*> controls;
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible() || child->isWindow())
                continue;
            // Both rectangles are in the parent's coordinates. In a parent 100 wide, a child at x
            // 90 with width 20 is cut off.
            if (!parent->rect().contains(child->geometry()))
                faults.push_back(name(child) + " is cut off by " + name(parent));
            if (auto* label = qobject_cast<QLabel*>(child); label && !label->text().isEmpty()) {
                // A wrapping label has no fixed text width, so the height needed at its present
                // width decides.
                const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                                    : label->sizeHint().width() <= label->width();
                if (!fits)
                    faults.push_back(name(label) + " does not show all its text");
            }
            controls.push_back(child);
            // The children of a control are its inner parts and are left alone. A group box is the
            // exception, as it holds widgets laid out like those of any container.
            if (!control(child) || qobject_cast<QGroupBox*>(child))
                visit(child);
        }
        // Starting at i + 1 compares each pair once. Rectangles that merely touch, such as x 0 to
        // 9 and 10 to 19, do not intersect.
        for (std::size_t i = 0; i < controls.size(); ++i)
            for (std::size_t j = i + 1; j < controls.size(); ++j)
                if (controls[i]->geometry().intersects(controls[j]->geometry()))
                    faults.push_back(name(controls[i]) + " overlaps " + name(controls[j]));
    };
    visit(top);
    return faults;
}

}  // namespace kv::testing
