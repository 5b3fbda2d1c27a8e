/*
 * Identifies a controller and replaces one of its firmware segments over a serial link, by sending
 * PCCC commands through functions bound at run time from a shared library. Initialize binds and
 * starts that library; the calls that talk to the controller refuse to run without it. An update
 * goes in the order Program, Update, one Transfer per block, Reset, and each step leaves timeouts,
 * block counts and connection state in members for the next. Update and Reset also act on the
 * catalog that Identify stored. ReportError turns an error code into what the host is told and the
 * value returned.
 */
#include "drivers/nimbrel/NimbrelDriver.h"

#include "drivers/nimbrel/CommSetupDlg.h"
#include "drivers/nimbrel/ErrorTable.h"
#include "drivers/nimbrel/IdentifyReply.h"
#include "drivers/nimbrel/Route.h"
#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace kv::nimbrel {

namespace {

constexpr const char* kCaption = "Nimbrel";
constexpr const char* kLibraryName = "WZDF1F32.DLL";
constexpr std::uint32_t kStyleExclamation = NVS_MB_ICONEXCLAMATION;
constexpr std::uint32_t kStyleQuestion = NVS_MB_YESNO | NVS_MB_ICONEXCLAMATION;

// Event codes of the update control.
constexpr std::uint32_t kEventLoadDriver = 1, kEventInitialize = 2, kEventRoute = 4, kEventProgram = 32,
                        kEventUpdate = 64, kEventTransfer = 128, kEventReset = 256;

// PCCC commands.
constexpr std::uint8_t kCmdDiagnostic = 0x06, kCmdFlash = 0x0F;
// Codes for the library's port settings, sent by SetLinkBaud. The controller's own speed command
// in Update numbers the rates differently: 9600 is 4 here and 3 there, 38400 is 9 here and 10
// there.
constexpr std::uint8_t kBaudCode9600 = 4, kBaudCode19200 = 5, kBaudCode38400 = 9;
constexpr std::uint32_t kConfigWord = 0x124;  // no parity, CRC, one stop bit
constexpr int kEchoes = 60;
constexpr std::size_t kScriptPathMax = 255;

// One updatable part of the controller: the name sent in the start command and the progress texts.
// The chunk text is a printf pattern that must take exactly two ints, the block number and the
// block count.
struct Segment {
    const char* name;
    const char* command;
    const char* chunk;
};
// Indexed by the host's instance number, so the row order is part of the interface: Update treats
// instance 1 as the operating system and refuses 4 or higher.
constexpr Segment kSegments[] = {
    {"$BOOTFW", "Transmitting BOOT update command.", "Transmitting BOOT Chunk %d of %d"},
    {"$OP SYS", "Transmitting OS update command.", "Transmitting OS Chunk %d of %d"},
    {"$TSTMON", "Transmitting Test Monitor update command.", "Transmitting Test Monitor Chunk %d of %d"},
    {"$HTMLFL", "Transmitting HTML file update command.", "Transmitting HTML file Chunk %d of %d"},
};

constexpr const char* kUpdateFailed = "Unable to start the OS update.";
constexpr const char* kBaudFailed = "Unable to change the baud rate on the controller";

std::filesystem::path driverFolder()
{
    // The function's own address lies in the module that holds this driver, so the lookup finds
    // the driver's folder rather than the host program's.
    return dynlib::moduleFolderOf(reinterpret_cast<const void*>(&driverFolder)).value_or(".");
}

// The folder of the shared components: the machine's "CommonFilesDir", else its stand-in.
std::filesystem::path commonFilesFolder()
{
    registry::Key key;
    std::string folder;
    // The registry value counts only as a non-empty path under 260 characters that starts with
    // '/'. One that starts with a drive letter falls through to the known folder.
    if (registry::Key::open(registry::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", key) == 0 &&
        key.getString("CommonFilesDir", folder) == 0 && folder.size() < 260 && !folder.empty() && folder[0] == '/')
        return folder;
    return fs::knownFolder(fs::KnownFolder::CommonFiles);
}

std::string format(const char* pattern, std::uint32_t a, std::uint32_t b)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, static_cast<int>(a), static_cast<int>(b));
    return text;
}

