/*
 * Identifies a network module over SNMP and updates it by making it fetch an image from a TFTP
 * server run here, with BOOTP as the way to reach a module that does not answer. The host's calls
 * share one Driver: identify remembers the host, its description and whether BOOTP was needed,
 * program stores the script and restarts the update counter, and update starts the server thread
 * and commands the module. Transfer carries no image data itself but waits until that thread has
 * sent or completed the block. The counter picks the script section, so program has to precede
 * update, and update has to precede transfer.
 */
#include "drivers/snmp/SnmpDriver.h"

#include "drivers/common/DialogHost.h"
#include "drivers/common/DriverRegistration.h"
#include "drivers/common/ScriptKeys.h"
#include "drivers/snmp/HostAddress.h"
#include "drivers/snmp/SnmpDialogs.h"
#include "drivers/snmp/SnmpStrings.h"
#include "platform/dynlib/Library.h"
#include "platform/text/Utf.h"
#include "platform/ui/QtPromptService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace kv::snmpdrv {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using snmp::Oid;

// These five are scalars of the standard MIB-II system group, 1.3.6.1.2.1.1; the closing 0 selects
// a scalar's single instance and must be part of the name.
const Oid kSysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};
const Oid kSysObjectId{1, 3, 6, 1, 2, 1, 1, 2, 0};
const Oid kSysContact{1, 3, 6, 1, 2, 1, 1, 4, 0};
const Oid kSysName{1, 3, 6, 1, 2, 1, 1, 5, 0};
const Oid kSysLocation{1, 3, 6, 1, 2, 1, 1, 6, 0};
// This name and those below it lie under the private enterprises branch, 1.3.6.1.4.1. Of the
// status value only the two lowest bits are looked at, in checkUpdateState.
const Oid kStatusBits{1, 3, 6, 1, 4, 1, 95, 2, 2, 2, 3, 0};
const Oid kServerAddress{1, 3, 6, 1, 4, 1, 95, 2, 2, 1, 1, 1, 0};
const Oid kFileName{1, 3, 6, 1, 4, 1, 95, 2, 2, 1, 1, 2, 0};
const Oid kHardwareAddress{1, 3, 6, 1, 4, 1, 95, 2, 2, 1, 1, 3, 0};
const Oid kCommand{1, 3, 6, 1, 4, 1, 95, 2, 3, 1, 1, 1, 1, 0};
// Only the values 1 and 2 let an update begin, and the value also decides which command
// startModuleUpdate sends.
const Oid kUpdateState{1, 3, 6, 1, 4, 1, 95, 2, 3, 1, 1, 1, 2, 0};

// Equal to TFTP's standard data block. It is handed to the host as the chunk size, and transfer
// divides offsets by it for the progress text.
constexpr std::uint16_t kChunk = 512;
constexpr char kOneHost[] =
    "TK_SNMP serves one update at a time and another update is using it. Try again when that update has ended.";

const drivers::DriverRegistration kRegistration{kDriverKey, "tk_snmp.reg", true, false};

std::filesystem::path driverFolder()
{
    // The function's own address lies inside this library, so the lookup is for the folder of the
    // library and not that of the host program. The current folder stands in when none is found.
    return dynlib::moduleFolderOf(reinterpret_cast<const void*>(&driverFolder)).value_or(".");
}

// The pattern must hold exactly one %s, and a literal percent sign has to be doubled. A result
// longer than 599 characters is cut off.
std::string format(const char* pattern, const std::string& value)
{
    char buffer[600];
    std::snprintf(buffer, sizeof buffer, pattern, value.c_str());
    return buffer;
}

// The pointer refers into the PDU's own list, so it is valid only while that PDU lives and its
// list is unchanged. Null means the name is absent.
const snmp::Variable* find(const snmp::Pdu& pdu, const Oid& name)
{
    for (const auto& v : pdu.variables)
        if (v.name == name)
            return &v;
    return nullptr;
}

// Takes null so that the result of find can be passed straight in; a missing variable, another
// type and a wrong length all give no value. The four bytes are copied as they stand, so they have
// to be in this machine's byte order already.
std::optional<std::int32_t> integer(const snmp::Variable* v)
{
    if (!v || v->type != snmp::kInteger || v->value.size() != 4)
        return std::nullopt;
    std::int32_t value = 0;
    std::memcpy(&value, v->value.data(), 4);
    return value;
}

// Builds the text from the byte count, not up to a terminator, so zero bytes inside the value are
// kept.
std::string octets(const snmp::Variable& v)
{
    return std::string(v.value.begin(), v.value.end());
}

// Writes the low byte first whatever the machine: 0x1234 is stored as 34 12. A missing table or
// slot is skipped, so callers need not check what the host supplied.
void writeSlot16(std::uint8_t** info, int slot, std::uint16_t value)
{
    if (info && info[slot]) {
        info[slot][0] = static_cast<std::uint8_t>(value);
        info[slot][1] = static_cast<std::uint8_t>(value >> 8);
    }
}

void writeSlot8(std::uint8_t** info, int slot, std::uint8_t value)
{
    if (info && info[slot])
        info[slot][0] = value;
}

