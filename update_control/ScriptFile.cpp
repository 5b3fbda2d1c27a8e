/*
 * Reads entries of an update script, a profile file of sections and keys, and turns them into
 * checked values. The free parsers split comma lines and convert numbers, and return nullopt for
 * bad text. The ScriptFile methods fetch entries by path and report through an optional
 * ScriptError, where nullopt means success instead. Script and data files are both tested by
 * openAndMeasure. The descriptor that holdOpen keeps serves to hold the lock; the entries are
 * still read through the path.
 */
#include "update_control/ScriptFile.h"

#include "update_control/ControlMessages.h"

#include "platform/fs/Fs.h"
#include "platform/profile/ProfileFile.h"
#include "platform/text/Number.h"
#include "platform/text/Utf.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kv::control {

namespace {

// Both sizes include the terminator, so a text is cut after 259 bytes and a number after 19.
constexpr DWORD kTextBuffer = 260;
constexpr DWORD kNumberBuffer = 20;

// Tokens between commas; a run of commas is one separator and leading commas are skipped.
std::vector<std::string> commaTokens(std::string_view line)
{
    // Empty fields vanish, so later fields move up: ",,a,,b" gives "a" and "b". Callers can
    // therefore count tokens but cannot detect a field left blank.
    std::vector<std::string> tokens;
    std::size_t pos = 0;
    while (pos < line.size()) {
        pos = line.find_first_not_of(',', pos);
        if (pos == std::string_view::npos)
            break;
        // The last token has no comma after it; find then gives npos, and min turns that into the
        // line's end.
        const std::size_t end = std::min(line.find(',', pos), line.size());
        tokens.emplace_back(line.substr(pos, end - pos));
        pos = end;
    }
    return tokens;
}

// A signed 32-bit number with automatic base; `rest` receives what follows it.
std::optional<std::int32_t> signedNumber(const std::string& token, std::string_view& rest)
{
    const char* end = nullptr;
    const std::int32_t v = kv::text::strToL32(token.c_str(), &end, 0);
    // No character was consumed, so there is no number. This also refuses an empty token.
    if (end == token.c_str())
        return std::nullopt;
    // The view points into the token's own buffer, so the token must outlive it.
    rest = std::string_view(end);
    return v;
}

std::optional<std::int32_t> wholeNumber(const std::string& token)
{
    std::string_view rest;
    const auto v = signedNumber(token, rest);
    if (!v || !rest.empty())
        return std::nullopt;
    return v;
}

std::string readString(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& def, DWORD size)
{
    std::string buf(size, '\0');
    // The call returns the length without the terminator, and the resize below drops the unused
    // padding. A missing key yields the default, so with an empty default it looks the same as an
    // empty entry.
    const DWORD n = GetPrivateProfileString(section.c_str(), key.c_str(), def.c_str(), buf.data(), size,
                                            path.c_str());
    buf.resize(n);
    return buf;
}

std::string utf8(std::u16string_view text) { return kv::text::utf16ToUtf8(text); }

// Opens a file for reading and measures it. Anything but a regular file cannot be opened
// as one (a directory is what Windows refuses with "access denied"); a FIFO must not
// block the reader.
// With `keep`, the file stays open there with a shared lock, which a writer holding the
// file exclusively refuses (a sharing violation).
std::optional<std::int64_t> openAndMeasure(const std::string& path, int& cause, int* keep = nullptr)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        cause = fileExceptionCause(errno);
        return std::nullopt;
    }
    struct stat st {};
    // The error number is saved at once, because the close further down may overwrite errno.
    int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (error == 0 && !S_ISREG(st.st_mode))
        error = EISDIR;
    // LOCK_NB makes a conflicting lock fail at once instead of waiting for its holder.
    if (error == 0 && keep != nullptr && ::flock(fd, LOCK_SH | LOCK_NB) != 0)
        error = errno;
    // The descriptor stays open only when everything succeeded and the caller wants it. Closing it
    // also releases the lock.
    if (error != 0 || keep == nullptr)
        ::close(fd);
    if (error != 0) {
        cause = fileExceptionCause(error);
        return std::nullopt;
    }
    if (keep != nullptr)
        *keep = fd;
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