void putLine(char* line, const std::string& text)
{
    const std::size_t n = std::min<std::size_t>(text.size(), NVS_MORE_INFO_LINE_SIZE - 1);
    std::memcpy(line, text.data(), n);
    line[n] = '\0';
}

// Writes the low byte first whatever the host's byte order: product code 39 (0x0027) becomes 27
// 00.
void putU16(std::uint8_t* slot, std::uint16_t value)
{
    slot[0] = static_cast<std::uint8_t>(value);
    slot[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t getU16(const std::uint8_t* slot)
{
    return static_cast<std::uint16_t>(slot[0] | (slot[1] << 8));
}

}  // namespace

std::optional<std::string> ReadScriptValue(const std::filesystem::path& script, std::string_view key)
{
    std::ifstream in(script, std::ios::binary);
    if (key.empty())
        return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        line.resize(std::min<std::size_t>(line.size(), kScriptPathMax));
        if (line.compare(0, key.size(), key) != 0)
            continue;
        // The search starts right after the key. A hit at that very position means that no
        // separator followed, so a longer key such as HeaderTransferDelayMax is not taken for
        // HeaderTransferDelay; npos means that the line has no value. Either way a later line can
        // still supply it.
        const std::size_t value = line.find_first_not_of("\t =\r\n", key.size());
        if (value == key.size() || value == std::string::npos)
            continue;
        std::string text = line.substr(value);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        return text;
    }
    return std::nullopt;
}

CNimbrel& theDriver()
{
    static CNimbrel driver;
    return driver;
}

bool CNimbrel::Bind()
{
    if (!library_.loadByName(driverFolder(), kLibraryName) &&
        !library_.loadByName(commonFilesFolder() / "Halvern", kLibraryName)) {
        ReportError(kErrLoadLibrary, 0, kContextLibrary, kEventLoadDriver);
        return false;
    }
    // The pointers are copied to dtl_ only when all seven are found. A non-null dtl_.INIT
    // therefore stands for a complete set, which is what Identify, Update, Transfer and Reset
    // test.
    Df1Functions f;
    f.INIT = library_.symbol<decltype(f.INIT)>("DTL_INIT");
    f.ERROR_S = library_.symbol<decltype(f.ERROR_S)>("DTL_ERROR_S");
    f.UNINIT = library_.symbol<decltype(f.UNINIT)>("DTL_UNINIT");
    f.C_CONNECT = library_.symbol<decltype(f.C_CONNECT)>("DTL_C_CONNECT");
    f.DEVICE_PASSTHRU_W = library_.symbol<decltype(f.DEVICE_PASSTHRU_W)>("DTL_DEVICE_PASSTHRU_W");
    f.DISCONNECT = library_.symbol<decltype(f.DISCONNECT)>("DTL_DISCONNECT");
    f.PCCC_MSG_W = library_.symbol<decltype(f.PCCC_MSG_W)>("DTL_PCCC_MSG_W");
    if (!f.INIT || !f.ERROR_S || !f.UNINIT || !f.C_CONNECT || !f.DEVICE_PASSTHRU_W || !f.DISCONNECT ||
        !f.PCCC_MSG_W) {
        ReportError(kErrFunctionPointers, 0, kContextLibrary, kEventLoadDriver);
        library_.unload();
        return false;
    }
    dtl_ = f;
    return true;
}

void CNimbrel::Unbind()
{
    dtl_ = {};
    library_.unload();
}

