// The devices of a console run: the checks of a revision and a device path, the route a
// path becomes, and the batch script of -F.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

struct DeviceEntry {
    std::string catalog;
    std::string path;  // after the checks: the driver route
    std::string revision;
    int deviceNumber = 0;  // 0 for the command line, n for section "Device<n>"
};

// String 150: the communication server's name that starts every console route.
inline constexpr std::string_view kRoutePrefix = "Conduvo API!";

// One or two dots, digits around them, and a value of at least 1 once the dots are
// removed (read with automatic base): 1.2 and 1.2.3 pass, 12 and 0.0 do not.
bool IsValidRevision(std::string_view text);

// A driver name followed by numbers separated by blanks or commas; the first dotted token
// must be an IPv4 address of at most 15 characters, which is replaced by its route form.
// The route is kRoutePrefix and the path with blanks for commas. False when invalid.
bool ParseDevicePath(std::string_view path, std::string& route);

// The route of a console device of `catalog`: ParseDevicePath's for the catalogs of the ZMT
// driver and for a catalog that cannot be read; for any other driver the path as written,
// without blanks at its ends, which that driver checks itself. False when invalid.
bool DeviceRoute(std::string_view catalog, std::string_view path, std::string& route);

// The revision check of a console device of `catalog`: IsValidRevision's, except for the
// catalogs of the Vantor driver, whose revisions are letters ("C/B.3"): any text that is not
// blank, which the catalog's scripts must name and the driver checks.
bool DeviceRevisionValid(std::string_view catalog, std::string_view revision);

// True when two routes name one device: the same first element (the driver's name) without
// case, then the same numbers, whatever separates them and however many leading zeros they
// have. An element that is no decimal number compares as text without case.
bool SameDevice(std::string_view route, std::string_view other);

// The batch script's options and devices, filled as far as reading got.
struct BatchScript {
    bool skipOnFirmwareMatch = false;
    bool silent = false;
    bool multiFlash = false;
    bool abortOnFail = false;
    std::vector<DeviceEntry> devices;
};

// Reads section "FlashScript" and the sections "Device1".."Device<NumberDevices>". On an
// error returns false with the message (151 missing, 152 blank, 153 invalid, naming the
// key; a revision or path that fails its check for a catalog number that the database
// lacks names the catalog instead) and the number of the section in error (0 for
// "FlashScript").
bool ReadScriptFile(const std::filesystem::path& file, BatchScript& script, std::string& message,
                    int& deviceNumber);

}  // namespace kv::app
