/*
 * Brings the communication library up and down for one driver instance and manages that instance's
 * connection. initialize loads the library, binds its functions, opens the listed drivers and only
 * then hands the library to the block; shutdownLibrary undoes this in reverse. block.library
 * therefore marks a usable instance, and connect and disconnect refuse to work without it. Handles
 * lead either to the block's connection or to its messaging object, with checkRoute validating
 * them first.
 */
#include "drivers/zmt/InstanceData.h"

#include "drivers/zmt/DtlLibrary.h"
#include "drivers/zmt/ZmtStrings.h"

#include <vector>

void INSTANCE_DATA_STRUCT::Progress(std::uint32_t percent, const std::string& text) const
{
    // Without a callback, progress is dropped silently. The text pointer is good only for the
    // duration of the call.
    if (progress)
        progress(progressParam, percent, text.c_str());
}

// Picks the object that carries a request: the open connection only for a type 0 handle in a
// single-instance build, otherwise messaging. It does not validate the handle; checkRoute does.
CZMT& INSTANCE_DATA_STRUCT::Requester(const HandleTypeStruct2& handle)
{
    if (singleInstanceBuild && handle.hType == 0)
        return connection;
    return messaging;
}

namespace kv::zmt {

namespace {

constexpr std::uint32_t kDriverTimeout = 5000;
// The driver keeps no settings of its own for the library's initialisation.
constexpr std::uint32_t kInitConstant = 0;
constexpr std::uint32_t kInitFlags = 0;

// Closes indexes 0 to count - 1. The count is passed in because a failed initialisation may have
// opened fewer drivers than block.driverCount says.
void closeDrivers(const INSTANCE_DATA_STRUCT& block, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        dtl().DRIVER_CLOSE(i, kDriverTimeout);
}

}  // namespace

// Uses the address of this very function to find the module that contains it, so the folder is the
// driver's own and not that of the host program. Falls back to the current directory.
std::filesystem::path driverFolder()
{
    return dynlib::moduleFolderOf(reinterpret_cast<const void*>(&driverFolder)).value_or(".");
}

void reportError(const INSTANCE_DATA_STRUCT& block, std::uint32_t headlineId, std::uint32_t eventCode,
                 const std::string& detail)
{
    drivers::reportError(block.host, kCaption, headlineId, message(headlineId), eventCode, detail);
}

void shutdownLibrary(INSTANCE_DATA_STRUCT& block)
{
    // Makes a repeated call, or one before any successful initialize, do nothing.
    if (!block.library)
        return;
    block.messaging.ReleaseDtsa();
    block.connection.ReleaseDtsa();
    closeDrivers(block, block.driverCount);
    dtl().UNINIT(0);
    // Unloading comes last, because the calls above run code inside the library. The shared table
    // keeps its addresses, so block.library is what tells whether this instance may use them.
    block.library.reset();
    block.driverCount = 0;
}

std::uint32_t initialize(INSTANCE_DATA_STRUCT& block, NVS_MESSAGEBOX_PROC messageBox, intptr_t messageBoxContext,
                         NVS_EVENTLOG_PROC eventLog, intptr_t eventLogContext, std::uint32_t* eventMask,
                         std::uint32_t* reserved)
{
    // Set before anything can fail, since reportError and the failure branch below reach the host
    // through it.
    block.host = {messageBox, messageBoxContext, eventLog, eventLogContext};
    if (eventMask)
        *eventMask = kEventMask;
    if (reserved)
        *reserved = 0;
    // Initialising again starts from a clean library state, so the library's counts stay
    // balanced with the one uninitialisation that follows.
    shutdownLibrary(block);

    // Held locally until everything has succeeded, so each early return unloads it and leaves
    // block.library null.
    auto library = std::make_unique<dynlib::Library>();
    if (!library->loadByName(driverFolder(), "DTL32.DLL")) {
        reportError(block, 4, kEventBinding, message(10000, {"DTL32.DLL", library->error()}));
        return kvNVS_ERR_FAILURE;
    }
    if (auto missing = bindDtl(*library)) {
        reportError(block, 4, kEventBinding, message(10001, {*missing}));
        return kvNVS_ERR_FAILURE;
    }

    std::int32_t e = dtl().INIT_QSI_EX(0, kInitConstant, kInitFlags);
    const bool initialised = e == DTL32_SUCCESS;
    std::uint32_t opened = 0;
    if (initialised) {
        std::vector<DTL32_DRIVER_ENTRY> list(DTL32_MAX_DRIVERS);
        std::uint32_t count = DTL32_MAX_DRIVERS;
        e = dtl().DRIVER_LIST(list.data(), &count, kDriverTimeout);
        // The count comes back from the library, so it is capped at the size of the list before it
        // serves as an index limit.
        block.driverCount = e == DTL32_SUCCESS ? std::min<std::uint32_t>(count, DTL32_MAX_DRIVERS) : 0;
        // `opened` advances only after a driver succeeds. If index 2 fails, the loop breaks with
        // opened at 2, and the cleanup closes 0 and 1.
        for (; e == DTL32_SUCCESS && opened < block.driverCount; ++opened) {
            list[opened].name[DTL32_DRIVER_NAME_SIZE - 1] = '\0';
            e = dtl().DRIVER_OPEN(opened, list[opened].name, kDriverTimeout);
            // This status counts as success, so such a driver is included in `opened` and closed
            // later like the others.
            if (e == DTL32_E_DRIVER_OPEN)
                e = DTL32_SUCCESS;
            else if (e != DTL32_SUCCESS)
                break;
        }
    }
    if (e != DTL32_SUCCESS) {
        block.host.event(kEventInitDriver, drivers::kEventStatusFailure,
                         message(10002, {static_cast<std::uint32_t>(e)}));
        // The error text comes from the library, so it is fetched before the library is
        // uninitialised and unloaded.
        block.host.box(dtlErrorText(e) + "\r\n\r\n" + message(501), kCaption, NVS_MB_ICONERROR, 0);
        closeDrivers(block, opened);
        // UNINIT has to pair with a successful INIT_QSI_EX; a failed one is not undone.
        if (initialised)
            dtl().UNINIT(0);
        block.driverCount = 0;
        return kvNVS_ERR_FAILURE;
    }
    block.library = std::move(library);
    return kvNVS_SUCCESS;
}

// For a type 1 handle this does more than check: it points messaging at the handle's route. Other
// types than 0 and 1, and a null handle, fail.
std::uint32_t checkRoute(INSTANCE_DATA_STRUCT& block, const HandleTypeStruct2* handle)
{
    if (!handle)
        return kvNVS_ERR_FAILURE;
    if (handle->hType == 1) {
        block.messaging.SetTarget(handle->pad1.pszRoute);
        return kvNVS_SUCCESS;
    }
    if (handle->hType == 0) {
        // The id is compared before the state, so a foreign id is reported as invalid, while the
        // right id on a connection that is no longer open is reported as stale.
        if (handle->pad1.dwConnectionId != block.connection.ConnectionId())
            return kvNVS_ERR_INVALID_CONN_ID;
        return block.connection.State() == CZMTConnected::kOpen ? kvNVS_SUCCESS : kvNVS_ERR_STALE_CONN_ID;
    }
    return kvNVS_ERR_FAILURE;
}

std::uint32_t connect(INSTANCE_DATA_STRUCT& block, const char* route, intptr_t callerValue)
{
    if (!block.library)
        return kvNVS_ERR_FAILURE;
    CPath path;
    path.AddClass(2);
    path.AddInstance(1);
    block.Progress(0, message(502));
    // A block holds one connection. The test comes before SetTarget so that a refused second
    // connect leaves the open connection's target alone.
    if (block.connection.State() == CZMTConnected::kOpen)
        return kvNVS_ERR_OUT_OF_CONNS;
    block.connection.SetTarget(route);
    // Values are matched by position, so their order must follow the structure's.
    const ConnectionParameters p{1, 2, 3, 0, 2, 0, 1, 490, 3000000, 2, 0, 1, 490, 3000000};
    const int rc = block.connection.ForwardOpen(static_cast<std::uintptr_t>(callerValue), path, p, block.Timeout());
    if (rc == kZmtSuccess)
        return kvNVS_SUCCESS;
    // The open names no headline: the library's own failures get its headline, the
    // device's the protocol one.
    reportError(block, rc == kZmtRouteError ? 149 : 5, 0, block.connection.Detail());
    return rc == kZmtRouteError ? kvNVS_ERR_INVALID_ROUTE : kvNVS_ERR_FAILURE;
}

std::uint32_t disconnect(INSTANCE_DATA_STRUCT& block, HandleTypeStruct2* handle)
{
    if (!block.library)
        return kvNVS_ERR_FAILURE;
    block.Progress(0, message(508));
    // A rejected handle returns its code without a message; only a failed close is reported to the
    // host.
    if (auto rc = checkRoute(block, handle); rc != kvNVS_SUCCESS)
        return rc;
    if (block.connection.ForwardClose(block.connection.ConnectionId(), block.Timeout()) != kZmtSuccess) {
        reportError(block, 5, 0, block.connection.Detail());
        return kvNVS_ERR_FAILURE;
    }
    return kvNVS_SUCCESS;
}

}  // namespace kv::zmt
