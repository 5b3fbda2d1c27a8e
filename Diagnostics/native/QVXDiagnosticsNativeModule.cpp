// The exports of QVXDiagnosticsNative.DLL: its class object, its registration (the class,
// the adaptor key "Orbisyn Native", the event source of ObDiag) and its message table.
#include "Diagnostics/Src/QVXDiagnosticTaps/DiagnosticsKeyNames.h"
#include "Diagnostics/native/NativeStrings.h"
#include "Diagnostics/native/QvxNativeLog.h"
#include "Diagnostics/native/QvxNativeLogPPG.h"
#include "platform/com/Guid.h"
#include "platform/com/LibraryExports.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"

#include <algorithm>

namespace {

using kv::diagnostics::native::CQvxNativeLog;
using kv::diagnostics::native::CQvxNativeLogPPG;
using kv::registry::Hive;
using kv::registry::Key;

constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<CQvxNativeLog>(CLSID_QvxNativeLog),
    kv::com::creatable<CQvxNativeLogPPG>(CLSID_QvxNativeLogPPG),
};

kv::com::RegistrationScript script()
{
    return kv::com::classScript({{CLSID_QvxNativeLog, "", "", "", "Both", {}},
                                 {CLSID_QvxNativeLogPPG, "Orbisyn Native Adaptor PPG", "", "", "Apartment", {}}});
}

std::string adaptorKeyPath()
{
    return std::string(kv::diagnostics::kDiagnosticsKey) + "\\" + std::string(kv::diagnostics::kAdaptorsSubKey) + "\\"
        + std::string(kNativeAdaptorKeyName);
}

std::string sourceKeyPath()
{
    return std::string(kv::eventlog::kEventlogKey) + "\\" + std::string(kNativeLogName) + "\\"
        + std::string(kNativeEventSource);
}

HRESULT registerAdaptorAndSource()
{
    const auto module = kv::com::thisModulePath();
    if (!module)
        return E_UNEXPECTED;
    Key adaptor, source;
    // The log's own key with its settings, as the event log service makes it for a new log.
    if (kv::eventlog::installLog(kNativeLogName) || Key::create(Hive::LocalMachine, adaptorKeyPath(), adaptor)
        || adaptor.setString("CLSID", kv::com::toRegistryForm(CLSID_QvxNativeLog))
        || Key::create(Hive::LocalMachine, sourceKeyPath(), source) || source.setDword("CategoryCount", 4)
        || source.setDword("TypesSupported", 31) || source.setString("CategoryMessageFile", module->string())
        || source.setString("EventMessageFile", module->string()))
        return SELFREG_E_CLASS;
    return S_OK;
}

void unregisterAdaptorAndSource()
{
    Key::deleteKey(Hive::LocalMachine, adaptorKeyPath());
    Key::deleteKey(Hive::LocalMachine, sourceKeyPath());
}

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, script, registerAdaptorAndSource, unregisterAdaptorAndSource)

// The message table of the event source: the text of a message id with its line break,
// as a message file holds it. The length copied, 0 when the id is unknown.
extern "C" __attribute__((visibility("default"))) int LoadMessageText(std::uint32_t id, char16_t* buffer,
                                                                       int bufferChars)
{
    const auto text = kv::diagnostics::native::messageText(id);
    if (text.empty() || !buffer || bufferChars <= 0)
        return 0;
    const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufferChars - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}
