// The test adaptor library TestAdaptor.so: two adaptor classes whose behaviour is set
// under HKEY_LOCAL_MACHINE\SOFTWARE\KvTestAdaptor\{CLSID}: StartResult and LogItemResult
// (REG_DWORD HRESULTs, default S_OK), RecordFile (each received item appended as a
// line: message, severity, audience, user name, user description, number of children),
// Gate (a named lock that LogItem takes and releases first).
#pragma once

#include "platform/com/Guid.h"

#include <string_view>

inline constexpr CLSID CLSID_TestAdaptorA = kv::com::guid("1A5F3E20-7B4C-4D89-A6E1-0C2B9D8F4A71");
inline constexpr CLSID CLSID_TestAdaptorB = kv::com::guid("2B6E4F31-8C5D-4E9A-B7F2-1D3CAE905B82");
inline constexpr std::string_view kTestAdaptorKey = "SOFTWARE\\KvTestAdaptor";
