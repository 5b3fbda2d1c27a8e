/*
 * Cuts the server off a path text, splits the rest into driver name and route bytes, and rejects
 * the whole text on one bad piece.
 */
#include "platform/dtl32/Target.h"

#include <charconv>

namespace kv::dtl32 {

std::optional<DTL32_TARGET> parsePathText(std::string_view text)
{
    DTL32_TARGET target;
    target.server = DTL32_SERVER_NAME;
    // The server name may hold blanks; it ends at the first '!'.
    if (auto bang = text.find('!'); bang != std::string_view::npos) {
        target.server = text.substr(0, bang);
        text = text.substr(bang + 1);
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is stored too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\\' || text[i] == ' ' || text[i] == '\t') {
            if (i > start)
                parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // Emptiness is tested first, as size() - 1 would wrap around with no parts.
    if (parts.empty() || parts.size() - 1 > DTL32_MAX_ROUTE || parts.front().size() >= DTL32_DRIVER_NAME_SIZE)
        return std::nullopt;
    target.driver = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), value);
        // For "1x" from_chars succeeds with 1 and stops at the x; only the end comparison rejects
        // it.
        if (ec != std::errc() || end != parts[i].data() + parts[i].size() || value > 255)
            return std::nullopt;
        target.route.push_back(static_cast<std::uint8_t>(value));
    }
    return target;
}

}  // namespace kv::dtl32
