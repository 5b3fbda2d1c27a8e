/*
 * Reads and edits ini-style text and offers the Windows private profile calls on top of it.
 * ProfileFile keeps the text whole; parse() derives line offsets and sections from it, and each
 * edit changes the text and parses again, so offsets and Section pointers hold only until the next
 * edit. The profile read calls share a process-wide cache of parses, checked against the file's
 * stamp, while a write loads its own copy, edits it and replaces the file. Names are matched
 * without regard to case, and the first match is the one read.
 */
#include "platform/profile/ProfileFile.h"

#include "platform/fs/ReplaceFile.h"

#include "platform/text/NoCase.h"
#include "platform/text/Number.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace kv::profile {

namespace {

constexpr std::uintmax_t kMaxFileSize = 16u << 20;
// File time stamps come from a coarse clock, so a file changed again soon after a read may
// keep the stamp that was read. A parse is kept only when the file was older than this.
constexpr std::chrono::nanoseconds kSettleTime = std::chrono::seconds(1);
// Reaching this count empties the whole cache; there is no eviction by age.
constexpr std::size_t kMaxCachedFiles = 64;

// What tells one version of a file from another.
struct Stamp {
    // Replacing a file by renaming another over it changes the inode, while writing in place
    // changes the size or times. The change time also catches a file whose modification time was
    // set back afterwards.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::chrono::nanoseconds modified{}, changed{};
    bool operator==(const Stamp&) const = default;
};

std::chrono::nanoseconds nanoseconds(const timespec& t)
{
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

Stamp stampOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

struct FileText {
    std::string text;
    Stamp stamp;
};

// The text of a regular file with the stamp of the version read; nullopt when the file is
// missing, unreadable or too large.
std::optional<FileText> readFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<FileText> file;
    // The checks use fstat on the open descriptor, so type, size and stamp belong to the very file
    // being read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= kMaxFileSize) {
        std::string text(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        bool ok = true;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file before the expected size means the file shrank: what was read is kept,
            // and the resize below cuts the unused tail. A read error discards everything.
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            done += static_cast<size_t>(n);
        }
        text.resize(done);
        if (ok)
            file = FileText{std::move(text), stampOf(st)};
    }
    ::close(fd);
    return file;
}

