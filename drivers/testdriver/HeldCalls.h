// The test's end of the scenario step `hold "socket"`: a listener on a Unix socket. Every
// held call connects, names itself by its trace line, and waits until it is released.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::testdriver {

class HeldCalls {
public:
    // Listens on `socket` (a new file). Throws std::system_error when it cannot.
    explicit HeldCalls(std::filesystem::path socket);
    // Releases every call still held.
    ~HeldCalls();
    HeldCalls(const HeldCalls&) = delete;
    HeldCalls& operator=(const HeldCalls&) = delete;

    const std::filesystem::path& socket() const { return socket_; }

    // The trace line of the next call that is held, in the order the calls arrived;
    // nothing when none arrives within `timeout`.
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Releases the first held call whose line contains `text`; false when none does.
    bool release(std::string_view text);
    void releaseAll();

private:
    struct Held {
        std::string line;
        int fd;
    };
    std::filesystem::path socket_;
    int listener_ = -1;
    std::vector<Held> held_;
};

}  // namespace kv::testdriver
