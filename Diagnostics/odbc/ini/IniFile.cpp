/*
 * Reads an INI file into a list of lines, looks up and adds entries there, and writes the list
 * back. FindSection or AddSection must come first: they set the current section that FindKey, the
 * getters and AddKey work in. Key lookups go on from the list's shared cursor, which is how
 * repeated keys are read in turn. The numeric getters take their text from GetString and convert
 * it with IniText. Changes stay in memory until Save.
 */
#include "Diagnostics/odbc/ini/IniFile.h"
#include "platform/fs/ReplaceFile.h"

#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::ini {

namespace {

bool isHeader(const std::string& line)
{
    return !line.empty() && line[0] == '[';
}

// For "[A]" the bracket is found at 2, so one character from position 1 is taken: "A". Without a
// closing bracket the count is huge and the rest of the line is the name. The line must be a
// header.
std::string headerName(const std::string& line)
{
    return line.substr(1, line.find(']') - 1);
}

// A comment line is returned whole, so ";x=comment" does not answer to the key ";x". A line
// without "=" is all key.
std::string keyText(const std::string& line)
{
    if (!line.empty() && line[0] == ';')
        return line;
    std::string key = line.substr(0, line.find('='));
    return TrimBlanks(key);
}

// Only the first "=" separates: "a=b=c" has the value "b=c". Without one the value is empty.
std::string valueText(const std::string& line)
{
    const auto eq = line.find('=');
    if (eq == std::string::npos)
        return {};
    std::string value = line.substr(eq + 1);
    return TrimBlanks(value);
}

}  // namespace

std::string& TrimBlanks(std::string& text)
{
    // For a text of blanks only, the search gives npos, and npos + 1 is 0, so everything is
    // erased. The next line then needs its min, as npos is no valid position for erase.
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    return text;
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path))
{
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return;
    std::string all;
    try {
        all.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return;  // the stream library throws where a read fails (a folder in the file's place)
    }
    if (in.bad())
        return;
    // Line breaks on disk are CRLF; lines are read in pieces of at most 255 bytes, each
    // ending at a character boundary, and every piece is a line of its own.
    std::string text;
    text.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays part of its line.
        if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n')
            continue;
        text += all[i];
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lineEnd = std::min(text.find('\n', pos), text.size());
        std::size_t take = std::min(lineEnd + 1, text.size()) - pos;  // with its line break
        // The line break counts towards the limit. A line of 300 letters becomes pieces of 255 and
        // 45.
        if (take > kMaxLine)
            take = kv::text::utf8CutLength(std::string_view(text).substr(pos), kMaxLine);
        std::string piece = text.substr(pos, take);
        pos += take;
        // Trimming happens while the line break is still there, so blanks before it survive and
        // only leading ones go. valueText trims the value again later.
        TrimBlanks(piece);
        piece.erase(std::min(piece.find('\n'), piece.size()));
        // Each insert moves the cursor onto the new line, which keeps the pieces in file order.
        lines_.InsertAfterCursor(std::move(piece));
    }
    loaded_ = true;
}

// The current section must go with the lines, because current_ would point at a removed node.
void IniFile::Clear()
{
    lines_.RemoveAll();
    items_.clear();
    hasCurrent_ = false;
}

// Searches from the cursor and wraps round, so of several sections with one name the first at or
// after the cursor is taken. Failure leaves no current section, and the getters then clear their
// output.
bool IniFile::FindSection(std::string_view name)
{
    if (lines_.Count() == 0)
        return false;
    if (lines_.AtEnd())
        lines_.First();
    for (int visited = 0; visited < lines_.Count(); ++visited) {
        const std::string& line = *lines_.Current();
        if (isHeader(line) && kv::text::equalsNoCase(headerName(line), name)) {
            current_ = lines_.Cursor();
            hasCurrent_ = true;
            sectionName_ = std::string(name);
            return true;
        }
        if (!lines_.Forward(1))
            lines_.First();
    }
    hasCurrent_ = false;
    return false;
}

// Splits the value at commas and also edits value_ itself, dropping the blanks after each comma:
// "a, b ,c" becomes "a,b ,c" with the items "a", "b" and "c". An empty value gives one empty item.
void IniFile::LoadValue(const std::string& line)
{
    value_ = valueText(line);
    items_.clear();
    const std::size_t count = static_cast<std::size_t>(std::count(value_.begin(), value_.end(), ',')) + 1;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t blanks = value_.find_first_not_of(' ', pos);
        value_.erase(pos, (blanks == std::string::npos ? value_.size() : blanks) - pos);
        if (pos < value_.size() && value_[pos] == ',') {
            items_.emplace_back();
            ++pos;
            continue;
        }
        const std::size_t comma = value_.find(',', pos);
        std::string item = value_.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        item.erase(item.find_last_not_of(' ') + 1);
        items_.push_back(std::move(item));
        pos = comma == std::string::npos ? value_.size() : comma + 1;
    }
}

