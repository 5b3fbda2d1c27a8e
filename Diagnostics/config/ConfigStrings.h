// The configuration control's texts by number.
#pragma once

#include "platform/text/StringTable.h"

#include <cstdint>

namespace kv::diagnostics::config {

inline constexpr std::uint32_t kIdsInfoTitle = 101;
inline constexpr std::uint32_t kIdsReceiverItem = 102;
inline constexpr std::uint32_t kIdsGeneralItem = 103;
inline constexpr std::uint32_t kIdsInfoHelpFile = 105;
inline constexpr std::uint32_t kIdsInfoText = 107;
inline constexpr std::uint32_t kIdsGeneralTitle = 109;
inline constexpr std::uint32_t kIdsHelpFile = 110;
inline constexpr std::uint32_t kIdsGeneralDescription = 111;
inline constexpr std::uint32_t kIdsReceiverDescription = 127;
inline constexpr std::uint32_t kIdsAuditPortChanged = 134;
inline constexpr std::uint32_t kIdsAuditHeader = 135;
inline constexpr std::uint32_t kIdsAuditReceiverRunning = 136;
inline constexpr std::uint32_t kIdsAuditReceiverStopped = 137;
inline constexpr std::uint32_t kIdsAuditCeAllowedFor = 138;
inline constexpr std::uint32_t kIdsAuditCeRefusedFor = 139;
inline constexpr std::uint32_t kIdsAuditCeAllowed = 144;
inline constexpr std::uint32_t kIdsAuditCeRefused = 146;
// Failures shown to the user: %1 the adaptor or value, %2 the error number.
inline constexpr std::uint32_t kIdsAllowCeNotSaved = 150;
inline constexpr std::uint32_t kIdsRoutingNotSaved = 151;
inline constexpr std::uint32_t kIdsPortNotSaved = 152;
inline constexpr std::uint32_t kIdsReceiverNotStarted = 153;
inline constexpr std::uint32_t kIdsReceiverNotStopped = 154;
inline constexpr std::uint32_t kIdsStartTypeNotSaved = 155;
inline constexpr std::uint32_t kIdsCaption = 156;
inline constexpr std::uint32_t kIdsPortInvalid = 157;  // %1 the text
// Labels of the pages' controls.
inline constexpr std::uint32_t kIdsAdaptorsLabel = 160;
inline constexpr std::uint32_t kIdsAllowCeBox = 161;
inline constexpr std::uint32_t kIdsReceiverRunsBox = 162;
inline constexpr std::uint32_t kIdsPortLabel = 163;
inline constexpr std::uint32_t kIdsAudienceZentrac = 164;
inline constexpr std::uint32_t kIdsAudienceDev = 165;
inline constexpr std::uint32_t kIdsAudienceEng = 166;
inline constexpr std::uint32_t kIdsAudienceOp = 167;
inline constexpr std::uint32_t kIdsSeverityError = 168;
inline constexpr std::uint32_t kIdsSeverityWarning = 169;
inline constexpr std::uint32_t kIdsSeverityInfo = 170;
inline constexpr std::uint32_t kIdsSeverityAudit = 171;
inline constexpr std::uint32_t kIdsRoutingGroup = 172;

const kv::text::StringTable& configStrings();

}  // namespace kv::diagnostics::config
