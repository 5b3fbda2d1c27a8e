// The ODBC installer's data-source wizard, which unixODBC lacks on this platform: the calls
// keep the shape of the installer's (create a data source with the wizard, then ask for the
// error of a failed call), and the wizard is the program's own dialog, run through the
// dialog side of the prompt service. It lists the installed drivers and writes the new data
// source with the installer functions: a system data source into the system odbc.ini, or a
// file data source into the file data source folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace kv::odbcinst {

// Installer error codes (those of odbcinst.h).
inline constexpr std::uint32_t kErrorGeneral = 1;
inline constexpr std::uint32_t kErrorInvalidName = 7;
inline constexpr std::uint32_t kErrorInvalidKeywordValue = 8;
inline constexpr std::uint32_t kErrorInvalidDsn = 9;
inline constexpr std::uint32_t kErrorRequestFailed = 11;
inline constexpr std::uint32_t kErrorInvalidPath = 12;
inline constexpr std::uint32_t kErrorUserCanceled = 16;

// Runs the wizard over `parent` (`name`: the data source name to offer, may be empty).
// True when the user created a data source; false when cancelled or when writing it failed,
// with the error kept for InstallerError on this thread.
bool CreateDataSource(QWidget* parent, std::u16string_view name);

// The error record `record` (from 1) of the last failed CreateDataSource on this thread:
// false when there is none.
bool InstallerError(int record, std::uint32_t& errorCode, std::u16string& message);

// The drivers named in odbcinst.ini, in its order.
std::vector<std::u16string> InstalledDrivers();

// The folder in which the driver manager looks for a file data source given without a
// path: FILEDSNPATH of the [ODBC] section of odbcinst.ini, else the ODBCDataSources folder
// beside the system odbc.ini; empty when neither can be read.
std::u16string FileDataSourceFolder();

// A new data source as the wizard writes it.
struct DataSourceSpec {
    enum class Kind { System, File };
    Kind kind = Kind::System;
    std::u16string name;
    std::u16string driver;
    std::u16string description;
    // Further keywords, "KEY=value" each (such as the database file of a file-based driver).
    std::vector<std::u16string> attributes;
};

// Writes `spec` (the name, keywords and values are checked first); false with the
// installer error and its message on failure, nothing written then.
bool WriteDataSource(const DataSourceSpec& spec, std::uint32_t& errorCode, std::u16string& message);

}  // namespace kv::odbcinst
