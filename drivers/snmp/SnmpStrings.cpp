/*
 * Maps the numbers of TextId to the English messages of the driver. text() is a plain switch that
 * keeps no state, so it can be called from more than one thread at once, and each call builds a
 * new string that the caller owns.
 */
#include "drivers/snmp/SnmpStrings.h"

namespace kv::snmpdrv {

std::string text(int id)
{
    // The cases use the enum names, so a number changed in TextId needs no change here, but a new
    // id without a case falls through to the empty text.
    switch (id) {
    case kSocketsFailed: return "Windows sockets initialization failed.";
    case kHostNotFound: return "Could not find host on the network.";
    case kTftpError: return "Communications error during TFTP transfer.";
    case kSocketError: return "Socket error, possible winsock installation problem.";
    case kUnresolved: return "Could not resolve the host name into an IP address.";
    case kInternalError: return "Internal Error.";
    case kNoResetAfterUpdate: return "Module did not properly reset itself after updating flash.";
    case kBootpSocket:
        return "Error opening BOOTP socket.  Possibly a conflict with DHCP client.  See Network Administrator to "
               "disable DHCP client.";
    case kBootpCancelled: return "Aborting update due to user cancellation of BOOTP server.";
    case kNoBootpRequest: return "Failed to receive expected BOOTP request from target.";
    case kNotSupported: return "Target module is not recognized as a supported module.";
    case kNoFirstTftpRequest:
        return "Failed to receive initial TFTP request from target.  Module will need to be reset.  If this problem "
               "persists, it may mean that a router/gateway between the PC and target is not passing the TFTP "
               "request through.";
    case kCopyFailed:
        return "Error creating intermediate update file.  Could not create file, possibly due to sharing conflict, "
               "access rights, or disk full.";
    case kRegistryCorrupt: return "Registry for TK_SNMP appears corrupt.";
    case kUserCancel: return "Aborting due to user cancel request.";
    case kWrongState: return "Target module not in proper state for programming.";
    case kResetModule: return "Reset the module, then wait for the module to\ncompletely powerup before continuing.";
    // An unknown id gives an empty string instead of an error, so a caller that shows the text has
    // to expect an empty one.
    default: return {};
    }
}

}  // namespace kv::snmpdrv