// Each buffer must have room for its whole line and the terminator. A null buffer is passed over
// but still counted, so the count is the number of lines offered and an index always means the
// same line. Without a buffer table the count is left untouched.
void copyLines(const Identification& id, char** moreInfo, std::int32_t* count)
{
    if (!moreInfo)
        return;
    const std::size_t n = std::min(id.lines.size(), kMaxLines);
    for (std::size_t i = 0; i < n; ++i) {
        if (!moreInfo[i])
            continue;
        const std::string& line = id.lines[i];
        std::memcpy(moreInfo[i], line.data(), line.size());
        moreInfo[i][line.size()] = '\0';
    }
    if (count)
        *count = static_cast<std::int32_t>(n);
}

// A bare file name: no folder, no parent, nothing the file system reads as a path.
bool bareFileName(const std::string& name)
{
    // Both kinds of slash are refused: "image.bin" passes, while "../image.bin" and "a\image.bin"
    // do not. A zero byte is refused because system calls would end the name there.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

// Created at the first call, with the thread-safe initialisation of a local static; every caller
// shares the same state.
Driver& Driver::instance()
{
    static Driver driver;
    return driver;
}

// --- Reports ---------------------------------------------------------------------------

void Driver::report(int id, std::uint32_t eventCode, const std::string& detail, bool box)
{
    if (box)
        host_.box(text(id), kCaption, NVS_MB_ICONERROR, static_cast<std::uint32_t>(id));
    host_.event(eventCode, drivers::kEventStatusFailure, eventCode != 0 ? "\n" + detail : detail);
}

// Does nothing until program has supplied a callback. The text pointer belongs to the caller's
// string, so the callback may use it only during the call.
void Driver::progress(std::uint32_t percent, const std::string& line)
{
    if (progress_)
        progress_(progressContext_, percent, line.c_str());
}

// Any answer other than OK counts as a refusal, so a box that gives no answer stops the update
// too.
bool Driver::okCancel(const std::string& line)
{
    return host_.box(line, kCaption, NVS_MB_OKCANCEL | NVS_MB_ICONQUESTION, 0) == NVS_IDOK;
}

// Update raises the counter before it asks for the section, so the first update after program
// reads "Update1" and the second "Update2".
std::string Driver::section() const
{
    return "Update" + std::to_string(updateCounter_);
}

std::optional<std::string> Driver::scriptText(const std::string& sectionName, const char* key) const
{
    return drivers::readScriptText(script_, sectionName, key);
}

// --- Initialisation --------------------------------------------------------------------

std::uint32_t Driver::initialize(NVS_MESSAGEBOX_PROC messageBox, intptr_t messageBoxContext,
                                 NVS_EVENTLOG_PROC eventLog, intptr_t eventLogContext, std::uint32_t* eventMask,
                                 std::uint32_t* reserved)
{
    if (eventMask)
        *eventMask = 0;  // the host reports every event itself
    if (reserved)
        *reserved = 0;
    {
        std::lock_guard lock(hostsMutex_);
        // A refused host is counted as well, so every initialize needs its own uninitialize, even
        // one that failed. With one host running, a second raises the count to 2 and its
        // uninitialize brings it back to 1, which leaves the running host's transfer alone.
        if (hosts_++ > 0) {
            // Refused: this host's reports go to its own callbacks, the running host's stay.
            const drivers::HostCallbacks refused{messageBox, messageBoxContext, eventLog, eventLogContext};
            refused.box(kOneHost, kCaption, NVS_MB_ICONERROR, 0);
            refused.event(1, drivers::kEventStatusFailure, std::string("\n") + kOneHost);
            return kvNVS_ERR_FAILURE;
        }
    }
    // A new host starts as after a fresh load of the library.
    host_ = {messageBox, messageBoxContext, eventLog, eventLogContext};
    progress_ = nullptr;
    lastHost_.clear();
    sysDescr_.clear();
    revisionKnown_ = updateFinished_ = bootpPending_ = false;
    updateCounter_ = imageSize_ = 0;
    settings_ = DriverSettings::read();
    auto table = readOidTable();
    if (!table) {
        // An unreadable table is first taken as a driver not registered yet: it registers itself
        // and reads once more. Only a second failure reaches the user.
        registerServer();
        table = readOidTable();
    }
    if (!table) {
        report(kRegistryCorrupt, 1, "Registry appears to be corrupt.\nTry re-installing the Pellora.", true);
        return kvNVS_ERR_FAILURE;
    }
    oidTable_ = std::move(*table);
    return kvNVS_SUCCESS;
}

// Surplus calls are ignored because the count does not go below zero. For the last host the TFTP
// thread is stopped before the copy is removed, since that thread serves the file from the copy's
// folder.
std::uint32_t Driver::uninitialize()
{
    std::lock_guard lock(hostsMutex_);
    if (hosts_ > 0 && --hosts_ == 0) {
        stopTftp();
        removeCopy();
        bootp_.StopBootpServer();
        bootpPending_ = false;
    }
    return kvNVS_SUCCESS;
}

// --- Address ---------------------------------------------------------------------------

std::uint32_t Driver::address(char** list, std::int32_t* count, std::uint8_t* showManualPaths)
{
    std::vector<std::string> addresses;
    if (list && count)
        for (std::int32_t i = 0; i < std::min<std::int32_t>(*count, NVS_ADDRESS_PATHS); ++i)
            if (list[i])
                addresses.emplace_back(list[i], strnlen(list[i], NVS_ADDRESS_PATH_SIZE - 1));
    CEnterAddressDlg dialog(addresses, [this](const std::string& route, std::vector<std::string>& lines) {
        // The preview calls identify exactly as the host would, with C buffers, so it can also
        // show the error boxes and the BOOTP dialogs. The buffers are complete before their
        // addresses are taken and are not resized afterwards, which keeps the pointers valid.
        std::vector<std::vector<char>> buffers(kMaxLines, std::vector<char>(NVS_MORE_INFO_LINE_SIZE, '\0'));
        std::vector<char*> pointers;
        for (auto& b : buffers)
            pointers.push_back(b.data());
        std::int32_t n = 0;
        std::string copy = route;
        HandleTypeStruct2 handle{};
        handle.hType = 1;
        handle.pad1.pszRoute = copy.data();
        const std::uint32_t result = identify(&handle, nullptr, nullptr, pointers.data(), &n, nullptr);
        lines.clear();
        // The count is still 0 when identify returns before copying any lines, and the preview
        // then stays empty. It cannot exceed kMaxLines, the number of buffers.
        for (std::int32_t i = 0; i < n; ++i)
            lines.emplace_back(pointers[static_cast<std::size_t>(i)]);
        return result;
    });
    if (showManualPaths)
        *showManualPaths = 0;
    if (dialog.DoModal() != NVS_IDOK) {
        report(kUserCancel, 0, "User cancel request at pre-burn stage.", false);
        return kvNVS_ERR_FAILURE;
    }
    if (list && list[0]) {
        // One byte is held back for the terminator, so a longer address is cut to fit the host's
        // entry.
        const std::size_t n = std::min(dialog.address.size(), std::size_t{NVS_ADDRESS_PATH_SIZE - 1});
        std::memcpy(list[0], dialog.address.data(), n);
        list[0][n] = '\0';
    }
    return kvNVS_SUCCESS;
}

// --- Identification --------------------------------------------------------------------

snmp::Session* Driver::openSession(const std::string& host, int& error)
{
    snmp::SessionParams params;
    params.community = settings_.community;
    params.retries = static_cast<int>(settings_.snmpRetries);
    params.timeout = 1;
    params.peerName = host;
    params.remotePort = settings_.snmpPort;
    client_.SetupSyncWait(params);
    snmp::Session* session = client_.OpenSnmpSession(params);
    if (!session)
        error = client_.lastError() == snmp::kErrUnknownHost ? -4 : -1;
    return session;
}

// Set requests go through here as well as Get requests. Callers read a null result as no usable
// answer from the module.
std::unique_ptr<snmp::Pdu> Driver::request(snmp::Session* session, std::unique_ptr<snmp::Pdu> pdu)
{
    return client_.SnmpGetWithRetry(session, std::move(pdu));
}

// Makes one attempt, without dialogs. It returns 0 on success, -1 or -4 from openSession, -2
// without a response and -5 when no table entry matches. Even with -5 the texts already read stay
// in the identification, so the failure can still show them.
int Driver::identifyOnce(const std::string& host, Identification& id, std::uint8_t** info, std::int32_t* infoCount)
{
    id.clear();
    plc_ = true;
    if (info) {
        // Clears these slots first so that values of a previously identified module cannot survive
        // a failed attempt or a missing revision.
        for (int slot : {0, 1, 2, 3, 4, 5, 156})
            if (info[slot])
                std::memset(info[slot], 0, NVS_DEVICE_INFO_SLOT_SIZE);
        if (infoCount)
            *infoCount = 0;
    }
    int error = 0;
    snmp::Session* session = openSession(host, error);
    if (!session)
        return error;
    auto pdu = snmp::CreateSnmpPdu(snmp::kGetRequest);
    // The object id comes first because a response lists its variables in the order of the
    // request. The description is parsed with the table entry found from the object id, so that
    // entry must be known by then.
    for (const Oid* name : {&kSysObjectId, &kSysDescr, &kSysName, &kSysLocation, &kSysContact})
        snmp::AddNullBinding(*pdu, *name);
    auto response = request(session, std::move(pdu));
    client_.CloseSnmpSession(session);
    if (!response)
        return -2;
    const OidTableEntry* match = nullptr;
    for (const snmp::Variable& v : response->variables) {
        if (v.name == kSysObjectId && v.type == snmp::kObjectId) {
            // The value holds two bytes for each component, so 18 bytes make an id of 9
            // components.
            Oid value(v.value.size() / 2);
            std::memcpy(value.data(), v.value.data(), value.size() * 2);
            // An entry matches when it is a prefix of the module's id: 1.3.6.1.4.1.95 matches
            // 1.3.6.1.4.1.95.2. The length test comes first to keep the comparison inside the
            // value. As the loop does not stop at a match, a more specific entry must stand after
            // a general one to win.
            for (const OidTableEntry& entry : oidTable_)  // the last match wins
                if (value.size() >= entry.oid.size() && std::equal(entry.oid.begin(), entry.oid.end(), value.begin()))
                    match = &entry;
            if (match) {
                writeSlot16(info, NVS_SLOT_VENDOR_ID, match->vendorId);
                writeSlot16(info, NVS_SLOT_PRODUCT_TYPE, match->productType);
                writeSlot16(info, NVS_SLOT_PRODUCT_CODE, match->productCode);
                plc_ = match->plc;
                if (info && infoCount)
                    *infoCount = 3;
            }
        } else if (v.name == kSysDescr) {
            sysDescr_ = octets(v);
            // Holds only for vendor 1 with product type 12 or 14 and product code 22 to 24:
            // 1/14/23 qualifies, 1/14/25 does not. Without a match it is false, which also
            // protects the accesses to the entry.
            const bool zeroBased = match && match->vendorId == 1 &&
                                   (match->productType == 14 || match->productType == 12) &&
                                   match->productCode >= 22 && match->productCode <= 24;
            parseSysDescr(sysDescr_, zeroBased, id);
            // A revision the description does not yield leaves its slot at the zero written above.
            if (id.majorRevision)
                writeSlot8(info, NVS_SLOT_MAJOR_REVISION, *id.majorRevision);
            if (id.minorRevision)
                writeSlot8(info, NVS_SLOT_MINOR_REVISION, *id.minorRevision);
        } else if (v.name == kSysName) {
            id.add("System Name: " + octets(v));
        } else if (v.name == kSysLocation) {
            id.add("Location: " + octets(v));
        } else if (v.name == kSysContact) {
            id.add("Contact: " + octets(v));
        }
    }
    // A module that no table entry names cannot be validated against any script: it is
    // not supported, whoever asks.
    return match ? 0 : -5;
}

snmp::BootpSettings Driver::bootpSettings() const
{
    snmp::BootpSettings s;
    s.serverPort = settings_.bootpServerPort;
    s.clientPort = settings_.bootpClientPort;
    s.broadcast = settings_.bootpBroadcast;
    return s;
}

// Answers BOOTP without a dialog, for the host and hardware address remembered from before, and
// waits at most kBootpWaitMs. The callback refers to local variables, so the function may not
// return until the server has stopped.
int Driver::bootpSilently()
{
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> result;
    bootp_.StartBootpServer(
        [&](int reported) {
            std::lock_guard lock(mutex);
            result = reported;
            done.notify_all();
        },
        lastHost_, bootpHardwareAddress_, bootpSettings());
    std::unique_lock lock(mutex);
    // The condition is tested before the first wait, so a report that arrived before this line is
    // not missed.
    const bool answered = done.wait_for(lock, std::chrono::milliseconds(kBootpWaitMs), [&] { return result.has_value(); });
    // The callback takes this mutex. Holding it while StopBootpServer joins the thread would leave
    // the two waiting for each other.
    lock.unlock();
    bootp_.StopBootpServer();  // joins the thread, so the callback above has run or never will
    // A report arriving between the time-out and the stop does not count: the outcome was fixed
    // when the wait ended.
    return answered ? *result : -2;
}

// The dialog's result starts as kBootpCancelledResult, so a dialog that closes without a report
// reads as cancelled.
int Driver::showBootpServer(const std::string& host)
{
    CBootpServerDlg dialog(bootp_, bootpSettings(), host, bootpHardwareAddress_);
    dialog.DoModal();
    return dialog.result;
}

// Tries SNMP once; if the module is silent, runs BOOTP and tries once more. A host name that does
// not resolve or an unsupported module fails at once, because BOOTP is used only for result -2.
std::uint32_t Driver::identify(HandleTypeStruct2* handle, std::uint8_t** info, std::int32_t* infoCount,
                               char** moreInfo, std::int32_t* moreInfoCount, std::uint32_t* statusRegister)
{
    if (!handle || handle->hType != 1 || !handle->pad1.pszRoute)
        return kvNVS_ERR_FAILURE;
    // Filled in before the module is asked, so the host finds these flags set after a failed
    // identification too.
    if (statusRegister)
        *statusRegister = NVS_STATUS_IDENTITY_READ | NVS_STATUS_KEY_VALID | NVS_STATUS_REVISION_VALID;
    const std::string host(handle->pad1.pszRoute, strnlen(handle->pad1.pszRoute, NVS_ADDRESS_PATH_SIZE - 1));
    // The remembered hardware address belongs to one module. Another host drops the mark, so the
    // user is asked again instead of the old address being served. The host must be stored before
    // bootpSilently runs, which reads it from lastHost_.
    if (host != lastHost_)
        bootpPending_ = false;
    lastHost_ = host;

    Identification id;
    int result = identifyOnce(host, id, info, infoCount);
    // Shows the box, logs with event code 0 and still hands over whatever lines were gathered, so
    // the host can display a partly identified module.
    auto fail = [&](int textId, const std::string& detail) {
        report(textId, 0, detail, true);
        copyLines(id, moreInfo, moreInfoCount);
        return kvNVS_ERR_FAILURE;
    };
    auto failFor = [&](int r, const char* notSupported) {
        switch (r) {
        case -5: return fail(kNotSupported, notSupported);
        case -4: return fail(kUnresolved, format("Could not resolve host '%s' on the network.", host));
        case -2: return fail(kHostNotFound, format("Host '%s' did not respond to SNMP request.", host));
        case -1: return fail(kSocketError, "Socket error, could not continue.");
        default: return fail(kInternalError, "Internal error line " + std::to_string(__LINE__) + ", file " + __FILE__ + ".");
        }
    };
    if (result == -2) {
        int bootp = 0;
        // If BOOTP already worked for this host, the module is taken to need it again and is
        // answered silently. The hardware address is asked for only the first time.
        if (bootpPending_) {
            bootp = bootpSilently();
        } else {
            CBootpAddressDlg addressDialog;
            if (addressDialog.DoModal() != NVS_IDOK)
                return fail(kHostNotFound, format("Host '%s' did not respond to SNMP request.", host));
            bootpHardwareAddress_ = addressDialog.hardwareAddress;
            bootp = showBootpServer(host);
        }
        switch (bootp) {
        case 0:
            // Set before the second attempt and kept if that attempt fails, so the next identify
            // of the same host skips the address dialog. Transfer and reset also read it, to
            // decide whether the module needs BOOTP after its restart.
            bootpPending_ = true;
            result = identifyOnce(host, id, info, infoCount);
            if (result != 0)
                return failFor(result, "Module is not recognized as a module which this tool supports.");
            break;
        case kBootpCancelledResult: return fail(kBootpCancelled, "User cancelled BOOTP server.");
        case -4: return fail(kUnresolved, format("Could not resolve host '%s' on the network.", host));
        case -2:
            // The same silence has two meanings: after the last update the module did not come
            // back, otherwise no BOOTP request was seen.
            return updateFinished_ ? fail(kNoResetAfterUpdate, "Module did not respond to requests after update.")
                                   : fail(kNoBootpRequest, "Did not received expected BOOTP request.");
        case -1: return fail(kBootpSocket, "Error binding to BOOTP socket.");
        default: return fail(kInternalError, "Internal error line " + std::to_string(__LINE__) + ", file " + __FILE__ + ".");
        }
    } else if (result != 0) {
        return failFor(result, "Module is not recognized as a module supported by this tool.");
    }
    // Applies to the first successful identification after the last update only. If the script has
    // a RevisionSpec, the revision line is then derived by that rule from the description just
    // read.
    if (updateFinished_) {
        updateFinished_ = false;
        if (const auto spec = scriptText("Device", "RevisionSpec"))
            id.setRevisionLine(revisionFromSpec(*spec, sysDescr_));
    }
    // A filled first line is what counts as a known revision; update chooses between the script's
    // two revision questions by it.
    revisionKnown_ = !id.lines[0].empty();
    copyLines(id, moreInfo, moreInfoCount);
    return kvNVS_SUCCESS;
}

// --- Update ----------------------------------------------------------------------------

std::uint32_t Driver::program(NVS_PROGRESS_PROC progress, intptr_t context, const char* script)
{
    progress_ = progress;
    progressContext_ = context;
    script_ = script ? script : "";
    updateCounter_ = 0;
    const std::int32_t n = drivers::readInteger(script_, "DEVICE", "NumberUpdates", 1);
    // A missing key counts as one update. Zero or a negative number is stored as 0, which does not
    // equal the counter once it stands at 1, so the steps tied to the last update do not run.
    numberUpdates_ = n > 0 ? static_cast<std::uint32_t>(n) : 0;
    return kvNVS_SUCCESS;
}

// Returns 0 when the module may be updated, -6 for a missing or unknown state, -7 when its status
// bits forbid it, and openSession's code or -2 when it could not be asked.
int Driver::checkUpdateState(const std::string& host)
{
    int error = 0;
    snmp::Session* session = openSession(host, error);
    if (!session)
        return error;
    auto pdu = snmp::CreateSnmpPdu(snmp::kGetRequest);
    snmp::AddNullBinding(*pdu, kUpdateState);
    snmp::AddNullBinding(*pdu, kStatusBits);
    auto response = request(session, std::move(pdu));
    client_.CloseSnmpSession(session);
    if (!response)
        return -2;
    const auto state = integer(find(*response, kUpdateState));
    const auto bits = integer(find(*response, kStatusBits));
    if (!state || (*state != 1 && *state != 2))
        return -6;
    // Applies only to entries marked as plc and in state 1. A status of 5 has bit 0 set and blocks
    // the update, while 4 has neither low bit set and passes. A missing status does not block.
    if (plc_ && *state == 1 && bits && (*bits & 3))
        return -7;
    return 0;
}

// Tells the module where to fetch the file, checks that it took the values, and only then sends
// the start command. The TFTP socket must be open beforehand. Update does not read the result: it
// recognises a failure by the server thread not having been started.
int Driver::startModuleUpdate(const std::string& host, const std::string& fileName, in_addr own,
                              const std::optional<std::array<std::uint8_t, 6>>& burn)
{
    int error = 0;
    snmp::Session* session = openSession(host, error);
    if (!session)
        return error;
    auto get = snmp::CreateSnmpPdu(snmp::kGetRequest);
    snmp::AddNullBinding(*get, kUpdateState);
    const auto stateResponse = request(session, std::move(get));
    const auto state = stateResponse ? integer(find(*stateResponse, kUpdateState)) : std::nullopt;

    auto set = snmp::CreateSnmpPdu(snmp::kSetRequest);
    std::uint8_t address[4];
    std::memcpy(address, &own.s_addr, 4);  // network order
    snmp::AddIpAddressBinding(*set, kServerAddress, address);
    snmp::AddOctetStringBinding(*set, kFileName,
                                {reinterpret_cast<const std::uint8_t*>(fileName.data()), fileName.size()});
    if (burn)
        snmp::AddOctetStringBinding(*set, kHardwareAddress, *burn);
    const auto echo = request(session, std::move(set));
    const snmp::Variable* echoedAddress = echo ? find(*echo, kServerAddress) : nullptr;
    const snmp::Variable* echoedName = echo ? find(*echo, kFileName) : nullptr;
    // The command is sent only if the module repeats the server address exactly and the file name
    // at least as a prefix, so extra bytes after the name do no harm. It also guarantees that the
    // state has a value for the command below.
    const bool accepted =
        state && echoedAddress && echoedAddress->value.size() == 4 &&
        std::memcmp(echoedAddress->value.data(), address, 4) == 0 && echoedName &&
        octets(*echoedName).starts_with(fileName) &&
        // A repair that dropped the address to burn would update the module without it.
        (!burn || find(*echo, kHardwareAddress));
    if (!accepted) {
        client_.CloseSnmpSession(session);
        return -2;
    }
    auto command = snmp::CreateSnmpPdu(snmp::kSetRequest);
    // State 1 gets command 2, any other state gets 3.
    snmp::AddIntegerBinding(*command, kCommand, *state == 1 ? 2 : 3);
    request(session, std::move(command));  // read, not examined
    client_.CloseSnmpSession(session);
    try {
        // The thread starts after the command, yet an early request is not lost because the open
        // socket holds it until run reads it. The thread keeps a plain pointer, so tftp_ may not
        // be replaced before stopTftp has joined it.
        tftpThread_ = std::thread([server = tftp_.get()] { server->run(); });
    } catch (const std::system_error&) {
        return -8;
    }
    return 0;
}

// Prepares one update, starts it and returns success only once the module has begun to receive
// data. All questions to the user and the state check come before the first write to the module,
// so a cancellation up to there leaves it unchanged.
std::uint32_t Driver::update(HandleTypeStruct2* handle, const char* image, std::uint32_t size, std::uint16_t,
                             std::uint16_t* chunkSize)
{
    if (!handle || handle->hType != 1 || !handle->pad1.pszRoute || !image)
        return kvNVS_ERR_FAILURE;
    const std::string host(handle->pad1.pszRoute, strnlen(handle->pad1.pszRoute, NVS_ADDRESS_PATH_SIZE - 1));
    // Counted before the checks, so a call that fails further down has used up its section number
    // too.
    ++updateCounter_;
    const std::string sectionName = section();
    // An earlier thread has to be joined before its server is replaced below, and before the file
    // it may be reading is removed.
    stopTftp();
    removeCopy();

    if (size >= kMaxImage) {
        const std::string why = "The image " + std::string(image) + " has " + std::to_string(size) +
                                " bytes; TFTP serves at most " + std::to_string(kMaxImage - 1) + " bytes.";
        host_.box(why, kCaption, NVS_MB_ICONERROR, 0);
        host_.event(0, drivers::kEventStatusFailure, why);
        return kvNVS_ERR_FAILURE;
    }

    // This computer's address as the module reaches it: the kernel's source address toward
    // the module first; the user picks among several when a dialog can be shown.
    const auto module = snmp::ResolveHost(host);
    // An unresolved host gives an empty list and so takes the same failure path. Past that check
    // the module's address is known to have a value.
    const std::vector<in_addr> choices = module ? snmp::AddressChoices(*module, 4) : std::vector<in_addr>{};
    if (choices.empty()) {
        report(kSocketError, 0, "Unable to get my host name.", false);
        return kvNVS_ERR_FAILURE;
    }
    in_addr own = choices.front();
    // Without a dialog host the selection would count as cancelled, so the first choice is then
    // used without asking.
    if (choices.size() > 1 && drivers::hasDialogHost()) {
        std::vector<std::string> texts;
        for (const in_addr& a : choices) {
            char buffer[INET_ADDRSTRLEN];
            // The buffer has room for any IPv4 text, so the conversion does not return null here.
            texts.emplace_back(::inet_ntop(AF_INET, &a, buffer, sizeof buffer));
        }
        CSelectInterfaceDlg dialog(texts);
        if (dialog.DoModal() != NVS_IDOK) {
            report(kUserCancel, 0, "User cancel request at pre-burn stage.", false);
            return kvNVS_ERR_FAILURE;
        }
        ::inet_pton(AF_INET, dialog.address.c_str(), &own);
    }

    // The question depends on the last identify, and the script can object in either case: to a
    // module that already shows a revision, or to one that shows none. A missing key asks nothing.
    const auto revisionText = scriptText(sectionName, revisionKnown_ ? "ShouldNotHaveRevision" : "ShouldHaveRevision");
    if (revisionText && !okCancel(*revisionText)) {
        report(kUserCancel, 0, "User cancel request at pre-burn stage.", false);
        return kvNVS_ERR_FAILURE;
    }

    std::optional<std::array<std::uint8_t, 6>> burn;
    // The profile value is the number of modules still to be given an address: 0 turns the step
    // off, and a value that is negative as a signed number stays as it is and so never runs out.
    if (const std::uint32_t count = profileInt("ReWork", "BurnEthernetAddress", 0); count != 0) {
        CBurnAddressDlg dialog("Burn Hardware Address",
                               "Enter the hardware address to burn into the module.  Note that this address *must* "
                               "match the address on the label of the module.");
        // An address that does not parse is handled like a cancellation, so the second parse below
        // yields a value.
        if (dialog.DoModal() != NVS_IDOK || !snmp::ParseHardwareAddress(dialog.hardwareAddress)) {
            report(kUserCancel, 0, "User cancelled request while entering the Ethernet Address.", false);
            return kvNVS_ERR_FAILURE;
        }
        burn = snmp::ParseHardwareAddress(dialog.hardwareAddress);
        // Later BOOTP exchanges have to look for the address the module will have after burning.
        bootpHardwareAddress_ = dialog.hardwareAddress;
        // From 3 the profile goes to 2. This happens before the transfer, so an update that fails
        // later has still used one.
        if (static_cast<std::int32_t>(count) > 0)
            writeProfileInt("ReWork", "BurnEthernetAddress", count - 1);
    }

    if (const auto preBurn = scriptText(sectionName, "PreBurn"); preBurn && !okCancel(*preBurn)) {
        report(kUserCancel, 0, "User cancel request at pre-burn stage.", false);
        return kvNVS_ERR_FAILURE;
    }

    // Any nonzero result ends here, so a module that does not answer is reported as being in the
    // wrong state too.
    if (checkUpdateState(host) != 0) {
        report(kWrongState, 0, "Target module is in incorrect state to update.", true);
        return kvNVS_ERR_FAILURE;
    }

    std::filesystem::path served = image;
    if (const auto rename = scriptText(sectionName, "RenameDataFile")) {
        // The copy lives in a folder of its own below TMP, readable by this user only, and
        // goes when the transfer ends however it ends.
        std::string folder = (std::getenv("TMP") && std::strlen(std::getenv("TMP")) < 512 ? std::getenv("TMP")
                                                                                           : "/tmp");
        folder += "/tk_snmp.XXXXXX";
        std::error_code ec;
        // The name is tested first, so a bad one creates no folder; an absolute name would
        // otherwise replace the folder when the path is joined. mkdtemp writes the final name into
        // the string itself, which is why folder can be used right after.
        const bool created = bareFileName(*rename) && ::mkdtemp(folder.data()) != nullptr;
        // Recorded before the copy is tried, so that removeCopy also clears the folder when
        // copying fails.
        if (created)
            copyFolder_ = folder;
        const std::filesystem::path copy = std::filesystem::path(folder) / *rename;
        if (!created || !std::filesystem::copy_file(image, copy, std::filesystem::copy_options::none, ec)) {
            removeCopy();
            report(kCopyFailed, 0,
                   bareFileName(*rename) ? format("Error creating file %s.", copy.string())
                                         : format("Error creating file %s: RenameDataFile must be a file name without a folder.", *rename),
                   true);
            return kvNVS_ERR_FAILURE;
        }
        served = copy;
    }
    // The script's value stays in settings_, so it also holds for later updates until another
    // section or initialize replaces it.
    if (scriptText(sectionName, "TFTPTimeOutSeconds"))
        settings_.tftpTimeout = drivers::readNumber(script_, sectionName, "TFTPTimeOutSeconds", "0");

    if (chunkSize)
        *chunkSize = kChunk;
    imageSize_ = size;
    progress(0, "Starting update. Please Wait...");

    snmp::TftpSettings tftp;
    tftp.image = served;
    tftp.fileName = served.string();
    tftp.module = *module;
    tftp.port = settings_.tftpPort;
    tftp_ = std::make_unique<snmp::TftpServer>(tftp);
    tftp_->open();  // listening before the module is told to ask; a failure is state 3
    // A failure in here leaves no running thread, so the wait below ends at once and the common
    // error path reports it.
    if (tftp_->state() != snmp::kTftpSocketFailed)
        startModuleUpdate(host, tftp.fileName, own, burn);

    const auto deadline = Clock::now() + std::chrono::seconds(settings_.tftpFirst);
    // Waits up to tftpFirst seconds for the first bytes, but stops early if there is no thread or
    // the server has ended.
    while (tftpThread_.joinable() && tftp_->bytesSent() == 0 && !tftp_->ended() && Clock::now() < deadline)
        tftp_->waitForProgress(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    // Only missing bytes or a failed socket count as failure. A short image may already be served
    // completely, so a server that has ended is not an error in itself.
    if (tftp_->bytesSent() == 0 || tftp_->state() == snmp::kTftpSocketFailed) {
        stopTftp();
        removeCopy();
        report(kNoFirstTftpRequest, 0, "TFTP request not received from target.", true);
        return kvNVS_ERR_FAILURE;
    }
    return kvNVS_SUCCESS;
}

// Gives the host's block calls the pace of the real transfer: each returns when the TFTP server
// has got as far as that block. The last one also carries out the script's steps after the
// transfer.
std::uint32_t Driver::transfer(std::uint32_t offset, std::uint32_t length)
{
    // An image size of 0 is refused too, which keeps the divisions below from dividing by zero.
    if (!tftp_ || imageSize_ == 0) {
        report(kInternalError, 0, "Block transfer without an update in progress.", true);
        return kvNVS_ERR_FAILURE;
    }
    // Added in 64 bits, because offset plus length could wrap around in 32.
    const std::uint64_t target = std::uint64_t{offset} + length;
    // Netascii sends more bytes than the file holds.
    progress(static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{tftp_->bytesSent()} * 100 / imageSize_, 100)),
             "Transmitting Chunk " + std::to_string(offset / kChunk) + " of " + std::to_string(imageSize_ / kChunk));

    // Each acknowledged block restarts the stall timer; a time-out of 0 never expires. The
    // last block is done only when the module has acknowledged the image's last TFTP block:
    // the count of bytes says nothing about it (netascii sends more bytes than the file
    // holds, and an image of whole blocks ends with an empty one).
    const std::chrono::seconds stall(settings_.tftpTimeout);
    // For an image of 1300 bytes, the call with offset 512 and length 512 reaches 1024 and is not
    // the last; offset 1024 with length 276 reaches 1300 and is.
    const bool last = target >= imageSize_;
    const snmp::TftpServer::Sent sent =
        last ? tftp_->waitUntilServed(stall)
             : tftp_->waitUntilSent(static_cast<std::uint32_t>(std::min<std::uint64_t>(target, UINT32_MAX)), stall);
    if (sent != snmp::TftpServer::Sent::Reached) {
        stopTftp();
        removeCopy();
        report(kTftpError, 0, "TFTP timeout - request not received from target.", true);
        return kvNVS_ERR_FAILURE;
    }
    if (!last)
        return kvNVS_SUCCESS;

    // The module has the whole image.
    const std::string sectionName = section();
    stopTftp();
    removeCopy();
    const std::uint32_t delay = drivers::readWholeNumber(script_, sectionName, "LastTransferDelay", 0);
    // Without a delay in the script the call ends here, so neither the PostBurn text nor the BOOTP
    // dialog is shown and updateFinished_ is not set.
    if (delay == 0)
        return kvNVS_SUCCESS;
    const std::uint32_t updateReset = drivers::readNumber(script_, sectionName, "UpdateReset", "0");
    // The delay is in seconds and blocks the caller. With 20, the progress runs 0, 5, 10 up to 95.
    for (std::uint32_t elapsed = 0; elapsed < delay; ++elapsed) {
        progress(elapsed * 100 / delay, "Waiting while module burns flash...");
        std::this_thread::sleep_for(1000ms);
    }
    std::uint32_t result = kvNVS_SUCCESS;
    if (updateReset == 0) {
        if (const auto postBurn = scriptText(sectionName, "PostBurn"))
            host_.box(*postBurn, kCaption, NVS_MB_OK, 0);
        // A module that needed BOOTP to be reached will need it again after its restart. Only a
        // cancellation makes the call fail; other results are left for the next identify to
        // discover.
        if (bootpPending_ && showBootpServer(lastHost_) == kBootpCancelledResult) {
            report(kBootpCancelled, 0, "User cancelled BOOTP server.", false);
            result = kvNVS_ERR_FAILURE;
        }
    }
    // Only the last update of the series changes how the next identify words a silence and finds
    // the revision. With a nonzero UpdateReset the BOOTP mark is kept, so that identify can answer
    // the module silently.
    if (updateCounter_ == numberUpdates_) {
        updateFinished_ = true;
        if (bootpPending_ && updateReset == 0) {
            bootpPending_ = false;
            bootp_.StopBootpServer();
        }
    }
    return result;
}

