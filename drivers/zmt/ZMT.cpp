/*
 * Builds the library's target descriptor from a route text, sends requests to it and translates
 * the outcome into a result code and texts. SetTarget comes first; Send then waits inside the
 * library and ends in MapStatus, which reads the reply copy and the extended words, so both must
 * be filled before it. SendAndWait, TakeReply and TakeExtendedStatus are the building blocks for
 * sending through the callback form instead. The status fields belong to the latest request, while
 * detail and headline keep the last failure, since a success does not clear them.
 */
#include "drivers/zmt/ZMT.h"

#include "drivers/zmt/Completion.h"
#include "drivers/zmt/DtlLibrary.h"
#include "drivers/zmt/ZmtStrings.h"
#include "platform/text/Number.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace kv::zmt;

CZMT::~CZMT()
{
    ReleaseDtsa();
}

// The function pointer is tested as well as the target, so this can also run when the library
// offers no DestroyDtsa.
void CZMT::ReleaseDtsa()
{
    if (target_ && dtl().DestroyDtsa)
        dtl().DestroyDtsa(target_);
    target_ = nullptr;
    route_.clear();
}

// The bytes arrive low byte first: 04 02 gives 0x0204. An index above 1 gives 0. The received
// count is not consulted here, so callers check ExtendedCount before relying on a word.
std::uint16_t CZMT::ExtendedWord(std::size_t i) const
{
    return i < 2 ? static_cast<std::uint16_t>(extended_[2 * i] | extended_[2 * i + 1] << 8) : 0;
}

void CZMT::SetTarget(const char* route)
{
    // The text is cut before the comparison, so two routes that share their first 499 characters
    // count as the same one and the existing target is kept.
    const std::string text = std::string(route ? route : "").substr(0, kMaxRouteText);
    if (target_ && text == route_)
        return;
    ReleaseDtsa();
    route_ = text;
    // A backslash marks a path string that the library parses as a whole; the tokenizer below
    // handles the other notation, a driver followed by route bytes.
    if (text.find('\\') != std::string::npos) {
        std::int32_t error = 0;
        target_ = dtl().CreateDtsaFromPathString(text.c_str(), &error, 1);
        return;
    }
    target_ = dtl().CreateDtsa();
    if (!target_)
        return;
    target_->kind = DTL32_TARGET_ROUTE;
    target_->reserved = 0;

    auto isSeparator = [](char c) { return c == ' ' || c == '.' || c == '\t'; };
    std::vector<std::string> tokens;
    std::string name;
    std::size_t at = 0;
    auto nextToken = [&]() -> std::string {
        while (at < text.size() && isSeparator(text[at]))
            ++at;
        const std::size_t start = at;
        while (at < text.size() && !isSeparator(text[at]))
            ++at;
        return text.substr(start, at - start);
    };
    // The part before "!" is taken as it stands, separators included, and only the part after it
    // ends at a separator. "PC 1!ETH 1.0" gives the name "PC 1!ETH" and the route bytes 1 and 0.
    if (auto bang = text.find('!'); bang != std::string::npos) {
        at = bang + 1;
        name = text.substr(0, bang) + "!" + nextToken();
    } else {
        name = nextToken();
    }
    const char* end = nullptr;
    const std::uint32_t number = kv::text::strToUl32(name.c_str(), &end, 0);
    // A name that is a number right to its end is used as the driver id itself; anything else, an
    // empty name included, is looked up by name.
    target_->driverId = !name.empty() && *end == '\0' ? number : dtl().GetHandleByDriverName(name.c_str());

    // For "2.1.0" the driver id is 2, the route holds 1 and 0, and the length is 2. Tokens beyond
    // DTL32_MAX_ROUTE are ignored, which keeps the writes inside the array.
    std::uint32_t count = 0;
    for (std::string token = nextToken(); !token.empty() && count < DTL32_MAX_ROUTE; token = nextToken())
        target_->route[count++] = static_cast<std::uint8_t>(kv::text::strToUl32(token.c_str(), nullptr, 10));
    target_->routeLength = count;
}

CZMT::Exchange CZMT::SendAndWait(const void* target, std::uint8_t service, const CPath& path, const std::uint8_t* data,
                                 std::uint32_t length, std::uint32_t capacity, std::uint32_t timeout,
                                 std::chrono::milliseconds wait)
{
    generalStatus_ = 0;
    extendedCount_ = 0;
    replyCopy_.clear();
    Exchange exchange;
    exchange.completion = std::make_shared<Completion>();
    Completion& c = *exchange.completion;
    // The library writes into this buffer after the call has returned, so the vector must not be
    // resized once the request is out.
    c.reply.resize(capacity);
    c.replyLength = capacity;
    const std::uintptr_t token = Completions::add(exchange.completion);
    exchange.immediate = dtl().ZMT_MSG_CB(target, service, path.Data(), data, length, c.reply.data(), &c.replyLength,
                                          c.ext, &c.extLength, timeout, &ZmtMessageCallback, token);
    // The library did not take the request, so no callback is due and the table entry can go at
    // once.
    if (exchange.immediate != DTL32_SUCCESS) {
        Completions::drop(token);
        completionStatus_ = exchange.immediate;
        return exchange;
    }
    exchange.completed = c.wait(wait);
    completionStatus_ = exchange.completed ? c.status : DTL32_E_TIME;
    return exchange;
}

