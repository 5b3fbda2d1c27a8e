// Kelvane: start-up, the mode choice and console mode; without arguments the GUI of
// app/gui. In console mode the controls' events are handled on the user-interface loop
// thread; the main thread drives the run and waits for its end; SIGUSR1, and in batch
// runs Ctrl+Alt+F on the terminal, ask the run to stop.
#include "app/BatchScript.h"
#include "app/BufferedTerminal.h"
#include "app/Catalog.h"
#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/ConsoleRun.h"
#include "app/DbusBroadcaster.h"
#include "app/DiagnosticsClient.h"
#include "app/EventLog.h"
#include "app/Product.h"
#include "app/UpdateEngine.h"
#include "app/UserModeSite.h"
#include "app/gui/GuiApp.h"

#include "update_control/KelvaneInterfaces.h"
#include "update_control/KelvaneGuids.h"

#include "platform/com/Apartment.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Dispatcher.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "platform/threads/MessageLoop.h"
#include "platform/threads/NamedLock.h"
#include "platform/ui/ControlSite.h"
#include "platform/ui/QtPromptService.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <vector>
#include <thread>
#include <unistd.h>

namespace {

using namespace kv::app;
using kv::com::ComPtr;

// Exit codes.
constexpr int kSucceeded = 0;
constexpr int kSetupFailed = 1;
constexpr int kNotUpdated = 2;

// The diagnostics package's product code: its uninstall key marks it as installed.
constexpr std::string_view kDiagnosticsProductCode = "{5B0C3E1A-62D4-4F8B-9E27-4D1A8C3F7B90}";

constexpr std::string_view kConsoleTitle = "Kelvane : Console Mode";
constexpr std::string_view kCatalogNotFound = "Catalog number not found.";
constexpr std::string_view kWithoutRevision = "Catalog specified without revision.";
constexpr std::string_view kWithoutPath = "Catalog specified without path.";
constexpr std::string_view kInvalidRevision = "Invalid Firmware revision.";
constexpr std::string_view kInvalidPath = "Invalid Device path.";
constexpr std::string_view kInvalidScript = "Invalid script file.";

int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &c, 1);
}

// Events 4 to 6 of the console controls, handed to the run. A control reports what it
// does before its first run as event 2, without a handle: that goes to its own job.
class ConsoleEventSink : public kv::com::ComObject<ConsoleEventSink, kv::com::Entry<IDispatch>>, public IDispatch {
public:
    ConsoleEventSink(ConsoleRun*& run, EngineHost* owner) : run_(run), owner_(owner) {}
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Arguments arrive last first.
        auto number = [&](UINT i) -> std::int32_t {
            const VARIANT& arg = p->rgvarg[p->cArgs - 1 - i];
            if (arg.vt == VT_I4)  // as the controls send them: no copy, no conversion
                return arg.lVal;
            kv::com::Variant v(arg);
            return SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4)) ? v.lVal : 0;
        };
        auto text = [&](UINT i) -> std::string {
            const VARIANT& v = p->rgvarg[p->cArgs - 1 - i];
            return v.vt == VT_BSTR && v.bstrVal ? kv::text::utf16ToUtf8(v.bstrVal) : std::string();
        };
        if (id == kv::control::kOnEventChanged && p->cArgs == 3 && owner_)
            owner_->logEvent(static_cast<std::uint32_t>(number(0)), number(1), text(2));
        if (!run_)
            return S_OK;
        if (id == kv::control::kOnProgressChangedMT && p->cArgs == 3)
            run_->OnProgressChangedMT(number(0), number(1), text(2));
        else if (id == kv::control::kOnEventChangedMT && p->cArgs == 4)
            run_->OnEventChangedMT(number(0), static_cast<std::uint32_t>(number(1)), number(2), text(3));
        else if (id == kv::control::kOnDoneMT && p->cArgs == 2)
            run_->OnDoneMT(number(0), number(1));
        return S_OK;
    }

private:
    ConsoleRun*& run_;
    EngineHost* owner_;
};

