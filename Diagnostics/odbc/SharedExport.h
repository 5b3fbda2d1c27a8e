// The export of the process: one application object with its export thread, shared by
// every adaptor object. Each started adaptor counts as a user; the export stops only when
// the last user leaves, so that releasing one adaptor never cuts off the others.
// (No ODBC header here: the adaptor object's COM types and ODBC's own do not mix.)
#pragma once

#include "Diagnostics/odbc/Settings.h"

#include <functional>

namespace kv::odbc {

class SharedExport {
public:
    // Starts the export unless it runs, and counts the caller among its users.
    static void Join();
    // Counts the caller out. The last user stops the export in teardown order: the
    // application object stops (connections deleted), `between` runs, then both timers
    // stop and the thread ends. Otherwise only `between` runs.
    static void Leave(const std::function<void()>& between);
    // What a logged item does to a running export: the reloaded settings replace its
    // settings members, and its export timer is armed unless it runs. Nothing without one.
    static void ApplySettings(const AdaptorSettings& settings);
    static void ArmExportTimer();
    static bool Running();
};

}  // namespace kv::odbc
