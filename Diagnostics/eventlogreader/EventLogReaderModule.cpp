// The exports of EventLogReader.DLL: its class object and its registration.
#include "Diagnostics/eventlogreader/LogItemReader.h"
#include "platform/com/LibraryExports.h"

namespace {

constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<kv::eventlogreader::LogItemReader>(CLSID_EventLogReader),
};

kv::com::RegistrationScript script()
{
    return kv::com::classScript({{CLSID_EventLogReader, "EventLogReader Class", "", "", "Both", {}}});
}

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, script)
