/*
 * Keeps the cursor on a line or at the end through inserts, removals and moves.
 */
#include "Diagnostics/odbc/ini/IniLineList.h"

namespace kv::ini {

void IniLineList::InsertAfterCursor(std::string text)
{
    cursor_ = lines_.insert(AtEnd() ? lines_.begin() : std::next(cursor_), std::move(text));
}

void IniLineList::RemoveAtCursor()
{
    if (AtEnd())
        return;
    const bool last = std::next(cursor_) == lines_.end();
    // Must be worked out before the erase, which invalidates the cursor's node; removing a sole
    // line leaves the cursor at the end.
    const Node previous = cursor_ == lines_.begin() ? lines_.end() : std::prev(cursor_);
    cursor_ = lines_.erase(cursor_);
    if (last)
        cursor_ = previous;
}

void IniLineList::RemoveAll()
{
    lines_.clear();
    cursor_ = lines_.end();
}

bool IniLineList::Forward(std::uint16_t n)
{
    for (; n > 0; --n) {
        if (AtEnd())
            return false;
        ++cursor_;
    }
    return !AtEnd();
}

bool IniLineList::Back(std::uint16_t n)
{
    for (; n > 0; --n) {
        if (AtEnd())
            return false;
        // Stepping back from the first line gives the end, with no wrap to the last line.
        cursor_ = cursor_ == lines_.begin() ? lines_.end() : std::prev(cursor_);
    }
    return !AtEnd();
}

}  // namespace kv::ini
