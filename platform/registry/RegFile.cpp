// .reg text as regedit reads and writes it.
#include "platform/registry/Registry.h"

#include "platform/registry/Store.h"
#include "platform/registry/ValueData.h"
#include "platform/text/Utf.h"
#include "platform/text/Windows1252.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

namespace kv::registry {

using detail::Store;

namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// regedit breaks a hex list after the comma that passes this column.
constexpr std::size_t kWrapColumn = 76;

struct ValueLine {
    std::size_t line;
    std::string name;
    std::optional<Value> value;  // none: "name"=- deletes the value
};

// A key line with the value lines under it, in file order. Parsing collects all sections before
// apply() opens the store, so an error on the last line of a file means that nothing of it is
// written.
struct Section {
    std::size_t line;
    bool remove;  // [-key]
    Hive hive;
    std::string path;
    std::vector<ValueLine> values;
};

std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // The result is a view into `s`, which lets a position found in trimmed text still be traced
    // back to its file line.
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// In REGEDIT4 files the string types carry 8-bit text even in hex form.
bool isText(std::uint32_t type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

bool hexNumber(std::string_view s, std::size_t maxDigits, std::uint32_t& out)
{
    // The limit on digits also rules out overflow, as eight hex digits fill 32 bits. from_chars
    // stops at the first character it cannot use, so the end is compared too: "1g" is refused, not
    // read as 1.
    if (s.empty() || s.size() > maxDigits)
        return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
    return ec == std::errc() && end == s.data() + s.size();
}

// Turns decoded .reg text into sections, stopping at the first error with a message that carries
// its line number. The header settles how hex text is read for the rest of the file, while joined_
// and segments_ describe just the value at hand. After a failure `sections` may hold what was read
// so far and must not be applied.
class RegParser {
public:
    // `windows1252`: the file's 8-bit text (hex data of string types in a REGEDIT4 file) is
    // Windows-1252, else UTF-8.
    explicit RegParser(bool windows1252) : windows1252_(windows1252) {}

    bool parse(std::string_view text, std::vector<Section>& sections)
    {
        std::vector<std::string_view> lines;
        // Running up to and including the end gives at least one line, even for empty text, so
        // lines[0] below exists.
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            lines.push_back(line);
            start = end + 1;
        }
        const std::string_view header = trim(lines[0]);
        if (header != kHeader5 && header != kHeader4)
            return fail(1, "the first line must be \"" + std::string(kHeader5) + "\" or \"" + std::string(kHeader4) + "\"");
        regedit4_ = header == kHeader4;

        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::size_t number = i + 1;
            std::string_view first = trim(lines[i]);
            if (first.empty() || first.starts_with(';'))
                continue;
            if (first.starts_with('[')) {
                if (!keyLine(first, number, sections))
                    return false;
                continue;
            }
            // A trailing backslash continues a hex list on the next line.
            std::string joined(first);
            segments_.assign(1, {0, number});
            while (joined.ends_with('\\') && i + 1 < lines.size()) {
                joined.pop_back();
                segments_.emplace_back(joined.size(), i + 2);
                joined += trim(lines[++i]);
            }
            // Taken only after the last append, which may move the buffer. valueLine() gets a view
            // of this same string, so pointers into its pieces can be measured from here.
            joined_ = joined.data();
            if (sections.empty())
                return fail(number, "a value before the first key");
            if (sections.back().remove)
                return fail(number, "a value under a key that is being deleted");
            if (!valueLine(joined, number, sections.back()))
                return false;
        }
        return true;
    }

