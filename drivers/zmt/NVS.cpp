/*
 * Runs flash updates for the host: program clears the run state and reads the script, update asks
 * the device to accept one image, and transfer sends that image block by block. All three work on
 * the instance block, whose CNVS member builds the requests, checks the replies and counts the
 * blocks. An accepted update arms this member; until then transfer refuses blocks, and the next
 * program or update disarms it. CNVS only records what went wrong, while update and transfer
 * report it to the host.
 */
#include "drivers/zmt/NVS.h"

#include "drivers/common/ScriptKeys.h"
#include "drivers/zmt/Bytes.h"
#include "drivers/zmt/InstanceData.h"
#include "drivers/zmt/WaitClock.h"
#include "drivers/zmt/ZmtStrings.h"
#include "platform/text/Number.h"

#include <algorithm>
#include <new>

using namespace kv::zmt;

namespace {

constexpr std::size_t kUpdateReplySize = 12;
constexpr std::size_t kTransferReplySize = 6;
constexpr std::uint8_t kNotNeededStatus = 0x61;

CPath nvsPath(std::uint8_t classCode, std::uint16_t instance)
{
    CPath path;
    path.AddClass(classCode);
    path.AddInstance(instance);
    return path;
}

}  // namespace

int CNVS::Fail(std::uint32_t headline, std::string detail)
{
    headline_ = headline;
    detail_ = std::move(detail);
    return kZmtFailure;
}

int CNVS::Update(CZMT& zmt, std::uint16_t instance, std::uint8_t major, std::uint8_t minor, std::uint32_t size,
                 std::uint32_t startingLocation, std::uint16_t maxTimeout, std::uint16_t* chunk, std::uint32_t* upload,
                 std::uint32_t timeout, std::uint32_t skipMask)
{
    return Request(zmt, kUpdate, instance, major, minor, size, startingLocation, maxTimeout, std::nullopt, chunk,
                   upload, timeout, skipMask);
}

int CNVS::Update2(CZMT& zmt, std::uint16_t instance, std::uint8_t major, std::uint8_t minor, std::uint32_t size,
                  std::uint32_t startingLocation, std::uint16_t maxTimeout, const Identity& identity,
                  std::uint16_t* chunk, std::uint32_t* upload, std::uint32_t timeout, std::uint32_t skipMask)
{
    return Request(zmt, kUpdate2, instance, major, minor, size, startingLocation, maxTimeout, identity, chunk, upload,
                   timeout, skipMask);
}

