/*
 * Plays a controller through a flash download and logs what it was asked. command() sorts a
 * request by CMD and function code, records it, lets a pending echo drop or a queued fault take
 * it, and otherwise hands it to reply(), which moves the download along. A start must come before
 * writes and an end; the end closes the segment and counts as a reset. One mutex guards all this
 * state: the public methods lock it, while reply() and identify() rely on command() holding it.
 */
#include "simulators/df1peer/Mintrel.h"

#include <algorithm>

namespace kv::sim {

namespace {

constexpr std::uint8_t kStsExtended = 0xF0;
constexpr std::uint8_t kStsIllegal = 0x10;
// EXT STS values.
constexpr std::uint8_t kExtWrongState = 0x0B;
constexpr std::uint8_t kExtBadParameter = 0x12;

const char* const kSegments[] = {"$BOOTFW", "$OP SYS", "$TSTMON", "$HTMLFL"};

// The function code is the first data byte and has meaning only together with CMD, so 0x0A counts
// under 0x06 but not under 0x0F. Empty data and unknown pairs give nullopt, which command()
// answers with kStsIllegal and leaves out of the log.
std::optional<Mintrel::Command> classify(std::uint8_t cmd, const Bytes& data)
{
    using C = Mintrel::Command;
    if (data.empty())
        return std::nullopt;
    if (cmd == 0x06) {
        switch (data[0]) {
        case 0x00: return C::Echo;
        case 0x03: return C::Identify;
        case 0x0A: return C::ChangeSpeed;
        }
    } else if (cmd == 0x0F) {
        switch (data[0]) {
        case 0x17: return C::HardwareAddress;
        case 0xA1: return C::StatusFile;
        case 0x51: return C::StartDownload;
        case 0x18: return C::WriteBlock;
        case 0x52: return C::EndDownload;
        }
    }
    return std::nullopt;
}

// Reads four bytes, low byte first: 00 01 00 00 is 256. The caller must make sure that at + 3 is
// inside the vector. The top byte is cast before its shift because a value of 0x80 or more would
// not fit in an int.
std::uint32_t le32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

Mintrel::Mintrel(MintrelConfig config) : config_(std::move(config)) {}

std::uint32_t Mintrel::baud() const
{
    std::lock_guard lock(mutex_);
    return baud_;
}

// Faults queue up behind earlier ones; for one command the oldest is used up first. A count of 0
// or less still acts once, since it is lowered before it is tested.
void Mintrel::fail(Command command, std::uint8_t sts, std::uint8_t ext, int uses)
{
    std::lock_guard lock(mutex_);
    faults_.push_back({command, sts, ext, uses});
}

// Takes effect at the next reset, which copies the number into the running count.
void Mintrel::restartEchoes(int echoes)
{
    std::lock_guard lock(mutex_);
    restartEchoes_ = echoes;
}

Bytes Mintrel::segment(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    // A lookup with find, as operator[] would add an empty segment and cannot be used in a const
    // method.
    auto it = flash_.find(name);
    return it == flash_.end() ? Bytes{} : it->second;
}

std::vector<std::uint32_t> Mintrel::rates() const
{
    std::lock_guard lock(mutex_);
    return rates_;
}

std::vector<Mintrel::Command> Mintrel::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

bool Mintrel::waitForReceived(Command command, std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    // Counts over the whole log, so commands that came before the call are included and a count of
    // 0 returns at once.
    return receivedChanged_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count(received_.begin(), received_.end(), command)) >= count;
    });
}

int Mintrel::resets() const
{
    std::lock_guard lock(mutex_);
    return resets_;
}

std::optional<PcccDevice::Reply> Mintrel::command(std::uint8_t cmd, const Bytes& data)
{
    std::lock_guard lock(mutex_);
    const auto kind = classify(cmd, data);
    if (!kind)
        return Reply{kStsIllegal, {}};
    // Logged before echoes are dropped or faults applied, so waiters also see commands that get no
    // answer or an error.
    received_.push_back(*kind);
    receivedChanged_.notify_all();
    // A dropped echo returns before the fault search and so uses up no fault.
    if (*kind == Command::Echo && echoesToDrop_ > 0) {
        --echoesToDrop_;
        return std::nullopt;
    }
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->command != *kind)
            continue;
        // The reply is built before the erase, which invalidates the iterator. A faulted command
        // never reaches reply(), so the download and the rate stay as they were.
        Reply r{it->sts, it->sts == kStsExtended ? Bytes{it->ext} : Bytes{}};
        if (--it->uses <= 0)
            faults_.erase(it);
        return r;
    }
    return reply(*kind, data);
}