// Parses by path, each kept with the stamp of the version it was read from.
class ParseCache {
public:
    // Null when the file cannot be read. The result is shared and const, so it stays valid for the
    // caller after the cache drops or replaces its entry.
    std::shared_ptr<const ProfileFile> get(const std::filesystem::path& path)
    {
        const std::string key = path.string();
        if (struct stat st {}; ::stat(path.c_str(), &st) == 0) {
            std::lock_guard lock(mutex_);
            if (auto it = entries_.find(key); it != entries_.end() && it->second.stamp == stampOf(st))
                return it->second.file;
        }
        // Taken before the read, so the age test below cannot count the time spent reading. A file
        // changed at 10.0 s and read at 10.5 s is returned but not kept (11.0 is not before 10.5);
        // read at 11.2 s, it is kept.
        const auto readAt = std::chrono::system_clock::now().time_since_epoch();
        auto read = readFile(path);
        auto file = read ? std::make_shared<const ProfileFile>(std::move(read->text)) : nullptr;
        // The lock is not held while reading and parsing, so a slow file does not block other
        // readers. Two threads may then parse the same file, and the later one's result replaces
        // the earlier entry.
        std::lock_guard lock(mutex_);
        entries_.erase(key);
        if (file && std::max(read->stamp.modified, read->stamp.changed) + kSettleTime < readAt) {
            if (entries_.size() >= kMaxCachedFiles)
                entries_.clear();
            entries_.emplace(key, Entry{read->stamp, file});
        }
        return file;
    }

private:
    struct Entry {
        Stamp stamp;
        std::shared_ptr<const ProfileFile> file;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

std::string_view trim(std::string_view s)
{
    constexpr std::string_view blanks = " \t\r\v\f";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Takes off one matching pair of quotes: "a" in double quotes gives a, while a lone quote
// character or two different ones stay as they are.
std::string unquoted(std::string_view v)
{
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

ProfileFile::ProfileFile(std::string text) : text_(std::move(text)) { parse(); }

std::optional<ProfileFile> ProfileFile::load(const std::filesystem::path& path)
{
    auto file = readFile(path);
    if (!file)
        return std::nullopt;
    return ProfileFile(std::move(file->text));
}

std::shared_ptr<const ProfileFile> ProfileFile::cached(const std::filesystem::path& path)
{
    // Never destroyed, so that readers in other static destructors still find it.
    static auto* cache = new ParseCache;
    return cache->get(path);
}

void ProfileFile::parse()
{
    lines_.clear();
    sections_.clear();
    for (size_t begin = 0; begin < text_.size();) {
        const size_t lf = text_.find('\n', begin);
        const size_t next = lf == std::string::npos ? text_.size() : lf + 1;
        size_t end = lf == std::string::npos ? text_.size() : lf;
        if (end > begin && text_[end - 1] == '\r')
            --end;
        // `end` leaves out the line break and `next` is past it: "a=1\r\nb" gives {0, 3, 5} and
        // {5, 6, 6}. An edit can so replace a line's content and keep its line break.
        lines_.push_back({begin, end, next});
        begin = next;
    }
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view line = trim(std::string_view(text_).substr(lines_[i].begin, lines_[i].end - lines_[i].begin));
        if (line.starts_with('[')) {
            if (const size_t close = line.find(']'); close != std::string_view::npos) {
                // The last line starts as the header itself, so the first key added to an empty
                // section lands right below it. A '[' line without ']' is no header and is handled
                // like any other line.
                sections_.push_back({std::string(trim(line.substr(1, close - 1))), i, i, i + 1, {}});
                continue;
            }
        }
        // Lines before the first header belong to no section. Blank lines do not move lastLine, so
        // a new key goes above the blank lines that separate two sections.
        if (sections_.empty() || line.empty())
            continue;
        Section& section = sections_.back();
        section.lastLine = i;
        section.endLine = i + 1;
        const size_t equals = line.find('=');
        // Comments and lines without '=' yield no key but have already moved lastLine, so a new
        // key is placed after them.
        if (line.starts_with(';') || equals == std::string_view::npos)
            continue;
        const std::string_view name = trim(line.substr(0, equals));
        // Split at the first '=', so "a=b=c" is key a with value b=c. The value keeps its quotes
        // here; value() takes them off.
        if (!name.empty())
            section.keys.push_back({std::string(name), std::string(trim(line.substr(equals + 1))), i});
    }
    // A section owns the blank lines up to the next header.
    for (size_t s = 0; s < sections_.size(); ++s)
        sections_[s].endLine = s + 1 < sections_.size() ? sections_[s + 1].headerLine : lines_.size();
}

const ProfileFile::Section* ProfileFile::firstSection(std::string_view name) const
{
    const auto it = std::ranges::find_if(sections_, [&](const Section& s) { return kv::text::equalsNoCase(s.name, name); });
    return it == sections_.end() ? nullptr : &*it;
}

std::optional<std::string> ProfileFile::value(std::string_view section, std::string_view key) const
{
    const Section* s = firstSection(section);
    if (!s)
        return std::nullopt;
    const auto it = std::ranges::find_if(s->keys, [&](const Key& k) { return kv::text::equalsNoCase(k.name, key); });
    if (it == s->keys.end())
        return std::nullopt;
    return unquoted(it->value);
}

std::vector<std::string> ProfileFile::sectionNames() const
{
    std::vector<std::string> names;
    // Of sections with the same name only the first is ever read, so only that one is listed;
    // comparing addresses tells it from its repeats.
    for (const Section& s : sections_)
        if (firstSection(s.name) == &s)
            names.push_back(s.name);
    return names;
}

// Nullopt means there is no such section; a section without keys gives an empty list. Repeated
// keys are listed once, spelled as they first appear.
std::optional<std::vector<std::string>> ProfileFile::keyNames(std::string_view section) const
{
    const Section* s = firstSection(section);
    if (!s)
        return std::nullopt;
    std::vector<std::string> names;
    for (const Key& k : s->keys)
        if (std::ranges::none_of(names, [&](const std::string& n) { return kv::text::equalsNoCase(n, k.name); }))
            names.push_back(k.name);
    return names;
}

// Follows the first line break in the text; a text without any, such as a new file, gets "\r\n".
std::string_view ProfileFile::newline() const
{
    const size_t lf = text_.find('\n');
    return lf == std::string::npos || (lf > 0 && text_[lf - 1] == '\r') ? "\r\n" : "\n";
}

// Refuses, with the text unchanged, whatever would read back as something else: a line break
// anywhere, ']' in the section, '=' in the key, or a key that is blank or starts like a header or
// comment.
bool ProfileFile::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    const std::string_view keyName = trim(key);
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        keyName.empty() || keyName.starts_with('[') || keyName.starts_with(';'))
        return false;
    const std::string entry = std::string(key) + "=" + std::string(value);
    const std::string_view nl = newline();
    if (const Section* s = firstSection(section)) {
        const auto it = std::ranges::find_if(s->keys, [&](const Key& k) { return kv::text::equalsNoCase(k.name, key); });
        if (it != s->keys.end()) {
            // Only the first of several equal keys is rewritten, the one value() reads; the line's
            // own break stays.
            const Line& line = lines_[it->line];
            text_.replace(line.begin, line.end - line.begin, entry);
        } else {
            // A last line without a line feed (it may still end in a lone CR) gets one first.
            const Line& last = lines_[s->lastLine];
            // Adding y=2 to "[a]\nx=1" gives "[a]\nx=1\ny=2", still without a final line feed;
            // after a complete line the entry brings its own line break instead.
            if (last.next == last.begin || text_[last.next - 1] != '\n')
                text_.insert(last.next, std::string(nl) + entry);
            else
                text_.insert(last.next, entry + std::string(nl));
        }
    } else {
        if (!text_.empty() && text_.back() != '\n')
            text_ += nl;
        text_.append("[").append(section).append("]").append(nl).append(entry).append(nl);
    }
    parse();
    return true;
}

void ProfileFile::removeKey(std::string_view section, std::string_view key)
{
    const Section* s = firstSection(section);
    if (!s)
        return;
    // Removes every repeat of the key, since leaving one would bring an older value back into
    // view. Going backwards keeps the offsets of the lines still to be erased correct.
    for (auto it = s->keys.rbegin(); it != s->keys.rend(); ++it)
        if (kv::text::equalsNoCase(it->name, key))
            text_.erase(lines_[it->line].begin, lines_[it->line].next - lines_[it->line].begin);
    parse();
}

void ProfileFile::removeSection(std::string_view section)
{
    // Erases all sections of this name, last first, so that earlier offsets stay right. Each goes
    // up to the next header, including its comments and trailing blank lines.
    for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) {
        if (!kv::text::equalsNoCase(it->name, section))
            continue;
        const size_t begin = lines_[it->headerLine].begin;
        const size_t end = it->endLine < lines_.size() ? lines_[it->endLine].begin : text_.size();
        text_.erase(begin, end - begin);
    }
    parse();
}