bool IniFile::IsCurrentKey(const std::string& line) const
{
    return !isHeader(line) && kv::text::equalsNoCase(keyText(line), key_);
}

// Looks from the cursor to the end of the section, then from the section's first line up to where
// it started, so each line is tried once. A failed lookup leaves Value() and Items() empty.
bool IniFile::FindKey(std::string_view key)
{
    if (lines_.Count() == 0 || !hasCurrent_)
        return false;
    // After the last key the cursor rests on the next header or at the end; the search then begins
    // again at the section's first line.
    if (lines_.AtEnd() || isHeader(*lines_.Current())) {
        lines_.SetCursor(current_);
        lines_.Forward(1);
    }
    const IniLineList::Node start = lines_.Cursor();
    key_ = std::string(key);
    items_.clear();
    value_.clear();
    const auto match = [&](IniLineList::Node node) {
        if (!IsCurrentKey(*node))
            return false;
        lines_.SetCursor(node);
        LoadValue(*node);
        return true;
    };
    for (auto node = start; node != lines_.End() && !isHeader(*node); ++node) {
        if (match(node))
            return true;
    }
    for (auto node = std::next(current_); node != start && node != lines_.End(); ++node) {
        if (match(node))
            return true;
    }
    return false;
}

// Without a current section out is cleared; a key that is merely missing leaves it alone, so
// callers can preset a default.
bool IniFile::GetString(std::string_view key, std::string& out)
{
    if (!hasCurrent_) {
        out.clear();
        return false;
    }
    if (!FindKey(key))
        return false;
    out = value_;
    // Stepping past the line lets the next call find a repeated key's next line. If that line
    // follows directly, Value() and Items() already hold its value, while out keeps the one just
    // read.
    lines_.Forward(1);
    if (!lines_.AtEnd() && IsCurrentKey(*lines_.Current()))
        LoadValue(*lines_.Current());
    return true;
}

bool IniFile::GetDouble(std::string_view key, double& out)
{
    std::string text;
    const bool ok = GetString(key, text);
    if (ok)
        out = IniText(text).ToDouble();
    else if (!hasCurrent_)
        out = 0;
    return ok;
}

bool IniFile::GetFloat(std::string_view key, float& out)
{
    double value = 0;
    const bool ok = GetDouble(key, value);
    // A missing key must not overwrite the caller's number with the local 0.
    if (ok || !hasCurrent_)
        out = static_cast<float>(value);
    return ok;
}

bool IniFile::GetLong(std::string_view key, std::int32_t& out)
{
    std::string text;
    const bool ok = GetString(key, text);
    if (ok)
        out = IniText(text).ToLong();
    else if (!hasCurrent_)
        out = 0;
    return ok;
}

bool IniFile::GetShort(std::string_view key, std::int16_t& out)
{
    std::int32_t value = 0;
    const bool ok = GetLong(key, value);
    if (ok || !hasCurrent_)
        out = static_cast<std::int16_t>(value);
    return ok;
}

// Returns false for an existing section but still makes it the current one.
bool IniFile::AddSection(std::string_view name)
{
    if (FindSection(name))
        return false;
    lines_.Last();
    lines_.InsertAfterCursor("[" + std::string(name) + "]");
    FindSection(name);
    return true;
}

// Adds the line before the next header, or at the end of the list. In an empty section the line
// before is the header itself. An existing key of that name is not replaced.
void IniFile::AddKey(std::string_view key, const IniText& value)
{
    if (!hasCurrent_)
        return;
    auto node = std::next(current_);
    while (node != lines_.End() && !isHeader(*node))
        ++node;
    lines_.SetCursor(std::prev(node));
    lines_.InsertAfterCursor(std::string(key) + "=" + value.str());
    key_ = std::string(key);
    LoadValue(*lines_.Current());
}

// Writers need not exclude each other: the rename keeps every save whole. A save cut short
// by a kill left its new file beside the settings; the next save removes it.
bool IniFile::Save()
{
    std::string bytes;
    for (auto node = lines_.Begin(); node != lines_.End(); ++node)
        bytes += *node + "\r\n";
    kv::fs::removeReplaceLeftovers(path_);
    return kv::fs::replaceFile(path_, bytes, 0600);
}

}  // namespace kv::ini
