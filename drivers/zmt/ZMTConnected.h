// CZMTConnected: the one class 3 connection to a device's message router, opened by
// Forward Open and closed by Forward Close, and the messages sent on it.
#pragma once

#include "drivers/zmt/Completion.h"
#include "drivers/zmt/ZMT.h"

#include <array>
#include <memory>
#include <cstdint>
#include <vector>

struct ConnectionParameters {
    std::uint8_t p1, p2, p3, p4, p5, p6, p7;
    std::uint16_t p8;
    std::uint32_t p9;
    std::uint8_t p10, p11, p12;
    std::uint16_t p13;
    std::uint32_t p14;
};

class CZMTConnected : public CZMT {
public:
    enum State : std::int32_t { kNeverOpened = 0, kOpen = 1, kLibraryError = 2, kTargetError = 3, kTimedOut = 4, kClosed = 5 };

    ~CZMTConnected() override;

    int Send(std::uint8_t service, const CPath& path, const std::uint8_t* data, std::uint32_t length,
             std::uint8_t* reply, std::uint32_t* replyLength, std::uint32_t timeout) override;

    int ForwardOpen(std::uintptr_t callerValue, const CPath& path, const ConnectionParameters& p, std::uint32_t timeout);
    int ForwardClose(std::uint32_t connectionId, std::uint32_t timeout);

    // The packed parameter record that the open hands to the library.
    static DTL32_CONNECTION_PARAMS Record(const ConnectionParameters& p);

    std::int32_t State() const { return state_; }
    std::uint32_t ConnectionId() const { return connected_.connectionId; }
    std::uint16_t ConnectionSerial() const { return serial_; }
    std::uint32_t OtApi() const { return otApi_; }
    std::uint32_t ToApi() const { return toApi_; }

private:
    void Clear();
    // Waits for the open or close that `completion` stands for; a time-out counts as a
    // library error with status 18.
    void Await(const std::shared_ptr<kv::zmt::Completion>& completion, std::uint32_t timeout);
    void TakeReplyFields();
    void TargetError(const char* action);

    std::int32_t state_ = kNeverOpened;
    DTL32_CONNECTED_TARGET connected_{DTL32_TARGET_CONNECTED, 0, 0};
    std::uintptr_t openToken_ = 0;
    std::uint16_t serial_ = 0;
    std::uint16_t originatorVendor_ = 0;
    std::uint32_t originatorSerial_ = 0;
    std::uint32_t otApi_ = 0, toApi_ = 0;
    std::vector<std::uint16_t> applicationReply_;
    std::uint8_t remainingPathSize_ = 0;
};
