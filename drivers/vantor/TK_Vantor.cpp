// TK_Vantor.so: the NVS driver for Vantor controllers on a serial port of its own. All
// state is library-wide and serves one device at a time; the plain entry points only.
#include "drivers/common/DriverRegistration.h"
#include "drivers/common/ErrorReport.h"
#include "drivers/common/NvsDriver.h"
#include "drivers/common/ScriptKeys.h"
#include "drivers/vantor/ScriptValues.h"
#include "drivers/vantor/VantorDevice.h"
#include "drivers/vantor/VantorDriver.h"

#include "common/product/InternalMode.h"
#include "platform/dynlib/Library.h"
#include "platform/text/Utf.h"
#include "platform/ui/QtPromptService.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>

namespace kv::vantor {

namespace {

constexpr const char* kCaption = "TK_Vantor.DLL";
// Serves both as the chunk size handed to the host in NVS_Update and as the largest block
// NVS_Transfer accepts, so the two cannot drift apart.
constexpr std::uint32_t kBlock = 236;
// Equal to 16 blocks of 236 bytes, so a full first segment also ends on a block boundary.
constexpr std::uint32_t kFirstSegmentAtZero = 3776;
constexpr int kTransferAttempts = 4;

const drivers::DriverRegistration kRegistration{"Software\\Tessmark\\TK_Vantor", "tk_vantor.reg", true, false};

// Carries an update from one entry point to the next: NVS_Program fills in script, codes and
// largestSegment, NVS_Update plans the first segment, and NVS_Transfer moves the segment window
// forward. The entry points take no lock around it.
struct Library {
    drivers::HostCallbacks host;
    NVS_PROGRESS_PROC progress = nullptr;
    intptr_t lParam = 0;
    std::string script;
    std::uint32_t updates = 0, update = 0;
    // Set once the controller has been brought to flash mode at 38400 baud, and cleared by
    // NVS_Initialize, NVS_Reset and the start of NVS_Program. NVS_Update reads it to decide
    // whether flash mode must be entered again.
    bool flashMode = false;
    CVantorDevice device;
    RevisionCodes codes;
    std::uint8_t processor = 0;
    std::uint32_t start = 0;
    // segmentStart and segmentEnd are offsets into the data of the current update, not flash
    // addresses; start is added when a segment is programmed. left counts the bytes of segments
    // not yet programmed.
    std::uint32_t total = 0, left = 0, segmentStart = 0, segmentLength = 0, segmentEnd = 0;
    std::uint16_t largestSegment = 0;
    // Receives the identify texts, 50 bytes each with the terminator. NVS_Program takes the serial
    // number from index 1.
    std::array<std::array<char, 50>, 50> lines{};
};
Library lib;

std::mutex promptMutex;
std::shared_ptr<ui::PromptService> injectedPrompts;

// Returns a shared pointer by value, so the service stays alive while its box is shown, even if
// setPromptService replaces it meanwhile. The lock is released before the box opens.
std::shared_ptr<ui::PromptService> prompts()
{
    std::lock_guard lock(promptMutex);
    return injectedPrompts ? injectedPrompts : ui::guiPromptService();
}

void showBox(const std::string& text, const char* caption, UINT style)
{
    auto service = prompts();
    if (!service)
        return;
    ui::MessageBoxRequest request;
    request.text = text::utf8ToUtf16(text);
    request.caption = text::utf8ToUtf16(caption);
    request.style = style;
    service->show(request);
}

// Ids 150 to 160 index the table by position, so 150 is the first text and 160 the last. Adding or
// moving a text means changing the range test and the ids used by the callers. Other ids give an
// empty text.
const char* headline(std::uint32_t id)
{
    static const char* const texts[] = {
        "Device returned PCCC sts error.",
        "Error in script file.",
        "No target device responded on the chosen port.",
        "Device responded, but was not recognized as a Vantor flash updateable module.",
        "Received error requesting shutdown.",
        "Error changing baud rate.",
        "An unknown error occurred while trying to identify the device.",
        "Transfer of data failed.",
        "Processor in run mode.  Flash update request denied.",
        "Registry for TK_Vantor.DLL appears corrupt.",
        "Program of flash device failed.",
    };
    return id >= 150 && id <= 160 ? texts[id - 150] : "";
}

// The box first, then the event with status 2. Every report of this driver uses event
// code 0, so the detail goes out as it is.
std::uint32_t ReportError(std::uint32_t headlineId, const std::string& detail)
{
    lib.host.box(headline(headlineId), kCaption, NVS_MB_ICONERROR, headlineId);
    lib.host.event(0, drivers::kEventStatusFailure, detail);
    return kvNVS_ERR_FAILURE;
}

template <class... Args>
std::string format(const char* pattern, Args... args)
{
    // snprintf cuts longer results to 599 characters and a terminator, so an overlong path
    // shortens the message but does not overrun the buffer.
    char text[600];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

void progress(std::uint32_t percent, const std::string& text)
{
    if (lib.progress)
        lib.progress(lib.lParam, percent, text.c_str());
}

std::filesystem::path driverFolder()
{
    // Passes the address of a function in this library, so the folder found is the library's own
    // and not that of the host program. The current directory stands in when the lookup fails.
    return dynlib::moduleFolderOf(reinterpret_cast<const void*>(&driverFolder)).value_or(".");
}

// Depends on lib.update, which NVS_Update raises before reading the script, so the first section
// is "Update1". NVS_Reset reads from the same section afterwards.
std::string updateSection() { return "Update" + std::to_string(lib.update); }

// Rounds the controller's largest segment down to whole blocks: 1000 bytes give 4 * 236 = 944.
// Anything below 236 gives 0, which NVS_Update must refuse when it needs such a segment.
std::uint32_t segmentSize()
{
    return std::uint32_t{lib.largestSegment} / kBlock * kBlock;
}

// Flash mode at 38400 baud again after a reset ended the last one.
std::uint32_t reenterFlashMode()
{
    // The speed is searched for first because the controller may no longer be at 38400 baud. Flash
    // mode has to be granted before the speed is raised, as in NVS_Program. The largest segment is
    // not read again; the value from NVS_Program stays in use.
    if (lib.device.FindBaudRate() != kLinkOk)
        return ReportError(152, "Target Device no longer responding.");
    // Stays 0 when the request fails without a status reply, for example when nothing answers, so
    // the message then shows 0000.
    std::uint16_t code = 0;
    if (lib.device.RequestFlashMode(&code, lib.codes.series, lib.codes.revision, 0) != kLinkOk)
        return ReportError(154, format("Received pccc error (%04x) requesting flash update.", code));
    if (lib.device.ChangeBaudRate("38400") != kLinkOk)
        return ReportError(155, "Error changing baud rate to 38400.");
    lib.flashMode = true;
    return kvNVS_SUCCESS;
}

// Writes zmt_num.bin beside the script.
std::uint32_t writeSerialFile(std::uint32_t serial)
{
    // Accepts either kind of slash. A script name with no folder leaves the path as the bare file
    // name, which opens in the current directory.
    const std::size_t cut = lib.script.find_last_of("/\\");
    const std::string path = (cut == std::string::npos ? std::string() : lib.script.substr(0, cut + 1)) + "zmt_num.bin";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return ReportError(154, format("Error opening file %s for write.", path.c_str()));
    const auto bytes = serialFileBytes(serial);
    file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Closing flushes the buffered bytes, so the test after it also catches an error that shows up
    // only when the data reaches the disk.
    file.close();
    if (!file)
        return ReportError(154, format("Error writing file %s.", path.c_str()));
    return kvNVS_SUCCESS;
}

}  // namespace

// A null service brings back the GUI service, since prompts() falls back to it.
void setPromptService(std::shared_ptr<ui::PromptService> service)
{
    std::lock_guard lock(promptMutex);
    injectedPrompts = std::move(service);
}

}  // namespace kv::vantor

using namespace kv::vantor;
namespace drivers = kv::drivers;

extern "C" {

uint32_t NVS_Initialize(NVS_MESSAGEBOX_PROC pfnMessageBox, intptr_t lMessageBoxContext, NVS_EVENTLOG_PROC pfnEventLog,
                        intptr_t lEventLogContext, uint32_t* pdwEventMask, uint32_t, uint32_t* pdwReserved, void*)
{
    lib.host = {pfnMessageBox, lMessageBoxContext, pfnEventLog, lEventLogContext};
    lib.flashMode = false;
    if (pdwEventMask)
        *pdwEventMask = 64;
    if (pdwReserved)
        *pdwReserved = 0;
    // A failed load leads to one attempt to register the driver's registry entries, followed by a
    // second load. Only that second load decides the result; an error text from the registration
    // is shown but does not end the call.
    if (!lib.device.LoadDeviceTable()) {
        drivers::registerDriver(kRegistration, driverFolder(), [](const std::string& systemError) {
            showBox(systemError, "TK_Vantor", NVS_MB_OK);
        });
        if (!lib.device.LoadDeviceTable())
            return ReportError(159, "Registry for TK_Vantor.DLL appears corrupt.");
    }
    return kvNVS_SUCCESS;
}

uint32_t NVS_Uninitialize(void) { return kvNVS_SUCCESS; }
uint32_t NVS_Validate(void) { return kvNVS_ERR_SERVICE_NOT_SUPP; }
uint32_t NVS_Connect(const char*, intptr_t) { return kvNVS_ERR_SERVICE_NOT_SUPP; }
uint32_t NVS_Disconnect(HandleTypeStruct2*) { return kvNVS_ERR_SERVICE_NOT_SUPP; }

// The list length works in both directions. The host passes 0 to have the list filled, and then
// the list must have room for four buffers of NVS_ADDRESS_PATH_SIZE bytes. With a nonzero length
// the list is left as it is.
uint32_t NVS_Address(char** pszAddressPathList, int32_t* pnAddressPathListLen, uint8_t* pbShowManualPaths)
{
    if (pszAddressPathList && pnAddressPathListLen && *pnAddressPathListLen == 0) {
        for (int i = 0; i < 4; ++i)
            std::snprintf(pszAddressPathList[i], NVS_ADDRESS_PATH_SIZE, "COM%d", i + 1);
        *pnAddressPathListLen = 4;
    }
    if (pbShowManualPaths)
        *pbShowManualPaths = 1;
    return kvNVS_SUCCESS;
}

uint32_t NVS_Identify(HandleTypeStruct2* phtsHandle, uint8_t** pbDeviceInfoList, int32_t* pnDeviceInfoListLen,
                      char** pszMoreInfoList, int32_t* pnMoreInfoListLen, uint32_t* pdwValidateStatusReg)
{
    // The route names the port; nothing but "COMn" is opened.
    const char* route = phtsHandle && phtsHandle->hType == 1 ? phtsHandle->pad1.pszRoute : nullptr;
    const int port = route ? comNumberOf(route) : 0;
    if (port == 0)
        return ReportError(152, format("Port \"%.100s\" is not a serial port name (COM1, COM2, ...).",
                                       route ? route : ""));
    // The result of opening is not tested here, because FindBaudRate fails on a port that is not
    // open and its error is reported next.
    lib.device.OpenPort(port);
    if (lib.device.FindBaudRate() != kLinkOk)
        return ReportError(152, "Target device did not respond on that port.");
    if (lib.device.Identify(pbDeviceInfoList, pnDeviceInfoListLen, pszMoreInfoList, pnMoreInfoListLen,
                            pdwValidateStatusReg, nullptr) != kLinkOk) {
        // The report's own return value is dropped so that the host receives the invalid-route
        // code instead of the general failure.
        ReportError(153, "Target device is not recognized as a Vantor type flash updateable device.");
        return kvNVS_ERR_INVALID_ROUTE;
    }
    return kvNVS_SUCCESS;
}

// Checks the script, moves the controller to flash mode, raises the speed and saves the serial
// number, in that order. Script errors are found before the controller is asked to leave its
// running program. It needs an earlier successful NVS_Identify, which opens the port and records
// the recognised device.
uint32_t NVS_Program(NVS_PROGRESS_PROC lpcbUpdateProgressProc, intptr_t lParam, uint32_t,
                     const char* pszScriptFilePathName)
{
    lib.progress = lpcbUpdateProgressProc;
    lib.lParam = lParam;
    lib.script = pszScriptFilePathName ? pszScriptFilePathName : "";
    lib.update = 0;
    // Remains false until every step below has succeeded, so a call that stops early does not
    // leave NVS_Update believing the controller is ready.
    lib.flashMode = false;

    const std::filesystem::path script = lib.script;
    if (!drivers::readScriptText(script, "Device", "NumberUpdates"))
        return ReportError(151, "Error reading script file: NumberUpdates not found.");
    lib.updates = static_cast<std::uint32_t>(drivers::readInteger(script, "Device", "NumberUpdates", 0));
    const auto identity = drivers::readScriptText(script, "Device", "Identity1");
    if (!identity)
        return ReportError(151, "Error reading script file: Product Type Incorrect.");
    const DeviceEntry* device = lib.device.recognised();
    const std::string vendor = device ? format("%x", device->vendor) : std::string();
    // Compares one character: the first of Identity1 with the first hex digit of the vendor
    // number. Vendor 0x1234 becomes "1234" and accepts an Identity1 that starts with 1. With no
    // recognised device the vendor text is empty and the script is refused.
    if (identity->empty() || vendor.empty() || (*identity)[0] != vendor[0])
        return ReportError(151, "Error reading script file: VendorID incorrect.");
    const auto revisionText = drivers::readScriptText(script, "Device", "NewRevision");
    if (!revisionText || revisionText->empty())
        return ReportError(151, "Error reading script file: invalid/missing NewRevision.");
    const RevisionParse parsed = parseNewRevision(*revisionText);
    if (const auto* error = std::get_if<std::string>(&parsed))
        return ReportError(151, *error);
    lib.codes = std::get<RevisionCodes>(parsed);

    progress(0, "Requesting transition to flash update mode...");
    std::uint16_t code = 0;
    if (lib.device.RequestFlashMode(&code, lib.codes.series, lib.codes.revision, lib.codes.subrevision) != kLinkOk) {
        // The status code is assembled low byte first, so reply bytes F0 21 arrive here as 0x21F0.
        if (code == 0x21F0)
            return ReportError(158, "Processor is in run mode.  Flash update denied.");
        if (code == 0x1FF0)
            return ReportError(154, "Attempting to update to a firmware version which does not support the target "
                                    "hardware.");
        return ReportError(154, format("Received pccc error (%04x) requesting flash update.", code));
    }
    if (lib.device.ChangeBaudRate("38400") != kLinkOk)
        return ReportError(155, "Error changing baud rate.");
    std::array<char*, 50> lines{};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Clears texts of an earlier run. Otherwise an old serial number could be taken for this
        // controller's if no new one were written.
        lib.lines[i].fill(0);
        lines[i] = lib.lines[i].data();
    }
    std::int32_t count = 0;
    // Asked again in flash mode because that reply layout carries the serial number and the
    // largest segment; the layout of a running controller supplies neither.
    if (lib.device.Identify(nullptr, nullptr, lines.data(), &count, nullptr, &lib.largestSegment) != kLinkOk)
        return ReportError(156, "Error identifying device after baud change.");

    const std::string serialText = lib.lines[1].data();
    // Empty when the device's table entry has no serial number or the reply did not carry one.
    // There is then nothing to save, and the update may go on without the file.
    if (serialText.empty()) {
        lib.flashMode = true;
        return kvNVS_SUCCESS;
    }
    // At most eight hex digits pass, so std::stoul below can neither throw nor return more than 32
    // bits.
    if (serialText.size() > 8 || serialText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return ReportError(154, "Invalid serial number returned from module.");
    const auto serial = static_cast<std::uint32_t>(std::stoul(serialText, nullptr, 16));
    // All bits set counts as an invalid serial number. It ends the update unless internal mode is
    // on; in that mode a warning is shown and FFFFFFFF is written to the file.
    if (serial == 0xFFFFFFFFu) {
        if (!kv::product::IsInternalMode())
            return ReportError(154, "Error reading serial number: Invalid Serial Number. Update denied.");
        showBox("WARNING! This module contains an invalid serial number (FFFFFFFF).\n"
                "         Flash update will proceed anyway.",
                "TK_Vantor", NVS_MB_ICONEXCLAMATION);
    }
    if (const std::uint32_t result = writeSerialFile(serial); result != kvNVS_SUCCESS)
        return result;
    lib.flashMode = true;
    return kvNVS_SUCCESS;
}

// Starts the next numbered update of the script: plans its first segment, tells the host the chunk
// size and erases the flash. The segment fields set here are what NVS_Transfer checks its blocks
// against.
uint32_t NVS_Update(HandleTypeStruct2*, uint16_t, uint8_t, uint8_t, const char*, uint32_t dwUpdateSize,
                    uint32_t dwStartingLocation, uint16_t, uint16_t* lpwChunkSize)
{
    if (!lib.flashMode) {
        if (const std::uint32_t result = reenterFlashMode(); result != kvNVS_SUCCESS)
            return result;
    }
    // Must come before the first updateSection() call, which builds the section name from this
    // counter.
    ++lib.update;
    lib.start = dwStartingLocation;
    const std::filesystem::path script = lib.script;
    if (!drivers::readScriptText(script, updateSection(), "MicroProcessor"))
        return ReportError(151, "Error reading script file: No Microprocessor found.");
    lib.processor = static_cast<std::uint8_t>(drivers::readInteger(script, updateSection(), "MicroProcessor", 0));

    lib.total = lib.left = dwUpdateSize;
    lib.segmentStart = 0;
    const bool firstFixed = dwStartingLocation == 0;
    // An update at location 0 opens with a segment of up to 3776 bytes, whatever the controller
    // reports. For 10000 bytes at 0 and a largest segment of 1000, the segments are 3776, six of
    // 944, and a last one of 560.
    lib.segmentLength = std::min(dwUpdateSize, firstFixed ? kFirstSegmentAtZero : segmentSize());
    // A controller whose largest segment holds no whole block would get empty segments.
    if (segmentSize() == 0 && (!firstFixed || dwUpdateSize > lib.segmentLength))
        return ReportError(154, format("The module reports a largest flash segment of %u bytes, less than one "
                                       "block of %u bytes.",
                                       unsigned{lib.largestSegment}, unsigned{kBlock}));
    lib.segmentEnd = lib.segmentStart + lib.segmentLength;

    if (lpwChunkSize)
        *lpwChunkSize = kBlock;
    progress(0, "Erasing Flash. Please Wait...");
    // Erases the range of the whole update in one request, while programming later goes segment by
    // segment.
    if (lib.device.EraseFlash(lib.processor, lib.start, dwUpdateSize) != kLinkOk)
        return ReportError(150, "Device returned PCCC sts error.");
    return kvNVS_SUCCESS;
}

// Sends one block and, when it reaches the end of the segment, has the controller program that
// segment. Blocks must come in order, because nothing here records which earlier ones arrived;
// reaching the end alone triggers programming.
uint32_t NVS_Transfer(HandleTypeStruct2*, uint16_t, uint32_t dwChunkOffset, const uint8_t* lpbProgramData,
                      uint32_t dwProgramDataLen)
{
    // Added in 64 bits so that a large offset plus length cannot wrap to a small number and pass
    // the range test below.
    const std::uint64_t end = std::uint64_t{dwChunkOffset} + dwProgramDataLen;
    progress(lib.total ? static_cast<std::uint32_t>(std::uint64_t{dwChunkOffset} * 100 / lib.total) : 0,
             format("Update %d of %d: Transmitting Chunk %lu of %lu", static_cast<int>(lib.update),
                    static_cast<int>(lib.updates), static_cast<unsigned long>(dwChunkOffset / kBlock),
                    static_cast<unsigned long>(lib.total / kBlock)));
    // Only a block of the current segment can be written.
    if (!lpbProgramData || dwProgramDataLen > kBlock || dwChunkOffset < lib.segmentStart || end > lib.segmentEnd)
        return ReportError(157, format("Block of %lu bytes at offset %lu lies outside the segment being written.",
                                       static_cast<unsigned long>(dwProgramDataLen),
                                       static_cast<unsigned long>(dwChunkOffset)));
    int result = kLinkNoAnswer;
    // Makes up to four attempts and stops at the first success. The controller receives an offset
    // relative to the segment: with segmentStart 3776, the block at 4012 goes out as offset 236.
    for (int attempt = 0; attempt < kTransferAttempts && result != kLinkOk; ++attempt)
        result = lib.device.TransferBlock(dwChunkOffset - lib.segmentStart, lib.segmentLength, dwProgramDataLen,
                                          lpbProgramData);
    if (result != kLinkOk)
        return ReportError(157, format("Transfer failed. Returned status = %d", result));
    if (end >= lib.segmentEnd) {
        // The segment's offset becomes a flash address by adding the update's start location.
        result = lib.device.ProgramFlash(lib.processor, lib.start + lib.segmentStart, lib.segmentLength);
        if (result != kLinkOk)
            return ReportError(160, format("Program request failed. Returned status = %d", result));
        lib.left -= lib.segmentLength;
        // The range test above keeps end from passing segmentEnd, so the next segment begins
        // exactly where this one stopped. The final segment may be shorter than the others. Once
        // left is 0 the window stays where it is.
        if (lib.left > 0) {
            lib.segmentStart = static_cast<std::uint32_t>(end);
            lib.segmentLength = std::min(lib.left, segmentSize());
            lib.segmentEnd = lib.segmentStart + lib.segmentLength;
        }
    }
    return kvNVS_SUCCESS;
}

uint32_t NVS_Reset(HandleTypeStruct2*)
{
    const int result = lib.device.ResetProcessor();
    // LastTransferDelay is in seconds. Widening to 64 bits before multiplying keeps a large value
    // from overflowing.
    const std::uint64_t delayMs =
        std::uint64_t{drivers::readWholeNumber(lib.script, updateSection(), "LastTransferDelay", 0)} * 1000;
    // One step per second: a delay of 3 reports 0, 33 and 66 percent. A delay of 0 skips the loop,
    // which also avoids dividing by zero.
    for (std::uint64_t elapsed = 0; elapsed < delayMs; elapsed += 1000) {
        progress(static_cast<std::uint32_t>(elapsed * 100 / delayMs), "Waiting while module burns flash...");
        waits().sleep(std::chrono::milliseconds(1000));
    }
    lib.host.box("Cycle power on the PLC then click OK.", kCaption, NVS_MB_OK, 0);
    // Makes the next NVS_Update go through reenterFlashMode. The wait and the box happen whatever
    // the reset returned; its link result is passed to the host afterwards.
    lib.flashMode = false;
    return static_cast<uint32_t>(result);
}

}  // extern "C"