bool ProfileFile::save(const std::filesystem::path& path) const
{
    // Keep the mode of the file being replaced; a new file gets what open() would give it.
    struct stat st {};
    bool created = false;
    if (::stat(path.c_str(), &st) != 0) {
        // Creating the file is how its mode is learned, since the umask applies: 0666 under umask
        // 022 becomes 0644. O_EXCL makes the save fail if someone else creates the file after the
        // stat.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        created = true;
        const bool known = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!known) {
            ::unlink(path.c_str());
            return false;
        }
    }
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    if (kv::fs::replaceFile(path, text_, st.st_mode & 07777))
        return true;
    // Only the empty file made above is removed; a file that existed before is left alone.
    if (created)
        ::unlink(path.c_str());
    return false;
}

std::optional<std::string> readProfileString(const std::filesystem::path& file, std::string_view section,
                                             std::string_view key)
{
    const auto profile = ProfileFile::cached(file);
    return profile ? profile->value(section, key) : std::nullopt;
}

}  // namespace kv::profile

namespace {

// The last UTF-8 character boundary at or before i, so that a cut never splits a character.
size_t characterBoundaryAtOrBefore(std::string_view s, size_t i)
{
    // Continuation bytes have the form 10xxxxxx, so this steps back to a character's first byte:
    // for the two bytes of "é", index 1 becomes 0. An index at the end of the text is returned as
    // it is.
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

// `size` must be at least 1, which the caller checks. Cut text returns size - 1 even when the cut
// fell earlier: "aé" (3 bytes) into 3 bytes stores "a" and returns 2, so the caller can still tell
// that it was cut.
DWORD copyValue(std::string_view text, char* buf, DWORD size)
{
    if (text.size() < size) {
        std::memcpy(buf, text.data(), text.size());
        buf[text.size()] = '\0';
        return static_cast<DWORD>(text.size());
    }
    const size_t cut = characterBoundaryAtOrBefore(text, size - 1);
    std::memcpy(buf, text.data(), cut);
    buf[cut] = '\0';
    return size - 1;
}

// Each name ends in a NUL and one more closes the list: "a" and "bc" make 5 bytes, need a buffer
// of 6 and return 5. A buffer of 1 has room for a single NUL only.
DWORD copyList(const std::vector<std::string>& names, char* buf, DWORD size)
{
    std::string list;
    for (const std::string& name : names)
        list.append(name).push_back('\0');
    if (list.empty() || size < 2) {
        buf[0] = '\0';
        if (size >= 2)
            buf[1] = '\0';
        return 0;
    }
    if (list.size() < size) {
        std::memcpy(buf, list.data(), list.size());
        buf[list.size()] = '\0';
        return static_cast<DWORD>(list.size());
    }
    // Keeps two bytes for the closing NULs: the same list in a buffer of 5 becomes "a", "b" and
    // returns 3.
    const size_t cut = characterBoundaryAtOrBefore(list, size - 2);
    std::memcpy(buf, list.data(), cut);
    buf[cut] = '\0';
    buf[cut + 1] = '\0';
    return size - 2;
}

std::shared_ptr<const kv::profile::ProfileFile> loadFile(const char* file)
{
    return file ? kv::profile::ProfileFile::cached(file) : nullptr;
}

}  // namespace

// A null section asks for the section names and a null key for that section's key names. A null or
// unreadable file acts like an empty one, so lists come back empty and values fall back to `def`.
DWORD GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf, DWORD size,
                              const char* file)
{
    if (!buf || size == 0)
        return 0;
    const auto profile = loadFile(file);
    if (!section)
        return copyList(profile ? profile->sectionNames() : std::vector<std::string>{}, buf, size);
    if (!key) {
        auto keys = profile ? profile->keyNames(section) : std::nullopt;
        return copyList(keys.value_or(std::vector<std::string>{}), buf, size);
    }
    // A key that is present with an empty value returns that empty string, not the default.
    if (auto value = profile ? profile->value(section, key) : std::nullopt)
        return copyValue(*value, buf, size);
    std::string_view fallback = def ? def : "";
    // Trailing spaces of the default are dropped. For one made only of spaces the search returns
    // npos, and npos + 1 wraps to 0, giving an empty string.
    fallback = fallback.substr(0, fallback.find_last_not_of(' ') + 1);
    return copyValue(fallback, buf, size);
}