    const std::string& error() const { return error_; }

private:
    bool fail(std::size_t line, const std::string& what)
    {
        error_ = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    // The file line that holds `at`, a position in the value's text joined from its lines.
    std::size_t lineOf(const char* at) const
    {
        // `at` must point into the joined text or just past its end, where a list with a trailing
        // comma puts it. The segments are in rising order, so the last one that starts at or
        // before the offset wins.
        const auto offset = static_cast<std::size_t>(at - joined_);
        std::size_t line = segments_.front().second;
        for (const auto& [start, number] : segments_)
            if (start <= offset)
                line = number;
        return line;
    }

    bool keyLine(std::string_view s, std::size_t line, std::vector<Section>& sections)
    {
        if (!s.ends_with(']'))
            return fail(line, "a key line must end with ']'");
        // The line starts with '[' and ends with ']', so it has at least two characters and the
        // subtraction cannot wrap. "[]" leaves an empty name, which fails as an unknown root.
        std::string_view name = s.substr(1, s.size() - 2);
        const bool remove = name.starts_with('-');
        if (remove)
            name.remove_prefix(1);
        Hive hive;
        std::string path;
        if (!parseKeyName(name, hive, path))
            return fail(line, "unknown root key");
        // Filled only to have the path checked; apply() locates it again and relies on this check
        // having passed.
        detail::Location at;
        if (detail::locate(hive, path, at) != ERROR_SUCCESS)
            return fail(line, "invalid key name");
        // A path that is empty or made of backslashes alone still means the root, as in [-HKLM\].
        if (remove && path.find_first_not_of('\\') == std::string::npos)
            return fail(line, "a root key cannot be deleted");
        sections.push_back({line, remove, hive, std::move(path), {}});
        return true;
    }

    // `s` holds a quoted string at `pos`; leaves `pos` after the closing quote.
    bool quoted(std::string_view s, std::size_t& pos, std::string& out, std::size_t line)
    {
        out.clear();
        for (++pos; pos < s.size(); ++pos) {
            const char c = s[pos];
            if (c == '"') {
                ++pos;
                return true;
            }
            if (c == '\\') {
                // The end is tested before the escaped character is read, so a backslash at the
                // very end is an error and not a read past the text.
                if (++pos == s.size() || (s[pos] != '\\' && s[pos] != '"'))
                    return fail(line, "only \\\\ and \\\" may follow a backslash in a string");
            }
            out.push_back(s[pos]);
        }
        return fail(line, "a string without its closing quote");
    }

    bool valueLine(std::string_view s, std::size_t line, Section& section)
    {
        ValueLine entry{line, {}, std::nullopt};
        std::size_t pos = 0;
        // The name stays empty for @, which is how the store knows a key's default value;
        // valueText() writes an empty name back as @.
        if (s.starts_with('@'))
            pos = 1;
        else if (!s.starts_with('"'))
            return fail(line, "expected a key in brackets, a value name in quotes or @");
        else if (!quoted(s, pos, entry.name, line))
            return false;
        if (detail::checkValueName(entry.name) != ERROR_SUCCESS)
            return fail(line, "invalid value name");
        s = trim(s.substr(pos));
        if (!s.starts_with('='))
            return fail(line, "expected '=' after the value name");
        s = trim(s.substr(1));
        // Only a bare minus deletes. The string "-" still has its quotes here and is stored as
        // text.
        if (s != "-") {
            entry.value.emplace();
            if (!data(s, line, *entry.value))
                return false;
            // apply() writes to the store directly and not through Key::setValue(), so the size
            // limit has to be enforced here.
            if (entry.value->data.size() > kMaxValueSize)
                return fail(line, "value data too large");
        }
        section.values.push_back(std::move(entry));
        return true;
    }

    bool data(std::string_view s, std::size_t line, Value& out)
    {
        if (s.starts_with('"')) {
            std::size_t pos = 0;
            std::string text;
            if (!quoted(s, pos, text, line))
                return false;
            if (!trim(s.substr(pos)).empty())
                return fail(line, "text after the closing quote");
            out = {REG_SZ, detail::stringData(text::utf8ToUtf16(text))};
            return true;
        }
        if (s.starts_with("dword:")) {
            std::uint32_t v = 0;
            // Leading zeros may be left out: dword:1f stores 31.
            if (!hexNumber(trim(s.substr(6)), 8, v))
                return fail(line, "dword: needs 1 to 8 hex digits");
            out = {REG_DWORD, detail::dwordData(v)};
            return true;
        }
        if (s.starts_with("hex")) {
            std::size_t pos = 3;
            // Plain hex: is binary. A number in brackets is itself hexadecimal, so hex(b): means
            // type 11, and it is taken over even when it is none of the types named here.
            std::uint32_t type = REG_BINARY;
            if (s.substr(pos).starts_with('(')) {
                const std::size_t close = s.find(')', pos);
                if (close == std::string_view::npos || !hexNumber(s.substr(pos + 1, close - pos - 1), 8, type))
                    return fail(line, "hex(N): needs a hex type number");
                pos = close + 1;
            }
            if (pos >= s.size() || s[pos] != ':')
                return fail(line, "expected ':' after hex");
            std::vector<std::uint8_t> bytes;
            // The pointer to the bad item lies in the joined text, so the message names the
            // continuation line that holds it and not the line where the value began.
            if (const char* bad = hexList(s.substr(pos + 1), bytes))
                return fail(lineOf(bad), "hex data must be bytes of two hex digits separated by commas");
            if (regedit4_ && isText(type)) {
                // The store keeps strings as UTF-16, so 8-bit text is widened: the bytes 41 00
                // become 41 00 00 00. Without this step two characters would later be read as one
                // unit.
                const std::string_view eightBit(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                const std::u16string units = windows1252_ ? text::windows1252ToUtf16(eightBit) : text::utf8ToUtf16(eightBit);
                // Reached by a REGEDIT4 file with a byte order mark. Its hex digits passed the
                // check in decode(), but the bytes they spell have not been looked at until now;
                // invalid ones do not survive the trip there and back.
                if (!windows1252_ && text::utf16ToUtf8(units) != eightBit)
                    return fail(line, "8-bit text that is not valid UTF-8");
                bytes = detail::bytesOf(units);
            }
            out = {static_cast<ValueType>(type), std::move(bytes)};
            return true;
        }
        return fail(line, "unknown value data");
    }

    // Appends the bytes of a comma-separated list; the first bad item, or null.
    static const char* hexList(std::string_view s, std::vector<std::uint8_t>& out)
    {
        // hex: with nothing after it is a value of zero bytes, not a missing item.
        if (trim(s).empty())
            return nullptr;
        // The bound includes the end so that a trailing comma yields one more, empty item, which
        // is refused like the gap in 01,,02.
        for (std::size_t start = 0; start <= s.size();) {
            const std::size_t end = std::min(s.find(',', start), s.size());
            std::uint32_t byte = 0;
            if (!hexNumber(trim(s.substr(start, end - start)), 2, byte))
                return s.data() + start;
            out.push_back(static_cast<std::uint8_t>(byte));
            start = end + 1;
        }
        return nullptr;
    }

    const bool windows1252_;
    bool regedit4_ = false;
    std::string error_;
    // The value being read: its lines joined, and where each line starts in that text.
    const char* joined_ = nullptr;
    std::vector<std::pair<std::size_t, std::size_t>> segments_;  // (offset, line number)
};

// The number (from 1) of the first line that does not come back unchanged from a trip
// through the other UTF, that is the first line holding invalid text; 0 when none does.
template <class Char, class Trip>
std::size_t firstInvalidLine(std::basic_string_view<Char> text, Trip trip)
{
    std::size_t number = 1;
    for (std::size_t start = 0; start < text.size(); ++number) {
        // Cutting at a line feed never splits a character: in UTF-8 that byte occurs only as
        // itself, and in UTF-16 it is no surrogate.
        const std::size_t end = std::min(text.find(Char('\n'), start), text.size());
        const auto line = text.substr(start, end - start);
        if (trip(line) != line)
            return number;
        start = end + 1;
    }
    return 0;
}

// The file as UTF-8 text. A BOM names the encoding (UTF-16LE or UTF-8); without one a
// REGEDIT4 file is Windows-1252, as Windows writes it, and any other file UTF-8. Unicode
// text must be valid: nothing is stored as U+FFFD.
bool decode(const std::string& bytes, std::string& text, bool& windows1252, std::string& error)
{
    windows1252 = false;
    std::size_t bad = 0;
    if (bytes.starts_with("\xFF\xFE")) {
        // The mark takes two bytes, so an odd total means that the last unit is cut in half.
        if (bytes.size() % 2 != 0) {
            error = "line 1: UTF-16 text with an odd number of bytes";
            return false;
        }
        // The mark is left out; kept, it would stand before the header and make the parser reject
        // the first line.
        const std::u16string units = detail::unitsOf(std::vector<std::uint8_t>(bytes.begin() + 2, bytes.end()));
        bad = firstInvalidLine<char16_t>(units, [](std::u16string_view line) { return text::utf8ToUtf16(text::utf16ToUtf8(line)); });
        text = text::utf16ToUtf8(units);
    } else if (bytes.starts_with("\xEF\xBB\xBF") || trim(std::string_view(bytes).substr(0, bytes.find_first_of("\r\n"))) != kHeader4) {
        text = bytes.substr(bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0);
        bad = firstInvalidLine<char>(text, [](std::string_view line) { return text::utf16ToUtf8(text::utf8ToUtf16(line)); });
    } else {
        text = text::utf16ToUtf8(text::windows1252ToUtf16(bytes));
        // The parser needs to know this as well: bytes written as hex digits are plain ASCII here
        // and get their meaning only once the list is read.
        windows1252 = true;
    }
    if (bad)
        error = "line " + std::to_string(bad) + ": text that is not valid " + (bytes.starts_with("\xFF\xFE") ? "UTF-16" : "UTF-8");
    return bad == 0;
}

long apply(const std::vector<Section>& sections)
{
    // One run covers the whole file, with the sections in file order. A [-key] followed by [key]
    // therefore clears the key and builds it anew, and of two lines for the same value the later
    // one stays.
    return Store::run(true, [&](Store& store) -> long {
        for (const Section& section : sections) {
            detail::Location at;
            detail::locate(section.hive, section.path, at);
            if (section.remove) {
                // Deleting a key that is not there is no error, and neither is deleting a missing
                // value below.
                if (const std::int64_t id = store.resolve(at, false))
                    store.removeTree(id, false);
                continue;
            }
            // The key is created even when the section has no values.
            const std::int64_t id = store.resolve(at, true);
            for (const ValueLine& entry : section.values) {
                if (entry.value)
                    store.setValue(id, entry.name, *entry.value);
                else
                    store.removeValue(id, entry.name);
            }
        }
        return ERROR_SUCCESS;
    });
}

long importFile(const std::filesystem::path& file, std::string& error)
{
    // No limit on the file's size: an export of what the store holds, values of up to
    // kMaxValueSize each, must import again.
    std::error_code ec;
    // Tested separately because opening a directory as a stream can succeed on Linux. With `ec` a
    // path that cannot be examined counts as not regular instead of throwing.
    const bool regular = std::filesystem::is_regular_file(file, ec);
    std::ifstream in(file, std::ios::binary);
    if (!regular || !in) {
        error = "cannot read " + file.string();
        return ERROR_FILE_NOT_FOUND;
    }
    std::vector<Section> sections;
    // Reading, decoding and parsing each hold the contents in memory, so running out is reported
    // as an error code. Nothing has been written to the store by then.
    try {
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string text;
        bool windows1252 = false;
        if (!decode(bytes, text, windows1252, error))
            return ERROR_INVALID_DATA;
        RegParser parser(windows1252);
        if (!parser.parse(text, sections)) {
            error = parser.error();
            return ERROR_INVALID_DATA;
        }
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read " + file.string();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The sections own their names and data, so they remain valid although the text they were
    // parsed from is gone.
    const long rc = apply(sections);
    if (rc != ERROR_SUCCESS)
        error = "the registry store could not be written";
    return rc;
}

// The counterpart of quoted(): C:\a"b becomes "C:\\a\"b" with the quotes included.
std::string quotedText(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// REG_SZ data that a quoted string gives back exactly: one terminating NUL, no line
// breaks, and text that survives UTF-8. Anything else is written as hex(1):.
std::optional<std::string> plainString(const Value& value)
{
    // REG_EXPAND_SZ is left to the hex form, since a quoted string is read back as REG_SZ. An odd
    // size cannot be whole UTF-16 units.
    if (value.type != REG_SZ || value.data.size() % 2 != 0)
        return std::nullopt;
    std::u16string units = detail::unitsOf(value.data);
    if (units.empty() || units.back() != u'\0')
        return std::nullopt;
    // Just one NUL is taken off, so data with two at the end still has one for the next test to
    // find and is written as hex.
    units.pop_back();
    // The length is given because the set begins with a NUL, where a plain literal would end.
    if (units.find_first_of(std::u16string_view(u"\0\r\n", 3)) != std::u16string::npos)
        return std::nullopt;
    std::string text = text::utf16ToUtf8(units);
    // An unpaired surrogate does not come back from UTF-8 unchanged.
    if (text::utf8ToUtf16(text) != units)
        return std::nullopt;
    return text;
}

std::size_t columns(std::string_view utf8)
{
    std::size_t n = 0;
    // UTF-8 bytes of the form 10xxxxxx continue a character and are not counted, so the two bytes
    // C3 A9 make one column.
    for (char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// None when a REGEDIT4 file cannot carry the value's text.
std::optional<std::string> valueText(const std::string& name, const Value& value, bool regedit4)
{
    std::string line = name.empty() ? "@=" : quotedText(name) + "=";
    // Whether quoted text fits Windows-1252 is not tested here; exportRegFile() finds out when it
    // converts the finished file.
    if (const auto text = plainString(value))
        return line + quotedText(*text);
    char buf[32];
    // A REG_DWORD of any other length goes on to the hex form as hex(4):, which keeps its bytes as
    // they are.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        const std::uint32_t v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (std::uint32_t(value.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        return line + buf;
    }
    if (value.type == REG_BINARY)
        line += "hex:";
    else {
        std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(value.type));
        line += buf;
    }
    std::vector<std::uint8_t> bytes = value.data;
    if (regedit4 && isText(value.type)) {
        std::string eightBit;
        // This has to fail here, as the hex digits are ASCII and the final conversion would not
        // notice a character that Windows-1252 lacks. An odd size has no whole units to convert.
        if (value.data.size() % 2 != 0 || !text::utf16ToWindows1252(detail::unitsOf(value.data), eightBit))
            return std::nullopt;
        bytes.assign(eightBit.begin(), eightBit.end());
    }
    // With "a"=hex: the count starts at 8 and each byte with its comma adds 3, so after 23 bytes
    // it reaches 77 and the line breaks. Continuation lines start at 2 and hold 25 bytes.
    std::size_t column = columns(line);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        line += buf;
        column += 2;
        // The last byte gets neither comma nor break, so a list never ends in a continuation with
        // nothing after it.
        if (i + 1 < bytes.size()) {
            line += ',';
            if (++column > kWrapColumn) {
                line += "\\\r\n  ";
                column = 2;
            }
        }
    }
    return line;
}

// Writes a key, its values and then its subkeys, so a parent always stands before its children. It
// calls itself once per level of the tree. On false `out` holds an unfinished text that the caller
// must drop.
bool writeKey(Store& store, std::int64_t id, const std::string& fullName, bool regedit4, std::string& out)
{
    out += "[" + fullName + "]\r\n";
    for (const auto& [name, value] : store.values(id)) {
        const auto line = valueText(name, value, regedit4);
        if (!line)
            return false;
        out += *line + "\r\n";
    }
    out += "\r\n";
    for (const auto& [child, name] : store.children(id))
        if (!writeKey(store, child, fullName + "\\" + name, regedit4, out))
            return false;
    return true;
}

}  // namespace

long importRegFile(const std::filesystem::path& file, std::string* error)
{
    // importFile() can thus set a message even when the caller wants none, and a successful import
    // leaves *error empty.
    std::string message;
    const long rc = importFile(file, message);
    if (error)
        *error = message;
    return rc;
}

long exportRegFile(Hive hive, std::string_view path, const std::filesystem::path& file, RegFormat format)
{
    std::vector<std::string> names;
    detail::Location base;
    if (const long rc = detail::appendPath(path, names); rc != ERROR_SUCCESS)
        return rc;
    if (const long rc = detail::locate(hive, "", base); rc != ERROR_SUCCESS)
        return rc;
    const bool regedit4 = format == RegFormat::Regedit4;
    std::string text = std::string(regedit4 ? kHeader4 : kHeader5) + "\r\n\r\n";
    const long rc = Store::run(false, [&](Store& store) -> long {
        // The stored case of every name, whatever case `path` was given in.
        std::int64_t id = store.resolve(base, false);
        std::string fullName(hiveName(hive));
        for (const std::string& name : names) {
            // One name at a time, because resolve() gives only the last id while the stored name
            // of every level is needed. For "software\vendor" the heading can so become
            // HKEY_LOCAL_MACHINE\Software\Vendor.
            id = id ? store.resolve(id, {name}, false) : 0;
            if (!id)
                break;
            fullName += "\\" + store.name(id);
        }
        if (!id)
            return ERROR_FILE_NOT_FOUND;
        return writeKey(store, id, fullName, regedit4, text) ? ERROR_SUCCESS : ERROR_NO_UNICODE_TRANSLATION;
    });
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string bytes = text;
    // Covers key names, value names and quoted strings in one go; a single character outside
    // Windows-1252 refuses the export.
    if (regedit4 && !text::utf16ToWindows1252(text::utf8ToUtf16(text), bytes))
        return ERROR_NO_UNICODE_TRANSLATION;
    if (!regedit4) {
        const std::vector<std::uint8_t> utf16 = detail::bytesOf(text::utf8ToUtf16(text));
        // The mark FF FE is what decode() recognises UTF-16LE by when the file is imported again.
        bytes = "\xFF\xFE" + std::string(utf16.begin(), utf16.end());
    }
    // Opened only once the whole text is ready, as opening empties the file: a missing key or text
    // that cannot be converted leaves an existing file as it was.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a write that fails only then, on a full disk for
    // example, shows in the test below.
    out.close();
    return out ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace kv::registry