// Sends the update request and keeps what Transfer needs from the reply. The optional outputs are
// written only after the revision and chunk size checks, so after kNotNeeded they are untouched.
int CNVS::Request(CZMT& zmt, std::uint8_t service, std::uint16_t instance, std::uint8_t major, std::uint8_t minor,
                  std::uint32_t size, std::uint32_t startingLocation, std::uint16_t maxTimeout,
                  const std::optional<Identity>& identity, std::uint16_t* chunk, std::uint32_t* upload,
                  std::uint32_t timeout, std::uint32_t skipMask)
{
    instance_ = instance;
    updateSize_ = size;
    startingLocation_ = startingLocation;
    maxTimeout_ = maxTimeout;
    blockCounter_ = 1;

    std::vector<std::uint8_t> request;
    put32(request, size);
    put32(request, startingLocation);
    if (identity) {
        put16(request, identity->compatibility);
        put16(request, identity->vendorId);
        put32(request, identity->serialNumber);
    }
    std::uint8_t reply[kUpdateReplySize];
    std::uint32_t length = sizeof reply;
    // maxTimeout is in seconds and timeout in milliseconds: 60000 with a maxTimeout of 20 waits
    // 80000.
    const int rc = zmt.Send(service, nvsPath(classCode, instance), request.data(),
                            static_cast<std::uint32_t>(request.size()), reply, &length,
                            timeout + std::uint32_t{maxTimeout} * 1000);
    if (rc != kZmtSuccess) {
        // This status is an outcome rather than an error, so no headline or detail is recorded for
        // it.
        if (zmt.GeneralStatus() == kNotNeededStatus)
            return kNotNeeded;
        headline_ = zmt.Headline();
        detail_ = zmt.Detail();
        return rc;
    }
    if (length < kUpdateReplySize)
        return Fail(5, message(10300, {static_cast<int>(instance), length}));

    // The little-endian reply holds the revision check at 0, the burn interval at 2, the chunk
    // size at 4, the device's revision at 6 and 7 and the upload size at 8.
    const std::uint16_t revisionCheck = le16(reply);
    major_ = reply[6];
    minor_ = reply[7];
    if (revisionCheck != 0) {
        const bool same = major == major_ && minor == minor_;
        // Mask values 1 and 2 skip an image whose major or minor is below the device's, 4 and 8
        // one whose major or minor is above. Each part is compared by itself: with mask 2, image
        // 3.1 is skipped on a device at 2.5 because 1 is below 5.
        const bool skipped = ((skipMask & 1) && major < major_) || ((skipMask & 2) && minor < minor_) ||
                             ((skipMask & 4) && major_ < major) || ((skipMask & 8) && minor_ < minor);
        if (same || skipped)
            return kNotNeeded;
    }
    incrementalBurn_ = le16(reply + 2);
    // Transfer takes a remainder by this interval, so it must not be zero.
    if (incrementalBurn_ == 0)
        incrementalBurn_ = 0xFFFF;
    chunkSize_ = le16(reply + 4);
    if (chunkSize_ == 0)
        chunkSize_ = static_cast<std::uint16_t>(size);
    // A zero left here, as from an empty image, would divide by zero in the block total below.
    if (chunkSize_ == 0)
        return Fail(5, message(10302));
    uploadSize_ = le32(reply + 8);
    if (chunk)
        *chunk = chunkSize_;
    if (upload)
        *upload = uploadSize_;
    // Rounds up so that a short last block counts: 1000 bytes in chunks of 400 give 1399 / 400 =
    // 3. The 64-bit sum cannot wrap for a size near the 32-bit limit.
    totalBlocks_ = static_cast<std::uint32_t>((std::uint64_t{chunkSize_} + size - 1) / chunkSize_);
    try {
        // Four bytes more than a chunk, for the block field in front of the data. Transfer's
        // resize stays within this capacity, so a lack of memory shows here and not halfway
        // through the image.
        buffer_.assign(std::size_t{chunkSize_} + 4, 0);
    } catch (const std::bad_alloc&) {
        return Fail(9, message(10303, {chunkSize_ + 4}));
    }
    return kZmtSuccess;
}

// Needs a successful Request first, since the burn interval is zero before it. A block counts as
// written only if the device echoes the block field and reports state 0, 1 or 2. The counter moves
// on only then, so a retry sends the same block with the same time-out.
int CNVS::Transfer(CZMT& zmt, std::uint16_t instance, std::uint32_t blockField, const std::uint8_t* data,
                   std::uint32_t length, std::uint32_t timeout)
{
    buffer_.resize(std::size_t{length} + 4);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&blockField), 4, buffer_.begin());
    std::copy_n(data, length, buffer_.begin() + 4);
    // With an interval of 4 and 10 blocks in all, blocks 4, 8 and 10 get the longer time-out.
    if (blockCounter_ % incrementalBurn_ == 0 || blockCounter_ == totalBlocks_)
        timeout += std::uint32_t{maxTimeout_} * 1000;

    std::uint8_t reply[kTransferReplySize];
    std::uint32_t received = sizeof reply;
    const int rc = zmt.Send(kTransfer, nvsPath(classCode, instance), buffer_.data(), length + 4, reply, &received,
                            timeout);
    if (rc != kZmtSuccess) {
        headline_ = zmt.Headline();
        detail_ = zmt.Detail();
        return rc;
    }
    if (received < kTransferReplySize)
        return Fail(5, message(10304, {static_cast<int>(instance), received}));
    if (const std::uint32_t echo = le32(reply); echo != blockField)
        return Fail(5, message(10305, {blockField, echo}));
    switch (const std::uint16_t state = le16(reply + 4)) {
    case 0:
    case 1:
    case 2:
        ++blockCounter_;
        return kZmtSuccess;
    default:
        return Fail(5, message(state == 3 ? 10306 : state == 4 ? 10307 : state == 5 ? 10308 : 10309));
    }
}

