// The exports of both control libraries, built from this one file: MT_Kelvane with
// KV_KELVANE_MT=1, Kelvane (the single-threaded build) with KV_KELVANE_MT=0.
#include "update_control/ElectronicKey.h"
#include "update_control/KelvaneCtrl.h"
#include "update_control/KelvaneGuids.h"

#include "platform/com/LibraryExports.h"

namespace {

using kv::com::RegistryEntry;
using namespace kv::control;

#if KV_KELVANE_MT
// Two CLSIDs lead to the same control class here. A class added to this table also needs an entry
// in script(), which describes the registration.
constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<KelvaneCtrlMT>(CLSID_Kelvane),
    kv::com::creatable<KelvaneCtrlMT>(CLSID_KelvaneMT),
    kv::com::creatable<ElectronicKey>(CLSID_ElectronicKey),
};
// These three names let the code below stay the same in both builds; each build has CLSIDs and a
// type library of its own.
constexpr const CLSID& kControlClsid = CLSID_Kelvane;
constexpr const CLSID& kKeyClsid = CLSID_ElectronicKey;
constexpr const GUID& kTypeLib = LIBID_KELVANELib;
#else
constexpr kv::com::CreatableClass kClasses[] = {
    kv::com::creatable<KelvaneCtrlST>(CLSID_KelvaneST),
    kv::com::creatable<ElectronicKey>(CLSID_ElectronicKeyST),
};
constexpr const CLSID& kControlClsid = CLSID_KelvaneST;
constexpr const CLSID& kKeyClsid = CLSID_ElectronicKeyST;
constexpr const GUID& kTypeLib = LIBID_KELVANELibST;
#endif

// Lists the subkeys that each control class gets on top of its ProgIDs and description. TypeLib is
// taken from kTypeLib, so it differs between the builds.
std::vector<RegistryEntry> controlKeys()
{
    return {
        RegistryEntry("Programmable"),
        RegistryEntry("Control"),
        RegistryEntry("Insertable"),
        RegistryEntry("ToolboxBitmap32", "%MODULE%, 102"),
        RegistryEntry("MiscStatus", "0").subKey(RegistryEntry("1", "131473")),
        RegistryEntry("TypeLib", kv::com::toRegistryForm(kTypeLib)),
        RegistryEntry("Version", "1.0"),
    };
}

kv::com::ClassRegistration control(const CLSID& clsid, std::string description, std::string progId)
{
    kv::com::ClassRegistration c;
    c.clsid = clsid;
    c.description = std::move(description);
    // Kelvane.KelvaneCtrl becomes Kelvane.KelvaneCtrl.1 here; the plain name is moved from only
    // afterwards, so these two lines must keep their order.
    c.progId = progId + ".1";
    c.versionIndependentProgId = std::move(progId);
    c.classSubKeys = controlKeys();
    return c;
}

kv::com::RegistrationScript script()
{
    // The key object is no control, so it gets a shorter list of subkeys than controlKeys() gives.
    // Its ProgIDs are the same in both builds while the CLSID differs.
    kv::com::ClassRegistration key;
    key.clsid = kKeyClsid;
    key.description = "Kelvane ActiveX Control Electronic Key";
    key.progId = "ElectronicKey.ElectronicKey.1";
    key.versionIndependentProgId = "ElectronicKey.ElectronicKey";
    key.classSubKeys = {RegistryEntry("Programmable"), RegistryEntry("TypeLib", kv::com::toRegistryForm(kTypeLib)),
                        RegistryEntry("Version", "1.0")};
    return kv::com::classScript({
        control(kControlClsid, "Kelvane ActiveX Control", "Kelvane.KelvaneCtrl"),
#if KV_KELVANE_MT
        control(CLSID_KelvaneMT, "Kelvane ActiveX Control Multi-threaded", "Kelvane.KelvaneCtrlMT"),
#endif
        key,
    });
}

}  // namespace

KV_COM_LIBRARY_EXPORTS(kClasses, script)
