/*
 * Keeps recently used texts in the user's settings, newest first. A list has to be loaded before
 * it can be added to; Add reorders it in memory and WriteList stores every place again.
 * RecentLists holds one list at a time, so loading another section also changes where the next
 * confirmed text goes.
 */
#include "app/gui/RecentStringList.h"

#include "app/gui/UserProfile.h"

#include <cstdio>

namespace kv::app::gui {

// A size of zero or less gives a list without places, on which reading, writing and adding do
// nothing.
CRecentStringList::CRecentStringList(std::string section, std::string entryFormat, int size, std::size_t maxLength)
    : section_(std::move(section)), format_(std::move(entryFormat)), maxLength_(maxLength),
      entries_(static_cast<std::size_t>(size > 0 ? size : 0))
{
}

std::string CRecentStringList::entryName(int index) const
{
    // The format is the program's own ("Path%d", "File%d"): one number, nothing else.
    const auto at = format_.find("%d");
    // Index 0 with "Path%d" gives "Path1". Without a "%d" the number is put at the end.
    return format_.substr(0, at) + std::to_string(index + 1) + (at == std::string::npos ? "" : format_.substr(at + 2));
}

void CRecentStringList::ReadList()
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::string text = GetProfileString(section_, entryName(static_cast<int>(i)));
        if (text.size() > maxLength_)
            text.resize(maxLength_);
        entries_[i] = std::move(text);
    }
}

void CRecentStringList::WriteList() const
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // An empty place removes its entry, so an old text does not come back at the next load.
        if (entries_[i].empty())
            DeleteProfileEntry(section_, entryName(static_cast<int>(i)));
        else
            WriteProfileString(section_, entryName(static_cast<int>(i)), entries_[i]);
    }
}

void CRecentStringList::Add(const std::string& text)
{
    if (entries_.empty())
        return;
    // With no match the last place is the one given up, so the search can skip it: a match there
    // has the same effect. From A, B, C, adding B gives B, A, C, and adding D gives D, A, B.
    std::size_t at = entries_.size() - 1;
    if (entries_.size() >= 2) {
        for (std::size_t i = 0; i + 1 < entries_.size(); ++i) {
            if (entries_[i] == text) {
                at = i;
                break;
            }
        }
    }
    for (std::size_t i = at; i > 0; --i)
        entries_[i] = std::move(entries_[i - 1]);
    entries_[0] = text.size() > maxLength_ ? text.substr(0, maxLength_) : text;
}

void RecentLists::LoadRecentList(const std::string& section, const std::string& entryFormat, int size,
                                 std::size_t maxLength, std::vector<std::string>* out)
{
    current_ = std::make_unique<CRecentStringList>(section, entryFormat, size, maxLength);
    current_->ReadList();
    if (!out)
        return;
    out->clear();
    for (const std::string& entry : current_->entries())
        if (!entry.empty())
            out->push_back(entry);
}

void RecentLists::LoadRecentPaths(const std::string& driverName, AddressPathList& paths)
{
    std::vector<std::string> texts;
    LoadRecentList(driverName, "Path%d", 6, 500, &texts);
    // At most six texts arrive, so the buffers need six places; snprintf cuts each text to its
    // buffer and terminates it.
    paths.count = 0;
    for (const std::string& text : texts) {
        auto& buffer = paths.entries[static_cast<std::size_t>(paths.count++)];
        std::snprintf(buffer.data(), buffer.size(), "%s", text.c_str());
    }
}

void RecentLists::AddToRecentList(const std::string& text)
{
    if (!current_)
        return;
    current_->Add(text);
    current_->WriteList();
}

}  // namespace kv::app::gui