std::uint32_t CNimbrel::ReportError(std::uint32_t code, std::uint32_t extendedCode, std::uint32_t context,
                                    std::uint32_t eventCode)
{
    const ErrorTableEntry& row = findError(context, code, extendedCode);
    std::string text(loadString(row.stringId));
    // The library can word its codes only while bound. A failure in Bind is reported without that
    // extra text, because dtl_ is still empty.
    if ((row.flags & kFlagAppendDtlText) && dtl_.ERROR_S) {
        char dtlText[64] = {};
        dtl_.ERROR_S(static_cast<std::int32_t>(code), dtlText, sizeof dtlText);
        dtlText[sizeof dtlText - 1] = '\0';
        text += "\r\n";
        text += dtlText;
    }
    if (row.flags & kFlagLogEvent) {
        host_.event(eventCode, drivers::kEventStatusFailure, text);
        char detail[128];
        std::snprintf(detail, sizeof detail, "Error Code: %d Extended Error Code: %d Context: %d",
                      static_cast<int>(code), static_cast<int>(extendedCode), static_cast<int>(context));
        host_.event(eventCode, drivers::kEventStatusFailure, detail);
    }
    if (row.flags & kFlagMessageBox)
        host_.box(text, kCaption, kStyleExclamation, row.stringId);
    // The row decides the outcome, not the code: a nonzero code can still return kvNVS_SUCCESS,
    // and Initialize relies on that.
    return row.result;
}

// Sends one command to the address in dtsa_. The library's result, 0 for success, is returned and
// also kept in reply beside the status, so that callers can pass both to ReportError. A Reply may
// be reused, because result, status and length are set again on each call.
std::int32_t CNimbrel::Pccc(std::uint8_t command, const std::vector<std::uint8_t>& data, std::uint32_t timeoutMs,
                            Reply& reply)
{
    std::uint32_t length = 0;
    reply.status = 0;
    reply.result = dtl_.PCCC_MSG_W(&dtsa_, command, data.data(), static_cast<std::uint32_t>(data.size()), reply.data,
                                   &length, &reply.status, timeoutMs);
    // A failed call gets length 0, so bytes left in data by an earlier command are not taken for a
    // reply.
    reply.length = reply.result == 0 ? std::min<std::uint32_t>(length, sizeof reply.data) : 0;
    return reply.result;
}

// Clears connected_ whatever DISCONNECT returns and skips the call when no library is bound, so
// error paths need not check first.
void CNimbrel::Disconnect()
{
    if (dtl_.DISCONNECT)
        dtl_.DISCONNECT(0);
    connected_ = false;
}

void CNimbrel::Progress(std::uint32_t percent, const std::string& text) const
{
    if (progress_)
        progress_(progressContext_, percent, text.c_str());
}

// Counts the block in hand as done: block 1 of 3 gives 33, block 3 gives 100. With no blocks
// counted it is 0, which avoids a division by zero.
std::uint32_t CNimbrel::Percent() const
{
    return blocks_ ? static_cast<std::uint32_t>(std::uint64_t{blockCount_} * 100 / blocks_) : 0;
}

std::uint32_t CNimbrel::Initialize(NVS_MESSAGEBOX_PROC messageBox, intptr_t messageBoxContext,
                                   NVS_EVENTLOG_PROC eventLog, intptr_t eventLogContext)
{
    host_ = {messageBox, messageBoxContext, eventLog, eventLogContext};
    speedIndex_ = kSpeed19200;
    pcccTimeoutMs_ = 5000;
    if (dtl_.UNINIT) {  // initialised before: start from a fresh library
        dtl_.UNINIT(0);
        Unbind();
    }
    connected_ = false;
    if (!Bind())
        return kvNVS_ERR_FAILURE;
    const std::int32_t rc = dtl_.INIT(0);
    if (rc == 0)
        return kvNVS_SUCCESS;
    // The error table judges nonzero answers. One that maps to success, such as 39 for a library
    // already initialised, leaves the library bound; otherwise it is unbound, but only after the
    // report, which may need ERROR_S for its text.
    const std::uint32_t result = ReportError(static_cast<std::uint32_t>(rc), 0, kContextInit, kEventInitialize);
    if (result != kvNVS_SUCCESS)
        Unbind();
    return result;
}

// The connection is closed before the library is shut down, and the pointers go last because both
// steps call through them. A second call finds them empty and calls no DTL function.
std::uint32_t CNimbrel::Uninitialize()
{
    if (connected_)
        Disconnect();
    if (dtl_.UNINIT)
        dtl_.UNINIT(0);
    Unbind();
    return kvNVS_SUCCESS;
}

