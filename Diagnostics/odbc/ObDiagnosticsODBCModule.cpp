// The exports of ObDiagnosticsODBC.DLL: its class objects and its registration (the
// classes, and the adaptor key "ODBC Adaptor" under which the multiplexor finds it).
#include "Diagnostics/Src/QVXDiagnosticTaps/DiagnosticsKeyNames.h"
#include "Diagnostics/odbc/ODBCAdaptor.h"
#include "Diagnostics/odbc/ObODBCReader.h"
#include "Diagnostics/odbc/dialogs/DialogStrings.h"
#include "Diagnostics/odbc/ppg/PageStrings.h"
#include "Diagnostics/odbc/ppg/QVXDiagnosticActivityLogPPG.h"
#include "platform/com/Guid.h"
#include "platform/com/LibraryExports.h"
#include "platform/registry/Registry.h"

#include <array>

namespace {

using kv::registry::Hive;
using kv::registry::Key;

constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<kv::odbc::ODBCAdaptor>(CLSID_ODBCAdaptor),
    kv::com::creatable<kv::odbc::ObODBCReader>(CLSID_ObODBCReader),
    kv::com::creatable<kv::odbc::ppg::QVXDiagnosticActivityLogPPG>(CLSID_QVXDiagnosticActivityLogPPG),
};

kv::com::RegistrationScript script()
{
    const std::vector<kv::com::RegistryEntry> readerKeys = {
        kv::com::RegistryEntry("Programmable"),
        kv::com::RegistryEntry("TypeLib", kv::com::toRegistryForm(LIBID_ObDiagnosticsODBC)),
    };
    return kv::com::classScript({
        {CLSID_ODBCAdaptor, "", "", "", "both", {}},
        {CLSID_ObODBCReader, "ObODBCReader Class", std::string(kObODBCReaderProgId),
         std::string(kObODBCReaderVersionIndependentProgId), "Apartment", readerKeys},
        {CLSID_QVXDiagnosticActivityLogPPG, "Orbisyn ODBC Adaptor PPG", "", "", "Apartment",
         {kv::com::RegistryEntry("Programmable")}},
    });
}

std::string adaptorKeyPath()
{
    return std::string(kv::diagnostics::kDiagnosticsKey) + "\\" + std::string(kv::diagnostics::kAdaptorsSubKey) + "\\"
        + std::string(kODBCAdaptorKeyName);
}

HRESULT registerAdaptor()
{
    Key adaptor;
    if (Key::create(Hive::LocalMachine, adaptorKeyPath(), adaptor)
        || adaptor.setString("CLSID", kv::com::toRegistryForm(CLSID_ODBCAdaptor)))
        return SELFREG_E_CLASS;
    return S_OK;
}

// The keys above "ODBC Adaptor" stay: other adaptors live there.
void unregisterAdaptor()
{
    Key::deleteKey(Hive::LocalMachine, adaptorKeyPath());
}

// Finds the language library of the settings page's and its dialogs' texts when the library
// is loaded and frees it when the library unloads.
class ObDiagnosticsODBCApp {
public:
    ObDiagnosticsODBCApp()
    {
        for (auto* strings : modules())
            strings->LoadLanguageResourceDll("ObDiagnosticsODBC", "Orbisyn Diagnostics", nullptr, this);
    }
    ~ObDiagnosticsODBCApp()
    {
        for (auto* strings : modules())
            strings->FreeLanguageResourceDll();
    }
    ObDiagnosticsODBCApp(const ObDiagnosticsODBCApp&) = delete;
    ObDiagnosticsODBCApp& operator=(const ObDiagnosticsODBCApp&) = delete;

private:
    static std::array<kv::language::ResourceModule*, 2> modules()
    {
        return {&kv::odbc::ppg::pageStrings(), &kv::odbc::dialogs::dialogStrings()};
    }
};

const ObDiagnosticsODBCApp theApp;

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, script, registerAdaptor, unregisterAdaptor)
