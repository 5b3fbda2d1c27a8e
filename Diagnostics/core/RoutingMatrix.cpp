/*
 * Decides which items an adaptor gets. Four severity masks, one per audience bit, are packed into
 * one atomic 32-bit value; open, reread and replace store it whole, and routes tests an item
 * against a single unpacked copy, so a test never mixes old and new masks.
 */
#include "Diagnostics/core/RoutingMatrix.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"

namespace kv::diagnostics {

namespace {

constexpr std::uint32_t kAudienceBits[4] = {1, 2, 4, 8};

std::uint32_t pack(const RoutingMasks& m)
{
    // Mask i takes byte i, lowest first: {15, 1, 0, 8} becomes 0x0800010F.
    return std::uint32_t{m[0]} | std::uint32_t{m[1]} << 8 | std::uint32_t{m[2]} << 16 | std::uint32_t{m[3]} << 24;
}

RoutingMasks unpack(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// A field that cannot be read or converted gives 0, which routes then takes as Info, as Dev or as
// no CE mark.
std::uint32_t readI4(IQVXDiagnosticLogItem* item, const char16_t* name, VARTYPE type)
{
    kv::com::Bstr n(name);
    kv::com::Variant v;
    if (FAILED(item->GetParam(n.get(), &v)) || FAILED(v.changeType(type)))
        return 0;
    return type == VT_BOOL ? (v.boolVal == VARIANT_TRUE) : static_cast<std::uint32_t>(v.lVal);
}

}  // namespace

RoutingMasks RoutingMatrix::limit(RoutingMasks masks, const AdaptorSupport& support)
{
    // With supported audiences 5 and severities 6, {15, 15, 15, 15} becomes {6, 0, 6, 0}.
    for (int i = 0; i < 4; ++i)
        masks[i] = (support.supportedAudiences & kAudienceBits[i])
                       ? static_cast<std::uint8_t>(masks[i] & support.supportedSeverities)
                       : 0;
    return masks;
}

void RoutingMatrix::open(const std::optional<RoutingMasks>& fromRegistry, const AdaptorSupport& support)
{
    RoutingMasks masks{};
    if (fromRegistry) {
        masks = *fromRegistry;
    } else {
        for (int i = 0; i < 4; ++i)
            masks[i] = (support.defaultAudiences & kAudienceBits[i])
                           ? static_cast<std::uint8_t>(support.defaultSeverities)
                           : 0;
    }
    fromRegistry_ = fromRegistry.has_value();
    packed_ = pack(limit(masks, support));
}

void RoutingMatrix::reread(const std::optional<RoutingMasks>& fromRegistry, const AdaptorSupport& support)
{
    fromRegistry_ = fromRegistry.has_value();
    // Unlike open, missing masks do not bring back the adaptor's defaults here.
    packed_ = pack(limit(fromRegistry.value_or(RoutingMasks{15, 15, 15, 15}), support));
}

void RoutingMatrix::replace(const RoutingMasks& masks)
{
    fromRegistry_ = true;
    packed_ = pack(masks);
}

RoutingMasks RoutingMatrix::masks() const
{
    return unpack(packed_.load());
}

bool RoutingMatrix::routes(std::uint32_t severity, std::uint32_t audience, bool ceMark, bool allowCE) const
{
    if (severity == 0)
        severity = QVXDiagSeverity_Info;
    if (audience == 0)
        audience = QVXDiagAudience_Dev;
    const RoutingMasks m = masks();
    bool passes = false;
    // One matching audience is enough: audience 3 and severity 2 pass {1, 2, 0, 0} through the
    // second mask. Severity bits above the low eight never match.
    for (int i = 0; i < 4; ++i)
        passes = passes || ((audience & kAudienceBits[i]) && (m[i] & (severity & 0xFF)));
    return passes && (!ceMark || allowCE);
}

bool RoutingMatrix::routes(IQVXDiagnosticLogItem* item, bool allowCE) const
{
    return routes(readI4(item, u"kind", VT_I4), readI4(item, u"audience", VT_I4),
                  readI4(item, u"ce_based_message", VT_BOOL) != 0, allowCE);
}

}  // namespace kv::diagnostics
