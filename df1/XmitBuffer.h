// Collects one transmit burst of the engine and writes it to the port in one request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kv::df1 {

class COM_Port_Object;

class XmitBuffer {
public:
    enum State : std::uint8_t { NoMemory = 0, Idle = 1, Started = 2, Filling = 3, Sending = 4 };
    static constexpr std::size_t kSize = 522;

    explicit XmitBuffer(COM_Port_Object& port) : port_(port) {}

    void Start() { count_ = 0; state_ = Started; }
    void PutByte(std::uint8_t byte)
    {
        if (count_ < kSize)
            bytes_[count_++] = byte;
        state_ = Filling;
    }
    void Send();
    void TxEmpty() { state_ = Idle; }
    State GetState() const { return state_; }
    void SetState(State state) { state_ = state; }

private:
    COM_Port_Object& port_;
    std::array<std::uint8_t, kSize> bytes_{};
    std::size_t count_ = 0;
    State state_ = Idle;
};

}  // namespace kv::df1
