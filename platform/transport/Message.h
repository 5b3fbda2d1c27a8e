// One message of the messaging transport: named text properties and a body of bytes.
// Property names compare exactly; setting a name again replaces its value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::transport {

class Message {
public:
    void setProperty(std::string_view name, std::string_view value);
    std::optional<std::string> property(std::string_view name) const;
    const std::map<std::string, std::string, std::less<>>& properties() const { return properties_; }

    std::vector<std::uint8_t>& body() { return body_; }
    const std::vector<std::uint8_t>& body() const { return body_; }

    // Whether the sender waits for a reply to this message (Channel::reply answers it).
    bool isRequest() const { return requestId_ != 0; }

private:
    friend class Frame;
    friend class Channel;
    friend class Reactor;

    std::map<std::string, std::string, std::less<>> properties_;
    std::vector<std::uint8_t> body_;
    std::uint32_t requestId_ = 0;
};

}  // namespace kv::transport
