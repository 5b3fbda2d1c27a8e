// The exports of ObDiagnosticsODBC.DLL: its class objects and its registration.
#include "Diagnostics/odbc/ObODBCReader.h"
#include "platform/com/Guid.h"
#include "platform/com/LibraryExports.h"

namespace {

constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<kv::odbc::ObODBCReader>(CLSID_ObODBCReader),
};

kv::com::RegistrationScript script()
{
    const std::vector<kv::com::RegistryEntry> readerKeys = {
        kv::com::RegistryEntry("Programmable"),
        kv::com::RegistryEntry("TypeLib", kv::com::toRegistryForm(LIBID_ObDiagnosticsODBC)),
    };
    return kv::com::classScript({{CLSID_ObODBCReader, "ObODBCReader Class", std::string(kObODBCReaderProgId),
                                  std::string(kObODBCReaderVersionIndependentProgId), "Apartment", readerKeys}});
}

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, script)