class ViewEngineHost final : public EngineHost {
public:
    ViewEngineHost(Console& console, CEventLog& log) : console_(console), log_(log) {}
    void consoleError(const std::string& text) override { console_.write(text, 2); }
    void logEvent(std::uint32_t code, int status, const std::string& text) override
    {
        log_.WriteEvent(code, status, text.c_str());
    }

private:
    Console& console_;
    CEventLog& log_;
};

class KelvaneApp {
public:
    // No arguments: GUI mode (a QApplication on `argc`, `argv`).
    int run(const std::vector<std::string>& arguments, int& argc, char** argv);

private:
    bool controlRegistered() const;
    // `owner`: where the control's events before its first run go (none: nowhere).
    ComPtr<IDispatch> createControl(const CLSID& clsid, EngineHost* owner);
    void openLog();
    void openConsole() { console_.open(productVersion(), {}); }
    // A message before any device has started: log; unless silent, red line and key wait.
    int reportError(std::string_view message, bool silent, int rowsAfter);
    int RunSingleDevice(DeviceEntry entry, bool skip, bool silent);
    int RunScriptFile(const std::string& name);
    ConsoleServices services();
    // `stopKey`: Ctrl+Alt+F on the terminal stops the run too (batch runs).
    int runJobs(ConsoleRun& run, bool stopKey);

    Console console_{std::make_unique<BufferedTerminal>(makeAnsiTerminal(STDOUT_FILENO, STDIN_FILENO)),
                     std::make_unique<BufferedTerminal>(makeLineTerminal(STDOUT_FILENO), BufferedTerminal::kInterval,
                                                        BufferedTerminal::Lines::everyOneKept)};
    CEventLog log_{[this](const std::string& text) { console_.write(text, 2); }};
    bool diagnostics_ = false;
    kv::threads::MessageLoopThread ui_;
    std::shared_ptr<kv::com::Dispatcher> host_ = std::make_shared<kv::com::LoopDispatcher>(
        ui_.loop(), kv::com::LoopDispatcher::Affinity::exclusionOnly);
    std::optional<DbusBroadcaster> broadcaster_;  // connects to the bus for a run only
    ConsoleRun* run_ = nullptr;
};

bool KelvaneApp::controlRegistered() const
{
    kv::registry::Key key;
    return kv::registry::Key::open(kv::registry::Hive::ClassesRoot,
                                   "CLSID\\" + kv::com::toRegistryForm(kv::control::CLSID_Kelvane), key) ==
           kv::registry::ERROR_SUCCESS;
}

// Created, sited and advised on the loop thread, where its events are to arrive.
ComPtr<IDispatch> KelvaneApp::createControl(const CLSID& clsid, EngineHost* owner)
{
    ComPtr<IDispatch> control;
    const auto sink = kv::com::make<ConsoleEventSink>(run_, owner);
    host_->call([&] {
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.putVoid());
        if (FAILED(hr))
            return hr;
        ComPtr<kv::ui::IControlObject> object;
        if (SUCCEEDED(control->QueryInterface(kv::ui::IControlObject::kIid, object.putVoid())))
            object->SetControlSite(kv::com::make<kv::app::UserModeSite>(host_).get());
        ComPtr<IConnectionPointContainer> container;
        ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, container.putVoid())) ||
            FAILED(container->FindConnectionPoint(DIID_IKelvaneEvents, point.put())) ||
            FAILED(point->Advise(static_cast<IDispatch*>(sink.get()), &cookie)))
            control = nullptr;
        return S_OK;
    });
    return control;
}

void KelvaneApp::openLog()
{
    if (!log_.isOpen())
        log_.Open(kLogFileName, kLogMaximumSize, kLogKeptSize);
}

int KelvaneApp::reportError(std::string_view message, bool silent, int rowsAfter)
{
    openLog();
    log_.WriteEvent(0, 2, std::string(message).c_str());
    if (!silent) {
        openConsole();
        console_.write(message, 2);
        console_.reserveRows(rowsAfter);
        console_.write(kPressAnyKey, 0);
        console_.waitForKey();
    }
    return kSetupFailed;
}

