// One message of the messaging transport: named text properties and a body of bytes.
// Property names compare exactly; setting a name again replaces its value. A message has
// a few properties, kept in name order in one vector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::transport {

class Message {
public:
    using Properties = std::vector<std::pair<std::string, std::string>>;

    void setProperty(std::string_view name, std::string_view value);
    std::optional<std::string> property(std::string_view name) const;
    const Properties& properties() const { return properties_; }

    std::vector<std::uint8_t>& body() { return body_; }
    const std::vector<std::uint8_t>& body() const { return body_; }

    // Whether the sender waits for a reply to this message (Channel::reply answers it).
    bool isRequest() const { return requestId_ != 0; }

private:
    friend class Frame;
    friend class Channel;
    friend class Reactor;

    // Properties appended as a peer sent them: put in name order, the last value of a
    // name counting, as if each had been set in turn.
    void orderProperties();

    Properties properties_;
    std::vector<std::uint8_t> body_;
    std::uint32_t requestId_ = 0;
};

}  // namespace kv::transport
