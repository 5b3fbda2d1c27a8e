/*
 * Turns the host's route text into a port, a speed index and the DTL address, and back into text.
 * A bad or missing number is no error here: its field keeps the default and valid stays false.
 */
#include "drivers/nimbrel/Route.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

namespace kv::nimbrel {

namespace {

constexpr std::size_t kRouteMax = 64;

std::optional<int> decimal(std::string_view token, int low, int high)
{
    int value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token must be a number in range, so "2x" and "+2" give nothing.
    if (ec != std::errc() || end != token.data() + token.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

}  // namespace

Route ParseAddress(std::string_view text)
{
    // Cut at the first zero or at 64 characters, whichever comes first; npos is larger than 64, so
    // text without a zero is only capped.
    text = text.substr(0, std::min(kRouteMax, text.find('\0')));
    std::vector<std::string_view> tokens;
    constexpr std::string_view separators = " \n\t";
    for (std::size_t at = text.find_first_not_of(separators); at != std::string_view::npos;
         at = text.find_first_not_of(separators, at)) {
        const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
        tokens.push_back(text.substr(at, end - at));
        at = end;
    }
    Route route;
    DTSA_SERIAL address{};
    address.atype = DTL_DTSA_SERIAL;
    // The DTSA's port field is 16 bits wide.
    if (const auto port = tokens.empty() ? std::nullopt : decimal(tokens[0], 1, 0xFFFF))
        route.port = *port;
    address.port = static_cast<std::uint16_t>(route.port);
    if (const auto speed = tokens.size() < 2 ? std::nullopt : decimal(tokens[1], kSpeed9600, kSpeed38400))
        route.speedIndex = *speed;
    route.valid = route.port != 0 && route.speedIndex >= 0;
    std::memcpy(&route.dtsa, &address, sizeof route.dtsa);
    return route;
}

std::string FormatAddress(int port, int speedIndex)
{
    return std::to_string(port) + " " + std::to_string(speedIndex);
}

}  // namespace kv::nimbrel
