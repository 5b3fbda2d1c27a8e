/*
 * Creates ODBC data sources, either as sections of the system odbc.ini or as .dsn files, through
 * the odbcinst library. WriteDataSource checks the name, driver, description and attributes before
 * anything is written, then passes the converted values to writeSystem or writeFile. Both refuse a
 * name already taken and remove what they began when a later write fails. Texts arrive in UTF-16
 * and reach the library in UTF-8. Every refusal goes through fail, which fills the caller's error
 * code and message; success leaves them untouched.
 */
#include "platform/odbcinst/DataSourceInstaller.h"

#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <fcntl.h>
#include <odbcinst.h>
#include <unistd.h>
#include <sqlext.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

// unixODBC's own answer to where the system files live (ODBCSYSINI, else its build's
// folder); exported by libodbcinst, declared only in a header that needs its private ones.
extern "C" char* odbcinst_system_file_path(char* buffer);

namespace kv::odbcinst {

namespace {

constexpr std::size_t kMaxDsnChars = SQL_MAX_DSN_LENGTH;

// Returns false so that a caller can report and leave in one statement.
bool fail(std::uint32_t code, std::u16string text, std::uint32_t& errorCode, std::u16string& message)
{
    errorCode = code;
    message = std::move(text);
    return false;
}

bool hasLineBreakOrNul(std::u16string_view text)
{
    // The length of 3 makes the NUL part of the set; without it the view would end there and look
    // for CR and LF alone.
    return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

// A name that the driver manager accepts and that cannot leave its INI section.
bool validDsnName(std::u16string_view name)
{
    // The test for an empty name comes first because front and back need a character. The length
    // counts UTF-16 units.
    if (name.empty() || name.size() > kMaxDsnChars || name.front() == u' ' || name.back() == u' ')
        return false;
    for (const char16_t c : name) {
        // A bracket would upset the "[name]" section header, and a slash would lead writeFile out
        // of its folder.
        if (c < 0x20 || std::u16string_view(u"[]{}(),;?*=!@\\/").find(c) != std::u16string_view::npos)
            return false;
    }
    return true;
}

// DRIVER, DSN and DESCRIPTION are refused in any case, since the name, driver and description come
// from fields of the spec.
bool validKeyword(std::u16string_view key)
{
    if (key.empty() || kv::text::equalsNoCase(key, u"DRIVER") || kv::text::equalsNoCase(key, u"DSN") ||
        kv::text::equalsNoCase(key, u"DESCRIPTION"))
        return false;
    for (const char16_t c : key) {
        const bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                           c == u'_' || c == u' ';
        if (!plain)
            return false;
    }
    return true;
}

std::string u8(std::u16string_view text) { return kv::text::utf16ToUtf8(text); }

// Section names of the system odbc.ini.
bool systemDataSourceExists(const std::string& name)
{
    char keys[512] = {};
    UWORD previous = ODBC_BOTH_DSN;
    SQLGetConfigMode(&previous);
    SQLSetConfigMode(ODBC_SYSTEM_DSN);
    // A null key asks for the names of the section's keys, so any answer means that the data
    // source exists. A list cut off at the buffer's end is enough, as its content is not used.
    const int length = SQLGetPrivateProfileString(name.c_str(), nullptr, "", keys, sizeof keys, "odbc.ini");
    SQLSetConfigMode(previous);
    return length > 0 && keys[0] != '\0';
}

bool writeSystem(const DataSourceSpec& spec, const std::vector<std::pair<std::string, std::string>>& values,
                 std::uint32_t& errorCode, std::u16string& message)
{
    const std::string name = u8(spec.name);
    // Must come before the write: the clean-up below removes the section by name and would take an
    // existing data source with it.
    if (systemDataSourceExists(name))
        return fail(kErrorRequestFailed, u"A data source named " + spec.name + u" exists already.", errorCode,
                    message);
    UWORD previous = ODBC_BOTH_DSN;
    SQLGetConfigMode(&previous);
    SQLSetConfigMode(ODBC_SYSTEM_DSN);
    // Makes the section with its driver first. After a failure `written` stays false and the
    // remaining values are passed over.
    bool written = SQLWriteDSNToIni(name.c_str(), u8(spec.driver).c_str());
    for (const auto& [key, value] : values) {
        if (written)
            written = SQLWritePrivateProfileString(name.c_str(), key.c_str(), value.c_str(), "odbc.ini");
    }
    // Done while the system mode is still set, so that the removal acts on the same odbc.ini as
    // the writes.
    if (!written)
        SQLRemoveDSNFromIni(name.c_str());
    SQLSetConfigMode(previous);
    if (!written)
        return fail(kErrorRequestFailed, u"The data source " + spec.name + u" could not be written.", errorCode,
                    message);
    return true;
}

bool writeFile(const DataSourceSpec& spec, const std::vector<std::pair<std::string, std::string>>& values,
               std::uint32_t& errorCode, std::u16string& message)
{
    const std::u16string folder = FileDataSourceFolder();
    std::error_code ec;
    // create_directories also returns false for a folder that is there already, so the comma
    // expression tests the error code instead.
    if (folder.empty() || (std::filesystem::create_directories(u8(folder), ec), ec))
        return fail(kErrorInvalidPath, u"The file data source folder cannot be used.", errorCode, message);
    const std::filesystem::path path = std::filesystem::path(u8(folder)) / (u8(spec.name) + ".dsn");
    // Made here, for the owner only (its keywords may hold a password), and never over another.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(kErrorRequestFailed,
                    errno == EEXIST ? u"A file data source named " + spec.name + u" exists already."
                                    : u"The file data source " + spec.name + u" cannot be made.",
                    errorCode, message);
    ::close(fd);
    bool written = SQLWriteFileDSN(path.c_str(), "ODBC", "DRIVER", u8(spec.driver).c_str());
    for (const auto& [key, value] : values) {
        if (written)
            written = SQLWriteFileDSN(path.c_str(), "ODBC", key.c_str(), value.c_str());
    }
    // The file was made by this call, so removing it cannot lose an earlier data source.
    if (!written) {
        std::filesystem::remove(path, ec);
        return fail(kErrorRequestFailed, u"The file data source " + spec.name + u" could not be written.", errorCode,
                    message);
    }
    return true;
}

}  // namespace

std::vector<std::u16string> InstalledDrivers()
{
    std::vector<char> buffer(16384);
    std::vector<std::u16string> drivers;
    // One byte less than the buffer is offered, so its zeroed last byte ends the walk below even
    // when the list fills the rest. A failed call gives an empty list, and WriteDataSource then
    // finds no driver installed.
    if (!SQLGetInstalledDrivers(buffer.data(), static_cast<WORD>(buffer.size() - 1), nullptr))
        return drivers;
    // Names separated by NULs, the list ended by an empty one.
    for (const char* at = buffer.data(); *at != '\0'; at += std::char_traits<char>::length(at) + 1)
        drivers.push_back(kv::text::utf8ToUtf16(at));
    return drivers;
}

// A configured FILEDSNPATH wins; otherwise the folder sits beside the system files, so "/etc" and
// "/etc/" both give "/etc/ODBCDataSources".
std::u16string FileDataSourceFolder()
{
    char configured[1024] = {};
    if (SQLGetPrivateProfileString("ODBC", "FILEDSNPATH", "", configured, sizeof configured, "ODBCINST.INI") > 0 &&
        configured[0])
        return kv::text::utf8ToUtf16(configured);
    // The call fills its buffer up to the C library's longest file name (it pads the copy).
    std::vector<char> system(2 * FILENAME_MAX + 1, '\0');
    const char* path = odbcinst_system_file_path(system.data());
    // An empty result tells writeFile that there is no usable folder. It also keeps back() below
    // from meeting an empty string.
    if (!path || path[0] == '\0')
        return {};
    std::string folder = path;
    if (folder.back() != '/')
        folder += '/';
    return kv::text::utf8ToUtf16(folder + "ODBCDataSources");
}

bool WriteDataSource(const DataSourceSpec& spec, std::uint32_t& errorCode, std::u16string& message)
{
    if (!validDsnName(spec.name))
        return fail(kErrorInvalidDsn, u"The data source name is not valid.", errorCode, message);
    bool known = false;
    // The driver name must equal an installed one exactly, including case.
    for (const std::u16string& driver : InstalledDrivers())
        known = known || driver == spec.driver;
    if (!known)
        return fail(kErrorInvalidName, u"The driver is not installed.", errorCode, message);
    // A line break would end the value and start a new line of the INI text.
    if (hasLineBreakOrNul(spec.description))
        return fail(kErrorInvalidKeywordValue, u"The description holds a line break.", errorCode, message);
    std::vector<std::pair<std::string, std::string>> values;
    if (!spec.description.empty())
        values.emplace_back(spec.kind == DataSourceSpec::Kind::File ? "DESCRIPTION" : "Description",
                            u8(spec.description));
    for (const std::u16string& attribute : spec.attributes) {
        // The first '=' splits, so "Server=a=b" gives the key "Server" and the value "a=b".
        const auto equals = attribute.find(u'=');
        const std::u16string_view key =
            equals == std::u16string::npos ? std::u16string_view() : std::u16string_view(attribute).substr(0, equals);
        // Without an '=' the key is empty and refused here, so `equals + 1` below is not reached
        // with npos.
        if (!validKeyword(key) || hasLineBreakOrNul(attribute))
            return fail(kErrorInvalidKeywordValue, u"Not a keyword and value: " + attribute, errorCode, message);
        values.emplace_back(u8(key), u8(std::u16string_view(attribute).substr(equals + 1)));
    }
    return spec.kind == DataSourceSpec::Kind::File ? writeFile(spec, values, errorCode, message)
                                                    : writeSystem(spec, values, errorCode, message);
}

}  // namespace kv::odbcinst
