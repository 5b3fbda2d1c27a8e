// The receiving half of DF1 full duplex as a station sees it: link symbols (DLE and a
// symbol) between frames, and frames DLE STX ... DLE ETX with DLE doubled inside. The
// check bytes behind DLE ETX are the station's to read: it knows which check it expects.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::sim {

class Df1Receiver {
public:
    static constexpr std::uint8_t kDle = 0x10, kStx = 0x02, kEtx = 0x03;

    enum class Event {
        None,
        Symbol,  // a link symbol (ENQ, ACK, NAK, ...): symbol()
        Bad,     // a DLE inside a frame followed by neither DLE nor ETX: body() so far
        End,     // DLE ETX: body() is complete, the check bytes follow
    };

    Event feed(std::uint8_t b)
    {
        switch (state_) {
        case State::Idle:
            if (b == kDle)
                state_ = State::Dle;
            return Event::None;
        case State::Dle:
            state_ = State::Idle;
            if (b != kStx) {
                symbol_ = b;
                return Event::Symbol;
            }
            body_.clear();
            state_ = State::Body;
            return Event::None;
        case State::Body:
            if (b == kDle)
                state_ = State::BodyDle;
            else
                body_.push_back(b);
            return Event::None;
        case State::BodyDle:
            if (b == kDle) {
                body_.push_back(b);
                state_ = State::Body;
                return Event::None;
            }
            state_ = State::Idle;
            return b == kEtx ? Event::End : Event::Bad;
        }
        return Event::None;
    }

    const std::vector<std::uint8_t>& body() const { return body_; }
    std::uint8_t symbol() const { return symbol_; }

private:
    enum class State { Idle, Dle, Body, BodyDle } state_ = State::Idle;
    std::vector<std::uint8_t> body_;
    std::uint8_t symbol_ = 0;
};

}  // namespace kv::sim
