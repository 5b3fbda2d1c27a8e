// The exported functions: argument checks, then the runtime.
#include "platform/dtl32/Dtl32.h"

#include "platform/dtl32/Runtime.h"
#include "platform/dtl32/Target.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

using kv::dtl32::Runtime;

namespace {

// Null means no fixed text, which sends DTL_ERROR_S on to its formatted messages.
const char* statusText(std::int32_t code)
{
    switch (code) {
    case DTL32_SUCCESS: return "Success";
    case DTL32_E_TIME: return "Timed out waiting for the reply";
    case DTL32_E_NOINIT: return "The library is not initialised";
    case DTL32_E_FAIL: return "The reply could not be understood";
    case DTL32_E_TOOBIG: return "The message is too large";
    case DTL32_E_NOTCONNECT: return "The driver's network could not be reached";
    case DTL32_E_BAD_ROUTE: return "The route or target is not valid";
    case DTL32_E_BAD_CONNECTION: return "The connection is not open";
    case DTL32_E_DRIVER_NOT_OPEN: return "The driver is not open";
    case DTL32_E_NO_SUCH_DRIVER: return "No driver of that name is configured";
    case DTL32_E_DRIVER_OPEN: return "The driver is already open";
    default: return nullptr;
    }
}

void setError(std::int32_t* error, std::int32_t code)
{
    if (error)
        *error = code;
}

}  // namespace

