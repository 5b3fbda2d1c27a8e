/*
 * Keeps properties sorted by name without duplicates, so that setting and finding one are binary
 * searches. Properties appended in bulk may break that order until orderProperties restores it,
 * which has to happen before the next search.
 */
#include "platform/transport/Message.h"

#include <algorithm>

namespace kv::transport {

namespace {

constexpr auto nameBefore = [](const auto& property, std::string_view name) { return property.first < name; };

}  // namespace

void Message::setProperty(std::string_view name, std::string_view value)
{
    const auto at = std::lower_bound(properties_.begin(), properties_.end(), name, nameBefore);
    if (at != properties_.end() && at->first == name)
        at->second = value;
    else
        properties_.emplace(at, std::string(name), std::string(value));
}

std::optional<std::string> Message::property(std::string_view name) const
{
    const auto it = std::lower_bound(properties_.begin(), properties_.end(), name, nameBefore);
    if (it == properties_.end() || it->first != name)
        return std::nullopt;
    return it->second;
}

void Message::orderProperties()
{
    // Equal neighbours count as disorder too, so a repeated name reaches the merging below.
    const auto outOfOrder = [](const auto& a, const auto& b) { return a.first >= b.first; };
    if (std::adjacent_find(properties_.begin(), properties_.end(), outOfOrder) == properties_.end())
        return;
    // Stable, so values of one name stay in arrival order: b=1, a=2, b=3 becomes a=2, b=1, b=3,
    // and the loop below keeps a=2, b=3.
    std::stable_sort(properties_.begin(), properties_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto kept = properties_.begin();
    for (auto it = properties_.begin(); it != properties_.end(); ++it) {
        const auto next = std::next(it);
        if (next != properties_.end() && next->first == it->first)
            continue;
        // Moving a string onto itself could lose its text.
        if (kept != it)
            *kept = std::move(*it);
        ++kept;
    }
    properties_.erase(kept, properties_.end());
}

}  // namespace kv::transport
