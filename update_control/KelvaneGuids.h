// The class and type-library identifiers of both control libraries: MT_Kelvane (the
// multi-threaded build) and Kelvane (the single-threaded build). The interfaces keep one
// identifier in both builds; they sit with their declarations.
#pragma once

#include "platform/com/Guid.h"

namespace kv::control {

// MT_Kelvane
inline constexpr CLSID CLSID_Kelvane = kv::com::guid("9FD672FB-4A21-46DC-B993-B3A6DB718AA5");
inline constexpr CLSID CLSID_KelvaneMT = kv::com::guid("AA86B0B3-7B30-49A1-8169-AE29FC89D86F");
inline constexpr CLSID CLSID_ElectronicKey = kv::com::guid("2940E4A8-B8CB-4AEE-A33B-551B3B88290E");
inline constexpr GUID LIBID_KELVANELib = kv::com::guid("E44AE222-E791-4C30-A1E9-B89571108B8A");

// Kelvane (single-threaded)
inline constexpr CLSID CLSID_KelvaneST = kv::com::guid("4942FB9D-2355-46F1-9FA2-2F35F6ADA1FE");
inline constexpr CLSID CLSID_ElectronicKeyST = kv::com::guid("565406E7-858B-44FE-99F0-C058FB7F8324");
inline constexpr GUID LIBID_KELVANELibST = kv::com::guid("08E76BDA-1DBB-4D32-BDA2-A974F8138536");

}  // namespace kv::control
