// A Mintrel controller behind a DF1 station (Df1Peer::attach): it answers the PCCC
// commands of a firmware download as the controller family does, written from the
// command layouts alone.
//
// - identify (06 03): the diagnostic status reply with the catalog text at offset 5, the
//   'T' flag at offset 15 and, for such controllers, the FRN at offsets 25 and 26;
// - read hardware address (0F 17), read status file (0F A1: OS number, FRN);
// - start download (0F 51 00 name), write block (0F 18 address data), end download and
//   reset (0F 52) into a flash memory of four segments that it records;
// - change link speed (06 0A 01 00 01 code): the controller listens at the new rate from
//   then on, and at 19200 again after its reset;
// - echo (06 00 ...).
// Fault knobs answer a command with any STS (and EXT STS), or leave echoes unanswered
// while the controller restarts.
#pragma once

#include "simulators/df1peer/Df1Peer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace kv::sim {

struct MintrelConfig {
    std::string catalog = "MT-A1";       // up to 11 characters, blank-padded in the reply
    bool frnInIdentify = false;          // the 'T' flag: the FRN comes with the identify reply
    std::uint8_t frnMajor = 1, frnMinor = 10;
    std::uint16_t osNumber = 501;
    Bytes hardwareAddress{0x00, 0x00, 0xBC, 0x1A, 0x2B, 0x3C};
    // The FRN after a reset that ended a download of "$OP SYS" with data in it.
    std::optional<std::pair<std::uint8_t, std::uint8_t>> frnAfterUpdate;
    std::size_t identifyLength = 32;     // bytes of the identify reply (short ones for tests)
    bool noOsLines = false;              // a newline and a 0 at offsets 16 and 17
};

class Mintrel final : public PcccDevice {
public:
    enum class Command { Identify, HardwareAddress, StatusFile, StartDownload, WriteBlock, ChangeSpeed, EndDownload, Echo };

    explicit Mintrel(MintrelConfig config = {});

    std::optional<Reply> command(std::uint8_t cmd, const Bytes& data) override;
    std::uint32_t baud() const override;

    // The next `uses` commands of this kind are answered with STS (and EXT STS for 0xF0).
    void fail(Command command, std::uint8_t sts, std::uint8_t ext = 0, int uses = 1);
    // After each reset, this many echoes go unanswered (the controller is restarting).
    void restartEchoes(int echoes);

    // What a segment ("$OP SYS", ...) holds, from address 0.
    Bytes segment(const std::string& name) const;
    // Rates the controller listened at, in order (19200 first).
    std::vector<std::uint32_t> rates() const;
    // Commands received, in order.
    std::vector<Command> received() const;
    // Waits until `count` commands of this kind have come, or `limit` has passed; the
    // line may still hold what a driver sent just before it gave up waiting.
    bool waitForReceived(Command command, std::size_t count, std::chrono::milliseconds limit) const;
    int resets() const;

private:
    Reply reply(Command command, const Bytes& data);
    Reply identify() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable receivedChanged_;
    MintrelConfig config_;
    std::uint32_t baud_ = 19200;
    std::vector<std::uint32_t> rates_{19200};
    std::map<std::string, Bytes> flash_;
    std::string downloading_;  // the segment of the running download
    bool wroteData_ = false;
    int resets_ = 0, restartEchoes_ = 0, echoesToDrop_ = 0;
    struct Fault {
        Command command;
        std::uint8_t sts, ext;
        int uses;
    };
    std::vector<Fault> faults_;
    std::vector<Command> received_;
};

}  // namespace kv::sim
