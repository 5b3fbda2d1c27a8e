// The reading rules of an update script (.nvs): its value kinds, its identity and mask
// lines, and the checks of its data files. Values are read by path through the profile
// functions, as every read of the script does.
#pragma once

#include "update_control/ElectronicKeyValue.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv::control {

// One failure: the code it is reported with, and the message with its inserts (texts in
// UTF-8, or a number such as a failing HRESULT).
struct ScriptError {
    ErrorConstants code;
    std::uint32_t message;
    std::vector<std::variant<std::string, std::uint32_t>> args;
};

// A script number: unsigned 32 bits, automatic base, a "-" negating in 32 bits, a value
// beyond 32 bits saturating. Empty when the text is not consumed entirely.
std::optional<std::uint32_t> parseScriptNumber(std::string_view text);

struct IdentityLine {
    ElectronicKeyValue key;
    std::string catalogName;
};

// "Vendor,Type,Code,Major,Minor,Catalog[;note][,HWMajor,HWMinor]". Empty when invalid.
std::optional<IdentityLine> parseIdentityLine(std::string_view line);

// "VendorMask,TypeMask,CodeMask[;note]". Empty when invalid.
std::optional<std::array<std::uint16_t, 3>> parseMaskLine(std::string_view line);

// The size of one data file, taken from the open file.
struct DataFile {
    std::string path;
    std::int64_t size;
};

// A script file kept open with a shared lock while an object holds it.
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() { close(); }
    bool isOpen() const { return fd_ >= 0; }
    void close();

private:
    friend class ScriptFile;
    int fd_ = -1;
};

class ScriptFile {
public:
    explicit ScriptFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // The script path up to and including its last separator; empty when it has none.
    std::string folderWithSeparator() const;

    // Opens and closes the script once: 1900 when it cannot be opened as a file.
    std::optional<ScriptError> testOpen() const;
    // As testOpen, but the file stays open in `held` with a shared lock: while it is held a
    // writer's exclusive lock is refused, and a file locked exclusively cannot be held (1900).
    std::optional<ScriptError> holdOpen(HeldFile& held) const;

    // A text value, cut to 259 bytes at a character boundary.
    std::string text(const std::string& section, const std::string& key, const std::string& def = {}) const;
    // A text value that must be present and not empty (1901).
    std::optional<ScriptError> requiredText(const std::string& section, const std::string& key,
                                            std::string& value) const;
    // ReadNumber: a required number missing or empty gives 1901, an optional one takes its
    // default when missing and 0 when empty; text that does not convert gives 1902.
    std::optional<ScriptError> number(const std::string& section, const std::string& key, bool optional,
                                      std::int32_t def, std::uint32_t& value) const;
    // A count: text that must not be empty (1901) and must convert (1902), used signed.
    std::optional<ScriptError> count(const std::string& section, const std::string& key,
                                     std::int32_t& value) const;
    std::uint32_t profileInt(const std::string& section, const std::string& key, std::int32_t def) const;

    // The data file `name` in the script's folder (the exact name, else one that matches
    // without case) opened and measured: 1906 when it cannot be opened, 1902 with message
    // 1904 when its length is not `fileSize` taken as signed 32 bits.
    std::optional<ScriptError> checkDataFile(const std::string& section, const std::string& name,
                                             std::uint32_t fileSize, std::string& dataPath) const;

    ScriptError itemNotFound(const std::string& section, const std::string& key) const;
    ScriptError itemInvalid(const std::string& section, const std::string& key) const;

private:
    std::string path_;
};

}  // namespace kv::control
