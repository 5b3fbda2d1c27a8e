// The lines of an INI file in file order, with a cursor that the lookups move along.
// The end position (past the last line) stands for "no line".
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace kv::ini {

class IniLineList {
public:
    using Node = std::list<std::string>::iterator;

    // The new line goes after the cursor (first with the cursor at the end); the cursor
    // moves onto it.
    void InsertAfterCursor(std::string text);
    // The cursor moves to the next line, or to the previous one when the last was removed.
    void RemoveAtCursor();
    void RemoveAll();

    std::string* Current() { return AtEnd() ? nullptr : &*cursor_; }
    void First() { cursor_ = lines_.begin(); }
    void Last() { cursor_ = lines_.empty() ? lines_.end() : std::prev(lines_.end()); }
    // False when the move ran onto the end, where the cursor then stays.
    bool Forward(std::uint16_t n);
    bool Back(std::uint16_t n);
    bool AtEnd() const { return cursor_ == lines_.end(); }
    std::uint16_t Count() const { return static_cast<std::uint16_t>(lines_.size()); }

    Node Cursor() const { return cursor_; }
    void SetCursor(Node node) { cursor_ = node; }
    Node Begin() { return lines_.begin(); }
    Node End() { return lines_.end(); }

private:
    std::list<std::string> lines_;
    Node cursor_ = lines_.end();
};

}  // namespace kv::ini
