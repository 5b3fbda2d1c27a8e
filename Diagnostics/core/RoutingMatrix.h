// The routing of one adaptor: a severity mask per audience bit (1, 2, 4, 8), kept as one
// 32-bit value so that it is read and replaced as a unit, and the test of an item
// against it.
#pragma once

#include "Diagnostics/core/DiagnosticsKey.h"

#include <atomic>
#include <cstdint>
#include <optional>

struct IQVXDiagnosticLogItem;

namespace kv::diagnostics {

struct AdaptorSupport {
    std::uint32_t supportedAudiences = 0;
    std::uint32_t defaultAudiences = 0;
    std::uint32_t supportedSeverities = 0;
    std::uint32_t defaultSeverities = 0;
};

class RoutingMatrix {
public:
    // When the adaptor is opened: the registry's masks, or the adaptor's defaults when
    // there are none; then limited to what the adaptor supports.
    void open(const std::optional<RoutingMasks>& fromRegistry, const AdaptorSupport& support);
    // After a change of the adaptor's key: no valid masks now mean all severities.
    void reread(const std::optional<RoutingMasks>& fromRegistry, const AdaptorSupport& support);
    // Masks written by a routing change, taken unchanged.
    void replace(const RoutingMasks& masks);

    RoutingMasks masks() const;
    bool fromRegistry() const { return fromRegistry_.load(); }

    // The routing test of one item (not its children): severity 0 counts as Info, audience
    // 0 as Dev; a CE item passes only where CE items are allowed.
    bool routes(std::uint32_t severity, std::uint32_t audience, bool ceMark, bool allowCE) const;
    // The same with the fields read from the item ("kind", "audience", "ce_based_message").
    bool routes(IQVXDiagnosticLogItem* item, bool allowCE) const;

private:
    static RoutingMasks limit(RoutingMasks masks, const AdaptorSupport& support);

    std::atomic<std::uint32_t> packed_{0};
    std::atomic<bool> fromRegistry_{false};
};

}  // namespace kv::diagnostics
