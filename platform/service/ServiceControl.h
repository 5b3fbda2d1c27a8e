// The service control manager for this system: a service database in the registry
// (HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name>, value ImagePath = the
// program) and the state of each service beside it (Status, ProcessId). Starting spawns
// the program detached from the caller; the program reports that it runs; stopping sends
// it SIGTERM and waits until it is gone. A service whose process died counts as stopped.
// Each service has a start type (value Start), which the configuration reads and switches;
// nothing here starts services at boot. Left out: accounts, dependencies, pause and continue.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv::service {

enum class State : std::uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

// The Win32 numbers of the two start types a service of this system may have.
enum class StartType : std::uint32_t { Automatic = 2, OnDemand = 3 };

// Win32 error numbers of the service functions.
constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr long ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr long ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr long ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr long ERROR_SERVICE_EXISTS = 1073;
constexpr long ERROR_PROCESS_ABORTED = 1067;

// Creates the service, or changes the program and arguments of an existing one; a new
// service starts on demand, an existing one keeps its start type.
long createService(std::string_view name, const std::filesystem::path& program,
                   const std::vector<std::string>& arguments = {});
long deleteService(std::string_view name);

// Spawns the program; ERROR_SERVICE_ALREADY_RUNNING when its process lives, and
// ERROR_FILE_NOT_FOUND / ERROR_ACCESS_DENIED / ERROR_PROCESS_ABORTED when it cannot be run.
long startService(std::string_view name);
// SIGTERM, then waits until the process has ended (at most `timeout`).
long stopService(std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// The state, ERROR_SERVICE_DOES_NOT_EXIST for an unknown name.
long queryService(std::string_view name, State& state);
// Waits while the service is start-pending, at most `timeout`; wakes on every change
// of its state and at least every `poll`.
State waitWhileStartPending(std::string_view name, std::chrono::milliseconds timeout,
                            std::chrono::milliseconds poll = std::chrono::milliseconds(1000));

long setStartType(std::string_view name, StartType type);
// The start type; a service without a valid Start value starts on demand.
long queryStartType(std::string_view name, StartType& type);

// Called by the service program itself.
long reportStatus(std::string_view name, State state);

}  // namespace kv::service
