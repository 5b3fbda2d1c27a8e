/*
 * Opens a connection to the current target, sends messages over it and closes it again.
 * ForwardOpen registers a completion under openToken_, and Await copies its state, reply and
 * connection id into the object; ForwardClose puts a fresh completion under the same token. Send
 * addresses the connection through connected_, so it needs a successful open first. Replies are
 * decoded from replyCopy_, with one layout for success and another for target errors. Failures
 * here set the detail text but leave the headline alone.
 */
#include "drivers/zmt/ZMTConnected.h"

#include "drivers/zmt/Completion.h"
#include "drivers/zmt/DtlLibrary.h"

#include <cstdio>
#include <cstring>

using namespace kv::zmt;

namespace {

// Reads n bytes, at most 4, low byte first, and counts bytes past the end as 0, so short replies
// need no length checks. Bytes 34 12 with n = 2 give 0x12 first and then 0x1234.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = n; i-- > 0;)
        v = v << 8 | (at + static_cast<std::size_t>(i) < b.size() ? b[at + static_cast<std::size_t>(i)] : 0);
    return v;
}

std::string format(const char* fmt, unsigned value)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

}  // namespace

CZMTConnected::~CZMTConnected()
{
    // Removes the table entry, so that a later callback finds nothing belonging to this object. No
    // close request is sent from here.
    if (openToken_)
        Completions::drop(openToken_);
}

DTL32_CONNECTION_PARAMS CZMTConnected::Record(const ConnectionParameters& p)
{
    // The initialisation is positional, so the order must match the library's structure. The
    // leading 256 and the two zeros are fixed and do not come from the caller.
    return DTL32_CONNECTION_PARAMS{256, p.p1, p.p2, p.p3, p.p4, p.p5, p.p6, p.p7, p.p8, p.p9, 0,
                                   p.p10, p.p11, p.p12, p.p13, p.p14, 0};
}

// Leaves state_, openToken_ and connected_ alone: ForwardClose calls this first and still needs
// the token afterwards.
void CZMTConnected::Clear()
{
    generalStatus_ = 0;
    replyCopy_.clear();
    extendedCount_ = 0;
    applicationReply_.clear();
    remainingPathSize_ = 0;
}

void CZMTConnected::Await(const std::shared_ptr<Completion>& completion, std::uint32_t timeout)
{
    if (completion->wait(std::chrono::milliseconds(timeout))) {
        state_ = completion->state;
        replyCopy_ = completion->connectionReply;
        // The id is taken over only from an open; a close leaves the old one in place.
        if (state_ == kOpen)
            connected_.connectionId = completion->connectionId;
        return;
    }
    // The library's own callback will find nothing to wake.
    Completions::drop(openToken_);
    // A time-out is presented as a library error, with its code as the single reply byte, which is
    // where the kLibraryError branches of the callers look for it.
    state_ = kLibraryError;
    replyCopy_ = {DTL32_E_TIME};
}

void CZMTConnected::TakeReplyFields()
{
    serial_ = static_cast<std::uint16_t>(le(replyCopy_, 0, 2));
    originatorVendor_ = static_cast<std::uint16_t>(le(replyCopy_, 2, 2));
    originatorSerial_ = le(replyCopy_, 4, 4);
    otApi_ = le(replyCopy_, 8, 4);
    toApi_ = le(replyCopy_, 12, 4);
    // The word count is at offset 16 and the words start at 18. The loop also stops where a word
    // would be incomplete: a count of 3 in a 22-byte reply yields two words. Words are appended,
    // so Clear has to run before.
    const std::size_t words = le(replyCopy_, 16, 1);
    for (std::size_t i = 0; i < words && 18 + 2 * i + 1 < replyCopy_.size(); ++i)
        applicationReply_.push_back(static_cast<std::uint16_t>(le(replyCopy_, 18 + 2 * i, 2)));
}

void CZMTConnected::TargetError(const char* action)
{
    // The completion brings no general status of its own, so 1 is set here. In this layout the
    // extended status comes first, which moves the serial and vendor fields two bytes further than
    // in TakeReplyFields.
    generalStatus_ = 1;
    detail_ = std::string("An error occurred in the target or bridge node\r\nwhile attempting to ") + action +
              " a connection.\r\n\r\n";
    if (!replyCopy_.empty()) {
        detail_ += format("Extended Status: 0x%04X\r\n", le(replyCopy_, 0, 2));
        serial_ = static_cast<std::uint16_t>(le(replyCopy_, 2, 2));
        originatorVendor_ = static_cast<std::uint16_t>(le(replyCopy_, 4, 2));
        originatorSerial_ = le(replyCopy_, 6, 4);
        remainingPathSize_ = static_cast<std::uint8_t>(le(replyCopy_, 10, 1));
        if (remainingPathSize_ != 0)
            detail_ += format("Remaining Path Size: %02u", remainingPathSize_);
    }
}

