// The receiver program's command line and its registration: the AppID entries under
// HKEY_CLASSES_ROOT\AppID and the service QVXDiagReceiver in the service layer.
#pragma once

#include <filesystem>
#include <string_view>

namespace kv::diagnostics {

inline constexpr std::string_view kReceiverServiceName = "QVXDiagReceiver";
inline constexpr std::string_view kReceiverDisplayName = "Orbisyn Diagnostics CE Receiver";
inline constexpr std::string_view kReceiverAppId = "{5C1E7A93-2D48-4B6F-9E05-8A3F61D2C7B4}";
inline constexpr std::string_view kReceiverExeName = "QVXDiagReceiver.exe";

enum class ReceiverCommand { Run, RegServer, Service, UnregServer };

// The command of an argument "-X" or "/X" (X compared without case); Run for anything else.
ReceiverCommand parseReceiverCommand(std::string_view argument);

// The AppID entries; `asService` adds LocalService, otherwise it is removed.
long registerAppId(bool asService);
void unregisterAppId();

// Installs `program` as the service (on demand when new); an installed one is kept.
long installReceiverService(const std::filesystem::path& program);
// Stops the service when it runs, then removes it; ERROR_SUCCESS when none was installed.
long removeReceiverService();

}  // namespace kv::diagnostics
