/*
 * Checks the devices of a console run and turns a batch script into a list of them. ReadScriptFile
 * takes the flags and the device count from one section, then reads a section per device. For each
 * device the catalog's driver, looked up in the catalog database, decides which checks
 * DeviceRevisionValid and DeviceRoute apply. ParseDevicePath does the stricter path work,
 * rewriting a dotted address into its route form, and SameDevice compares finished routes element
 * by element. No state is kept between calls, so each check looks the catalog up anew.
 */
#include "app/BatchScript.h"

#include "app/Catalog.h"
#include "platform/fs/Fs.h"
#include "platform/profile/ProfileFile.h"
#include "platform/text/NoCase.h"
#include "platform/text/FormatMessage.h"
#include "platform/text/NoCase.h"
#include "platform/text/Number.h"

#include <algorithm>
#include <optional>

namespace kv::app {

namespace {

// The whole text read like strtoul with base 0; empty when something is left over or
// nothing was read.
std::optional<std::uint32_t> wholeNumber(const std::string& text)
{
    const char* end = nullptr;
    const std::uint32_t value = kv::text::strToUl32(text.c_str(), &end, 0);
    // The first test catches text without a number, including empty text; the second catches
    // leftovers, so "12x" is refused although 12 was read.
    if (end == text.c_str() || *end != '\0')
        return std::nullopt;
    return value;
}

std::string withoutAny(std::string_view text, std::string_view characters)
{
    std::string out;
    for (char c : text)
        if (characters.find(c) == std::string_view::npos)
            out += c;
    return out;
}

bool isDottedAddress(const std::string& token)
{
    if (token.size() > 15 || std::count(token.begin(), token.end(), '.') != 3)
        return false;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t dot = token.find('.', start);
        const std::string text = token.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const auto value = wholeNumber(text);
        if (text.empty() || !value || *value > 255)
            return false;
        // After the last part `dot` is npos and this wraps to 0, which is harmless because the
        // loop ends there.
        start = dot + 1;
    }
    return true;
}

std::string routeForm(const std::string& token)
{
    std::string form = "16 " + std::to_string(token.size());
    for (char c : token)
        form += " " + std::to_string(static_cast<unsigned char>(c) & 0x7F);
    if (token.size() % 2 != 0)
        form += " 0";
    return form;
}

// The elements are views into `route`, so its text must outlive them. Runs of separators count as
// one, so no element is empty.
std::vector<std::string_view> routeElements(std::string_view route)
{
    constexpr std::string_view separators = " ,\t";
    std::vector<std::string_view> elements;
    for (size_t begin = route.find_first_not_of(separators); begin != std::string_view::npos;
         begin = route.find_first_not_of(separators, begin)) {
        const size_t end = std::min(route.find_first_of(separators, begin), route.size());
        elements.push_back(route.substr(begin, end - begin));
        begin = end;
    }
    return elements;
}

// The digits of a decimal number without its leading zeros; empty when it is none.
std::string_view decimalDigits(std::string_view element)
{
    if (element.empty() || element.find_first_not_of("0123456789") != std::string_view::npos)
        return {};
    const size_t first = element.find_first_not_of('0');
    // A number of zeros only keeps its last one, "000" giving "0", because an empty result means
    // that the element is no number.
    return first == std::string_view::npos ? element.substr(element.size() - 1) : element.substr(first);
}

constexpr std::string_view kMissing = "'%1!s!' is missing.";
constexpr std::string_view kBlank = "'%1!s!' is blank.";
constexpr std::string_view kInvalid = "'%1!s!' is invalid.";

}  // namespace

bool IsValidRevision(std::string_view text)
{
    const auto dots = static_cast<size_t>(std::count(text.begin(), text.end(), '.'));
    const std::string digits = withoutAny(text, ".");
    // More digits than dots are needed: "1.2.3" has 3 digits for 2 dots and passes, while "1." has
    // 1 for 1 and fails.
    if (dots < 1 || dots > 2 || digits.size() <= dots)
        return false;
    const auto value = wholeNumber(digits);
    // The signed cast refuses values from 2^31 up together with 0.
    return value && static_cast<std::int32_t>(*value) >= 1;
}

bool ParseDevicePath(std::string_view path, std::string& route)
{
    std::string numbers(path);
    std::replace(numbers.begin(), numbers.end(), ' ', ',');
    // Drops the driver name, up to the first separator, so that only the numbers are judged.
    // Without a separator nothing is dropped, and a lone name such as "AB" fails as a number.
    if (const size_t comma = numbers.find(','); comma != std::string::npos)
        numbers.erase(0, comma + 1);
    // The numbers are joined and read as one: "AB 1,0,2" becomes "102". This single test refuses
    // letters among them as well as a path whose numbers are all 0.
    const auto value = wholeNumber(withoutAny(numbers, ",."));
    if (!value || *value == 0)
        return false;

    std::string result(path);
    std::string token;
    // Finds the first element with a dot; a path without one skips the address step below.
    for (size_t pos = 0; pos < result.size();) {
        const size_t begin = result.find_first_not_of(" ,\t", pos);
        if (begin == std::string::npos)
            break;
        const size_t end = std::min(result.find_first_of(" ,\t", begin), result.size());
        std::string candidate = result.substr(begin, end - begin);
        if (candidate.find('.') != std::string::npos) {
            token = std::move(candidate);
            break;
        }
        pos = end;
    }
    if (!token.empty()) {
        if (!isDottedAddress(token))
            return false;
        const std::string form = routeForm(token);
        // The search resumes behind the inserted text, so a replacement is not scanned again.
        for (size_t at = result.find(token); at != std::string::npos; at = result.find(token, at + form.size()))
            result.replace(at, token.size(), form);
    }
    std::replace(result.begin(), result.end(), ',', ' ');
    // `route` is assigned only here, so the caller's value survives a failed check.
    route = std::string(kRoutePrefix) + result;
    return true;
}