UINT GetPrivateProfileInt(const char* section, const char* key, INT def, const char* file)
{
    const auto profile = loadFile(file);
    const auto value = profile && section && key ? profile->value(section, key) : std::nullopt;
    // Unlike the string call, an empty value counts as missing here and gives the default.
    if (!value || value->empty())
        return static_cast<UINT>(def);
    return static_cast<UINT>(kv::text::strToL32(value->c_str(), nullptr, 10));
}

BOOL WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file)
{
    if (!file)
        return FALSE;
    if (!section)
        return !key && !value ? TRUE : FALSE;  // Windows' cache flush: every read here checks the file
    std::error_code ec;
    // A missing file leaves `ec` clear and starts from an empty profile; an error means its
    // existence is unknown, and the write stops before it could replace a file it never read.
    const bool exists = std::filesystem::exists(file, ec);
    if (ec)
        return FALSE;
    auto profile = exists ? kv::profile::ProfileFile::load(file) : kv::profile::ProfileFile();
    if (!profile)
        return FALSE;
    const std::string before = profile->text();
    // A null key removes the whole section, whatever the value is; a null value removes the one
    // key.
    if (!key || !value) {
        if (!exists)
            return TRUE;  // nothing to remove
        if (!key)
            profile->removeSection(section);
        else
            profile->removeKey(section, key);
    } else if (!profile->setValue(section, key, value)) {
        return FALSE;
    }
    // Writing what is already there leaves the file alone, so its stamp does not change and cached
    // parses stay valid.
    if (exists && profile->text() == before)
        return TRUE;
    return profile->save(file) ? TRUE : FALSE;
}
