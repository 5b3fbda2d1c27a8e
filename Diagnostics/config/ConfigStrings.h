// The configuration control's texts by number.
#pragma once

#include "common/language/LanguageResource.h"

#include <cstdint>

namespace kv::diagnostics::config {

// Top item of the tree and title of the information page. The number is the key both in the
// built-in table and in a language library, so changing one means changing both.
inline constexpr std::uint32_t kIdsInfoTitle = 101;
// Tree item and page title at once, unlike the general page, which has a text for each.
inline constexpr std::uint32_t kIdsReceiverItem = 102;
// Tree item only; the caption above the page shows kIdsGeneralTitle.
inline constexpr std::uint32_t kIdsGeneralItem = 103;
// Name without extension; ConfigPage::Help() passes .chm separately.
inline constexpr std::uint32_t kIdsInfoHelpFile = 105;
inline constexpr std::uint32_t kIdsInfoText = 107;
inline constexpr std::uint32_t kIdsGeneralTitle = 109;
// Shared by the general page and the receiver page, whose help is told apart by the contexts 3 and
// 2.
inline constexpr std::uint32_t kIdsHelpFile = 110;
inline constexpr std::uint32_t kIdsGeneralDescription = 111;
inline constexpr std::uint32_t kIdsReceiverDescription = 127;
// A fragment that ends in an open bracket: the old port, the closing bracket and the rest have to
// be appended.
inline constexpr std::uint32_t kIdsAuditPortChanged = 134;
// Ends in a colon and a space, and the lower-case texts 136 to 139 read on from it: "Diagnostics
// configuration changed: the CE receiver service is now running."
inline constexpr std::uint32_t kIdsAuditHeader = 135;
inline constexpr std::uint32_t kIdsAuditReceiverRunning = 136;
inline constexpr std::uint32_t kIdsAuditReceiverStopped = 137;
// Ends in a space for the adaptor's name and is completed by kIdsAuditCeAllowed: "... allowed for
// the adaptor X; it now receives them."
inline constexpr std::uint32_t kIdsAuditCeAllowedFor = 138;
// Completed by kIdsAuditCeRefused in the same way; crossing the pairs would give a text that
// contradicts itself.
inline constexpr std::uint32_t kIdsAuditCeRefusedFor = 139;
inline constexpr std::uint32_t kIdsAuditCeAllowed = 144;
inline constexpr std::uint32_t kIdsAuditCeRefused = 146;
// Failures shown to the user: %1 the adaptor or value, %2 the error number.
inline constexpr std::uint32_t kIdsAllowCeNotSaved = 150;
// Prints the error as eight hex digits, E_FAIL as 0x80004005, where kIdsAllowCeNotSaved and
// kIdsPortNotSaved print it in decimal.
inline constexpr std::uint32_t kIdsRoutingNotSaved = 151;
inline constexpr std::uint32_t kIdsPortNotSaved = 152;
// No adaptor or value is named in this and the next two texts, so the error number is %1.
inline constexpr std::uint32_t kIdsReceiverNotStarted = 153;
inline constexpr std::uint32_t kIdsReceiverNotStopped = 154;
inline constexpr std::uint32_t kIdsStartTypeNotSaved = 155;
// Title of the prompt in which PageChangeLog::report() shows its text.
inline constexpr std::uint32_t kIdsCaption = 156;
// The text says that nothing was changed, so it fits only where the port is checked before any
// setting is written.
inline constexpr std::uint32_t kIdsPortInvalid = 157;  // %1 the text
// Labels of the pages' controls.
inline constexpr std::uint32_t kIdsAdaptorsLabel = 160;
// SimplePPG hides this box when its model reports no CE receiver.
inline constexpr std::uint32_t kIdsAllowCeBox = 161;
inline constexpr std::uint32_t kIdsReceiverRunsBox = 162;
inline constexpr std::uint32_t kIdsPortLabel = 163;
// The four audiences head the columns of SimplePPG's grid from left to right; the order in use is
// that of audienceNames there, not of these numbers.
inline constexpr std::uint32_t kIdsAudienceZentrac = 164;
inline constexpr std::uint32_t kIdsAudienceDev = 165;
inline constexpr std::uint32_t kIdsAudienceEng = 166;
inline constexpr std::uint32_t kIdsAudienceOp = 167;
// Row labels of the same grid, from top to bottom, in the order of severityNames.
inline constexpr std::uint32_t kIdsSeverityError = 168;
inline constexpr std::uint32_t kIdsSeverityWarning = 169;
inline constexpr std::uint32_t kIdsSeverityInfo = 170;
inline constexpr std::uint32_t kIdsSeverityAudit = 171;
inline constexpr std::uint32_t kIdsRoutingGroup = 172;
// Shown on the page area in place of the pages. The error prints as eight hex digits, so the
// caller passes it as an unsigned 32-bit number.
inline constexpr std::uint32_t kIdsNoAdaptorList = 173;  // %1 the error

// The control's English texts: its built-in table and the English language library
// QVXDiagnosticConfigEn.DLL.
inline constexpr kv::text::StringEntry kConfigTexts[] = {
    {kIdsInfoTitle, kv::text::kLcidEnglishUs, "Orbisyn Diagnostics"},
    {kIdsReceiverItem, kv::text::kLcidEnglishUs, "CE Receiver"},
    {kIdsGeneralItem, kv::text::kLcidEnglishUs, "General"},
    {kIdsInfoHelpFile, kv::text::kLcidEnglishUs, "QVXDiagConfig"},
    {kIdsInfoText, kv::text::kLcidEnglishUs,
     "Configure the diagnostics of this computer: which messages each adaptor receives, whether messages "
     "from CE devices may reach it, the CE receiver service, and each adaptor's own settings. Select a page "
     "in the tree."},
    {kIdsGeneralTitle, kv::text::kLcidEnglishUs, "General Settings"},
    {kIdsHelpFile, kv::text::kLcidEnglishUs, "QVXDiagConfig"},
    {kIdsGeneralDescription, kv::text::kLcidEnglishUs, "The messages that the selected adaptors receive."},
    {kIdsReceiverDescription, kv::text::kLcidEnglishUs, "The service that receives messages from CE devices."},
    {kIdsAuditPortChanged, kv::text::kLcidEnglishUs, "The port of the CE receiver changed from ["},
    {kIdsAuditHeader, kv::text::kLcidEnglishUs, "Diagnostics configuration changed: "},
    {kIdsAuditReceiverRunning, kv::text::kLcidEnglishUs, "the CE receiver service is now running."},
    {kIdsAuditReceiverStopped, kv::text::kLcidEnglishUs, "the CE receiver service is now stopped."},
    {kIdsAuditCeAllowedFor, kv::text::kLcidEnglishUs, "messages from CE devices are allowed for the adaptor "},
    {kIdsAuditCeRefusedFor, kv::text::kLcidEnglishUs, "messages from CE devices are not allowed for the adaptor "},
    {kIdsAuditCeAllowed, kv::text::kLcidEnglishUs, "; it now receives them."},
    {kIdsAuditCeRefused, kv::text::kLcidEnglishUs, "; it no longer receives them."},
    {kIdsAllowCeNotSaved, kv::text::kLcidEnglishUs,
     "The permission for messages from CE devices of the adaptor %1 could not be saved (error %2!lu!)."},
    {kIdsRoutingNotSaved, kv::text::kLcidEnglishUs, "The routing of the adaptor %1 could not be changed (error 0x%2!08X!)."},
    {kIdsPortNotSaved, kv::text::kLcidEnglishUs, "The port %1 of the CE receiver could not be saved (error %2!lu!)."},
    {kIdsReceiverNotStarted, kv::text::kLcidEnglishUs, "The CE receiver service could not be started (error %1!lu!)."},
    {kIdsReceiverNotStopped, kv::text::kLcidEnglishUs, "The CE receiver service could not be stopped (error %1!lu!)."},
    {kIdsStartTypeNotSaved, kv::text::kLcidEnglishUs,
     "The start type of the CE receiver service could not be changed (error %1!lu!)."},
    {kIdsCaption, kv::text::kLcidEnglishUs, "Diagnostics Configuration"},
    {kIdsPortInvalid, kv::text::kLcidEnglishUs, "The UDP port \"%1\" is not a number from 1 to 65535; nothing was changed."},
    {kIdsAdaptorsLabel, kv::text::kLcidEnglishUs, "Adaptors:"},
    {kIdsAllowCeBox, kv::text::kLcidEnglishUs, "Allow messages from CE devices"},
    {kIdsReceiverRunsBox, kv::text::kLcidEnglishUs, "The CE receiver service runs"},
    {kIdsPortLabel, kv::text::kLcidEnglishUs, "UDP port:"},
    {kIdsAudienceZentrac, kv::text::kLcidEnglishUs, "Zentrac"},
    {kIdsAudienceDev, kv::text::kLcidEnglishUs, "Developer"},
    {kIdsAudienceEng, kv::text::kLcidEnglishUs, "Engineer"},
    {kIdsAudienceOp, kv::text::kLcidEnglishUs, "Operator"},
    {kIdsSeverityError, kv::text::kLcidEnglishUs, "Error"},
    {kIdsSeverityWarning, kv::text::kLcidEnglishUs, "Warning"},
    {kIdsSeverityInfo, kv::text::kLcidEnglishUs, "Information"},
    {kIdsSeverityAudit, kv::text::kLcidEnglishUs, "Audit"},
    {kIdsRoutingGroup, kv::text::kLcidEnglishUs, "Messages received"},
    {kIdsNoAdaptorList, kv::text::kLcidEnglishUs,
     "The diagnostics service host could not be reached, so there are no adaptors and no pages to show "
     "(error 0x%1!08X!). Check that the diagnostics libraries are registered and that the service host "
     "Wardhost can start."},
};

// From the control's language library once the component library has loaded one
// (QVXDiagnosticConfigModule.cpp), else the built-in texts.
kv::language::ResourceModule& configStrings();

}  // namespace kv::diagnostics::config
