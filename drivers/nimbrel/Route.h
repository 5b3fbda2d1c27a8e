// The driver's route text: the COM port and the link speed index, "%d %d" (port 1 for
// COM1; speed index 0 9600, 1 19200, 2 38400), and the DTL address it stands for.
#pragma once

#include "common/dtl/Dtl.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::nimbrel {

inline constexpr int kSpeed9600 = 0;
inline constexpr int kSpeed19200 = 1;
inline constexpr int kSpeed38400 = 2;

struct Route {
    bool valid = false;   // a port of at least 1 and a speed index of 0 to 2
    int port = 0;         // 0 when missing or not a number
    int speedIndex = -1;  // -1 when missing or not a number
    DTSA_TYPE dtsa{};     // type 2 with the port; station 0
};

// Splits at blanks, newlines and tabs (of the first 64 characters): the port, then the
// speed index. Both must be decimal numbers.
Route ParseAddress(std::string_view text);

std::string FormatAddress(int port, int speedIndex);

}  // namespace kv::nimbrel