std::optional<std::uint32_t> parseScriptNumber(std::string_view text)
{
    const std::string s(text);
    const char* end = nullptr;
    const std::uint32_t v = kv::text::strToUl32(s.c_str(), &end, 0);
    // The number must fill the whole text, so "12x" is refused. Empty text passes this test, which
    // is why count and the required form of number check for it first.
    if (end != s.c_str() + s.size())
        return std::nullopt;
    return v;
}

std::optional<IdentityLine> parseIdentityLine(std::string_view line)
{
    const std::vector<std::string> t = commaTokens(line);
    // Six tokens are a line without hardware revision and eight or more are a line with one. Seven
    // would give a major revision without its minor, so they are refused.
    if (t.size() < 6 || t.size() == 7)
        return std::nullopt;
    std::int32_t n[5];
    for (int i = 0; i < 5; ++i) {
        const auto v = wholeNumber(t[i]);
        if (!v)
            return std::nullopt;
        n[i] = *v;
    }
    IdentityLine r;
    // The casts keep the low bits and check no range: 65535 is stored as -1 in a 16-bit field, and
    // 300 as 44 in a revision byte.
    r.key.VendorID = static_cast<std::int16_t>(n[0]);
    r.key.ProductType = static_cast<std::int16_t>(n[1]);
    r.key.ProductCode = static_cast<std::int16_t>(n[2]);
    r.key.MajorRevision = static_cast<std::uint8_t>(n[3]);
    r.key.MinorRevision = static_cast<std::uint8_t>(n[4]);

    std::string_view name = t[5];
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
        name.remove_prefix(1);
    // A trailing comment; a name that begins with ';' is not one.
    const std::size_t semicolon = name.rfind(';');
    if (semicolon != std::string_view::npos && semicolon > 0)
        name = name.substr(0, semicolon);
    r.catalogName = name;

    if (t.size() >= 8) {
        const auto hwMajor = wholeNumber(t[6]);
        const auto hwMinor = wholeNumber(t[7]);
        if (!hwMajor || !hwMinor)
            return std::nullopt;
        r.key.HWIdentityExists = 1;
        r.key.HWIdentityMajorRevision = static_cast<std::uint8_t>(*hwMajor);
        r.key.HWIdentityMinorRevision = static_cast<std::uint8_t>(*hwMinor);
    }
    return r;
}

std::optional<std::array<std::uint16_t, 3>> parseMaskLine(std::string_view line)
{
    const std::vector<std::string> t = commaTokens(line);
    if (t.size() < 3)
        return std::nullopt;
    const auto vendor = wholeNumber(t[0]);
    const auto type = wholeNumber(t[1]);
    std::string_view rest;
    const auto code = signedNumber(t[2], rest);
    // Only the third number may have something after it, and that must begin with a semicolon:
    // "1,2,3;note" passes, "1,2,3x" does not.
    if (!vendor || !type || !code || (!rest.empty() && rest.front() != ';'))
        return std::nullopt;
    return std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*type),
                                        static_cast<std::uint16_t>(*code)};
}

std::string ScriptFile::folderWithSeparator() const
{
    const std::size_t sep = kv::fs::lastSeparator(std::string_view(path_));
    // The separator stays on the result so that a file name can be appended directly: "/a/b.txt"
    // gives "/a/". A bare file name gives an empty string.
    return sep == std::string::npos ? std::string() : path_.substr(0, sep + 1);
}

std::optional<ScriptError> ScriptFile::testOpen() const
{
    int cause = 0;
    if (openAndMeasure(path_, cause))
        return std::nullopt;
    return ScriptError{kvNVSScriptOpenFailed, IDS_SCRIPT_OPEN_FAILED, {path_, utf8(GetFileExceptionText(cause))}};
}

std::optional<ScriptError> ScriptFile::holdOpen(HeldFile& held) const
{
    // Any file held before is released first, so after a failure nothing is held.
    held.close();
    int cause = 0;
    if (openAndMeasure(path_, cause, &held.fd_))
        return std::nullopt;
    return ScriptError{kvNVSScriptOpenFailed, IDS_SCRIPT_OPEN_FAILED, {path_, utf8(GetFileExceptionText(cause))}};
}