// Asks the user to reset the module, unless the script has a PostBurn text of its own, and then
// serves BOOTP if the module needs it.
std::uint32_t Driver::reset()
{
    const std::string sectionName = section();
    std::uint32_t result = kvNVS_SUCCESS;
    if (!scriptText(sectionName, "PostBurn"))
        host_.box(text(kResetModule), kCaption, NVS_MB_OK, kResetModule);
    if (bootpPending_ && showBootpServer(lastHost_) == kBootpCancelledResult) {
        report(kBootpCancelled, 0, "User cancelled BOOTP server.", false);
        result = kvNVS_ERR_FAILURE;
    }
    // Between the updates of a series the mark stays, because the module needs an address again
    // after each restart.
    if (updateCounter_ == numberUpdates_ && bootpPending_) {
        bootpPending_ = false;
        bootp_.StopBootpServer();
    }
    return result;
}

// The stop request must precede the join, which would otherwise wait for the transfer to end by
// itself. Both tests allow repeated calls and calls before any update.
void Driver::stopTftp()
{
    if (tftp_)
        tftp_->stop();
    if (tftpThread_.joinable())
        tftpThread_.join();
}

// Call it after stopTftp, since the thread may still be reading the copy. Errors go into the code
// instead of being thrown, and the path is cleared either way, so a folder that cannot be removed
// is not tried again.
void Driver::removeCopy()
{
    if (copyFolder_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(copyFolder_, ec);
    copyFolder_.clear();
}

// --- Registration ----------------------------------------------------------------------

namespace {

// Registration can also run without a user interface; the message then goes to the error stream
// and the box style is dropped.
void showRegistrationError(const std::string& message, std::uint32_t style)
{
    if (const auto prompts = ui::guiPromptService())
        prompts->show({text::utf8ToUtf16(message), u"TK_SNMP", style, 0, 0, {}});
    else
        std::cerr << "TK_SNMP: " << message << '\n';
}

}  // namespace

// Registers the driver with the folder this library was loaded from. Besides outside callers,
// initialize uses it when the object id table cannot be read.
void registerServer()
{
    drivers::registerDriver(kRegistration, driverFolder(),
                            [](const std::string& systemError) { showRegistrationError(systemError, NVS_MB_OK); });
}

void unregisterServer()
{
    drivers::unregisterDriver(kRegistration, [](const std::string& systemError) {
        showRegistrationError(
            "Error occured while cleaning registry database.\n\nKey: HKEY_USERS\nSystem Error: " + systemError,
            NVS_MB_OK | NVS_MB_ICONEXCLAMATION);
    });
}

}  // namespace kv::snmpdrv
