/*
 * Reads the receiver's port from the registry and its running state from the service manager, then
 * brings both to what the page asks for. load() fills port_ and running_, and apply() compares its
 * arguments with them to decide what changed, so load() has to run first. apply() writes the port
 * before it touches the service, so that a restarted receiver finds the new value. After a service
 * failure, running_ is queried afresh, so that the next apply() compares against the real state.
 */
#include "Diagnostics/config/ReceiverConfig.h"

#include "Diagnostics/Src/QVXDiagnosticTaps/DiagnosticsKeyNames.h"
#include "Diagnostics/config/ConfigStrings.h"
#include "Diagnostics/receiver/ReceiverRegistration.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceControl.h"
#include "platform/text/FormatMessage.h"

#include <chrono>
#include <string>

namespace kv::diagnostics::config {

namespace {

using kv::registry::Hive;
using kv::registry::Key;
namespace svc = kv::service;

// How long a stopping receiver may take before the restart is given up.
constexpr std::chrono::seconds kStopTimeout{30};

bool serviceRunning()
{
    // A failed query counts as not running, and so does a service that is still starting or
    // stopping.
    svc::State state{};
    return svc::queryService(kReceiverServiceName, state) == svc::ERROR_SUCCESS && state == svc::State::Running;
}

// Stops the service and waits until it has stopped: the stop itself waits for the
// process to end, at most kStopTimeout; a service that can no longer be queried ends the
// wait as well.
long stopAndWait()
{
    long rc = svc::stopService(kReceiverServiceName, kStopTimeout);
    // A service that was not active is already in the wanted state, so this counts as success.
    if (rc == svc::ERROR_SERVICE_NOT_ACTIVE)
        rc = svc::ERROR_SUCCESS;
    svc::State state{};
    // The stop may report success while the service is still on its way down. A state other than
    // Stopped becomes a timeout error, which keeps apply() from starting it again too early.
    if (rc == svc::ERROR_SUCCESS && svc::queryService(kReceiverServiceName, state) == svc::ERROR_SUCCESS &&
        state != svc::State::Stopped)
        rc = svc::ERROR_SERVICE_REQUEST_TIMEOUT;
    return rc;
}

}  // namespace

bool receiverInstalled()
{
    Key key;
    // Any failure to open the key counts as not installed, not just a missing key.
    return Key::open(Hive::ClassesRoot, "AppID\\" + std::string(kReceiverAppId), key) == kv::registry::ERROR_SUCCESS;
}

std::optional<std::uint32_t> parsePort(std::u16string_view text)
{
    // Spaces are the one kind of padding accepted; a tab or a sign makes the digit check below
    // fail. " 4445 " gives 4445, and "0080" gives 80.
    while (!text.empty() && text.front() == u' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ')
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
        // Checked after each digit, so value stays far below the 64-bit limit however long the
        // text is. "4294967296" reaches 429496729 * 10 + 6, one above the limit, and yields
        // nothing.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void ReceiverConfig::load()
{
    Key key;
    port_ = kDefaultReceiverPort;
    // The default is set again on failure, so port_ does not depend on what a failed read left in
    // it.
    if (Key::open(Hive::LocalMachine, kDiagnosticsKey, key) != kv::registry::ERROR_SUCCESS ||
        key.getDword("Port", port_) != kv::registry::ERROR_SUCCESS)
        port_ = kDefaultReceiverPort;
    running_ = serviceRunning();
}

HRESULT ReceiverConfig::apply(std::u16string_view portText, bool run, bool& changed, ChangeLog& log)
{
    const auto& strings = configStrings();
    const std::u16string header = strings.loadUtf16(kIdsAuditHeader);
    HRESULT result = S_OK;
    auto fail = [&](std::uint32_t id, std::initializer_list<kv::text::FormatArg> args) {
        log.report(kv::text::formatMessage(strings.loadUtf16(id), args));
        result = E_FAIL;
    };

    auto newPort = parsePort(portText);
    // parsePort accepts any 32-bit number, so 0 and 65536 are turned away here and handled like
    // text that is no number.
    if (newPort && (*newPort == 0 || *newPort > 0xFFFF))
        newPort.reset();
    changed = false;
    if (!newPort && run) {
        fail(kIdsPortInvalid, {portText});
        return result;
    }
    // Whether the port changed is decided before the old port is overwritten.
    bool portChanged = newPort && *newPort != port_;
    if (portChanged) {
        Key key;
        long rc = Key::create(Hive::LocalMachine, kDiagnosticsKey, key);
        if (rc == kv::registry::ERROR_SUCCESS)
            rc = key.setDword("Port", *newPort);
        if (rc == kv::registry::ERROR_SUCCESS) {
            log.audit(header + u"\r\n" + strings.loadUtf16(kIdsAuditPortChanged) +
                      kv::text::formatMessage(u"%1!lu!] to [%2!lu!]", {port_, *newPort}));
            port_ = *newPort;
        } else {
            fail(kIdsPortNotSaved, {*newPort, static_cast<std::uint32_t>(rc)});
            // A port that was not saved must not cause a restart, but a change of the running
            // state still goes ahead below with result already E_FAIL.
            portChanged = false;
        }
    }
    const bool stateChanged = run != running_;
    changed = portChanged || stateChanged;
    if (!changed)
        return result;

    long rc = svc::ERROR_SUCCESS;
    if (run) {
        // The stop runs just for a restart, when the service was running and the port changed. If
        // it fails, the start is skipped; otherwise rc is overwritten by the start's result.
        if (running_ && portChanged && (rc = stopAndWait()) != svc::ERROR_SUCCESS)
            fail(kIdsReceiverNotStopped, {static_cast<std::uint32_t>(rc)});
        else if (rc = svc::startService(kReceiverServiceName);
                 rc != svc::ERROR_SUCCESS && rc != svc::ERROR_SERVICE_ALREADY_RUNNING)
            fail(kIdsReceiverNotStarted, {static_cast<std::uint32_t>(rc)});
        else
            rc = svc::ERROR_SUCCESS;
    } else if (running_ && (rc = stopAndWait()) != svc::ERROR_SUCCESS) {
        fail(kIdsReceiverNotStopped, {static_cast<std::uint32_t>(rc)});
    }
    if (rc != svc::ERROR_SUCCESS) {
        // A failed restart may have left the service stopped although port_ already holds the new
        // port. With running_ false, applying again with run set counts as a state change and
        // tries the start again.
        running_ = serviceRunning();
        return result;
    }

    running_ = run;
    if (stateChanged)
        log.audit(header + strings.loadUtf16(run ? kIdsAuditReceiverRunning : kIdsAuditReceiverStopped));
    // Reached once the service is in the wanted state. A failure here is reported and returned,
    // but running_ keeps its new value.
    if (const long typeRc =
            svc::setStartType(kReceiverServiceName, run ? svc::StartType::Automatic : svc::StartType::OnDemand);
        typeRc != svc::ERROR_SUCCESS)
        fail(kIdsStartTypeNotSaved, {static_cast<std::uint32_t>(typeRc)});
    return result;
}

}  // namespace kv::diagnostics::config