int KelvaneApp::run(const std::vector<std::string>& arguments, int& argc, char** argv)
{
    // One console instance at a time; a second one ends at once, without output. Wizard
    // instances are not limited and do not block a console instance.
    std::optional<kv::threads::NamedLock> instance;
    if (!arguments.empty()) {
        instance.emplace("Kelvane");
        if (!instance->tryLock())
            return kSetupFailed;
    }
    std::optional<QApplication> gui;
    if (arguments.empty())
        gui.emplace(argc, argv);

    kv::registry::Key uninstall;
    diagnostics_ = kv::registry::Key::open(kv::registry::Hive::LocalMachine,
                                           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                                               std::string(kDiagnosticsProductCode),
                                           uninstall) == kv::registry::ERROR_SUCCESS;
    if (diagnostics_)
        GetDiagnosticsClient()->LogLaunched();
    struct EndAudit {
        bool on;
        ~EndAudit()
        {
            if (on) {
                GetDiagnosticsClient()->LogEnded();
                DiagnosticsClient::Release();
            }
        }
    } endAudit{diagnostics_};

    if (!controlRegistered()) {
        if (gui) {
            kv::ui::MessageBoxRequest box;
            box.text = kv::text::utf8ToUtf16(kInstallationError);
            box.caption = u"Kelvane";
            box.style = 0x10;  // error icon
            kv::ui::guiPromptService()->show(box);
        } else {
            std::fprintf(stderr, "%s\n", kInstallationError.c_str());
        }
        return kSetupFailed;
    }
    if (gui) {
        kv::app::gui::DiagnosticsSink sink;
        if (diagnostics_)
            sink = [](const std::string& catalog, const std::string& current, const std::string& next,
                      const std::string& route, int kind) {
                GetDiagnosticsClient()->LogMessage(catalog, current, next, route, kind);
            };
        return kv::app::gui::RunGui(std::move(sink));
    }
    ViewEngineHost viewHost(console_, log_);
    CUpdateEngine viewEngine(viewHost);
    if (!viewEngine.Attach(createControl(kv::control::CLSID_Kelvane, nullptr)))
        return kSetupFailed;

    const CommandLine line = parseCommandLine(arguments);
    switch (line.mode) {
    case CommandLine::Mode::Invalid:
        return reportError(kInvalidCombination, line.silent, 1);
    case CommandLine::Mode::Insufficient:
    case CommandLine::Mode::Wizard:
        return reportError(kInsufficientInputs, line.silent, 1);
    case CommandLine::Mode::Usage:
        openConsole();
        console_.write(kUsageText, 0, 0, console_.reserveRows(kUsageRows));
        console_.write(kPressAnyKey, 0, 0, console_.reserveRows(2));
        console_.waitForKey();
        return kSucceeded;
    case CommandLine::Mode::SingleDevice:
        if (!line.silent)
            openConsole();
        return RunSingleDevice({line.catalog, line.path, line.revision, 0}, line.skipWhenCurrent, line.silent);
    case CommandLine::Mode::ScriptFile:
        return RunScriptFile(line.scriptFile);
    }
    return kSetupFailed;
}

int KelvaneApp::RunSingleDevice(DeviceEntry entry, bool skip, bool silent)
{
    std::string route;
    std::string failed;
    // The revision and path checks depend on the catalog's driver: a catalog number that
    // the database lacks is named before them, after the lookup's own numbered errors.
    std::vector<std::string> lookupErrors;
    const ErrorLine lookupError = [&](const std::string& text) { lookupErrors.push_back(text); };
    if (entry.catalog.empty()) {
        failed = kCatalogNotFound;
    } else if (entry.revision.empty()) {
        failed = kWithoutRevision;
    } else if (entry.path.empty()) {
        failed = kWithoutPath;
    } else if (!FindCatalog(entry.catalog, lookupError)) {
        openLog();
        for (const std::string& text : lookupErrors)
            log_.WriteEvent(0, 2, text.c_str());
        failed = CatalogNotFoundText(entry.catalog);
    } else if (!DeviceRevisionValid(entry.catalog, entry.revision)) {
        failed = kInvalidRevision;
    } else if (!DeviceRoute(entry.catalog, entry.path, route)) {
        failed = kInvalidPath;
    }
    if (!failed.empty())
        return reportError(failed, silent, 1);
    entry.path = route;
    openLog();
    ConsoleRun run(services());
    run.addSingleDevice(entry, skip, silent);
    return runJobs(run, false);
}