std::uint32_t CZMT::TakeReply(const Completion& completion, std::uint32_t capacity, std::uint8_t* reply)
{
    // The library's lengths are clamped to what the buffers hold.
    const std::uint32_t received = std::min(completion.replyLength, capacity);
    replyCopy_.assign(completion.reply.begin(), completion.reply.begin() + received);
    // With a capacity of 0 the caller's pointer may be null, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (received > 0)
        std::memcpy(reply, replyCopy_.data(), received);
    return received;
}

void CZMT::TakeExtendedStatus(const Completion& completion)
{
    const std::uint32_t ext = std::min<std::uint32_t>(completion.extLength, sizeof extended_);
    std::memcpy(extended_, completion.ext, ext);
    // Only whole words count: three bytes give one word.
    extendedCount_ = ext / 2;
}

int CZMT::Send(std::uint8_t service, const CPath& path, const std::uint8_t* data, std::uint32_t length,
               std::uint8_t* reply, std::uint32_t* replyLength, std::uint32_t timeout)
{
    generalStatus_ = 0;
    extendedCount_ = 0;
    replyCopy_.clear();
    // The library's waiting form: the calling thread reads the reply itself. It returns once
    // the request completed, at the latest at its time-out, so that the buffers may be the
    // caller's own; only a route error comes back before anything was sent.
    std::uint32_t received = reply && replyLength ? *replyLength : 0;
    std::uint8_t ext[sizeof extended_] = {};
    std::uint32_t extLength = sizeof ext;
    completionStatus_ = dtl().ZMT_MSG_W(target_, service, path.Data(), data, length, received > 0 ? reply : nullptr,
                                        &received, ext, &extLength, timeout);
    // This return bypasses MapStatus; the reply copy and the extended count stay empty from the
    // reset at the top.
    if (completionStatus_ == DTL32_E_BAD_ROUTE) {
        detail_ = message(11000, {dtlErrorText(completionStatus_)});
        headline_ = 149;
        if (replyLength)
            *replyLength = 0;
        return kZmtRouteError;
    }
    // Lengths come back only with the device's answer; they are clamped to the buffers.
    const bool answered = completionStatus_ == DTL32_SUCCESS || (completionStatus_ & DTL32_CIP_STATUS);
    // Without an answer the variables may still hold the buffer sizes that went in. A time-out
    // with a 500-byte buffer would otherwise pass for 500 received bytes.
    if (!answered)
        received = extLength = 0;
    if (reply && replyLength) {
        received = std::min(received, *replyLength);
        replyCopy_.assign(reply, reply + received);
        *replyLength = received;
    } else if (replyLength) {
        *replyLength = 0;
    }
    extLength = std::min<std::uint32_t>(extLength, sizeof ext);
    std::memcpy(extended_, ext, extLength);
    extendedCount_ = extLength / 2;
    return MapStatus(completionStatus_);
}

int CZMT::MapStatus(std::int32_t status)
{
    if (status == DTL32_SUCCESS)
        return kZmtSuccess;
    // A library error has no device status behind it, so no GS or ES suffix is added and the
    // general status remains 0.
    if (!(status & DTL32_CIP_STATUS)) {
        extendedCount_ = 0;
        detail_ = message(11000, {dtlErrorText(status)});
        headline_ = 149;
        return kZmtFailure;
    }
    // The low byte carries the device's general status. The flag combined with 0x05 gives message
    // 11004, the result kZmtPathDestinationUnknown and the suffix GS=0x05.
    generalStatus_ = static_cast<std::uint8_t>(status & 0xFF);
    int result = kZmtFailure;
    switch (generalStatus_) {
    case 0x01:
        // The count is tested first because extended_ is not wiped between requests and can still
        // hold an earlier request's words.
        if (extendedCount_ == 0) {
            detail_ = message(11001);
            headline_ = 8;
        } else if (ExtendedWord(0) == 0x0204) {
            detail_ = message(11003);
            headline_ = 7;
        } else if (ExtendedWord(0) == 0x0311) {
            detail_ = message(11004);
            headline_ = 10;
        } else if (ExtendedWord(0) == 0x0318) {
            detail_ = message(11010);
            headline_ = 151;
        } else {
            detail_ = message(11002);
            headline_ = 8;
        }
        break;
    case 0x04:
        // The first reply byte goes into the text, or 0 when the device sent no data; this is why
        // the reply copy is made before the mapping.
        detail_ = message(11005, {replyCopy_.empty() ? 0 : int{replyCopy_[0]}});
        headline_ = 5;
        break;
    case 0x05:
        detail_ = message(11004);
        headline_ = 10;
        result = kZmtPathDestinationUnknown;
        break;
    case 0x08:
        detail_ = message(11008);
        headline_ = 10;
        result = kZmtServiceNotSupported;
        break;
    case 0x09:
    case 0x14:
        detail_ = message(11009);
        headline_ = 10;
        result = kZmtAttributeNotSupported;
        break;
    case 0x0C:
        detail_ = message(11006);
        headline_ = 6;
        break;
    case 0x10:
        detail_ = message(11007);
        headline_ = 6;
        break;
    default:
        detail_ = message(11001);
        headline_ = 8;
        break;
    }
    char line[48];
    std::snprintf(line, sizeof line, "\r\n  GS=0x%02X", generalStatus_);
    detail_ += line;
    if (extendedCount_ > 0) {
        std::snprintf(line, sizeof line, ", ES=0x%04X", ExtendedWord(0));
        detail_ += line;
    }
    return result;
}
