/*
 * Answers Identity requests from the configured instances, which it never changes. Instance 0 or
 * none goes to the class attributes, while higher numbers select a configuration counted from 1.
 * Values that change while the device runs, the status word and the revision, come in as overrides
 * with each request, so this object needs neither a lock nor a notion of time.
 */
#include "simulators/cipsim/IdentityObject.h"

#include "simulators/cipsim/Bytes.h"

#include <algorithm>

namespace kv::cipsim {

namespace {

constexpr std::uint16_t kRevision = 1;
constexpr std::uint16_t kMaxClassAttribute = 7;
constexpr std::uint16_t kMaxInstanceAttribute = 102;

// Writes a length byte and then the text without a terminator. The length must fit one byte, so a
// text of 300 characters is cut to 255.
void shortString(Writer& out, const std::string& text)
{
    const auto n = std::min<std::size_t>(text.size(), 255);
    out.u8(static_cast<std::uint8_t>(n));
    out.bytes({reinterpret_cast<const std::uint8_t*>(text.data()), n});
}

}  // namespace

Reply IdentityObject::classRequest(const Request& request) const
{
    Reply reply;
    reply.service = request.service;
    Writer out;
    // Instances are numbered from 1 without gaps, so their count is also the highest instance
    // number.
    const auto maxInstance = static_cast<std::uint16_t>(instances_.size());
    if (request.service == kGetAttributesAll) {
        out.u16(kRevision).u16(maxInstance).u16(kMaxClassAttribute).u16(kMaxInstanceAttribute);
    } else if (request.service == kGetAttributeSingle) {
        // A request without an attribute becomes 0, which no case takes, and ends as not
        // supported.
        switch (request.path.attribute.value_or(0)) {
        case 1: out.u16(kRevision); break;
        case 2: out.u16(maxInstance); break;
        case 6: out.u16(kMaxClassAttribute); break;
        case 7: out.u16(kMaxInstanceAttribute); break;
        default: return errorReply(request, status::kAttributeNotSupported);
        }
    } else {
        return errorReply(request, status::kServiceNotSupported);
    }
    reply.data = out.take();
    return reply;
}

Reply IdentityObject::handle(const Request& request, std::optional<std::uint16_t> statusOverride,
                             std::optional<Revision> revisionOverride) const
{
    const std::uint32_t instance = request.path.instance.value_or(0);
    if (instance == 0)
        return classRequest(request);
    if (instance > instances_.size())
        return errorReply(request, status::kPathDestinationUnknown);
    const IdentityConfig& id = instances_[instance - 1];
    // Both overrides are settled here, once, so that Get_Attributes_All and Get_Attribute_Single
    // report the same status and revision.
    const std::uint16_t statusWord = statusOverride.value_or(id.status);
    const Revision revision = revisionOverride.value_or(Revision{id.major, id.minor});

    Reply reply;
    reply.service = request.service;
    Writer out;
    switch (request.service) {
    case kGetAttributesAll:
        // Attributes 1 to 7 in order, without padding: 14 bytes and then the name. The default
        // name has 16 characters, which makes 14 + 1 + 16 = 31 bytes.
        out.u16(id.vendor).u16(id.productType).u16(id.productCode).u8(revision.major).u8(revision.minor);
        out.u16(statusWord).u32(id.serial);
        shortString(out, id.name);
        break;
    case kReset:
        // Reset only has its data checked here, and the reply carries none; the object holds no
        // state to restart. The type byte may be missing, 0 or 1: a single 2 is an invalid value,
        // and two bytes are too much data.
        if (request.data.size() > 1)
            return errorReply(request, status::kTooMuchData);
        if (!request.data.empty() && request.data[0] > 1)
            return errorReply(request, status::kInvalidAttributeValue);
        break;
    case kGetAttributeSingle: {
        const std::uint32_t attribute = request.path.attribute.value_or(0);
        // Turns off every attribute from 100 up for an instance without vendor attributes; with
        // them, numbers above 102 still fall to the default case.
        if (attribute >= 100 && !id.vendorAttributes)
            return errorReply(request, status::kAttributeNotSupported);
        switch (attribute) {
        case 1: out.u16(id.vendor); break;
        case 2: out.u16(id.productType); break;
        case 3: out.u16(id.productCode); break;
        case 4: out.u8(revision.major).u8(revision.minor); break;
        case 5: out.u16(statusWord); break;
        case 6: out.u32(id.serial); break;
        case 7: shortString(out, id.name); break;
        // Two values in one attribute: the 32-bit instance number, directly followed by the
        // length-prefixed name.
        case 100: out.u32(id.firstNvsInstance); shortString(out, id.assemblyName); break;
        case 101: out.u8(id.hardwareMajor).u8(id.hardwareMinor); break;
        case 102: out.u32(id.build); break;
        default: return errorReply(request, status::kAttributeNotSupported);
        }
        break;
    }
    default:
        return errorReply(request, status::kServiceNotSupported);
    }
    reply.data = out.take();
    return reply;
}

}  // namespace kv::cipsim
