// CRecentStringList: a recent-text list of a fixed number of places in one section of the
// per-user settings, entries numbered from 1 by a format ("Path%d", "File%d"). Adding a
// text moves an equal entry (exact, case-sensitive) to the top instead of repeating it.
// RecentLists keeps the list last loaded, the one that a confirmed text is added to.
#pragma once

#include "app/UpdateEngine.h"

#include <memory>
#include <string>
#include <vector>

namespace kv::app::gui {

class CRecentStringList {
public:
    CRecentStringList(std::string section, std::string entryFormat, int size, std::size_t maxLength);

    void ReadList();
    void WriteList() const;
    void Add(const std::string& text);
    const std::vector<std::string>& entries() const { return entries_; }

private:
    std::string entryName(int index) const;

    std::string section_;
    std::string format_;
    std::size_t maxLength_;
    std::vector<std::string> entries_;
};

class RecentLists {
public:
    // Makes the list of `section` the current one, read from the settings; its non-empty
    // entries, in order, go to `out` when given.
    void LoadRecentList(const std::string& section, const std::string& entryFormat, int size, std::size_t maxLength,
                        std::vector<std::string>* out = nullptr);
    // The same into the view's path buffers (each cut to its 500 bytes).
    void LoadRecentPaths(const std::string& driverName, AddressPathList& paths);
    // Adds the text to the current list and writes the list back; no list loaded: nothing.
    void AddToRecentList(const std::string& text);
    const CRecentStringList* current() const { return current_.get(); }

private:
    std::unique_ptr<CRecentStringList> current_;
};

}  // namespace kv::app::gui
