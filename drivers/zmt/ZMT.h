// CZMT: unconnected explicit messages to the current target, each failure turned into a
// result code, a detail text and a headline id.
#pragma once

#include "drivers/zmt/Completion.h"
#include "drivers/zmt/Path.h"
#include "platform/dtl32/Dtl32.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::zmt {

// Results of Send.
enum : int {
    kZmtSuccess = 0,
    kZmtFailure = 2,
    kZmtRouteError = 3,
    kZmtBadConnection = 4,  // a message on a connection that is not open
    kZmtServiceNotSupported = 6,
    kZmtPathDestinationUnknown = 7,
    kZmtAttributeNotSupported = 8,
};

inline constexpr std::size_t kMaxRouteText = 499;

}  // namespace kv::zmt

class CZMT {
public:
    CZMT() = default;
    virtual ~CZMT();
    CZMT(const CZMT&) = delete;
    CZMT& operator=(const CZMT&) = delete;

    void SetTarget(const char* route);
    const std::string& GetRoute() const { return route_; }
    void ReleaseDtsa();

    // `reply`/`replyLength` may be null when no reply data is expected; *replyLength is
    // in the buffer size, out the bytes received.
    virtual int Send(std::uint8_t service, const CPath& path, const std::uint8_t* data, std::uint32_t length,
                     std::uint8_t* reply, std::uint32_t* replyLength, std::uint32_t timeout);

    const std::string& Detail() const { return detail_; }
    std::uint32_t Headline() const { return headline_; }
    std::uint8_t GeneralStatus() const { return generalStatus_; }
    std::uint32_t ExtendedCount() const { return extendedCount_; }
    std::uint16_t ExtendedWord(std::size_t i) const;
    std::int32_t CompletionStatus() const { return completionStatus_; }
    const std::vector<std::uint8_t>& ReplyCopy() const { return replyCopy_; }
    const DTL32_DTSA* Target() const { return target_; }

protected:
    // One message to `target` through the library's callback form (messages on a connection)
    // and the wait for its completion, at most `wait`. The library took the request when
    // `immediate` is DTL32_SUCCESS; the completion status is then DTL32_E_TIME when it did
    // not come in time. A request given up stays in the completion table, so that its
    // buffers stay alive for the library and its late completion wakes nobody; only a
    // completed request's buffers may be read.
    struct Exchange {
        std::int32_t immediate = DTL32_SUCCESS;
        bool completed = false;
        std::shared_ptr<kv::zmt::Completion> completion;
    };
    Exchange SendAndWait(const void* target, std::uint8_t service, const CPath& path, const std::uint8_t* data,
                         std::uint32_t length, std::uint32_t capacity, std::uint32_t timeout,
                         std::chrono::milliseconds wait);
    // The completion's reply bytes (within `capacity`) into the reply copy and `reply`; the
    // number of bytes.
    std::uint32_t TakeReply(const kv::zmt::Completion& completion, std::uint32_t capacity, std::uint8_t* reply);
    // The completion's extended status words.
    void TakeExtendedStatus(const kv::zmt::Completion& completion);
    // The detail, headline and result of a device or library status after a request.
    int MapStatus(std::int32_t status);

    std::int32_t completionStatus_ = 0;
    DTL32_DTSA* target_ = nullptr;
    std::vector<std::uint8_t> replyCopy_;
    std::string route_;
    std::string detail_;
    std::uint32_t headline_ = 0;
    std::uint8_t generalStatus_ = 0;
    std::uint8_t extended_[4] = {};
    std::uint32_t extendedCount_ = 0;
};
