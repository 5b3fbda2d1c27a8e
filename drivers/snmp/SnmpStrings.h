// The SNMP driver's texts: the string table (ids 101 to 117) and the dialogs' own texts.
#pragma once

#include <string>

namespace kv::snmpdrv {

inline constexpr char kCaption[] = "TK_SNMP.DLL";

enum TextId : int {
    kSocketsFailed = 101,
    kHostNotFound = 102,
    kTftpError = 103,
    kSocketError = 104,
    kUnresolved = 105,
    kInternalError = 106,
    kNoResetAfterUpdate = 107,
    kBootpSocket = 108,
    kBootpCancelled = 109,
    kNoBootpRequest = 110,
    kNotSupported = 111,
    kNoFirstTftpRequest = 112,
    kCopyFailed = 113,
    kRegistryCorrupt = 114,
    kUserCancel = 115,
    kWrongState = 116,
    kResetModule = 117,
};

// The text of a string id; empty for an unknown id.
std::string text(int id);

}  // namespace kv::snmpdrv