int CZMTConnected::ForwardOpen(std::uintptr_t callerValue, const CPath& path, const ConnectionParameters& p,
                               std::uint32_t timeout)
{
    Clear();
    const DTL32_CONNECTION_PARAMS record = Record(p);
    // The previous entry goes before its token is overwritten, since the token is the only handle
    // this object keeps to it.
    if (openToken_)
        Completions::drop(openToken_);
    auto completion = std::make_shared<Completion>();
    // The token is registered before the call because the callback may run before ZMT_OPEN
    // returns. It is kept after a successful open for the close to use.
    openToken_ = Completions::add(completion);
    const std::int32_t e =
        dtl().ZMT_OPEN(target_, path.Data(), callerValue, openToken_, &record, 0, &ZmtOpenCallback, timeout);
    if (e != DTL32_SUCCESS) {
        Completions::drop(openToken_);
        // Zero means that no entry is held, so neither the destructor nor the next open drops this
        // token again.
        openToken_ = 0;
        detail_ = "Fwd Open failed in Conduvo driver.\r\n\r\n" + dtlErrorText(e);
        return e == DTL32_E_BAD_ROUTE ? kZmtRouteError : kZmtFailure;
    }
    Await(completion, timeout);
    switch (state_) {
    case kOpen:
        TakeReplyFields();
        // The driver id completes the connection id stored by Await; together they form the
        // address that Send passes to the library.
        connected_.driverId = target_ ? target_->driverId : 0;
        return kZmtSuccess;
    case kLibraryError:
        detail_ = "An error occurred in the Conduvo driver while\r\nattempting to open a connection.\r\n\r\n" +
                  dtlErrorText(replyCopy_.empty() ? 0 : replyCopy_[0]);
        return kZmtFailure;
    case kTargetError:
        TargetError("open");
        return kZmtFailure;
    default:
        detail_ = "An error occurred in the Conduvo driver while\r\nattempting to open a connection.";
        return kZmtFailure;
    }
}

int CZMTConnected::ForwardClose(std::uint32_t connectionId, std::uint32_t timeout)
{
    // Any state other than kOpen means there is nothing to close, so a second close after a
    // successful one succeeds without a message.
    if (state_ != kOpen)
        return kZmtSuccess;
    Clear();
    // The library reports the close under the context that the open gave it.
    auto completion = std::make_shared<Completion>();
    // The fresh completion must be in the table before ZMT_CLOSE, whose callback may come before
    // the call returns; the one from the open has already been used up.
    Completions::put(openToken_, completion);
    const std::int32_t e = dtl().ZMT_CLOSE(connectionId, timeout);
    if (e != DTL32_SUCCESS) {
        Completions::drop(openToken_);
        detail_ = "Fwd Close failed in Conduvo driver.\r\n\r\n" + dtlErrorText(e);
        return kZmtFailure;
    }
    Await(completion, timeout);
    switch (state_) {
    case kClosed:
        TakeReplyFields();
        return kZmtSuccess;
    case kLibraryError:
        detail_ = "An error occurred in the Conduvo driver while\r\nattempting to close a connection.\r\n\r\n" +
                  dtlErrorText(replyCopy_.empty() ? 0 : replyCopy_[0]);
        break;
    case kTargetError:
        TargetError("close");
        break;
    case kTimedOut:
        detail_ = "Connection Timed-Out.";
        break;
    default:
        detail_ = "An error occurred in the Conduvo driver while\r\nattempting to close a connection.";
        break;
    }
    return kZmtFailure;
}

int CZMTConnected::Send(std::uint8_t service, const CPath& path, const std::uint8_t* data, std::uint32_t length,
                        std::uint8_t* reply, std::uint32_t* replyLength, std::uint32_t timeout)
{
    // The capacity is read before the length is zeroed, so each failure path below reports 0
    // received bytes.
    const std::uint32_t capacity = reply && replyLength ? *replyLength : 0;
    if (replyLength)
        *replyLength = 0;
    // The connection address takes the place of the target descriptor here, and the wait lasts as
    // long as the time-out given to the library.
    const Exchange exchange =
        SendAndWait(&connected_, service, path, data, length, capacity, timeout, std::chrono::milliseconds(timeout));
    if (exchange.immediate != DTL32_SUCCESS) {
        detail_ = "Connected Message failed in Conduvo driver.\r\n\r\n" + dtlErrorText(exchange.immediate);
        return exchange.immediate == DTL32_E_BAD_ROUTE        ? kZmtRouteError
               : exchange.immediate == DTL32_E_BAD_CONNECTION ? kZmtBadConnection
                                                              : kZmtFailure;
    }
    if (completionStatus_ == DTL32_SUCCESS) {
        const std::uint32_t received = TakeReply(*exchange.completion, capacity, reply);
        if (replyLength)
            *replyLength = received;
        return kZmtSuccess;
    }
    detail_ = "An error occurred in the target or bridge node\r\nwhile attempting to send the connected message.\r\n\r\n";
    // With the flag set, the device answered and its status words are valid. Otherwise, for
    // example after a time-out, only the library's error text is added and the general status
    // stays 0.
    if (completionStatus_ & DTL32_CIP_STATUS) {
        generalStatus_ = static_cast<std::uint8_t>(completionStatus_ & 0xFF);
        detail_ += format("General Status: 0x%02X\r\n", generalStatus_);
        TakeExtendedStatus(*exchange.completion);
        if (extendedCount_ > 0)
            detail_ += format("Extended Status: 0x%04X\r\n\r\n", ExtendedWord(0));
    } else {
        detail_ += dtlErrorText(completionStatus_);
    }
    return kZmtFailure;
}