namespace kv::zmt {

namespace {

constexpr std::uint32_t kEventUpdate = 64;
constexpr std::uint32_t kEventTransfer = 128;
constexpr std::uint32_t kMaxUpdates = 50;
constexpr std::uint32_t kBypassNotice = 2000;

// Only a route error and a bad connection keep a code of their own; other results become the
// general failure.
std::uint32_t mapFailure(int rc)
{
    return rc == kZmtRouteError      ? kvNVS_ERR_INVALID_ROUTE
           : rc == kZmtBadConnection ? kvNVS_ERR_INVALID_CONN_ID
                                     : kvNVS_ERR_FAILURE;
}

// A pad9 of 1 leaves the caller's instance as it is; with 3, instance 1 becomes 3.
std::uint16_t deviceInstance(const HandleTypeStruct2& handle, std::uint16_t nvsInstance)
{
    return static_cast<std::uint16_t>(nvsInstance + handle.pad9 - 1);
}

std::string updateSection(std::uint32_t number)
{
    return "Update" + std::to_string(number);
}

}  // namespace

// One bad entry voids the whole set: a non-number, a number above the update count or a repeat.
// With 4 updates, "{1, 3}" gives 1 and 3, while "{1, 5}" and "{2, 2}" give nothing.
std::vector<std::uint16_t> parseUpdateSet(const std::string& text, std::uint32_t updates)
{
    std::vector<std::uint16_t> members;
    std::size_t at = 0;
    const char* separators = "{, }";
    // The cap matches the 50 places of setMembers, into which program copies the result without a
    // further check.
    while (members.size() < kMaxUpdates) {
        at = text.find_first_not_of(separators, at);
        if (at == std::string::npos)
            break;
        const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
        const auto value = drivers::wholeNumber(std::string_view(text).substr(at, end - at));
        if (!value)
            return {};
        if (*value > updates || std::find(members.begin(), members.end(), *value) != members.end())
            return {};
        members.push_back(static_cast<std::uint16_t>(*value));
        at = end;
    }
    // Accepting one member makes the others unnecessary, so a set takes at least two.
    if (members.size() < 2)
        return {};
    return members;
}

// Starts a run without talking to the device. The counters must restart at zero because update
// derives the script section and the set membership from them. A null script becomes an empty
// path.
std::uint32_t program(INSTANCE_DATA_STRUCT& block, NVS_PROGRESS_PROC progress, intptr_t param, const char* script)
{
    block.memberCount = 0;
    block.setApplied = 0;
    block.currentInSet = 0;
    block.currentUpdateNumber = 0;
    block.updatesAccepted = 0;
    block.progress = progress;
    block.progressParam = param;
    block.scriptPath = script ? script : "";
    block.nvs.Disarm();

    const std::uint32_t n = drivers::readWholeNumber(block.scriptPath, "Device", "NumberUpdates", kMaxUpdates);
    const std::uint32_t updates = n <= kMaxUpdates ? n : kMaxUpdates;
    if (auto text = drivers::readScriptText(block.scriptPath, "Device", "SetDefinition")) {
        const auto members = parseUpdateSet(*text, updates);
        std::copy(members.begin(), members.end(), block.setMembers.begin());
        block.memberCount = static_cast<std::uint16_t>(members.size());
    }
    if (block.singleInstanceBuild)
        block.retries = drivers::readWholeNumber(block.scriptPath, "Device", "NVSRetries", 0);
    return kvNVS_SUCCESS;
}

// Handles one update of the run. kvNVS_COMPLETE means that there is nothing to transfer,
// kvNVS_SUCCESS that blocks may follow.
std::uint32_t update(INSTANCE_DATA_STRUCT& block, HandleTypeStruct2* handle, std::uint16_t nvsInstance,
                     std::uint8_t major, std::uint8_t minor, std::uint32_t size, std::uint32_t startingLocation,
                     std::uint16_t maxTimeout, const std::optional<Update2Arguments>& update2,
                     std::uint16_t* chunkSize)
{
    // Comes before the first return, so that blocks sent after a failed or skipped update are
    // refused.
    block.nvs.Disarm();
    if (!block.library)
        return kvNVS_ERR_FAILURE;
    const auto& script = block.scriptPath;
    if (auto text = drivers::readScriptText(script, "Device", "NVSClassCode"))
        if (auto code = drivers::wholeNumber(*text))
            block.nvs.classCode = static_cast<std::uint8_t>(*code);

    // The number is used up even if the update fails later; the old value is kept for the one case
    // below that gives it back.
    const std::uint16_t before = block.currentUpdateNumber;
    const std::uint16_t n = ++block.currentUpdateNumber;
    const auto members = std::span(block.setMembers.data(), block.memberCount);
    block.currentInSet = std::find(members.begin(), members.end(), n) != members.end();
    // Once a member of the set is accepted, later members are not sent. With the set 1, 2, 3 and
    // update 1 not needed, update 2 is tried; if it is accepted, update 3 returns here.
    if (block.setApplied && block.currentInSet)
        return kvNVS_COMPLETE;

    block.skipMask = drivers::readNumber(script, updateSection(n), "SkipBootMask", "0");
    // Only four mask bits have a meaning; a larger value turns skipping off.
    if (block.skipMask > 15)
        block.skipMask = 0;
    // Read once per update rather than at every block, which would parse the script again
    // for each one.
    if (!block.singleInstanceBuild)
        block.retries = drivers::readWholeNumber(script, "Device", "NVSRetries", 0);
    block.Progress(0, message(503));
    if (const auto rc = checkRoute(block, handle); rc != kvNVS_SUCCESS)
        return rc;

    CZMT& zmt = block.Requester(*handle);
    const std::uint16_t instance = deviceInstance(*handle, nvsInstance);
    std::uint32_t upload = 0;
    std::uint16_t chunk = 0;
    int rc;
    if (update2) {
        // The text is read as hexadecimal digits. Without the null test a null pointer would be
        // added to a string, which is undefined.
        const std::string serial = std::string("0x") + (update2->serialNumber ? update2->serialNumber : "");
        const CNVS::Identity identity{update2->compatibility, update2->vendorId,
                                      text::strToUl32(serial.c_str(), nullptr, 16)};
        rc = block.nvs.Update2(zmt, instance, major, minor, size, startingLocation, maxTimeout, identity, &chunk,
                               &upload, block.Timeout(), block.skipMask);
    } else {
        rc = block.nvs.Update(zmt, instance, major, minor, size, startingLocation, maxTimeout, &chunk, &upload,
                              block.Timeout(), block.skipMask);
    }

    if (rc == CNVS::kNotNeeded) {
        // A set member is passed over silently, since a later member may still be accepted.
        if (!block.currentInSet) {
            block.Progress(0, message(504));
            waitClock().sleep(kBypassNotice);
            block.host.event(kEventUpdate, drivers::kEventStatusSuccess,
                             message(913, {static_cast<int>(instance), size}));
        }
        return kvNVS_COMPLETE;
    }
    // Giving the number back lets the caller repeat this update without Update2's extra fields and
    // still meet the same script section.
    if (update2 && rc == kZmtServiceNotSupported) {
        block.currentUpdateNumber = before;
        return kvNVS_ERR_SERVICE_NOT_SUPP;
    }
    if (rc != kZmtSuccess) {
        reportError(block, block.nvs.Headline(), kEventUpdate, block.nvs.Detail());
        return mapFailure(rc);
    }
    if (upload != 0) {
        reportError(block, 5, kEventUpdate, message(10050, {static_cast<int>(instance), size, upload}));
        return kvNVS_ERR_FAILURE;
    }
    if (chunkSize)
        *chunkSize = chunk;
    block.host.event(kEventUpdate, drivers::kEventStatusSuccess,
                     message(907, {static_cast<int>(instance), size, static_cast<int>(chunk),
                                   static_cast<int>(block.nvs.DeviceMajor()),
                                   static_cast<int>(block.nvs.DeviceMinor())}));
    if (!block.setApplied && block.currentInSet) {
        block.setApplied = 1;
        block.appliedMember = n;
    }
    ++block.updatesAccepted;
    // Armed only when every failure return is behind; from here transfer takes blocks up to the
    // chunk size.
    block.nvs.Arm();
    return kvNVS_SUCCESS;
}

std::uint32_t transfer(INSTANCE_DATA_STRUCT& block, HandleTypeStruct2* handle, std::uint16_t nvsInstance,
                       std::uint32_t chunkOffset, const std::uint8_t* data, std::uint32_t length)
{
    if (!block.library)
        return kvNVS_ERR_FAILURE;
    CNVS& nvs = block.nvs;
    if (!nvs.Accepts(length) || (!data && length > 0)) {
        reportError(block, 5, kEventTransfer, message(10310, {length, static_cast<std::uint32_t>(nvs.ChunkSize())}));
        return kvNVS_ERR_FAILURE;
    }
    auto percent = [&nvs] {
        // The counter names the block being sent, so block 3 of 8 shows 37 and the last one 100.
        // An empty image can have a total of zero, hence the test.
        return nvs.Total() == 0 ? 0u : static_cast<std::uint32_t>(std::uint64_t{nvs.Counter()} * 100 / nvs.Total());
    };
    block.Progress(percent(), message(505, {nvs.Counter(), nvs.Total()}));
    if (const auto rc = checkRoute(block, handle); rc != kvNVS_SUCCESS)
        return rc;
    // A copy, so that each block starts with the full count; 2 retries allow three sends.
    std::uint32_t retries = block.retries;

    CZMT& zmt = block.Requester(*handle);
    const std::uint16_t instance = deviceInstance(*handle, nvsInstance);
    for (;;) {
        const int rc = nvs.Transfer(zmt, instance, chunkOffset, data, length, block.Timeout());
        if (rc == kZmtSuccess)
            break;
        if (retries == 0) {
            reportError(block, nvs.Headline(), kEventTransfer, nvs.Detail());
            return mapFailure(rc);
        }
        block.Progress(percent(), message(512, {nvs.Counter(), nvs.Total(), retries}));
        --retries;
    }

    const std::string section = updateSection(block.updatesAccepted);
    // The successful block has already moved the counter: 2 means that the first block is done,
    // more than the total that the last is. The last is tested first, so an image of one block
    // takes LastTransferDelay.
    const char* delayKey = nvs.Counter() > nvs.Total() ? "LastTransferDelay"
                           : nvs.Counter() == 2        ? "HeaderTransferDelay"
                                                       : nullptr;
    if (delayKey) {
        const std::uint32_t seconds = drivers::readWholeNumber(block.scriptPath, section, delayKey, 0);
        waitReporting(seconds, [&](std::uint32_t left) { block.Progress(0, message(506, {left})); });
    }
    return kvNVS_SUCCESS;
}

}  // namespace kv::zmt
