// Feeds received bytes to the message decoder; whatever decodes is encoded again and must
// decode to the same request.
#include "drivers/snmp/Ber.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Order counts as well as content. The size check comes first, so the index into b stays in range.
bool sameVariables(const kv::snmp::Pdu& a, const kv::snmp::Pdu& b)
{
    if (a.variables.size() != b.variables.size())
        return false;
    for (std::size_t i = 0; i < a.variables.size(); ++i) {
        const kv::snmp::Variable &x = a.variables[i], &y = b.variables[i];
        if (x.name != y.name || x.type != y.type || x.value != y.value)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<kv::snmp::Pdu> pdu = kv::snmp::ParseSnmpMessage({data, size}, [](std::string_view) {});
    // A trap is left out because the comparison below covers only the request id, the error fields
    // and the variables.
    if (!pdu || pdu->command == kv::snmp::kTrap)
        return 0;
    const std::optional<kv::snmp::Bytes> again = kv::snmp::BuildSnmpMessage("kostam", *pdu);
    // The writer has limits of its own, so a refusal to encode ends the run without a finding.
    if (!again)
        return 0;
    const std::optional<kv::snmp::Pdu> back = kv::snmp::ParseSnmpMessage(*again);
    // The trap instruction ends the process, which makes the fuzzer keep the input.
    if (!back || back->command != pdu->command || back->requestId != pdu->requestId ||
        back->errorStatus != pdu->errorStatus || back->errorIndex != pdu->errorIndex || !sameVariables(*pdu, *back))
        __builtin_trap();
    return 0;
}