bool DeviceRoute(std::string_view catalog, std::string_view path, std::string& route)
{
    // The lookup's errors are logged when the device's turn comes.
    const auto entry = FindCatalog(catalog, [](const std::string&) {});
    // An unreadable catalog gets the strict check too, so a bad path is still refused before any
    // driver is known.
    if (!entry || isZmtDriver(entry->DriverName))
        return ParseDevicePath(path, route);
    constexpr std::string_view blanks = " \t";
    const size_t first = path.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return false;
    route = path.substr(first, path.find_last_not_of(blanks) - first + 1);
    return true;
}

bool DeviceRevisionValid(std::string_view catalog, std::string_view revision)
{
    const auto entry = FindCatalog(catalog, [](const std::string&) {});
    // A revision such as "C/B.3" would fail IsValidRevision, since "C/B3" is no number; hence the
    // separate rule for this driver.
    if (entry && kv::text::equalsNoCase(entry->DriverName, "TK_Vantor"))
        return revision.find_first_not_of(" \t") != std::string_view::npos;
    return IsValidRevision(revision);
}

bool SameDevice(std::string_view route, std::string_view other)
{
    const auto a = routeElements(route);
    const auto b = routeElements(other);
    auto same = [](std::string_view x, std::string_view y) {
        const std::string_view dx = decimalDigits(x), dy = decimalDigits(y);
        // Digits are compared as text, so numbers of any length work without overflow: "007"
        // equals "7". If either side is no decimal number, both compare as text.
        return !dx.empty() && !dy.empty() ? dx == dy : kv::text::equalsNoCase(x, y);
    };
    // The sizes must be compared first, because std::equal reads as many elements from `b` as `a`
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

bool ReadScriptFile(const std::filesystem::path& file, BatchScript& script, std::string& message, int& deviceNumber)
{
    const std::string name = file.string();
    // Every value into a buffer of 260 bytes; a missing key reads as "NotFound".
    auto read = [&](const std::string& section, const char* key, std::string& value) {
        char buffer[260];
        GetPrivateProfileString(section.c_str(), key, "NotFound", buffer, sizeof buffer, name.c_str());
        value = buffer;
        // The default doubles as the marker for a missing key, so a script that really holds the
        // text "NotFound" is reported as missing too.
        if (value == "NotFound")
            message = kv::text::formatMessage(kMissing, {key});
        else if (value.empty())
            message = kv::text::formatMessage(kBlank, {key});
        else
            return true;
        return false;
    };
    // Returns false so that a caller can set the message and leave in one statement.
    auto invalid = [&](const char* key) {
        message = kv::text::formatMessage(kInvalid, {key});
        return false;
    };

    deviceNumber = 0;
    struct Flag {
        const char* key;
        bool* field;
    };
    const Flag flags[] = {{"SkipOnFirmwareMatch", &script.skipOnFirmwareMatch},
                          {"SilentMode", &script.silent},
                          {"MultiFlash", &script.multiFlash},
                          {"AbortOnFail", &script.abortOnFail}};
    std::string value;
    // Flags are stored as they are read, so an error leaves the earlier ones set. Only 0 and 1 are
    // accepted, in any base: "0x1" counts as 1 and "2" is invalid.
    for (const Flag& flag : flags) {
        if (!read("FlashScript", flag.key, value))
            return false;
        const auto number = wholeNumber(value);
        if (!number || *number > 1)
            return invalid(flag.key);
        *flag.field = *number == 1;
    }
    if (!read("FlashScript", "NumberDevices", value))
        return false;
    const auto count = wholeNumber(value);
    if (!count)
        return invalid("NumberDevices");

    // A count of 2^31 or more is negative and reads no section.
    const auto devices = static_cast<std::int32_t>(*count);
    for (std::int32_t n = 1; n <= devices; ++n) {
        // Set before anything is read, so that an error in this section carries its number. After
        // a success it holds the last device's number, or 0 when there were none.
        deviceNumber = n;
        const std::string section = "Device" + std::to_string(n);
        DeviceEntry entry;
        entry.deviceNumber = n;
        std::string path;
        // The catalog must come first, as both later checks need it. The || stops at the first
        // failing key, so its message is not overwritten.
        if (!read(section, "Catalog", entry.catalog) || !read(section, "Revision", entry.revision))
            return false;
        // Both checks depend on the catalog's driver: when they fail for a catalog number
        // that the database lacks, that is what is wrong.
        const auto invalidFor = [&](const char* key) {
            if (FindCatalog(entry.catalog, [](const std::string&) {}))
                return invalid(key);
            message = CatalogNotFoundText(entry.catalog);
            return false;
        };
        if (!DeviceRevisionValid(entry.catalog, entry.revision))
            return invalidFor("Revision");
        if (!read(section, "Path", path))
            return false;
        if (!DeviceRoute(entry.catalog, path, entry.path))
            return invalidFor("Path");
        // Reached only once all three values have passed, so a failing device is not in the list
        // while those before it remain.
        script.devices.push_back(std::move(entry));
    }
    return true;
}

}  // namespace kv::app
