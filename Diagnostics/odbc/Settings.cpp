/*
 * Loads, saves and shares the adaptor's settings and derives the connect string and user name from
 * them. LoadSettings and SaveSettings pass through the INI file, with the credentials unscrambled
 * on the way in and scrambled on the way out, so the struct holds them in clear. The text helpers
 * work on their arguments alone. SettingsStore is the one part with shared state: it reads the
 * file into a private copy and publishes that under its mutex.
 */
#include "Diagnostics/odbc/Settings.h"

#include "Diagnostics/odbc/OdbcApi.h"
#include "Diagnostics/odbc/ini/IniFile.h"
#include "platform/fs/Fs.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <array>
#include <dlfcn.h>
#include <sys/stat.h>

namespace kv::odbc {

namespace {

constexpr const char* kSection = "General";

// Gives UTF-8 whatever the system's code page, and wide reverses it. Lengths of saved values are
// therefore counted in UTF-8 bytes.
std::string ansi(std::u16string_view text)
{
    return kv::text::utf16ToUtf8(text);
}
std::u16string wide(std::string_view text)
{
    return kv::text::utf8ToUtf16(text);
}

// The key stream that the scramble mixes into the text bytes.
std::uint8_t keyByte(std::size_t i)
{
    // Depends only on the byte's position, and the cast keeps the low eight bits: position 0 gives
    // 0x5A, 1 gives 0xDD and 8 gives 0x73. Credentials already saved can be read only while this
    // formula stays the same.
    return static_cast<std::uint8_t>(0x5A + 131 * i + (i >> 3));
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::filesystem::path SettingsFolder()
{
    try {
        return kv::fs::knownFolder(kv::fs::KnownFolder::CommonDocuments) / "Halvern";
    } catch (const std::exception&) {
        Dl_info info{};
        // The function's own address makes dladdr name the module that contains this code. If that
        // fails, the folder is empty and SettingsFilePath gives a bare file name, relative to the
        // working directory.
        if (::dladdr(reinterpret_cast<const void*>(&SettingsFolder), &info) == 0 || info.dli_fname == nullptr)
            return {};
        return std::filesystem::path(info.dli_fname).parent_path();
    }
}

std::filesystem::path SettingsFilePath()
{
    return SettingsFolder() / "ObDiagODBCadaptor.ini";
}

bool LoadSettings(const std::filesystem::path& path, AdaptorSettings& s)
{
    kv::ini::IniFile ini(path);
    if (!ini.FindSection(kSection))
        return false;
    // Assigns before it reports, so an empty value also clears the member that made the load fail.
    const auto text = [&](const char* key, std::u16string& member) {
        std::string value;
        ini.GetString(key, value);
        member = wide(value);
        return !value.empty();
    };
    // Reports nothing, because empty credentials are valid: they are saved that way when no login
    // is required.
    const auto credential = [&](const char* key, std::u16string& member) {
        std::string value;
        ini.GetString(key, value);
        member = UnscrambleSetting(wide(value));
    };
    const auto number = [&](const char* key, std::int32_t& member) {
        std::string value;
        ini.GetString(key, value);
        member = kv::ini::IniText(value).ToLong();
        return !value.empty();
    };
    if (!text("DSNType", s.DSNType) || !text("DataSrcName", s.DataSrcName) || !text("TableName", s.TableName))
        return false;
    credential("UserId", s.UserId);
    credential("Password", s.Password);
    credential("ConfirmPassword", s.ConfirmPassword);
    // The chain stops at the first key without a value, leaving later members as they were. A
    // written 0 is a value and passes.
    return number("ExportUnit", s.ExportUnit) && number("ExportValue", s.ExportValue) && number("WaitFor", s.WaitFor) &&
           number("WaitMinutes", s.WaitMinutes) && number("LoginRequired", s.LoginRequired) &&
           number("AfterMaxFiles", s.AfterMaxFiles) && number("PeriodicCreateFrequency", s.PeriodicCreateFrequency);
}

namespace {

// The thirteen lines of the file for the page's values, each as key and value.
std::array<std::pair<const char*, std::string>, 13> settingsLines(const AdaptorSettings& page)
{
    // Without a login the three credential lines are written empty, even if the page still holds
    // text for them.
    const bool login = page.LoginRequired != 0;
    const std::string source = ansi(page.DataSrcName);
    // The kind is derived from the source's name and not from the page's DSNType: sales.dsn gives
    // FILEDSN, Sales gives DSN. The confirmation line repeats Password, so comparing the two
    // entries is left to the caller.
    return {{
        {"DSNType", kv::text::endsWithNoCase(source, ".DSN") ? "FILEDSN" : "DSN"},
        {"DataSrcName", source},
        {"TableName", ansi(page.TableName)},
        {"UserId", login ? ansi(ScrambleSetting(page.UserId)) : ""},
        {"Password", login ? ansi(ScrambleSetting(page.Password)) : ""},
        {"ConfirmPassword", login ? ansi(ScrambleSetting(page.Password)) : ""},
        {"ExportUnit", std::to_string(page.ExportUnit)},
        {"ExportValue", std::to_string(page.ExportValue)},
        {"WaitFor", std::to_string(page.WaitFor)},
        {"WaitMinutes", std::to_string(page.WaitMinutes)},
        {"LoginRequired", std::to_string(page.LoginRequired)},
        {"AfterMaxFiles", std::to_string(page.AfterMaxFiles)},
        {"PeriodicCreateFrequency", std::to_string(page.PeriodicCreateFrequency)},
    }};
}

}  // namespace

// The added 1 is for the equals sign. Scrambling doubles the length, so with a limit of 255 a
// password of 119 bytes still fits. One of 120 makes ConfirmPassword the first line too long, at
// 15 + 1 + 240 = 256.
std::string OverlongSettingKey(const AdaptorSettings& page)
{
    // A longer line would be read back cut.
    for (const auto& [key, value] : settingsLines(page))
        if (std::string_view(key).size() + 1 + value.size() > kv::ini::IniFile::kMaxLine)
            return key;
    return {};
}

bool SaveSettings(const std::filesystem::path& path, const AdaptorSettings& page)
{
    // Checked before anything is touched, so a refused save leaves both file and folder alone.
    if (!OverlongSettingKey(page).empty())
        return false;
    const auto lines = settingsLines(page);
    kv::ini::IniFile ini(path);
    // The file is built anew, so keys or sections other than those written here do not survive a
    // save.
    ini.Clear();
    ini.AddSection(kSection);
    for (const auto& [key, value] : lines)
        ini.AddKey(key, kv::ini::IniText(value));
    std::error_code ec;
    // Only a folder made here is restricted to its owner; an existing one keeps its permissions.
    if (!std::filesystem::is_directory(path.parent_path(), ec)) {
        std::filesystem::create_directories(path.parent_path(), ec);
        ::chmod(path.parent_path().c_str(), 0700);
    }
    return ini.Save();
}

std::u16string ScrambleSetting(std::u16string_view text)
{
    const std::string bytes = ansi(text);
    std::u16string out;
    out.reserve(bytes.size() * 2);
    // Each UTF-8 byte becomes two upper-case hex digits: AB is 41 42, mixed with 5A DD, and gives
    // 1B9F.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(bytes[i]) ^ keyByte(i);
        out += static_cast<char16_t>(kHex[b >> 4]);
        out += static_cast<char16_t>(kHex[b & 0xF]);
    }
    return out;
}

std::u16string UnscrambleSetting(std::u16string_view scrambled)
{
    // Two digits make one byte, so an odd length cannot come from ScrambleSetting. Lower-case
    // digits are refused below for the same reason, and one bad digit empties the whole result.
    if (scrambled.size() % 2 != 0)
        return {};
    const auto nibble = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < scrambled.size(); i += 2) {
        const int hi = nibble(scrambled[i]), lo = nibble(scrambled[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        // Two characters stand for one byte, so i / 2 is the position that the key stream was
        // applied at.
        bytes += static_cast<char>(static_cast<std::uint8_t>(hi << 4 | lo) ^ keyByte(i / 2));
    }
    return wide(bytes);
}

std::u16string QuoteConnectValue(std::u16string_view value)
{
    // Drivers take a plain value as written, and some keep braces as part of it: quote
    // only what would otherwise change the string.
    const bool plain = value.find_first_of(u";{}=") == std::u16string_view::npos &&
                       (value.empty() || (value.front() != u' ' && value.back() != u' '));
    if (plain)
        return std::u16string(value);
    // For example, a}b; becomes {a}}b;}, in which the single brace at the end closes the value.
    std::u16string out = u"{";
    for (char16_t c : value) {
        out += c;
        if (c == u'}')
            out += u'}';
    }
    return out + u"}";
}

std::u16string BuildConnectString(std::u16string_view kind, std::u16string_view source, std::u16string_view user,
                                  std::u16string_view password)
{
    // Drivers look the data source up by the value as written, braces included, so the
    // name goes bare, and only when it holds none of ODBC's reserved characters.
    if (!IsPlainDataSourceName(source))
        return {};
    // Kind DSN, source Logs, user ann and password x;1 give DSN=Logs;UID=ann;PWD={x;1};. An empty
    // user or password still writes its key, with nothing after the equals sign.
    return std::u16string(kind) + u"=" + std::u16string(source) + u";UID=" + QuoteConnectValue(user) + u";PWD=" +
           QuoteConnectValue(password) + u";";
}

void SplitUserName(std::u16string_view text, std::u16string& domain, std::u16string& user)
{
    domain.clear();
    user.clear();
    if (text.empty())
        return;
    // The backslash is looked for first, so an at sign on either side of it is ordinary text.
    if (const auto slash = text.find(u'\\'); slash != std::u16string_view::npos) {
        domain = text.substr(0, slash);
        user = text.substr(slash + 1);
        return;
    }
    if (const auto at = text.find(u'@'); at != std::u16string_view::npos) {
        user = text.substr(0, at);
        std::u16string_view rest = text.substr(at + 1);
        // The last four characters go, then the last label of what is left is the domain:
        // north.sales.abc becomes north.sales and gives sales. Four characters or fewer leave the
        // domain empty.
        rest = rest.size() > 4 ? rest.substr(0, rest.size() - 4) : std::u16string_view();
        const auto dot = rest.rfind(u'.');
        domain = dot == std::u16string_view::npos ? rest : rest.substr(dot + 1);
        return;
    }
    user = text;
}

bool SettingsStore::Reload(const std::filesystem::path& path)
{
    // Starting from a copy of the current set lets members that a failed load does not reach keep
    // their values. The copy is published even then, so false does not mean that nothing changed.
    // The file is read outside the lock, so Current never waits for the disk.
    auto next = std::make_shared<AdaptorSettings>(*Current());
    const bool ok = LoadSettings(path, *next);
    const std::lock_guard<std::mutex> guard(mutex_);
    current_ = std::move(next);
    return ok;
}

std::shared_ptr<const AdaptorSettings> SettingsStore::Current() const
{
    // The lock covers only the copying of the pointer. The caller's set stays alive and unchanged
    // through later reloads, for as long as the pointer is held.
    const std::lock_guard<std::mutex> guard(mutex_);
    return current_;
}

}  // namespace kv::odbc