void HeldFile::close()
{
    // The member is reset to -1 as the descriptor is closed, so a second call does nothing and
    // cannot close a reused descriptor number.
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

std::string ScriptFile::text(const std::string& section, const std::string& key, const std::string& def) const
{
    return readString(path_, section, key, def, kTextBuffer);
}

std::optional<ScriptError> ScriptFile::requiredText(const std::string& section, const std::string& key,
                                                    std::string& value) const
{
    value = text(section, key);
    if (value.empty())
        return itemNotFound(section, key);
    return std::nullopt;
}

std::optional<ScriptError> ScriptFile::number(const std::string& section, const std::string& key, bool optional,
                                              std::int32_t def, std::uint32_t& value) const
{
    // An optional entry's default is passed as text and goes through the same parser as a value
    // from the file. A required entry gets an empty default, which exposes a missing key below.
    const std::string read =
        readString(path_, section, key, optional ? std::to_string(def) : std::string(), kNumberBuffer);
    if (read.empty() && !optional)
        return itemNotFound(section, key);
    const auto v = parseScriptNumber(read);
    if (!v)
        return itemInvalid(section, key);
    value = *v;
    return std::nullopt;
}

std::optional<ScriptError> ScriptFile::count(const std::string& section, const std::string& key,
                                             std::int32_t& value) const
{
    const std::string read = text(section, key);
    if (read.empty())
        return itemNotFound(section, key);
    const auto v = parseScriptNumber(read);
    if (!v)
        return itemInvalid(section, key);
    // The unsigned result is reinterpreted as signed, so 0xFFFFFFFF comes out as -1; callers must
    // expect negative counts.
    value = static_cast<std::int32_t>(*v);
    return std::nullopt;
}

std::uint32_t ScriptFile::profileInt(const std::string& section, const std::string& key, std::int32_t def) const
{
    // Unlike number, this reports no error: a missing key simply gives the default.
    return GetPrivateProfileInt(section.c_str(), key.c_str(), def, path_.c_str());
}

std::optional<ScriptError> ScriptFile::checkDataFile(const std::string& section, const std::string& name,
                                                     std::uint32_t fileSize, std::string& dataPath) const
{
    const std::string folder = folderWithSeparator();
    // Set before any check, so the caller has a path even when the file cannot be opened.
    dataPath = folder + name;
    // A bare name is looked up in the script's folder without regard to case, and the spelling
    // found on disk replaces the script's. A name with a separator is used exactly as written.
    if (kv::fs::lastSeparator(std::string_view(name)) == std::string::npos) {
        const auto found = kv::fs::findFileNoCase(std::filesystem::path(folder.empty() ? std::string(".") : folder), name);
        if (found && !folder.empty())
            dataPath = found->string();
        else if (found)
            dataPath = found->filename().string();
    }
    int cause = 0;
    const auto size = openAndMeasure(dataPath, cause);
    if (!size)
        return ScriptError{kvDataFileOpenFailed, IDS_DATA_FILE_OPEN_FAILED, {dataPath, utf8(GetFileExceptionText(cause))}};
    if (*size != static_cast<std::int32_t>(fileSize))
        return ScriptError{kvNVSScriptItemInvalid, IDS_SCRIPT_FILE_SIZE_MISMATCH,
                           {section, dataPath, path_, std::to_string(static_cast<std::uint64_t>(*size))}};
    return std::nullopt;
}

ScriptError ScriptFile::itemNotFound(const std::string& section, const std::string& key) const
{
    // The inserts are positional: key, section, then path, the same order as in itemInvalid.
    return {kvNVSScriptItemNotFound, IDS_SCRIPT_ITEM_NOT_FOUND, {key, section, path_}};
}

ScriptError ScriptFile::itemInvalid(const std::string& section, const std::string& key) const
{
    return {kvNVSScriptItemInvalid, IDS_SCRIPT_ITEM_INVALID, {key, section, path_}};
}

}  // namespace kv::control
