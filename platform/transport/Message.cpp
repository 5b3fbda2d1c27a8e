#include "platform/transport/Message.h"

namespace kv::transport {

void Message::setProperty(std::string_view name, std::string_view value)
{
    properties_.insert_or_assign(std::string(name), std::string(value));
}

std::optional<std::string> Message::property(std::string_view name) const
{
    const auto it = properties_.find(name);
    if (it == properties_.end())
        return std::nullopt;
    return it->second;
}

}  // namespace kv::transport
