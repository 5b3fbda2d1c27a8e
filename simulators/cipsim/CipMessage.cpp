/*
 * Converts between bytes and the request and reply structures. decodeRequest() fails only on short
 * input; an invalid path is passed on in the request for the receiver to answer.
 */
#include "simulators/cipsim/CipMessage.h"

#include "simulators/cipsim/Bytes.h"

namespace kv::cipsim {

std::optional<Request> decodeRequest(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes);
    Request request;
    request.service = in.u8();
    // Counted in 16-bit words: 3 means 6 bytes of path.
    const std::size_t pathWords = in.u8();
    auto path = in.bytes(pathWords * 2);
    if (!in.ok())
        return std::nullopt;
    request.pathBytes.assign(path.begin(), path.end());
    request.path = decodeEpath(path);
    auto data = in.rest();
    request.data.assign(data.begin(), data.end());
    return request;
}

std::vector<std::uint8_t> encodeReply(const Reply& reply)
{
    Writer out;
    // The top bit marks a reply: service 0x0E goes out as 0x8E.
    out.u8(static_cast<std::uint8_t>(reply.service | 0x80)).u8(0).u8(reply.generalStatus);
    // Counts words, not bytes.
    out.u8(static_cast<std::uint8_t>(reply.extendedStatus.size()));
    for (auto word : reply.extendedStatus)
        out.u16(word);
    out.bytes(reply.data);
    return out.take();
}

Reply errorReply(const Request& request, std::uint8_t generalStatus, std::vector<std::uint16_t> extended)
{
    Reply reply;
    reply.service = request.service;
    reply.generalStatus = generalStatus;
    reply.extendedStatus = std::move(extended);
    return reply;
}

}  // namespace kv::cipsim