extern "C" {

int32_t DTL_INIT_QSI_EX(uint32_t, uint32_t, uint32_t)
{
    return Runtime::instance().init();
}

void DTL_UNINIT(uint32_t)
{
    Runtime::instance().uninit();
}

int32_t DTL_DRIVER_LIST(DTL32_DRIVER_ENTRY* list, uint32_t* count, uint32_t)
{
    return Runtime::instance().driverList(list, count);
}

int32_t DTL_DRIVER_OPEN(uint32_t driverId, const char* name, uint32_t)
{
    return Runtime::instance().openDriver(driverId, name);
}

int32_t DTL_DRIVER_CLOSE(uint32_t driverId, uint32_t)
{
    return Runtime::instance().closeDriver(driverId);
}

uint64_t DTL_FOREIGN_REPLIES(void)
{
    return Runtime::instance().foreignReplies();
}

void DTL_ERROR_S(int32_t code, char* text, int32_t size)
{
    // A size of zero or less leaves no room for the terminator, and a negative one would turn into
    // a huge size_t below.
    if (!text || size <= 0)
        return;
    // Exact codes are tried first, then the CIP flag, whose low byte is the device's status: with
    // 5 there the text ends in 0x05. snprintf cuts each message to size and terminates it.
    const char* known = statusText(code);
    if (known)
        std::snprintf(text, static_cast<std::size_t>(size), "%s", known);
    else if (code & DTL32_CIP_STATUS)
        std::snprintf(text, static_cast<std::size_t>(size), "The device answered CIP general status 0x%02X",
                      static_cast<unsigned>(code & 0xFF));
    else
        std::snprintf(text, static_cast<std::size_t>(size), "Unknown status %d", code);
}

int32_t DTL_ZMT_MSG_CB(const void* target, uint32_t service, const uint8_t* path, const uint8_t* data, uint32_t length,
                       uint8_t* reply, uint32_t* replyLength, uint8_t* extStatus, uint32_t* extStatusLength,
                       uint32_t timeout, DTL32_MSG_CALLBACK callback, uintptr_t context)
{
    // CIP service codes have seven bits, the eighth marking a reply. Testing before the cast
    // matters as well: 0x14C would otherwise be narrowed to 0x4C and passed on as another service.
    if (service > 0x7F)
        return DTL32_E_FAIL;
    return Runtime::instance().message(target, {static_cast<std::uint8_t>(service), path, data, length, reply,
                                                replyLength, extStatus, extStatusLength, timeout, callback, context});
}

int32_t DTL_ZMT_MSG_W(const void* target, uint32_t service, const uint8_t* path, const uint8_t* data, uint32_t length,
                      uint8_t* reply, uint32_t* replyLength, uint8_t* extStatus, uint32_t* extStatusLength,
                      uint32_t timeout)
{
    if (service > 0x7F)
        return DTL32_E_FAIL;
    // No callback or context here: the outcome is the return value, after the wait.
    return Runtime::instance().messageAndWait(target, {static_cast<std::uint8_t>(service), path, data, length, reply,
                                                       replyLength, extStatus, extStatusLength, timeout, nullptr, 0});
}

int32_t DTL_ZMT_OPEN(const DTL32_DTSA* target, const uint8_t* path, uintptr_t, uintptr_t context,
                     const DTL32_CONNECTION_PARAMS* params, uint32_t, DTL32_OPEN_CALLBACK callback, uint32_t timeout)
{
    // The runtime takes these in a different order from the exported signature, and the unnamed
    // parameters are ignored.
    return Runtime::instance().open(target, path, params, context, callback, timeout);
}

int32_t DTL_ZMT_CLOSE(uint32_t connectionId, uint32_t timeout)
{
    return Runtime::instance().close(connectionId, timeout);
}

int32_t DTL_GetConduvoDriverID(const char* name, uint32_t* driverId)
{
    if (!name || !driverId)
        return DTL32_E_NO_SUCH_DRIVER;
    *driverId = Runtime::instance().driverId(name);
    // An unknown name also stores DTL32_NO_DRIVER in the caller's variable, so it changes on this
    // failure too.
    return *driverId == DTL32_NO_DRIVER ? DTL32_E_NO_SUCH_DRIVER : DTL32_SUCCESS;
}

uint32_t DTL_GetHandleByDriverName(const char* name)
{
    // A null name and an unknown one give the same result, DTL32_NO_DRIVER.
    return name ? Runtime::instance().driverId(name) : DTL32_NO_DRIVER;
}

DTL32_TARGET* DTL_CreateTargetFromPathString(const char* text, int32_t* error, uint32_t)
{
    // Null text is treated like text that does not parse: the result is null and the error
    // DTL32_E_BAD_ROUTE.
    auto target = text ? kv::dtl32::parsePathText(text) : std::nullopt;
    setError(error, target ? DTL32_SUCCESS : DTL32_E_BAD_ROUTE);
    return target ? new (std::nothrow) DTL32_TARGET(std::move(*target)) : nullptr;
}

// The name is not copied: it points into the target's own string and is valid only until
// DTL_DestroyTarget. The same holds for DTL_GetTargetDrvrNamePtr.
int32_t DTL_GetTargetSrvrNamePtr(const DTL32_TARGET* target, const char** name)
{
    if (!target || !name)
        return DTL32_E_BAD_ROUTE;
    *name = target->server.c_str();
    return DTL32_SUCCESS;
}

int32_t DTL_GetTargetDrvrNamePtr(const DTL32_TARGET* target, const char** name)
{
    if (!target || !name)
        return DTL32_E_BAD_ROUTE;
    *name = target->driver.c_str();
    return DTL32_SUCCESS;
}

void DTL_DestroyTarget(DTL32_TARGET* target)
{
    delete target;
}

DTL32_DTSA* DTL_CreateDtsa(void)
{
    // The braces value-initialise the fields, so none starts with garbage; the caller releases the
    // result with DTL_DestroyDtsa.
    return new (std::nothrow) DTL32_DTSA{};
}

DTL32_DTSA* DTL_CreateDtsaFromTarget(const DTL32_TARGET* target, int32_t* error)
{
    // Drivers are looked up as server!driver, so server A and driver B give A!B. A null target
    // takes the same failure path as an unknown driver.
    const std::uint32_t id = target ? Runtime::instance().driverId(target->server + "!" + target->driver)
                                    : DTL32_NO_DRIVER;
    if (id == DTL32_NO_DRIVER) {
        setError(error, DTL32_E_BAD_ROUTE);
        return nullptr;
    }
    DTL32_DTSA* dtsa = DTL_CreateDtsa();
    if (!dtsa)
        return nullptr;
    dtsa->kind = DTL32_TARGET_ROUTE;
    dtsa->driverId = id;
    dtsa->routeLength = static_cast<uint32_t>(target->route.size());
    std::copy(target->route.begin(), target->route.end(), dtsa->route);  // an empty route has no data pointer
    setError(error, DTL32_SUCCESS);
    return dtsa;
}

DTL32_DTSA* DTL_CreateDtsaFromPathString(const char* text, int32_t* error, uint32_t flags)
{
    // Two steps: the text becomes a target, then the target a DTSA. If parsing fails, the first
    // step has already set the error.
    DTL32_TARGET* target = DTL_CreateTargetFromPathString(text, error, flags);
    if (!target)
        return nullptr;
    DTL32_DTSA* dtsa = DTL_CreateDtsaFromTarget(target, error);
    // The DTSA holds its own copy of the route and driver id, so the target can go, whether or not
    // the second step worked.
    DTL_DestroyTarget(target);
    return dtsa;
}

void DTL_DestroyDtsa(DTL32_DTSA* dtsa)
{
    delete dtsa;
}

}  // extern "C"