PcccDevice::Reply Mintrel::identify() const
{
    // At least 27 bytes, so that the fixed offsets up to 26 can be written whatever length is
    // configured; the resize at the end then cuts or keeps the wanted length. With identifyLength
    // 10 the reply is the header and five catalog characters.
    Bytes out(std::max<std::size_t>(config_.identifyLength, 27), 0);
    const Bytes header{0xEE, 0x5A, 0x24, 0x10, 0x00};
    std::copy(header.begin(), header.end(), out.begin());
    std::string catalog = config_.catalog.substr(0, 11);
    catalog.resize(11, ' ');
    // Replaces the last of the 11 catalog characters, which lands at offset 5 + 10 = 15.
    if (config_.frnInIdentify)
        catalog[10] = 'T';
    std::copy(catalog.begin(), catalog.end(), out.begin() + 5);
    out[16] = config_.noOsLines ? '\n' : ' ';
    out[17] = config_.noOsLines ? 0 : 1;
    out[25] = config_.frnMajor;
    out[26] = config_.frnMinor;
    out.resize(config_.identifyLength);
    return {0, out};
}

PcccDevice::Reply Mintrel::reply(Command command, const Bytes& data)
{
    const Reply badParameter{kStsExtended, {kExtBadParameter}};
    const Reply wrongState{kStsExtended, {kExtWrongState}};
    switch (command) {
    case Command::Identify:
        return identify();
    case Command::HardwareAddress:
        if (config_.catalog.rfind("MT-C1", 0) != 0)
            return badParameter;
        return {0, config_.hardwareAddress};
    case Command::StatusFile:
        // The OS number goes low byte first: 501 (0x01F5) with FRN 1.10 gives F5 01 00 00 01 0A.
        return {0, {static_cast<std::uint8_t>(config_.osNumber), static_cast<std::uint8_t>(config_.osNumber >> 8), 0, 0,
                    config_.frnMajor, config_.frnMinor}};
    case Command::StartDownload: {
        // 51 00 name 00
        if (data.size() < 3 || data[1] != 0 || data.back() != 0)
            return badParameter;
        const std::string name(data.begin() + 2, data.end() - 1);
        if (std::find(std::begin(kSegments), std::end(kSegments), name) == std::end(kSegments))
            return badParameter;
        // A start during a running download is accepted too: it switches to the new segment, whose
        // old contents are dropped.
        downloading_ = name;
        wroteData_ = false;
        flash_[name].clear();
        return {};
    }
    case Command::WriteBlock: {
        if (downloading_.empty())
            return wrongState;
        // Function code and four address bytes are the least that le32 can read; a block with no
        // data behind them is valid.
        if (data.size() < 5)
            return badParameter;
        const std::uint32_t address = le32(data, 1);
        Bytes& memory = flash_[downloading_];
        const std::size_t length = data.size() - 5;
        // Grows only when the block ends past the present size, and fills gaps with 0xFF: four
        // bytes at address 8 of an empty segment make 12 bytes, the first eight 0xFF.
        if (memory.size() < address + length)
            memory.resize(address + length, 0xFF);
        std::copy(data.begin() + 5, data.end(), memory.begin() + address);
        wroteData_ = wroteData_ || length > 0;
        return {};
    }
    case Command::ChangeSpeed: {
        // 0A 01 00 01 code
        if (data.size() != 5 || data[1] != 1 || data[2] != 0 || data[3] != 1 || (data[4] != 3 && data[4] != 10))
            return badParameter;
        // The check above lets only codes 3 and 10 through, so the other branch is always 10.
        baud_ = data[4] == 3 ? 9600 : 38400;
        rates_.push_back(baud_);
        return {};
    }
    case Command::EndDownload:
        if (downloading_.empty())
            return wrongState;
        // Must come before downloading_ is cleared, as it tests the segment's name.
        if (downloading_ == "$OP SYS" && wroteData_ && config_.frnAfterUpdate) {
            config_.frnMajor = config_.frnAfterUpdate->first;
            config_.frnMinor = config_.frnAfterUpdate->second;
        }
        downloading_.clear();
        ++resets_;
        echoesToDrop_ = restartEchoes_;
        // Only a real change is logged: a download at 38400 leaves 19200, 38400, 19200 in rates_,
        // one without a speed change just 19200.
        if (baud_ != 19200) {
            baud_ = 19200;
            rates_.push_back(baud_);
        }
        return {};
    case Command::Echo:
        return {0, Bytes(data.begin() + 1, data.end())};
    }
    return {kStsIllegal, {}};
}

}  // namespace kv::sim
