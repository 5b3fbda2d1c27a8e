/*
 * Reads a device's identity, resets a device and waits for its return, and reports the identity to
 * the caller of identify. CDevice asks for all attributes in one request and turns to single
 * requests only when the device does not support that service. identify scans the instances, picks
 * one, then fills the device information and the text lines from it. It leaves the chosen instance
 * in the handle, where reset finds the one to address. When a request fails, CDevice keeps the
 * requester's error text for the caller to report.
 */
#include "drivers/zmt/Device.h"

#include "drivers/common/ScriptKeys.h"
#include "drivers/zmt/Bytes.h"
#include "drivers/zmt/InstanceData.h"
#include "drivers/zmt/MultipleAssembliesDlg.h"
#include "drivers/zmt/WaitClock.h"
#include "drivers/zmt/ZmtStrings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

using namespace kv::zmt;

namespace {

constexpr std::uint32_t kIdentityClass = 1;
constexpr std::size_t kAllReplySize = 256;
// Fourteen bytes of fixed fields and the length byte of the product name.
constexpr std::size_t kInstanceReplyMin = 15;
// Four 16-bit values.
constexpr std::size_t kClassReplyMin = 8;
// The general status of a device that cannot answer Get_Attributes_All.
constexpr std::uint8_t kGeneralStatusServiceNotSupported = 0x08;

// The identity's status word: the two major fault bits and the extended device status
// (bits 4 to 7), whose value 1 says that an update is in progress and 5 that the device
// has a major fault.
constexpr std::uint16_t kStatusMajorRecoverableFault = 0x0400;
constexpr std::uint16_t kStatusMajorUnrecoverableFault = 0x0800;
constexpr std::uint16_t kExtendedStatusMask = 0x00F0;
constexpr std::uint16_t kExtendedStatusUpdating = 0x0010;
constexpr std::uint16_t kExtendedStatusMajorFault = 0x0050;

std::string shortString(const std::uint8_t* p, std::uint32_t available)
{
    if (available == 0)
        return {};
    // The first byte states the length, but the bytes that really came limit it: a stated 20 with
    // 6 bytes available gives 5 characters.
    const std::uint32_t n = std::min<std::uint32_t>(p[0], available - 1);
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

CPath identityPath(std::uint32_t instance)
{
    CPath path;
    path.AddClass(kIdentityClass);
    path.AddInstance(instance);
    return path;
}

}  // namespace

// Copies the error text out of the requester and hands the result back, so a caller can return it
// in one statement.
int CDevice::Failed(const CZMT& zmt, int result)
{
    detail_ = zmt.Detail();
    headline_ = zmt.Headline();
    return result;
}

// replyLength holds the buffer's size on entry and the answer's length afterwards, so callers set
// it anew before each request.
int CDevice::GetAttributeSingle(CZMT& zmt, std::uint32_t instance, std::uint8_t attribute, std::uint8_t* reply,
                                std::uint32_t* replyLength, std::uint32_t timeout)
{
    CPath path = identityPath(instance);
    path.AddAttribute(attribute);
    const int rc = zmt.Send(kGetAttributeSingle, path, nullptr, 0, reply, replyLength, timeout);
    return rc == kZmtSuccess ? rc : Failed(zmt, rc);
}

// The fallback for a device without Get_Attributes_All. A failure in attributes 1 to 6 ends the
// read, with the fields before it already stored.
int CDevice::InstanceAttributesOneByOne(CZMT& zmt, std::uint32_t instance, std::uint32_t timeout)
{
    std::uint8_t reply[kAllReplySize];
    auto read = [&](std::uint8_t attribute, std::uint32_t size) -> int {
        std::uint32_t length = size;
        const int rc = GetAttributeSingle(zmt, instance, attribute, reply, &length, timeout);
        // A short answer leaves the value 0.
        if (rc == kZmtSuccess && length < size)
            std::memset(reply, 0, size);
        return rc;
    };
    struct Step {
        std::uint8_t attribute;
        std::uint32_t size;
        void (*take)(CDevice&, const std::uint8_t*);
    };
    // Each row ties an attribute to its size and its field. The read helper clears that many bytes
    // after a short answer, so a size must fit in the reply buffer.
    static constexpr Step kSteps[] = {
        {1, 2, [](CDevice& d, const std::uint8_t* p) { d.vendorId = le16(p); }},
        {2, 2, [](CDevice& d, const std::uint8_t* p) { d.productType = le16(p); }},
        {3, 2, [](CDevice& d, const std::uint8_t* p) { d.productCode = le16(p); }},
        {4, 2, [](CDevice& d, const std::uint8_t* p) { d.majorRevision = p[0], d.minorRevision = p[1]; }},
        {5, 2, [](CDevice& d, const std::uint8_t* p) { d.status = le16(p); }},
        {6, 4, [](CDevice& d, const std::uint8_t* p) { d.serialNumber = le32(p); }},
    };
    for (const Step& step : kSteps) {
        if (const int rc = read(step.attribute, step.size); rc != kZmtSuccess)
            return rc;
        step.take(*this, reply);
    }
    // The name is optional: if this request fails, the identity still counts as read.
    std::uint32_t length = sizeof reply;
    if (GetAttributeSingle(zmt, instance, 7, reply, &length, timeout) == kZmtSuccess)
        productName = shortString(reply, length);
    return kZmtSuccess;
}

int CDevice::GetAttributesAll(CZMT& zmt, std::uint32_t instance, std::uint32_t timeout)
{
    // Set before the request, so that a class query that fails or answers too briefly still leaves
    // one instance to read.
    if (instance == 0)
        maxInstance = 1;
    std::uint8_t reply[kAllReplySize];
    std::uint32_t length = sizeof reply;
    const int rc = zmt.Send(kGetAttributesAll, identityPath(instance), nullptr, 0, reply, &length, timeout);
    if (rc == kZmtSuccess) {
        if (instance == 0) {
            // A shorter class answer is still a success and leaves the class fields as they were,
            // unlike a short instance answer, which is an error.
            if (length >= kClassReplyMin) {
                revision = le16(reply);
                maxInstance = le16(reply + 2);
                maxClassAttribute = le16(reply + 4);
                maxInstanceAttribute = le16(reply + 6);
            }
            return kZmtSuccess;
        }
        if (length < kInstanceReplyMin) {
            detail_ = message(10200, {static_cast<int>(instance), length});
            headline_ = kHeadlineProtocolError;
            return kZmtFailure;
        }
        vendorId = le16(reply);
        productType = le16(reply + 2);
        productCode = le16(reply + 4);
        majorRevision = reply[6];
        minorRevision = reply[7];
        status = le16(reply + 8);
        serialNumber = le32(reply + 10);
        // The minimum length checked above leaves at least the name's length byte here. An answer
        // of 20 bytes leaves 6, so at most 5 characters of name.
        productName = shortString(reply + 14, length - 14);
        return kZmtSuccess;
    }
    // Any other failure is final; only an unsupported service is worth asking again attribute by
    // attribute.
    if (zmt.GeneralStatus() != kGeneralStatusServiceNotSupported)
        return Failed(zmt, rc);
    if (instance > 0)
        return InstanceAttributesOneByOne(zmt, instance, timeout);

    std::uint8_t value[2];
    std::uint32_t n = sizeof value;
    // The value kept when the device does not answer attribute 1 with exactly two bytes.
    revision = 1;
    if (GetAttributeSingle(zmt, 0, 1, value, &n, timeout) == kZmtSuccess && n == 2)
        revision = le16(value);
    maxInstance = 1;
    n = sizeof value;
    // This result alone decides whether the class query succeeded, as the scan depends on the
    // instance count. The other three attributes may fail without changing it.
    const int result = GetAttributeSingle(zmt, 0, 2, value, &n, timeout);
    if (result == kZmtSuccess && n == 2)
        maxInstance = le16(value);
    n = sizeof value;
    if (GetAttributeSingle(zmt, 0, 6, value, &n, timeout) == kZmtSuccess && n == 2)
        maxClassAttribute = le16(value);
    n = sizeof value;
    if (GetAttributeSingle(zmt, 0, 7, value, &n, timeout) == kZmtSuccess && n == 2)
        maxInstanceAttribute = le16(value);
    return result;
}

// Shows the remaining time in whole seconds, rounded down and not below zero: 2500 ms is shown as
// 2.
void CDevice::ReportPowerUp(std::int64_t budgetMs) const
{
    if (progress_)
        progress_(progressParam_, 0,
                  message(511, {static_cast<std::uint32_t>(std::max<std::int64_t>(budgetMs, 0) / 1000)}).c_str());
}

// Sends the reset, waits out the fixed delay, then reads the identity until the device is back or
// the budget is used up. All times are in milliseconds.
int CDevice::Reset(CZMT& zmt, std::uint32_t instance, std::uint32_t timeout, std::uint32_t powerUpBudget,
                   std::uint32_t manualReset, std::uint8_t resetType, std::uint32_t postResetDelay)
{
    if (const int rc = zmt.Send(kReset, identityPath(instance), &resetType, 1, nullptr, nullptr, timeout);
        rc != kZmtSuccess)
        return Failed(zmt, rc);
    // Comes before the clock is first read, so time spent in the message does not count against
    // the wait.
    if (manualReset && messageBox_)
        messageBox_(messageBoxContext_, message(509).c_str(), kCaption, NVS_MB_ICONERROR, 0);

    WaitClock& clock = waitClock();
    // Widened before adding, so that two large 32-bit times cannot wrap.
    std::int64_t budget = std::int64_t{powerUpBudget} + postResetDelay;
    ReportPowerUp(budget);
    const std::uint64_t delayStart = clock.tick();
    for (std::uint64_t elapsed = 0; elapsed < postResetDelay; elapsed = clock.tick() - delayStart) {
        ReportPowerUp(budget - static_cast<std::int64_t>(elapsed));
        // Sleeps to the next full second, so late wake-ups do not add up in the countdown, and no
        // longer than the delay itself. At 1030 ms of 5000 it sleeps 970; at 1000 of 1500 it
        // sleeps 500.
        const std::uint64_t toNextSecond = 1000 - elapsed % 1000;
        clock.sleep(static_cast<std::uint32_t>(std::min<std::uint64_t>(toNextSecond, postResetDelay - elapsed)));
    }

    for (;;) {
        const std::uint64_t t = clock.tick();
        int rc = GetAttributesAll(zmt, instance, timeout);
        // A device may answer while it is still busy: status 0x0010 means an update in progress
        // and keeps the loop going, while 0x0050, a major fault, ends the wait. The status is
        // looked at only after a successful read.
        const bool starting = rc != kZmtSuccess || (status & kExtendedStatusMask) == kExtendedStatusUpdating;
        if (!starting) {
            // One good answer is not enough. The device must answer again a second later, and a
            // failure then counts as still starting.
            clock.sleep(1000);
            rc = GetAttributesAll(zmt, instance, timeout);
            if (rc == kZmtSuccess) {
                ReportPowerUp(budget);
                return rc;
            }
        }
        // Covers the time of the requests and of the confirming sleep, so slow time-outs use up
        // the budget as well.
        const auto spent = static_cast<std::int64_t>(clock.tick() - t);
        // Out of time, the last read decides: no answer returns its error, and a device that
        // answers but still reports an update returns success. Time exactly equal to the budget
        // allows one more round.
        if (spent > budget) {
            ReportPowerUp(budget);
            return rc;
        }
        budget -= spent;
        ReportPowerUp(budget);
    }
}

namespace kv::zmt {

namespace {

constexpr std::uint32_t kEventIdentify = 2048;
constexpr std::size_t kMoreInfoLine = NVS_MORE_INFO_LINE_SIZE - 1;

// Vendor attributes of the identity object that each assembly of a device carries.
constexpr std::uint8_t kAttributeAssembly = 100;          // first NVS instance (32), name (short string)
constexpr std::uint8_t kAttributeHardwareRevision = 101;  // major (8), minor (8)
constexpr std::uint8_t kAttributeBuildNumber = 102;       // build number (32)
constexpr std::size_t kAssemblyReplySize = 260;

// Each field is masked and must then equal the wanted value. Mask 0 with value 0 accepts any
// device; a wanted bit outside its mask can match none.
bool passes(const HandleTypeStruct2& h, const CDevice& d)
{
    return (d.vendorId & h.pad3) == h.pad2 && (d.productType & h.pad5) == h.pad4 && (d.productCode & h.pad7) == h.pad6;
}

// A major fault bit together with the major-fault extended status. The multi-instance
// build looks only at the extended status bits that value has set; the single-instance
// build wants the whole extended status to be 5.
bool majorFault(std::uint16_t status, bool wholeExtendedStatus)
{
    const std::uint16_t extended = wholeExtendedStatus ? kExtendedStatusMask : kExtendedStatusMajorFault;
    auto faulted = [&](std::uint16_t faultBit) {
        // Status 0x0470 shows the difference: masked with 0x0450 it gives 0x0450, a fault, but
        // with the whole extended status, 0x04F0, it stays 0x0470, which is none.
        return (status & (faultBit | extended)) == (faultBit | kExtendedStatusMajorFault);
    };
    return faulted(kStatusMajorRecoverableFault) || faulted(kStatusMajorUnrecoverableFault);
}

void writeSlot(std::uint8_t** list, int slot, std::uint32_t value, std::size_t width)
{
    // A null list or slot is skipped, though callers still count it in the length. The width must
    // not exceed the four bytes of value.
    if (list && list[slot])
        std::memcpy(list[slot], &value, width);  // little-endian: the low bytes first
}

template <class... A>
std::string line(const char* format, A... args)
{
    char text[NVS_MORE_INFO_LINE_SIZE];
    // Cuts a text that is too long and still terminates it, so a long product name cannot overrun
    // the line.
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The identity instances that identify reads, and what they answered.
struct Scan {
    std::uint32_t first = 1;
    std::vector<CDevice> devices;  // instance first + i at i
};

// The assembly that identify reports: its identity and its entry (instance, first NVS
// instance, name).
struct Assembly {
    // Points into Scan::devices, so it is valid only while the scan lives and its vector is not
    // changed.
    const CDevice* device;
    CMultipleAssembliesDlg::Entry entry;
};

// Phase 1: the instance that the handle names (pad8), or every instance that the class
// says the device has; an instance that does not exist keeps zero values.
std::uint32_t scanInstances(INSTANCE_DATA_STRUCT& block, CZMT& zmt, const HandleTypeStruct2& handle,
                            std::uint32_t timeout, Scan& scan)
{
    scan.first = handle.pad8;
    std::uint32_t last = handle.pad8;
    if (handle.pad8 == 0) {
        CDevice classQuery;
        scan.first = last = 1;
        // A class that reports 0 instances still has instance 1 read. That also keeps the device
        // list from being empty, which chooseAssembly relies on when it takes the first one.
        if (classQuery.GetAttributesAll(zmt, 0, timeout) == kZmtSuccess)
            last = std::max<std::uint32_t>(classQuery.maxInstance, 1);
    }
    const std::uint32_t count = last - scan.first + 1;
    try {
        // Reserving the full count makes the array's allocation fail here, where it is reported,
        // and not in the middle of the scan.
        scan.devices.reserve(count);
    } catch (const std::bad_alloc&) {
        reportError(block, kHeadlineOutOfMemory, kEventIdentify,
                    message(10004, {static_cast<int>(count * sizeof(CDevice)), "CDevice"}));
        return kvNVS_ERR_FAILURE;
    }
    for (std::uint32_t instance = scan.first; instance <= last; ++instance) {
        // Added before the read, so that an instance that does not exist still takes its place and
        // index i keeps meaning instance first + i.
        CDevice& device = scan.devices.emplace_back();
        const int rc = device.GetAttributesAll(zmt, instance, timeout);
        if (rc != kZmtSuccess && rc != kZmtPathDestinationUnknown) {
            reportError(block, device.Headline(), kEventIdentify, device.Detail());
            return rc == kZmtRouteError ? kvNVS_ERR_INVALID_ROUTE : kvNVS_ERR_FAILURE;
        }
    }
    return kvNVS_SUCCESS;
}

// Phase 2: the assembly to update among those that pass the handle's filter: the only
// one, the user's choice among several, or the first instance read when none passes.
// False when the user cancelled the choice.
bool chooseAssembly(CZMT& zmt, const HandleTypeStruct2& handle, std::uint32_t timeout, const Scan& scan,
                    Assembly& chosen)
{
    CMultipleAssembliesDlg assemblies;
    std::vector<const CDevice*> candidates;
    // Entries and candidates grow together, so the dialog's selected index serves for both lists.
    // The search stops when the dialog can hold no more.
    for (std::size_t i = 0; i < scan.devices.size() && candidates.size() < CMultipleAssembliesDlg::kMaxEntries; ++i) {
        const CDevice& device = scan.devices[i];
        if (!passes(handle, device))
            continue;
        const auto instance = static_cast<std::uint16_t>(scan.first + i);
        std::uint8_t reply[kAssemblyReplySize];
        std::uint32_t length = sizeof reply;
        CDevice probe;
        // The default for a device without the assembly attribute: NVS instance 1 and the name
        // from the identity. An answer whose first value is 0 keeps it too.
        CMultipleAssembliesDlg::Entry entry{instance, 1, device.productName};
        if (probe.GetAttributeSingle(zmt, instance, kAttributeAssembly, reply, &length, timeout) == kZmtSuccess &&
            length >= 4 && le32(reply) != 0) {
            entry.firstNvsInstance = static_cast<std::int32_t>(le32(reply));
            // An answer of exactly 4 bytes has no name and gives an empty one, replacing the
            // product name.
            entry.name = shortString(reply + 4, length - 4);
        }
        assemblies.entries.push_back(entry);
        candidates.push_back(&device);
    }

    const CDevice& firstRead = scan.devices.front();
    // The fallback when no device passes the filter; one or more candidates replace it below.
    chosen = {&firstRead, {static_cast<std::uint16_t>(scan.first), 1, firstRead.productName}};
    if (candidates.size() >= 2) {
        if (assemblies.DoModal() != NVS_IDOK)
            return false;
        chosen = {candidates[assemblies.selected], assemblies.entries[assemblies.selected]};
    } else if (candidates.size() == 1) {
        chosen = {candidates.front(), assemblies.entries.front()};
    }
    return true;
}

// Phase 3: the identity event and the device information slots: the key, the revision,
// the major fault and, when the assembly has one, the hardware revision.
void fillDeviceInfo(INSTANCE_DATA_STRUCT& block, CZMT& zmt, std::uint32_t timeout, const Assembly& chosen,
                    std::uint8_t** deviceInfo, std::int32_t* deviceInfoLength, std::uint32_t* validateStatus)
{
    const CDevice& d = *chosen.device;
    // Logged before the slots are filled, so the identity is on record whichever slots the caller
    // supplied.
    block.host.event(kEventIdentify, drivers::kEventStatusSuccess,
                     message(912, {zmt.GetRoute(), static_cast<int>(chosen.entry.instance), d.vendorId, d.productType,
                                   d.productCode, d.majorRevision, d.minorRevision, d.serialNumber}));

    writeSlot(deviceInfo, NVS_SLOT_VENDOR_ID, d.vendorId, 2);
    writeSlot(deviceInfo, NVS_SLOT_PRODUCT_TYPE, d.productType, 2);
    writeSlot(deviceInfo, NVS_SLOT_PRODUCT_CODE, d.productCode, 2);
    *deviceInfoLength += 3;
    *validateStatus |= NVS_STATUS_KEY_VALID;
    writeSlot(deviceInfo, NVS_SLOT_MAJOR_REVISION, d.majorRevision, 1);
    writeSlot(deviceInfo, NVS_SLOT_MINOR_REVISION, d.minorRevision, 1);
    *deviceInfoLength += 2;
    *validateStatus |= NVS_STATUS_REVISION_VALID;

    const bool fault = majorFault(d.status, block.singleInstanceBuild);
    writeSlot(deviceInfo, NVS_SLOT_MAJOR_FAULT, fault ? 1 : 0, 1);
    if (fault)
        block.host.event(kEventIdentify, drivers::kEventStatusFailure, message(10003, {d.status}));
    *validateStatus |= NVS_STATUS_MAJOR_FAULT_VALID;

    std::uint8_t hardware[2];
    std::uint32_t length = sizeof hardware;
    CDevice probe;
    // Only an answer of exactly two bytes counts. Otherwise the slots, their count and the valid
    // bit are left alone, and identify still succeeds.
    if (probe.GetAttributeSingle(zmt, chosen.entry.instance, kAttributeHardwareRevision, hardware, &length,
                                 timeout) == kZmtSuccess &&
        length == sizeof hardware) {
        writeSlot(deviceInfo, NVS_SLOT_HW_MAJOR_REVISION, hardware[0], 1);
        writeSlot(deviceInfo, NVS_SLOT_HW_MINOR_REVISION, hardware[1], 1);
        *deviceInfoLength += 2;
        *validateStatus |= NVS_STATUS_HW_REVISION_VALID;
    } else {
        block.host.event(kEventIdentify, drivers::kEventStatusInformation, message(10005, {probe.Detail()}));
    }
}

// Phase 4: the more-information lines: the revision (with the build number unless the
// handle disables the subminor revision), the serial number, then one line per value.
void fillMoreInfo(CZMT& zmt, const HandleTypeStruct2& handle, std::uint32_t timeout, const Assembly& chosen,
                  char** moreInfo, std::int32_t* moreInfoLength)
{
    const CDevice& d = *chosen.device;
    std::vector<std::string> lines;
    std::uint8_t build[4];
    std::uint32_t length = sizeof build;
    CDevice probe;
    // With the subminor revision disabled no request is sent. Revision 3.2 with build 17 gives
    // "3.2.17", and without a usable build number "3.2".
    if (!handle.bDisableSubminor &&
        probe.GetAttributeSingle(zmt, chosen.entry.instance, kAttributeBuildNumber, build, &length, timeout) ==
            kZmtSuccess &&
        length == sizeof build)
        lines.push_back(line("%d.%d.%u", d.majorRevision, d.minorRevision, le32(build)));
    else
        lines.push_back(line("%d.%d", d.majorRevision, d.minorRevision));
    lines.push_back(line("%08X", d.serialNumber));
    lines.push_back(line("Vendor Id: 0x%04X", d.vendorId));
    lines.push_back(line("Product Type: 0x%04X", d.productType));
    lines.push_back(line("Product Code: 0x%04X", d.productCode));
    lines.push_back(line("Major Revision: %d", d.majorRevision));
    lines.push_back(line("Minor Revision: %d", d.minorRevision));
    lines.push_back(line("Status: 0x%04X", d.status));
    lines.push_back(line("SN: 0x%08X", d.serialNumber));
    // Last, so that leaving it out does not move the other lines.
    if (!d.productName.empty())
        lines.push_back(line("Product Name: %s", d.productName.c_str()));
    *moreInfoLength = 0;
    for (const std::string& text : lines) {
        // The array's size is not passed in: the caller must supply an entry for every line, ten
        // when there is a product name. A null entry is skipped but counted.
        if (moreInfo && moreInfo[*moreInfoLength]) {
            const std::size_t n = std::min(text.size(), kMoreInfoLine);
            std::memcpy(moreInfo[*moreInfoLength], text.data(), n);
            moreInfo[*moreInfoLength][n] = '\0';
        }
        ++*moreInfoLength;
    }
}

}  // namespace

std::uint32_t identify(INSTANCE_DATA_STRUCT& block, HandleTypeStruct2* handle, std::uint8_t** deviceInfo,
                       std::int32_t* deviceInfoLength, char** moreInfo, std::int32_t* moreInfoLength,
                       std::uint32_t* validateStatus)
{
    // deviceInfo and moreInfo may be null, as the writers check them; the two lengths and the
    // status may not.
    if (!block.library || !deviceInfoLength || !moreInfoLength || !validateStatus)
        return kvNVS_ERR_FAILURE;
    if (const auto rc = checkRoute(block, handle); rc != kvNVS_SUCCESS)
        return rc;
    CZMT& zmt = block.Requester(*handle);
    const std::uint32_t timeout = block.Timeout();

    Scan scan;
    if (const auto rc = scanInstances(block, zmt, *handle, timeout, scan); rc != kvNVS_SUCCESS)
        return rc;
    Assembly chosen{};
    // The lengths and the status are still untouched here, so a failed scan or a cancelled choice
    // leaves the caller's values as they were.
    if (!chooseAssembly(zmt, *handle, timeout, scan, chosen))
        return kvNVS_ERR_FAILURE;

    *validateStatus = NVS_STATUS_IDENTITY_READ;
    *deviceInfoLength = 0;
    // A later identify with this handle reads just this instance, because scanInstances takes a
    // non-zero pad8 as the one to read.
    handle->pad8 = chosen.entry.instance;
    handle->pad9 = chosen.entry.firstNvsInstance;
    // This adds to the length and sets further status bits, so both need the starting values given
    // above.
    fillDeviceInfo(block, zmt, timeout, chosen, deviceInfo, deviceInfoLength, validateStatus);
    fillMoreInfo(zmt, *handle, timeout, chosen, moreInfo, moreInfoLength);
    return kvNVS_SUCCESS;
}

std::uint32_t reset(INSTANCE_DATA_STRUCT& block, HandleTypeStruct2* handle)
{
    // Within a set, a member other than the one applied has nothing to reset and is reported
    // complete without a request.
    if (block.currentInSet && block.appliedMember != block.currentUpdateNumber)
        return kvNVS_COMPLETE;
    if (!block.library)
        return kvNVS_ERR_FAILURE;
    block.Progress(0, message(507));
    if (const auto rc = checkRoute(block, handle); rc != kvNVS_SUCCESS)
        return rc;

    // The count of accepted updates selects the section: 2 reads "Update2".
    const std::string section = "Update" + std::to_string(block.updatesAccepted);
    const auto& script = block.scriptPath;
    // Kept to 16 bits, so that the step to milliseconds fits in 32: 65535 s is 65,535,000 ms. A
    // value of 65536 becomes 0.
    const std::uint32_t powerUp = drivers::readWholeNumber(script, "Device", "MaxPowerUpSeconds", 60) % 65536;
    const std::uint32_t manual = drivers::readWholeNumber(script, section, "ManualReset", 0);
    // The script's 2 is sent as reset type 1, and any other value as type 0.
    const std::uint8_t type = drivers::readInteger(script, section, "UpdateReset", 1) == 2 ? 1 : 0;
    const std::uint32_t postDelay = drivers::readWholeNumber(script, section, "PostResetDelay", 2) % 65536;

    CDevice device(block.progress, block.progressParam, block.host.messageBox, block.host.messageBoxContext);
    // With the script's defaults of 60 and 2 seconds, the wait starts from a budget of 62,000 ms.
    const int rc = device.Reset(block.Requester(*handle), handle->pad8, block.Timeout(), powerUp * 1000, manual, type,
                                postDelay * 1000);
    if (rc != kZmtSuccess) {
        reportError(block, device.Headline(), 256, device.Detail());
        // A route error keeps its own code, as in the scan, so the caller can tell a bad route
        // from a device that did not come back.
        return rc == kZmtRouteError ? kvNVS_ERR_INVALID_ROUTE : kvNVS_ERR_FAILURE;
    }
    return kvNVS_SUCCESS;
}

}  // namespace kv::zmt
