#include "platform/transport/Message.h"

#include <algorithm>

namespace kv::transport {

namespace {

Message::Properties::const_iterator findName(const Message::Properties& properties, std::string_view name)
{
    return std::lower_bound(properties.begin(), properties.end(), name,
                            [](const auto& property, std::string_view n) { return property.first < n; });
}

}  // namespace

void Message::setProperty(std::string_view name, std::string_view value)
{
    const auto at = properties_.begin() + (findName(properties_, name) - properties_.cbegin());
    if (at != properties_.end() && at->first == name)
        at->second = value;
    else
        properties_.emplace(at, std::string(name), std::string(value));
}

std::optional<std::string> Message::property(std::string_view name) const
{
    const auto it = findName(properties_, name);
    if (it == properties_.end() || it->first != name)
        return std::nullopt;
    return it->second;
}

}  // namespace kv::transport