int KelvaneApp::RunScriptFile(const std::string& name)
{
    // A relative name lies in the program's directory, never the current one.
    const std::filesystem::path file = !name.empty() && name.front() == '/' ? std::filesystem::path(name)
                                                                             : programDirectory() / name;
    // A folder (also the program's own, for an empty name) is no script file.
    std::error_code error;
    if (::access(file.c_str(), R_OK) != 0 || !std::filesystem::is_regular_file(file, error)) {
        char message[320];
        std::snprintf(message, sizeof message, "[%s] Script file not found.", name.c_str());
        return reportError(message, false, 1);
    }
    BatchScript script;
    std::string message;
    int section = 0;
    openLog();
    const bool complete = ReadScriptFile(file, script, message, section);
    if (!complete) {
        bool shown = false;
        if ((section == 0 && !script.silent) || (section > 0 && script.devices.empty())) {
            openConsole();
            console_.write(kInvalidScript, 2);
            console_.reserveRows(1);
            shown = true;
        }
        log_.WriteConsoleEvent(0, 2, message.c_str(), name, section);
        if (section == 0 || script.devices.empty()) {
            // A silent script never waits, also when "Invalid script file." is shown.
            if (shown && !script.silent) {
                console_.write(kPressAnyKey, 0, 0, console_.nextRow());
                console_.waitForKey();
            }
            return kSetupFailed;
        }
    }
    // A batch that starts nothing has nothing to report as updated.
    if (script.devices.empty())
        return kSucceeded;
    if (!script.silent)
        openConsole();
    ConsoleRun run(services());
    run.addBatch(script, name);
    const int code = runJobs(run, true);
    // The devices after a section in error were not updated.
    return complete || code != kSucceeded ? code : kNotUpdated;
}

ConsoleServices KelvaneApp::services()
{
    if (!broadcaster_)
        broadcaster_.emplace();
    ConsoleServices s{console_, log_,
                      [this](EngineHost& job) { return createControl(kv::control::CLSID_KelvaneMT, &job); },
                      programDirectory(), &*broadcaster_, {}};
    if (diagnostics_)
        s.diagnostics = [](const std::string& catalog, const std::string& current, const std::string& next,
                           const std::string& route, int kind) {
            GetDiagnosticsClient()->LogMessage(catalog, current, next, route, kind);
        };
    return s;
}

int KelvaneApp::runJobs(ConsoleRun& run, bool stopKey)
{
    run_ = &run;
    // SIGUSR1 stops the run: the handler writes the pipe, a watcher asks the run.
    std::thread watcher([&run] {
        char c;
        while (::read(stopPipe[0], &c, 1) == 1 && c == 1)
            run.requestStop();
    });
    if (stopKey)
        console_.watchStopKey(STDIN_FILENO, [] { onStopSignal(SIGUSR1); });
    run.start();
    const int code = run.finish();
    console_.endStopKeyWatch();
    const char end = 0;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &end, 1);
    watcher.join();
    // No event reaches the run after this: the loop has handled what was queued.
    host_->call([this] {
        run_ = nullptr;
        return S_OK;
    });
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, SIG_IGN);
    if (::pipe2(stopPipe, O_CLOEXEC) != 0)
        return kSetupFailed;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code;
    try {
        KelvaneApp app;
        code = app.run(std::vector<std::string>(argv + 1, argv + argc), argc, argv);
    } catch (const std::exception& error) {
        // The machine root or the instance lock cannot be used.
        std::fprintf(stderr, "Kelvane: %s\n", error.what());
        code = kSetupFailed;
    }
    CoUninitialize();
    return code;
}
