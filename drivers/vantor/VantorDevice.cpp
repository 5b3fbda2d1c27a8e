/*
 * Talks to a controller over one serial port: finds its speed, identifies it, moves it to flash
 * mode and sends the erase, transfer, program and reset requests. Identification matches the reply
 * against a device table loaded from the registry, so the table must be loaded and the port opened
 * first. Requests go through Transact, which hands them to the port object, and their link results
 * are returned to the caller. The port's check mode selects the layout used to read an identify
 * reply, and the last working speed is remembered outside the class for the next search.
 */
#include "drivers/vantor/VantorDevice.h"

#include "platform/registry/Registry.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kv::vantor {

namespace {

constexpr std::uint8_t kCmdDiagnostic = 0x06, kCmdFlash = 0x0F;
constexpr int kShortReplyMs = 1000, kFlashReplyMs = 10000;
// Given to the controller after it accepts flash mode or a new speed, before anything else is sent
// to it.
constexpr auto kSettleTime = std::chrono::milliseconds(5000);
constexpr std::size_t kReplyBuffer = 256;
constexpr std::size_t kMaxEntryName = 23;

// Kept outside the class, so each device object shares it. It is the first speed FindBaudRate
// tries and changes only through a successful search, a completed speed change or setSpeedIndex.
int rememberedSpeed = kLoadSpeedIndex;
// Handed to the port when OpenPort creates it, so a new value takes effect at the next OpenPort.
std::chrono::milliseconds readSlice{250};

class RealWaits final : public Waits {
public:
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};
RealWaits realWaits;
Waits* currentWaits = &realWaits;

// Appends the low `bytes` bytes of the value, lowest first: 0x1234 with two bytes gives 34 12.
void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The reverse of putLe. It walks down from the highest byte, so 34 12 becomes 0x1234. More than
// four bytes would not fit the result.
std::uint32_t getLe(const std::uint8_t* at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | at[i];
    return v;
}

// A registry value read into a buffer of `size` bytes: absent or larger fails.
bool readSized(const registry::Key& key, std::string_view name, std::size_t size, std::uint32_t& out)
{
    registry::Value value;
    if (key.getValue(name, value) != registry::ERROR_SUCCESS || value.data.size() > size)
        return false;
    // Bytes the registry value does not supply stay zero, so a short value is extended rather than
    // refused. `size` must not exceed 4, the length of this buffer.
    std::uint8_t bytes[4] = {};
    std::copy(value.data.begin(), value.data.end(), bytes);
    out = getLe(bytes, 4);
    return true;
}

// The index is not checked and must lie within kSpeeds.
std::string speedSettings(int index)
{
    return std::string(kSpeeds[static_cast<std::size_t>(index)].text) + ",n,8,1";
}

const char* modeText(std::uint8_t mode)
{
    // Only the low three bits select the mode; the rest of the byte is ignored.
    switch (mode & 7) {
    case 0: return "Program Load";
    case 2: return "Run";
    case 4: return "Remote Program Load";
    case 5: return "Remote Test";
    case 6: return "Remote Run";
    default: return "Unknown";
    }
}

const char* reasonText(std::uint8_t reason)
{
    switch (reason) {
    case 34: return "By request";
    case 51: return "Firmware revisions mixed";
    case 74: return "UPA in backup boot";
    case 75: return "UPB in backup boot";
    case 76: return "UPC in backup boot";
    case 154: return "Flash Checksum error on UPA";
    case 155: return "Flash Checksum error on UPB";
    case 156: return "Flash Checksum error on UPC";
    default: return "Unknown";
    }
}

}  // namespace

Waits& waits() { return *currentWaits; }
// The replacement is not owned and must outlive its use. Null brings back real waiting.
void setWaits(Waits* replacement) { currentWaits = replacement ? replacement : &realWaits; }

