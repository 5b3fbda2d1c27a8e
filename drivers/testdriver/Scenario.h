// What the test driver answers: a scenario text with one section per entry point (and
// optionally per call number) listing results, out values and callbacks. The format is
// described in README.md beside this file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::testdriver {

// One callback or pause, done in the order the section lists them.
struct Step {
    enum class Kind { Event, MessageBox, Progress, Delay, Hold };
    Kind kind;
    std::int64_t a = 0;  // event code, style, percent, milliseconds
    std::int64_t b = 0;  // event status, help context
    std::string text;    // also the socket path of a hold
    std::string caption;
};

// Everything a section says about one call.
struct Answer {
    std::optional<std::uint32_t> result;
    std::vector<Step> steps;
    std::optional<std::uint32_t> eventMask;
    std::map<int, std::string> addresses;           // index -> route text
    std::optional<std::int32_t> addressCount;
    std::optional<std::uint8_t> showManualPaths;
    std::map<int, std::vector<std::uint8_t>> deviceInfo;  // slot -> bytes at its start
    std::optional<std::int32_t> deviceInfoCount;
    std::map<int, std::string> moreInfo;            // line -> text
    std::optional<std::int32_t> moreInfoCount;
    std::optional<std::uint32_t> status;
    std::optional<std::uint16_t> pad8;
    std::optional<std::int32_t> pad9;
    std::optional<std::uint16_t> chunkSize;
};

class Scenario {
public:
    // Parses a scenario text; on a fault returns nothing and names the line in `error`.
    static std::optional<Scenario> parse(std::string_view text, std::string& error);

    // The answer to call number `call` (from 1) of `entry`: the section for that call,
    // else the section for every call, else (for an _MT form) the same two for the plain
    // form, else an empty answer.
    const Answer& answerFor(std::string_view entry, int call) const;

private:
    std::map<std::string, Answer> sections_;  // "NVS_Transfer" or "NVS_Transfer#3"
};

// The text of a string quoted the way scenarios and traces write it: in double quotes,
// with \\, \", \r, \n, \t and \xNN for other control bytes.
std::string quote(std::string_view text);

}  // namespace kv::testdriver
