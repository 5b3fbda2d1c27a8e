// The settings of one adaptor as the configuration edits them: what it supports, the
// severities routed to it per audience, and whether it takes messages from CE devices.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnosticLogApi.h"
#include "Diagnostics/config/ChangeLog.h"
#include "platform/com/ComPtr.h"
#include "platform/registry/Registry.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::diagnostics::config {

// The audiences in the order of the routed masks.
inline constexpr std::array<std::uint32_t, 4> kAudiences{1, 2, 4, 8};

struct AdaptorSettings {
    kv::com::ComPtr<IQVXDiagnosticAdaptor> adaptor;
    std::uint32_t supportedAudiences = 0;
    std::uint32_t supportedSeverities = 0;
    std::u16string clsidText;
    std::u16string name;
    std::array<std::uint32_t, 4> routed{};  // per audience of kAudiences
    std::uint32_t allowCE = 0;

    // Reads everything from the adaptor object and AllowCE from the adaptor's key.
    HRESULT load(IQVXDiagnosticAdaptor* object);
    // Stores masks per audience: an unsupported audience gets 0, a supported one only its
    // supported severities.
    void setSeverities(const std::array<std::uint32_t, 4>& masks);
    // Sends the routing to the adaptor object (which audits it) and writes AllowCE when it
    // differs from the stored value, auditing it only once written. A failure is reported
    // to `log` and returned.
    HRESULT save(ChangeLog& log) const;
};

// The first subkey of the adaptors' key whose CLSID text equals `clsidText` exactly.
long openAdaptorKey(std::u16string_view clsidText, kv::registry::Key& out);

// The adaptors that the log manager knows, each new record in front; an error when the
// log manager or its enumeration cannot be had.
HRESULT loadAdaptorList(std::vector<AdaptorSettings>& out);

}  // namespace kv::diagnostics::config
