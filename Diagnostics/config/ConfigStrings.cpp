#include "Diagnostics/config/ConfigStrings.h"

namespace kv::diagnostics::config {

namespace {

using kv::text::kLcidEnglishUs;

constexpr kv::text::StringEntry kEntries[] = {
    {kIdsInfoTitle, kLcidEnglishUs, "Orbisyn Diagnostics"},
    {kIdsReceiverItem, kLcidEnglishUs, "CE Receiver"},
    {kIdsGeneralItem, kLcidEnglishUs, "General"},
    {kIdsInfoHelpFile, kLcidEnglishUs, "QVXDiagConfig"},
    {kIdsInfoText, kLcidEnglishUs,
     "Configure the diagnostics of this computer: which messages each adaptor receives, whether messages "
     "from CE devices may reach it, the CE receiver service, and each adaptor's own settings. Select a page "
     "in the tree."},
    {kIdsGeneralTitle, kLcidEnglishUs, "General Settings"},
    {kIdsHelpFile, kLcidEnglishUs, "QVXDiagConfig"},
    {kIdsGeneralDescription, kLcidEnglishUs, "The messages that the selected adaptors receive."},
    {kIdsReceiverDescription, kLcidEnglishUs, "The service that receives messages from CE devices."},
    {kIdsAuditPortChanged, kLcidEnglishUs, "The port of the CE receiver changed from ["},
    {kIdsAuditHeader, kLcidEnglishUs, "Diagnostics configuration changed: "},
    {kIdsAuditReceiverRunning, kLcidEnglishUs, "the CE receiver service is now running."},
    {kIdsAuditReceiverStopped, kLcidEnglishUs, "the CE receiver service is now stopped."},
    {kIdsAuditCeAllowedFor, kLcidEnglishUs, "messages from CE devices are allowed for the adaptor "},
    {kIdsAuditCeRefusedFor, kLcidEnglishUs, "messages from CE devices are not allowed for the adaptor "},
    {kIdsAuditCeAllowed, kLcidEnglishUs, "; it now receives them."},
    {kIdsAuditCeRefused, kLcidEnglishUs, "; it no longer receives them."},
    {kIdsAllowCeNotSaved, kLcidEnglishUs,
     "The permission for messages from CE devices of the adaptor %1 could not be saved (error %2!lu!)."},
    {kIdsRoutingNotSaved, kLcidEnglishUs, "The routing of the adaptor %1 could not be changed (error 0x%2!08X!)."},
    {kIdsPortNotSaved, kLcidEnglishUs, "The port %1 of the CE receiver could not be saved (error %2!lu!)."},
    {kIdsReceiverNotStarted, kLcidEnglishUs, "The CE receiver service could not be started (error %1!lu!)."},
    {kIdsReceiverNotStopped, kLcidEnglishUs, "The CE receiver service could not be stopped (error %1!lu!)."},
    {kIdsStartTypeNotSaved, kLcidEnglishUs,
     "The start type of the CE receiver service could not be changed (error %1!lu!)."},
    {kIdsCaption, kLcidEnglishUs, "Diagnostics Configuration"},
    {kIdsPortInvalid, kLcidEnglishUs, "The UDP port \"%1\" is not a number from 1 to 65535; nothing was changed."},
    {kIdsAdaptorsLabel, kLcidEnglishUs, "Adaptors:"},
    {kIdsAllowCeBox, kLcidEnglishUs, "Allow messages from CE devices"},
    {kIdsReceiverRunsBox, kLcidEnglishUs, "The CE receiver service runs"},
    {kIdsPortLabel, kLcidEnglishUs, "UDP port:"},
    {kIdsAudienceZentrac, kLcidEnglishUs, "Zentrac"},
    {kIdsAudienceDev, kLcidEnglishUs, "Developer"},
    {kIdsAudienceEng, kLcidEnglishUs, "Engineer"},
    {kIdsAudienceOp, kLcidEnglishUs, "Operator"},
    {kIdsSeverityError, kLcidEnglishUs, "Error"},
    {kIdsSeverityWarning, kLcidEnglishUs, "Warning"},
    {kIdsSeverityInfo, kLcidEnglishUs, "Information"},
    {kIdsSeverityAudit, kLcidEnglishUs, "Audit"},
    {kIdsRoutingGroup, kLcidEnglishUs, "Messages received"},
};

}  // namespace

const kv::text::StringTable& configStrings()
{
    static const kv::text::StringTable table(kEntries);
    return table;
}

}  // namespace kv::diagnostics::config