std::uint32_t CNimbrel::Address(char** list, std::int32_t* count, std::uint8_t* showManualPaths)
{
    if (!list || !list[0] || !count || !showManualPaths)
        return ReportError(kErrInvalidParameter, 0, kContextLibrary, kEventRoute);
    // list[0] is both input and output: a route already there presets the dialog. strnlen keeps
    // the read within NVS_ADDRESS_PATH_SIZE when the text has no closing zero.
    const Route preset = ParseAddress(std::string_view(list[0], strnlen(list[0], NVS_ADDRESS_PATH_SIZE)));
    CCommSetupDlg dialog;
    if (preset.valid)
        dialog.SetSelection(preset.port, preset.speedIndex);
    else
        dialog.SetSelection(1, speedIndex_);
    if (dialog.DoModal() != NVS_IDOK)
        return kvNVS_ERR_FAILURE;
    int port = 1;
    dialog.GetSelection(port, speedIndex_);
    const std::string route = FormatAddress(port, speedIndex_);
    std::snprintf(list[0], NVS_ADDRESS_PATH_SIZE, "%s", route.c_str());
    *count = 1;
    *showManualPaths = 0;
    return kvNVS_SUCCESS;
}

std::uint32_t CNimbrel::Identify(const HandleTypeStruct2* handle, std::uint8_t** deviceInfo,
                                 std::int32_t* deviceInfoCount, char** moreInfo, std::int32_t* moreInfoCount,
                                 std::uint32_t* statusReg)
{
    if (!handle || handle->hType != 1 || !handle->pad1.pszRoute || !deviceInfo || !deviceInfoCount || !moreInfo ||
        !moreInfoCount || !statusReg)
        return ReportError(kErrInvalidParameter, 0, kContextLibrary, kEventRoute);
    if (!dtl_.INIT)
        return ReportError(kErrLoadLibrary, 0, kContextLibrary, kEventRoute);
    *statusReg = 0;
    const Route route = ParseAddress(handle->pad1.pszRoute);
    if (!route.valid)
        return ReportError(kErrInvalidParameter, 0, kContextLibrary, kEventRoute);
    speedIndex_ = route.speedIndex;
    dtsa_ = route.dtsa;
    // Update and Reset act on the catalog, so the former one is dropped before the first command;
    // a failed identification then leaves no old name to steer them.
    catalog_.clear();
    if (connected_)
        Disconnect();

    if (const std::int32_t rc = dtl_.C_CONNECT(0, "", nullptr))
        return ReportError(static_cast<std::uint32_t>(rc), 0, kContextConnect, kEventRoute);
    connected_ = true;
    auto failed = [&](const Reply& r) {
        const std::uint32_t result = ReportError(static_cast<std::uint32_t>(r.result),
                                                 static_cast<std::uint32_t>(r.status), kContextPccc, kEventRoute);
        Disconnect();
        return result;
    };
    Reply reply;
    if (Pccc(kCmdDiagnostic, {0x03}, pcccTimeoutMs_, reply))
        return failed(reply);
    IdentifyReply decoded = DecodeIdentifyReply({reply.data, reply.length});
    catalog_ = decoded.catalog;
    if (decoded.readStatus) {
        if (catalog_ == "MT-C1") {
            if (Pccc(kCmdFlash, {0x17, 0xD8, 0x05, 0x00, 0x00, 6}, pcccTimeoutMs_, reply))
                return failed(reply);
            if (reply.length == 6) {
                // Six bytes become twelve digits and a zero. Each snprintf ends with a zero that
                // the next one overwrites; the last lands in hex[12].
                char hex[13];
                for (int i = 0; i < 6; ++i)
                    std::snprintf(hex + 2 * i, 3, "%02X", reply.data[i]);
                decoded.lines[1] = hex;
            }
        }
        if (Pccc(kCmdFlash, {0xA1, 6, 2, 0x84, 57}, pcccTimeoutMs_, reply))
            return failed(reply);
        if (reply.length >= 6) {
            decoded.lines.push_back("OS: " + std::to_string(getU16(reply.data)));
            decoded.lines[0] = frnText(reply.data[4], reply.data[5]);
            decoded.lines.push_back("FRN #: " + decoded.lines[0]);
        }
    }
    *statusReg = NVS_STATUS_IDENTITY_READ;
    if (decoded.model && deviceInfo[0] && deviceInfo[1] && deviceInfo[2]) {
        putU16(deviceInfo[NVS_SLOT_VENDOR_ID], decoded.model->vendorId);
        putU16(deviceInfo[NVS_SLOT_PRODUCT_TYPE], decoded.model->productType);
        putU16(deviceInfo[NVS_SLOT_PRODUCT_CODE], decoded.model->productCode);
        *deviceInfoCount = 6;
        *statusReg |= NVS_STATUS_KEY_VALID;
    }
    Disconnect();

    std::int32_t lines = 0;
    for (const std::string& line : decoded.lines) {
        if (lines == NVS_MORE_INFO_LINES || !moreInfo[lines])
            break;
        putLine(moreInfo[lines++], line);
    }
    *moreInfoCount = lines;
    if (decoded.lines[0] != "N/A")
        host_.event(kEventRoute, drivers::kEventStatusInformation, "Current OS version: " + decoded.lines[0]);
    char identity[64] = "VID=0x0000, PT=0x0000, PC=0x0000";
    if (deviceInfo[0] && deviceInfo[1] && deviceInfo[2])
        std::snprintf(identity, sizeof identity, "VID=0x%04X, PT=0x%04X, PC=0x%04X",
                      getU16(deviceInfo[NVS_SLOT_VENDOR_ID]), getU16(deviceInfo[NVS_SLOT_PRODUCT_TYPE]),
                      getU16(deviceInfo[NVS_SLOT_PRODUCT_CODE]));
    host_.event(kEventRoute, drivers::kEventStatusInformation, identity);
    return kvNVS_SUCCESS;
}