int comNumberOf(std::string_view route)
{
    // At most eight characters leaves five digits, so the number stays at or below 99999 and
    // cannot overflow an int. The result 0 means "no port name", and "COM0" gives it too.
    if (route.size() < 4 || route.size() > 8 || !text::equalsNoCase(route.substr(0, 3), "COM"))
        return 0;
    int n = 0;
    for (char c : route.substr(3)) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

int CVantorDevice::speedIndex() { return rememberedSpeed; }
void CVantorDevice::setSpeedIndex(int index) { rememberedSpeed = index; }
void CVantorDevice::setReadSlice(std::chrono::milliseconds slice) { readSlice = slice; }

// Starts from an empty table on every call, so NVS_Initialize can call it again after registering.
// A single unreadable entry makes the whole load fail. A key with no subkeys loads successfully as
// an empty table.
bool CVantorDevice::LoadDeviceTable()
{
    table_.clear();
    registry::Key key;
    if (registry::Key::open(registry::Hive::LocalMachine, kDeviceTableKey, key) != registry::ERROR_SUCCESS)
        return false;
    for (const std::string& name : key.subKeyNames()) {
        registry::Key sub;
        // The name is measured in UTF-16 units rather than UTF-8 bytes, so accented letters do not
        // use up the limit faster.
        if (text::utf8ToUtf16(name).size() > kMaxEntryName || key.openSubKey(name, sub) != registry::ERROR_SUCCESS)
            return false;
        DeviceEntry entry;
        entry.name = name;
        std::uint32_t procIf = 0, vendor = 0, type = 0, code = 0, serial = 0;
        if (!readSized(sub, "ProcIf_ID", 3, procIf) || !readSized(sub, "VendorID", 4, vendor) ||
            !readSized(sub, "ProdType", 4, type) || !readSized(sub, "ProdCode", 4, code) ||
            !readSized(sub, "SerNumOffset", 4, serial))
            return false;
        // Split lowest byte first to match the id that identify() builds: the value 0x0300EB
        // becomes EB 00 03.
        entry.procIf = {static_cast<std::uint8_t>(procIf), static_cast<std::uint8_t>(procIf >> 8),
                        static_cast<std::uint8_t>(procIf >> 16)};
        entry.vendor = static_cast<std::uint16_t>(vendor);
        entry.productType = static_cast<std::uint16_t>(type);
        entry.productCode = static_cast<std::uint16_t>(code);
        // Only the low byte counts, and here it is just a yes or no.
        entry.serialNumber = (serial & 0xFF) != 0;
        table_.push_back(std::move(entry));
    }
    return true;
}

int CVantorDevice::OpenPort(int comNumber)
{
    // The assignment destroys any earlier port object before the new one is opened. The 2400 baud
    // given here is a starting point; FindBaudRate sets the speeds it tries.
    port_ = std::make_unique<CDf1Port>(readSlice);
    return port_->Open(comNumber, "2400,n,8,1");
}

int CVantorDevice::Transact(std::uint8_t cmd, std::span<const std::uint8_t> data, std::uint8_t* reply,
                            std::size_t& replyLength, int timeoutMs)
{
    if (!port_)
        return kLinkNotOpen;
    return port_->Transact(cmd, data, reply, replyLength, timeoutMs);
}

int CVantorDevice::Identify(std::uint8_t** info, std::int32_t* slotCount, char** lines, std::int32_t* lineCount,
                            std::uint32_t* status, std::uint16_t* largestSegment)
{
    return identify(info, slotCount, lines, lineCount, status, largestSegment).result;
}

// Returns the link result together with whether anything answered. FindBaudRate needs the second
// part to tell a silent line from a controller that refuses both check modes, since both give
// kLinkNoAnswer. The pointers are optional; a null one leaves its output out.
CVantorDevice::Outcome CVantorDevice::identify(std::uint8_t** info, std::int32_t* slotCount, char** lines,
                                               std::int32_t* lineCount, std::uint32_t* status,
                                               std::uint16_t* largestSegment)
{
    if (!port_)
        return {kNoValidReply, false};
    static constexpr std::uint8_t kRequest[] = {0x03};
    std::uint8_t reply[kReplyBuffer];
    std::size_t length = sizeof reply;
    int result = Transact(kCmdDiagnostic, kRequest, reply, length, kShortReplyMs);
    bool answered = result != kLinkNoAnswer;
    if (result == kLinkNoAnswer && port_->IsCrcMode()) {
        // A controller may be woken by 0xAA; its answer's data is not kept, so an answer
        // leaves nothing to decode.
        port_->WriteByte(0xAA);
        std::uint8_t scratch[kReplyBuffer];
        std::size_t scratchLength = sizeof scratch;
        result = port_->ReceiveFrame(scratch, scratchLength, kShortReplyMs);
        if (result != kLinkOk)
            return {result, result != kLinkNoAnswer};
        answered = true;
        // With no data kept, the length test further down ends the call with kNoValidReply and the
        // answer noted.
        length = 0;
    } else if (result == kLinkNak) {
        // A NAK may mean that the other side uses the other check mode, so the request is repeated
        // once in that mode. The port then stays in it for later exchanges as well.
        if (port_->IsCrcMode())
            port_->SetBccMode();
        else
            port_->SetCrcMode();
        length = sizeof reply;
        result = Transact(kCmdDiagnostic, kRequest, reply, length, kShortReplyMs);
        if (result == kLinkNak)
            return {kLinkNoAnswer, true};  // NAK in both modes: something is there
        if (result != kLinkOk)
            return {kNoValidReply, true};
    } else if (result != kLinkOk) {
        return {kNoValidReply, answered};
    }

    // Replies shorter than the offsets a layout reads are no valid identify reply.
    const bool running = port_->IsCrcMode();
    std::array<std::uint8_t, 3> id{};
    std::uint8_t revisionByte = 0, subrevision = 0, reason = 0;
    std::uint16_t segment = 0;
    std::optional<std::uint32_t> serial;
    if (running) {
        if (length < 2)
            return {kNoValidReply, true};
        id[0] = reply[1];
        std::size_t at = 2;
        if ((reply[1] & 0x0F) == 0x0E)
            id[1] = at < length ? reply[at++] : 0;
        if ((reply[1] & 0xF0) == 0xE0)
            id[2] = at < length ? reply[at++] : 0;
        // Counts the extra id bytes, which shift the later fields. With reply[1] = 0xEE both are
        // present and k is 2, so the revision is at index 8, the subrevision at 16, and at least
        // 17 bytes are needed.
        const std::size_t k = at - 2;
        if (length < 15 + k)
            return {kNoValidReply, true};
        revisionByte = reply[6 + k];
        subrevision = (reply[14 + k] >> 1) & 7;
    } else {
        if (length < 16)
            return {kNoValidReply, true};
        id = {0xEB, 0x00, reply[2]};
        revisionByte = reply[3];
        serial = getLe(reply + 12, 4);
        reason = reply[5];
        segment = static_cast<std::uint16_t>(getLe(reply + 6, 2));
    }
    const auto entry = std::find_if(table_.begin(), table_.end(), [&](const DeviceEntry& e) { return e.procIf == id; });
    if (entry == table_.end())
        return {kNotInTable, true};
    // Copied, so it does not depend on the table afterwards. It changes only on a match; a later
    // failed identify leaves the earlier device in place.
    recognised_ = *entry;
    // Series in the top three bits, revision in the low five. 0x5A splits into 2 and 26, shown as
    // "C/AA"; parseNewRevision gives 64 and 26 for the same text.
    const std::uint8_t series = revisionByte >> 5, revision = revisionByte & 0x1F;
    if (largestSegment)
        *largestSegment = segment;

    // Needs five slots, the first three of at least two bytes. slotCount and status are added to
    // rather than set, so the caller must give them starting values.
    if (info) {
        auto put16 = [&](int slot, std::uint16_t v) {
            info[slot][0] = static_cast<std::uint8_t>(v);
            info[slot][1] = static_cast<std::uint8_t>(v >> 8);
        };
        put16(0, entry->vendor);
        put16(1, entry->productType);
        put16(2, entry->productCode);
        info[3][0] = series;
        info[4][0] = revision;
        if (slotCount)
            *slotCount += 5;
        if (status)
            *status |= 0x07;
    }
    if (lines) {
        std::string text;
        text += static_cast<char>('A' + series);
        text += '/';
        const char letter = static_cast<char>('A' + revision % 26);
        text += letter;
        // Five bits reach 31, so 26 to 31 are written as doubled letters, AA to FF.
        if (revision >= 26)
            text += letter;
        if (subrevision != 0)
            text += "." + std::to_string(subrevision);
        char serialText[9] = "";
        if (entry->serialNumber && serial)
            std::snprintf(serialText, sizeof serialText, "%08X", *serial);
        // The order matters: NVS_Program reads the serial number at index 1, which stays in place
        // as an empty text when there is none. Up to eight lines are written, so the caller must
        // supply that many buffers of 50 bytes.
        std::vector<std::string> out{text, serialText, entry->name, std::string("Series: ") + text[0],
                                     "Revision: " + text.substr(2)};
        if (entry->serialNumber)
            out.push_back(std::string("SN: ") + serialText);
        out.push_back(std::string("Mode: ") + modeText(reply[0]));
        if (!running)
            out.push_back(std::string("Reason in flash mode: ") + reasonText(reason));
        for (std::size_t i = 0; i < out.size(); ++i)
            std::snprintf(lines[i], 50, "%s", out[i].c_str());
        if (lineCount)
            *lineCount = static_cast<std::int32_t>(out.size());
    }
    return {kLinkOk, true};
}

// An accepted request counts as success only if the controller can be identified again after the
// pause. That identify also lets the port switch its check mode if the controller now answers with
// NAK. The returned result is then the one from Identify.
int CVantorDevice::RequestFlashMode(std::uint16_t* code, std::uint8_t series, std::uint8_t revision,
                                    std::uint8_t subrevision)
{
    const std::uint8_t request[] = {0x07, series, revision, subrevision};
    std::uint8_t reply[kReplyBuffer];
    std::size_t length = sizeof reply;
    const int result = Transact(kCmdFlash, request, reply, length, kShortReplyMs);
    if (result == kLinkOk) {
        waits().sleep(kSettleTime);
        return Identify(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Written only for a status reply, low byte first; in other failures the caller's value stays,
    // so callers set it to 0 beforehand. A one-byte reply leaves the high byte 0.
    if (result == kLinkStatus && code)
        *code = static_cast<std::uint16_t>(reply[0] | (length > 1 ? reply[1] << 8 : 0));
    return result;
}

// Both requests go out at the old speed, and only then does the local port change, since the
// controller could not follow them otherwise. The new speed is remembered last, so a failed change
// does not redirect the next search. An unlisted speed is refused before anything is sent.
int CVantorDevice::ChangeBaudRate(std::string_view speed)
{
    const auto entry = std::find_if(kSpeeds.begin(), kSpeeds.end(), [&](const SpeedEntry& e) { return speed == e.text; });
    if (entry == kSpeeds.end())
        return kLinkBadSettings;
    const std::uint8_t first[] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, entry->code, 0x00};
    const std::uint8_t second[] = {0x8F, 0x01, 0x00, 0x00};
    std::uint8_t reply[kReplyBuffer];
    std::size_t length = sizeof reply;
    if (Transact(kCmdFlash, first, reply, length, kShortReplyMs) != kLinkOk)
        return kLinkNoAnswer;
    length = sizeof reply;
    if (Transact(kCmdFlash, second, reply, length, kShortReplyMs) != kLinkOk)
        return kLinkNoAnswer;
    const int index = static_cast<int>(entry - kSpeeds.begin());
    if (const int result = port_->SetSettings(speedSettings(index)); result != kLinkOk)
        return result;
    waits().sleep(kSettleTime);
    rememberedSpeed = index;
    return kLinkOk;
}

// Builds the 12-byte request shared by erase and program, which differ only in the function byte.
// Address and size follow as four bytes each, lowest first. It allows ten seconds for the reply
// instead of one.
int CVantorDevice::flashRequest(std::uint8_t function, std::uint8_t processor, std::uint32_t address,
                                std::uint32_t size)
{
    std::vector<std::uint8_t> request{0x93, function, 0x30, processor};
    putLe(request, address, 4);
    putLe(request, size, 4);
    std::uint8_t reply[kReplyBuffer];
    std::size_t length = sizeof reply;
    return Transact(kCmdFlash, request, reply, length, kFlashReplyMs);
}

int CVantorDevice::EraseFlash(std::uint8_t processor, std::uint32_t address, std::uint32_t size)
{
    return flashRequest(0x01, processor, address, size);
}

int CVantorDevice::ProgramFlash(std::uint8_t processor, std::uint32_t address, std::uint32_t size)
{
    return flashRequest(0x02, processor, address, size);
}

int CVantorDevice::TransferBlock(std::uint32_t offset, std::uint32_t segmentLength, std::uint32_t count,
                                 const std::uint8_t* data)
{
    std::vector<std::uint8_t> request{0x00};
    // Offset and segment length are sent halved, as two bytes each. Offset 236 in a segment of
    // 3776 becomes 118 and 1888, sent as 76 00 60 07. `data` must hold `count` bytes.
    putLe(request, offset / 2, 2);
    putLe(request, segmentLength / 2, 2);
    request.push_back(0x10);
    request.push_back(0x00);
    request.insert(request.end(), data, data + count);
    std::uint8_t reply[kReplyBuffer];
    std::size_t length = sizeof reply;
    return Transact(kCmdFlash, request, reply, length, kShortReplyMs);
}

int CVantorDevice::ResetProcessor()
{
    static constexpr std::uint8_t kRequest[] = {0x0A};
    std::uint8_t reply[kReplyBuffer];
    std::size_t length = sizeof reply;
    return Transact(kCmdFlash, kRequest, reply, length, kShortReplyMs);
}

// Tries the remembered speed first, then the others in table order. Each attempt may also set the
// recognised device and the check mode. Success means that something answered, so the caller still
// has to run Identify. After a failed search the port is left at the last speed tried.
int CVantorDevice::FindBaudRate()
{
    if (!port_ || !port_->IsOpen())
        return kNoValidReply;
    // A speed ends the search when something there answers: a recognised controller, an
    // unknown one, or NAKs in both check modes. No answer goes on to the next speed.
    const auto answersAt = [this](int index) {
        if (port_->SetSettings(speedSettings(index)) != kLinkOk)
            return false;
        const Outcome o = identify(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return o.result == kLinkOk || o.result == kNotInTable || (o.result == kLinkNoAnswer && o.answered);
    };
    int found = -1;
    if (answersAt(rememberedSpeed)) {
        found = rememberedSpeed;
    } else {
        for (int i = 0; i < static_cast<int>(kSpeeds.size()) && found < 0; ++i)
            if (i != rememberedSpeed && answersAt(i))
                found = i;
    }
    if (found < 0)
        return kNoValidReply;
    rememberedSpeed = found;
    return kLinkOk;
}

}  // namespace kv::vantor
