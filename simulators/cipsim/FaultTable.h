// Faults that a simulated device puts in place of its answer, chosen per service, class,
// instance and (for the flash-update transfer) block field. A field left empty matches any
// value. The first matching fault whose uses are not spent wins.
#pragma once

#include "simulators/cipsim/CipMessage.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kv::cipsim {

struct Fault {
    enum class Kind {
        Status,    // general and extended status (and optional data) instead of the answer
        Short,     // the answer cut to `keepBytes` bytes of data
        Silent,    // no answer at all
        WrongEcho, // a transfer answer that echoes another block field
        Delay,     // the answer after `delay`
        Meet,      // arrives at `meeting`; the answer once all its parties have (at most after `delay`)
    };

    std::optional<std::uint8_t> service;
    std::optional<std::uint32_t> classId;
    std::optional<std::uint32_t> instance;
    std::optional<std::uint32_t> block;

    Kind kind = Kind::Status;
    std::uint8_t generalStatus = 0;
    std::vector<std::uint16_t> extendedStatus;
    std::vector<std::uint8_t> data;
    std::size_t keepBytes = 0;
    std::chrono::milliseconds delay{0};
    std::shared_ptr<Meeting> meeting;
    // How often the fault applies; 0 = every time.
    unsigned uses = 0;
};

class FaultTable {
public:
    void add(Fault fault);
    void clear();

    // The fault for this request (consuming one use), if any.
    std::optional<Fault> take(const Request& request, std::optional<std::uint32_t> block);

    // Puts the fault on an answer the object gave.
    static void apply(const Fault& fault, Reply& reply);

private:
    struct Entry {
        Fault fault;
        unsigned used = 0;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace kv::cipsim
