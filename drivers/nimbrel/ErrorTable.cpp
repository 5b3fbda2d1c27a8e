/*
 * Maps a failure, given by context, code and extended code, to the flags, result and text id it is
 * reported with, and maps text ids to texts. The stringId of a row from findError is what
 * loadString takes. Both lookups search constant tables from the start, so nothing has to be set
 * up first and concurrent calls need no lock. The references and views they return point to static
 * data and stay valid while the program runs.
 */
#include "drivers/nimbrel/ErrorTable.h"

#include <iterator>

namespace kv::nimbrel {

namespace {

// String ids: 6 and the questions 40 and 41 are fixed; the error texts are numbered from 100.
enum : std::uint32_t {
    // Marks rows without a text. No entry in kStrings has this id, so loadString returns an empty
    // view for it.
    kStrNone = 0,
    kStrOutOfMemory = 6,
    // The names that follow count up from here, from 101 for kStrAlreadyConnected to 128 for
    // kStrConnectionLost. A new name in the middle would shift the ids after it, so add new ones
    // at the end.
    kStrNotInitialized = 100,
    kStrAlreadyConnected,
    kStrBadIpAddress,
    kStrServerNotLoaded,
    kStrServerNotRunning,
    kStrBadNetworkId,
    kStrNotConnected,
    kStrBadDtsaType,
    kStrBadDriverOption,
    kStrBadComPort,
    kStrPortInUse,
    kStrPortNotAvailable,
    kStrTimedOut,
    kStrNak,
    kStrNoResponse,
    kStrIllegalFormat,
    kStrWrongState,
    kStrCorruptDownload,
    kStrBadParameter,
    kStrCannotClear,
    kStrProgramLocked,
    kStrLoadLibrary,
    kStrFunctionPointers,
    kStrUiParameter,
    kStrTranslateFrn,
    kStrNoTransferDelay,
    kStrScriptLookup,
    kStrUnknown,
    kStrConnectionLost
};

// 0x01, 0x02 and 0x10 make 0x13. The rows of the library context use kShownPlain, 0x03, which
// leaves out the appended DTL text.
constexpr std::uint32_t kShown = kFlagLogEvent | kFlagMessageBox | kFlagAppendDtlText;
constexpr std::uint32_t kShownPlain = kFlagLogEvent | kFlagMessageBox;

// The columns are context, code, extended code, flags, result and string id. The same code can
// mean different things by context: 46 under kContextConnect shows nothing and returns 4, while
// under kContextPassthru it is shown as a bad network ID and returns 3. Rows with code 24 differ
// only in the extended code, for example 18 for a timeout and 258 for a NAK. The kErrUnknown row
// must stay last, because findError stops there and would never reach a row behind it.
constexpr ErrorTableEntry kTable[] = {
    {kContextInit, 17, 0, kShown, 3, kStrNotInitialized},
    {kContextInit, 39, 0, 0, 0, kStrNone},
    {kContextConnect, 19, 0, kShown, 3, kStrNotInitialized},
    {kContextConnect, 46, 0, 0, 4, kStrNone},
    {kContextConnect, 47, 0, kShown, 3, kStrAlreadyConnected},
    {kContextConnect, 48, 0, kShown, 3, kStrBadIpAddress},
    {kContextConnect, 122, 0, kShown, 3, kStrServerNotLoaded},
    {kContextConnect, 123, 0, kShown, 3, kStrServerNotRunning},
    {kContextPassthru, 19, 0, kShown, 3, kStrNotInitialized},
    {kContextPassthru, 46, 0, kShown, 3, kStrBadNetworkId},
    {kContextPassthru, 57, 0, kShown, 3, kStrNotConnected},
    {kContextPassthru, 118, 0, kShown, 3, kStrBadDtsaType},
    {kContextPassthru, 127, 0, kShown, 3, kStrBadDriverOption},
    {kContextPassthru, 75, 0, kShown, 3, kStrBadComPort},
    {kContextPccc, 2, 27, kShown, 3, kStrPortInUse},
    {kContextPccc, 19, 0, kShown, 3, kStrNotInitialized},
    {kContextPccc, 37, 27, kShown, 3, kStrPortNotAvailable},
    {kContextPccc, 57, 0, kShown, 3, kStrNotConnected},
    {kContextPccc, 118, 0, kShown, 3, kStrBadDtsaType},
    {kContextPccc, 24, 18, kShown, 3, kStrTimedOut},
    {kContextPccc, 24, 258, kShown, 3, kStrNak},
    {kContextPccc, 24, 416, kShown, 3, kStrNoResponse},
    {kContextPccc, 24, 272, kShown, 3, kStrIllegalFormat},
    {kContextPccc, 24, 523, kShown, 3, kStrWrongState},
    {kContextPccc, 24, 526, kShown, 3, kStrCorruptDownload},
    {kContextPccc, 24, 530, kShown, 3, kStrBadParameter},
    {kContextPccc, 24, 320, kShown, 3, kStrCannotClear},
    {kContextPccc, 24, 539, kShown, 3, kStrProgramLocked},
    // The DF1 library's answer when the port's device goes away during a session.
    {kContextPccc, 24, 65, kShown, 3, kStrConnectionLost},
    {kContextDisconnect, 19, 0, kShown, 3, kStrNotInitialized},
    {kContextDisconnect, 46, 0, kShown, 3, kStrBadNetworkId},
    {kContextDisconnect, 57, 0, kShown, 3, kStrNotConnected},
    {kContextLibrary, kErrLoadLibrary, 0, kShownPlain, 3, kStrLoadLibrary},
    {kContextLibrary, kErrFunctionPointers, 0, kShownPlain, 3, kStrFunctionPointers},
    {kContextLibrary, kErrInvalidParameter, 0, kShownPlain, 3, kStrUiParameter},
    {kContextLibrary, kErrTranslateFrn, 0, kShownPlain, 3, kStrTranslateFrn},
    {kContextLibrary, kErrNoTransferDelay, 0, kShownPlain, 3, kStrNoTransferDelay},
    {kContextLibrary, kErrScriptLookup, 0, kShownPlain, 3, kStrScriptLookup},
    {kContextLibrary, kErrUnknown, 0, kShownPlain, 3, kStrUnknown},
};
// Change this number together with the rows; it stops the build when a row is added or lost by
// accident.
static_assert(std::size(kTable) == 39);

// The texts are string literals, so a view handed out by loadString never dangles.
struct StringEntry {
    std::uint32_t id;
    std::string_view text;
};

// Order does not matter here, since the search goes by id, but each id must appear once because
// the first match wins. No row of kTable refers to kStrOutOfMemory or the two questions, so their
// texts are reached only by passing the id to loadString directly.
constexpr StringEntry kStrings[] = {
    {kStrOutOfMemory, "Unable to allocate memory."},
    {kStrNotInitialized, "The DF1 Driver was not initialized."},
    {kStrAlreadyConnected, "A connection was already established with the device, reconnection is not necessary."},
    {kStrBadIpAddress, "The IP address provided is not valid."},
    {kStrServerNotLoaded, "The server is not loaded into memory."},
    {kStrServerNotRunning, "The server is loaded but is not running."},
    {kStrBadNetworkId, "The network ID is incorrect."},
    {kStrNotConnected, "A connection is not established with the device."},
    {kStrBadDtsaType, "The DTSA structure given is not the correct type."},
    {kStrBadDriverOption, "Invalid driver option selected."},
    {kStrBadComPort, "Invalid COM port selected."},
    {kStrPortInUse, "The port selected is currently in use."},
    {kStrPortNotAvailable, "The port selected is currently not available."},
    {kStrTimedOut, "The command timed out to the device."},
    {kStrNak, "Received NAK from device."},
    {kStrNoResponse, "Timeout waiting for response."},
    {kStrIllegalFormat, "Illegal command format."},
    {kStrWrongState, "Command ignored, controller is not in the correct state."},
    {kStrCorruptDownload, "The download received is corrupted or incompatible with controller."},
    {kStrBadParameter, "Invalid parameter in command."},
    {kStrCannotClear, "The device was unable to clear the memory."},
    {kStrProgramLocked, "Another process has the program locked."},
    {kStrConnectionLost, "The connection to the device was lost."},
    {kStrLoadLibrary, "Unable to load the DF1 driver library."},
    {kStrFunctionPointers, "Unable to retrive the required function pointers from the DF1 driver library."},
    {kStrUiParameter, "Invalid parameter received from the user interface."},
    {kStrTranslateFrn, "Unable to translate FRN returned by device."},
    {kStrNoTransferDelay, "Unable to find first transfer delay value in script file."},
    {kStrScriptLookup, "Unable to lookup an information message in the script file."},
    {kStrUnknown, "Unknown error occured."},
    {kQuestionDualCoreAndMemoryModule,
     "1. If your PC supports dual-core functionality, you should disable it within the PC BIOS setup before "
     "proceeding with the upgrade.\n \n2. If a memory module is installed, it should be removed until the firmware "
     "upgrade has been completed.\n \nAre you ready to continue with the firmware upgrade?"},
    {kQuestionDualCore,
     "1. If your PC supports dual-core functionality, you should disable it within the PC BIOS setup before "
     "proceeding with the upgrade.\n \nAre you ready to continue with the firmware upgrade?"},
};

}  // namespace

// All three values must match exactly: code 57 under kContextPccc with extended code 5 does not
// find the row with extended code 0. It runs on to the end row and gets result 3 and the text for
// an unknown error.
const ErrorTableEntry& findError(std::uint32_t context, std::uint32_t code, std::uint32_t extendedCode)
{
    for (const ErrorTableEntry& row : kTable) {
        // Tests the code of the row, not the argument, so the end row matches whatever was asked
        // for. That is how an unlisted failure still gets a valid row.
        if (row.code == kErrUnknown)
            return row;
        if (row.context == context && row.code == code && row.extendedCode == extendedCode)
            return row;
    }
    // The loop already returns at the end row, so this line only gives the function a return on
    // every path. It names the same row as long as kErrUnknown is last.
    return kTable[std::size(kTable) - 1];
}

std::string_view loadString(std::uint32_t id)
{
    for (const StringEntry& s : kStrings)
        if (s.id == id)
            return s.text;
    // The data pointer of this empty view is null, so it is not an empty C string.
    return {};
}

}  // namespace kv::nimbrel
