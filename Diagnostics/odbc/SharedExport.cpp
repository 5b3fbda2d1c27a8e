/*
 * Holds one export object for the process in a function-local state, guarded by a mutex and a user
 * count. Join creates the object when there is none; Leave moves it out once the count reaches
 * zero and shuts it down with the mutex released. The remaining calls act on the object only while
 * it is held there.
 */
#include "Diagnostics/odbc/SharedExport.h"

#include "Diagnostics/odbc/ODBCAdaptorApp.h"

#include <memory>
#include <mutex>

namespace kv::odbc {

namespace {

struct State {
    std::mutex mutex;
    std::unique_ptr<ODBCAdaptorApp> app;
    int users = 0;
};

State& state()
{
    static State s;
    return s;
}

}  // namespace

void SharedExport::Join()
{
    State& s = state();
    const std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.app)
        s.app = std::make_unique<ODBCAdaptorApp>();
    s.app->StartExportThread();
    // Counted last: if creating or starting the export throws, the count stays as it was.
    ++s.users;
}

void SharedExport::Leave(const std::function<void()>& between)
{
    State& s = state();
    std::unique_ptr<ODBCAdaptorApp> last;
    {
        const std::lock_guard<std::mutex> guard(s.mutex);
        // Taken out before it stops: a later Join starts an export of its own.
        if (s.users > 0 && --s.users == 0)
            last = std::move(s.app);
    }
    if (last)
        last->Stop();
    if (between)
        between();
    if (last)
        last->Teardown();
}

void SharedExport::ApplySettings(const AdaptorSettings& settings)
{
    State& s = state();
    const std::lock_guard<std::mutex> guard(s.mutex);
    if (s.app)
        s.app->SetSettings(settings);
}

void SharedExport::ArmExportTimer()
{
    State& s = state();
    const std::lock_guard<std::mutex> guard(s.mutex);
    if (s.app && !s.app->ExportTimerRunning())
        s.app->PostStartExportTimer();
}

bool SharedExport::Running()
{
    State& s = state();
    const std::lock_guard<std::mutex> guard(s.mutex);
    return s.app != nullptr;
}

}  // namespace kv::odbc