std::uint32_t CNimbrel::Program(NVS_PROGRESS_PROC progress, intptr_t lParam, const char* scriptPath)
{
    progress_ = progress;
    progressContext_ = lParam;
    scriptPath_ = scriptPath ? std::string(scriptPath, strnlen(scriptPath, kScriptPathMax)) : std::string();
    const auto delay = ReadScriptValue(scriptPath_, "HeaderTransferDelay");
    // A value that is no number counts as missing: it would give the first block no time.
    if (!delay || delay->empty() || !std::isdigit(static_cast<unsigned char>((*delay)[0])))
        return ReportError(kErrNoTransferDelay, 0, kContextLibrary, kEventProgram);
    // Digits are read up to the first other character. A delay of 5 at 1000 ms per unit gives 5000
    // ms, the time limit of block 1 in Transfer.
    const std::uint64_t seconds = std::strtoull(delay->c_str(), nullptr, 10);
    headerDelayMs_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds * waits_.msPerDelaySecond, UINT32_MAX));
    return kvNVS_SUCCESS;
}

std::uint32_t CNimbrel::Update(const HandleTypeStruct2* handle, std::uint16_t instance, std::uint32_t size,
                               std::uint32_t startingLocation, std::uint16_t maxTimeoutSeconds,
                               std::uint16_t* chunkSize)
{
    if (chunkSize)
        *chunkSize = kChunkSize;
    // With both counts at 0, a Transfer after a refused Update is refused too, since block 1 is
    // already more than 0.
    blockCount_ = 0;
    blocks_ = 0;
    // Refused before anything is sent: the controller is never left in a download that
    // cannot be completed.
    const Route route = handle && handle->hType == 1 && handle->pad1.pszRoute ? ParseAddress(handle->pad1.pszRoute)
                                                                              : Route{};
    if (!chunkSize || !route.valid || instance >= std::size(kSegments) || size % 2 != 0)
        return ReportError(kErrInvalidParameter, 0, kContextLibrary, kEventUpdate);
    if (!dtl_.INIT)
        return ReportError(kErrLoadLibrary, 0, kContextLibrary, kEventUpdate);
    startingLocation_ = startingLocation;
    // Rounds up: 486 bytes are 2 full blocks and a remainder of 2, so 3 blocks.
    blocks_ = size / kChunkSize + (size % kChunkSize != 0);
    instance_ = instance;
    updateTimeoutMs_ = maxTimeoutSeconds * 1000u;
    speedIndex_ = route.speedIndex;
    dtsa_ = route.dtsa;
    const Segment& segment = kSegments[instance];
    Progress(0, segment.command);
    if (connected_)  // left from an update that was not reset
        Disconnect();

    if (const std::int32_t rc = dtl_.C_CONNECT(0, "", nullptr)) {
        const std::uint32_t result = ReportError(static_cast<std::uint32_t>(rc), 0, kContextConnect, kEventUpdate);
        Progress(0, kUpdateFailed);
        return result;
    }
    connected_ = true;
    // Only the OS segment asks first. The question depends on the catalog from the last Identify;
    // a catalog not listed, or none, asks nothing. It comes before the start command, so a No
    // leaves the controller outside a download.
    if (instance == 1) {
        std::uint32_t question = 0;
        if (catalog_ == "MT-C1")
            question = kQuestionDualCoreAndMemoryModule;
        else if (catalog_ == "MT-A1" || catalog_ == "MT-A2" || catalog_ == "MT-B1" || catalog_ == "MT-B2")
            question = kQuestionDualCore;
        if (question && host_.box(loadString(question), kCaption, kStyleQuestion, question) == NVS_IDNO) {
            Disconnect();
            return kvNVS_ERR_FAILURE;
        }
    }
    // The segment name goes out with its closing zero: "$OP SYS" has 7 characters, so the message
    // is 2 + 8 = 10 bytes.
    std::vector<std::uint8_t> start{0x51, 0x00};
    start.insert(start.end(), segment.name, segment.name + std::strlen(segment.name) + 1);
    Reply reply;
    if (Pccc(kCmdFlash, start, updateTimeoutMs_, reply)) {
        const std::uint32_t result = ReportError(static_cast<std::uint32_t>(reply.result),
                                                 static_cast<std::uint32_t>(reply.status), kContextPccc, kEventUpdate);
        Progress(0, kUpdateFailed);
        Disconnect();
        return result;
    }
    // The controller is told the new speed first and the link follows, since the command has to
    // arrive while both ends still run at the same rate.
    if (speedIndex_ != kSpeed19200) {
        const std::uint8_t speedCode = speedIndex_ == kSpeed9600 ? 3 : 10;
        if (Pccc(kCmdDiagnostic, {0x0A, 1, 0, 1, speedCode}, updateTimeoutMs_, reply)) {
            const std::uint32_t result = ReportError(static_cast<std::uint32_t>(reply.result),
                                                     static_cast<std::uint32_t>(reply.status), kContextPccc,
                                                     kEventUpdate);
            Progress(0, kBaudFailed);
            Disconnect();
            return result;
        }
        // The controller listens at the new rate now; the library's port follows when next opened.
        if (const std::uint32_t result = SetLinkBaud(speedIndex_ == kSpeed9600 ? kBaudCode9600 : kBaudCode38400)) {
            // SetLinkBaud has already disconnected on failure, so only the progress text is left
            // to send.
            Progress(0, kBaudFailed);
            return result;
        }
    }
    return kvNVS_SUCCESS;
}

