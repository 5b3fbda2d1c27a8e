// The adaptor's settings file ObDiagODBCadaptor.ini: where it lies, loading it into the
// settings members, saving the page's values, the scrambling of the credentials, and the
// connect string and user name that the settings give.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace kv::odbc {

struct AdaptorSettings {
    std::u16string DSNType;
    std::u16string DataSrcName;
    std::u16string TableName;
    std::u16string UserId;  // the credentials in clear
    std::u16string Password;
    std::u16string ConfirmPassword;
    std::int32_t ExportUnit = 0;
    std::int32_t ExportValue = 0;
    std::int32_t WaitFor = 0;
    std::int32_t WaitMinutes = 0;
    std::int32_t LoginRequired = 0;
    std::int32_t AfterMaxFiles = 0;
    std::int32_t PeriodicCreateFrequency = 0;
};

// Common Documents/Halvern; the folder of this library when the known folder is missing.
std::filesystem::path SettingsFolder();
std::filesystem::path SettingsFilePath();

// False when the file, its section or a required value is missing; the members read
// before the failing key keep their new values.
bool LoadSettings(const std::filesystem::path& path, AdaptorSettings& settings);
// Writes the fifteen lines whole (the old file stays on failure), readable by the owner
// only. False when a line would exceed 255 bytes or the file cannot be written.
bool SaveSettings(const std::filesystem::path& path, const AdaptorSettings& page);
// The key of the first line of the file that would exceed 255 bytes; empty when none would.
std::string OverlongSettingKey(const AdaptorSettings& page);

// Printable, comma-free text without blanks at either end; empty stays empty.
std::u16string ScrambleSetting(std::u16string_view text);
// The inverse; text that no scramble produced gives an empty text.
std::u16string UnscrambleSetting(std::u16string_view scrambled);

// A connect-string value that holds ";", "{", "}", "=" or blanks at either end in braces,
// with "}" doubled, so that it cannot change the connection; any other value as it is.
// Every connect string of the adaptor quotes user and password through it; the data
// source must hold none of ODBC's reserved characters (an empty result otherwise).
std::u16string QuoteConnectValue(std::u16string_view value);
std::u16string BuildConnectString(std::u16string_view kind, std::u16string_view source, std::u16string_view user,
                                  std::u16string_view password);
void SplitUserName(std::u16string_view text, std::u16string& domain, std::u16string& user);

// The settings members shared by the intake, the export thread and the reader: a reload
// builds a new copy and swaps it in, so a reader always holds one whole set.
class SettingsStore {
public:
    bool Reload(const std::filesystem::path& path);
    std::shared_ptr<const AdaptorSettings> Current() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const AdaptorSettings> current_ = std::make_shared<AdaptorSettings>();
};

}  // namespace kv::odbc
