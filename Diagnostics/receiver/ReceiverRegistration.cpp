/*
 * Parses the program's switch and writes or removes what registers it: two AppID keys that refer
 * to each other's names, and an entry in the service layer. The functions that return a code stop
 * at the first failing step and return its code, without undoing the earlier steps. Installing and
 * removing query the service first, so repeating either one succeeds.
 */
#include "Diagnostics/receiver/ReceiverRegistration.h"

#include "platform/registry/Registry.h"
#include "platform/service/ServiceControl.h"
#include "platform/text/NoCase.h"

#include <string>

namespace kv::diagnostics {

namespace {

using kv::registry::Hive;
using kv::registry::Key;

std::string appIdKey()
{
    return "AppID\\" + std::string(kReceiverAppId);
}

std::string exeKey()
{
    return "AppID\\" + std::string(kReceiverExeName);
}

}  // namespace

ReceiverCommand parseReceiverCommand(std::string_view argument)
{
    // A lone "-" or "/" has no name after it and counts as no command.
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/'))
        return ReceiverCommand::Run;
    const std::string_view name = argument.substr(1);
    if (kv::text::equalsNoCase(name, "RegServer"))
        return ReceiverCommand::RegServer;
    if (kv::text::equalsNoCase(name, "Service"))
        return ReceiverCommand::Service;
    if (kv::text::equalsNoCase(name, "UnregServer"))
        return ReceiverCommand::UnregServer;
    return ReceiverCommand::Run;
}

long registerAppId(bool asService)
{
    Key appId, exe;
    // Each step runs only while rc is still ERROR_SUCCESS, so the first error is the one returned.
    long rc = Key::create(Hive::ClassesRoot, appIdKey(), appId);
    if (rc == kv::registry::ERROR_SUCCESS)
        rc = appId.setString("", std::string(kReceiverDisplayName));
    if (rc == kv::registry::ERROR_SUCCESS)
        rc = Key::create(Hive::ClassesRoot, exeKey(), exe);
    if (rc == kv::registry::ERROR_SUCCESS)
        rc = exe.setString("AppID", std::string(kReceiverAppId));
    if (rc == kv::registry::ERROR_SUCCESS) {
        // Deleting the value turns an earlier service registration back into a plain one. Its
        // result is not passed on, so a value that was not there is no failure.
        if (asService)
            rc = appId.setString("LocalService", std::string(kReceiverServiceName));
        else
            appId.deleteValue("LocalService");
    }
    return rc;
}

void unregisterAppId()
{
    Key::deleteKey(Hive::ClassesRoot, appIdKey());
    Key::deleteKey(Hive::ClassesRoot, exeKey());
}

long installReceiverService(const std::filesystem::path& program)
{
    kv::service::State state{};
    // An existing entry is left as it is, even when it names another program path.
    if (kv::service::queryService(kReceiverServiceName, state) == kv::service::ERROR_SUCCESS)
        return kv::service::ERROR_SUCCESS;
    return kv::service::createService(kReceiverServiceName, program);
}

long removeReceiverService()
{
    kv::service::State state{};
    if (kv::service::queryService(kReceiverServiceName, state) != kv::service::ERROR_SUCCESS)
        return kv::service::ERROR_SUCCESS;
    // Any state but Stopped, a pending one included, is asked to stop before the deletion.
    if (state != kv::service::State::Stopped) {
        const long rc = kv::service::stopService(kReceiverServiceName);
        // The service may have ended by itself between the query and the stop; that counts as
        // stopped. Any other error leaves the service installed.
        if (rc != kv::service::ERROR_SUCCESS && rc != kv::service::ERROR_SERVICE_NOT_ACTIVE)
            return rc;
    }
    return kv::service::deleteService(kReceiverServiceName);
}

}  // namespace kv::diagnostics
