// The DTL status codes and their English texts, in the library's table order. Lookup is
// a linear search; the last row (code -2) holds the format for every unknown code.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv::df1 {

struct StatusRow {
    std::int32_t code;
    std::uint32_t stringId;
    const char* text;
};

std::span<const StatusRow> statusTable();

// The text of a code; an unknown code gives the end row's format with the code in it.
std::string statusText(std::int32_t code);

}  // namespace kv::df1