// Stays connected on success. Failures are logged under the update event code, also when Reset is
// the caller.
std::uint32_t CNimbrel::SetLinkBaud(std::uint8_t baudCode)
{
    Disconnect();
    if (const std::int32_t rc = dtl_.C_CONNECT(0, "", nullptr))
        return ReportError(static_cast<std::uint32_t>(rc), 0, kContextConnect, kEventUpdate);
    connected_ = true;
    DTL_PASSTHRU_BUFFER settings{};
    settings.Opt = DTL_PASSTHRU_WRITE;
    settings.Len = 107;
    settings.BaudCode = baudCode;
    settings.Config = kConfigWord;
    std::int32_t status = 0;
    if (const std::int32_t rc = dtl_.DEVICE_PASSTHRU_W(&dtsa_, DTL_PASSTHRU_SIZE, &settings, &status, updateTimeoutMs_)) {
        const std::uint32_t result = ReportError(static_cast<std::uint32_t>(rc), 0, kContextPassthru, kEventUpdate);
        Disconnect();
        return result;
    }
    return kvNVS_SUCCESS;
}

// Sends one block. The host may send no more blocks than Update counted, each of an even length up
// to 242; an empty block may have a null pointer.
std::uint32_t CNimbrel::Transfer(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length)
{
    ++blockCount_;
    // The block is counted before the checks, so a refused one uses up its number. A refusal also
    // disconnects, and Update is the step that connects again.
    if (blockCount_ > blocks_ || length % 2 != 0 || length > kChunkSize || (length && !data) || !dtl_.INIT) {
        const std::uint32_t result = ReportError(kErrInvalidParameter, 0, kContextLibrary, kEventTransfer);
        Disconnect();
        return result;
    }
    Progress(Percent(), format(kSegments[instance_].chunk, blockCount_, blocks_));
    // The address goes out low byte first: offset 242 with start 0 is 0x000000F2, sent as F2 00 00
    // 00. With the command byte the header takes 5 bytes, so a full block makes 247.
    const std::uint32_t address = offset + startingLocation_;
    std::vector<std::uint8_t> block{0x18, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
    block.insert(block.end(), data, data + length);
    Reply reply;
    // The first block has its own time limit from the script; later ones use the host's timeout
    // from Update.
    if (Pccc(kCmdFlash, block, blockCount_ == 1 ? headerDelayMs_ : updateTimeoutMs_, reply)) {
        const std::uint32_t result = ReportError(static_cast<std::uint32_t>(reply.result),
                                                 static_cast<std::uint32_t>(reply.status), kContextPccc,
                                                 kEventTransfer);
        Progress(Percent(), "Error occurred during transfer");
        Disconnect();
        return result;
    }
    return kvNVS_SUCCESS;
}

// Ends the download, lets the controller restart, returns the link to 19200 baud if Update changed
// it, and succeeds once an echo is answered. Each path past the library check ends disconnected.
std::uint32_t CNimbrel::Reset()
{
    if (!dtl_.INIT)
        return ReportError(kErrLoadLibrary, 0, kContextLibrary, kEventReset);
    Progress(Percent(), "Update complete. Please verify this new firmware update before using the target device in "
                        "its intended application.");
    std::uint32_t result = kvNVS_ERR_FAILURE;
    Reply reply;
    if (Pccc(kCmdFlash, {0x52}, updateTimeoutMs_, reply)) {
        result = ReportError(static_cast<std::uint32_t>(reply.result), static_cast<std::uint32_t>(reply.status),
                             kContextPccc, kEventReset);
        Progress(Percent(), "Error encountered reseting device");
    } else {
        // The catalog comes from the last Identify, so without one the shorter wait applies: 5 s
        // by default against 10 s for the MT-C1.
        std::this_thread::sleep_for(catalog_ == "MT-C1" ? waits_.resetWaitMtC1 : waits_.resetWait);
        if (speedIndex_ != kSpeed19200) {
            // The controller restarts at 19200 baud.
            if (const std::uint32_t failed = SetLinkBaud(kBaudCode19200)) {
                Disconnect();
                Progress(Percent(), kBaudFailed);
                return failed;
            }
        }
        // Up to 60 tries, at the default 1000 ms each about a minute in all. A missing answer is
        // expected while the controller restarts, so it is not reported; the first answer ends the
        // loop.
        for (int echo = 0; echo < kEchoes && result != kvNVS_SUCCESS; ++echo)
            if (Pccc(kCmdDiagnostic, {0x00, 0xFF}, waits_.echoTimeoutMs, reply) == 0)
                result = kvNVS_SUCCESS;
    }
    Disconnect();
    return result;
}

}  // namespace kv::nimbrel
