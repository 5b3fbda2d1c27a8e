/*
 * Looks up the communication library's functions by name and keeps their addresses in one table
 * shared by the whole process. bindDtl fills a local table first and publishes it only when every
 * name was found; dtl and dtlErrorText then read the shared one. Binding has to come before any
 * call through dtl, since the pointers start out null.
 */
#include "drivers/zmt/DtlLibrary.h"

#include <mutex>

namespace kv::zmt {

namespace {

DtlTable table;
// Serialises binders only; dtl and dtlErrorText read the table without taking it.
std::mutex tableMutex;

// T is deduced from the slot, so each address gets the type its DtlTable member declares.
template <class T>
bool resolve(const dynlib::Library& library, const char* name, T& slot, std::optional<std::string>& missing)
{
    // An earlier miss stops further lookups, so `missing` keeps the first name: with
    // DTL_DRIVER_OPEN and DTL_UNINIT both absent, it reports DTL_DRIVER_OPEN.
    if (missing)
        return false;
    slot = library.symbol<T>(name);
    if (!slot)
        missing = name;
    return slot != nullptr;
}

}  // namespace

const DtlTable& dtl()
{
    return table;
}

std::optional<std::string> bindDtl(const dynlib::Library& library)
{
    DtlTable t;
    std::optional<std::string> missing;
    resolve(library, "DTL_INIT_QSI_EX", t.INIT_QSI_EX, missing);
    resolve(library, "DTL_DRIVER_LIST", t.DRIVER_LIST, missing);
    resolve(library, "DTL_DRIVER_OPEN", t.DRIVER_OPEN, missing);
    resolve(library, "DTL_DRIVER_CLOSE", t.DRIVER_CLOSE, missing);
    resolve(library, "DTL_ERROR_S", t.ERROR_S, missing);
    resolve(library, "DTL_UNINIT", t.UNINIT, missing);
    resolve(library, "DTL_ZMT_MSG_CB", t.ZMT_MSG_CB, missing);
    resolve(library, "DTL_ZMT_MSG_W", t.ZMT_MSG_W, missing);
    resolve(library, "DTL_ZMT_OPEN", t.ZMT_OPEN, missing);
    resolve(library, "DTL_ZMT_CLOSE", t.ZMT_CLOSE, missing);
    resolve(library, "DTL_GetConduvoDriverID", t.GetConduvoDriverID, missing);
    resolve(library, "DTL_CreateTargetFromPathString", t.CreateTargetFromPathString, missing);
    resolve(library, "DTL_GetTargetSrvrNamePtr", t.GetTargetSrvrNamePtr, missing);
    resolve(library, "DTL_GetTargetDrvrNamePtr", t.GetTargetDrvrNamePtr, missing);
    resolve(library, "DTL_CreateDtsa", t.CreateDtsa, missing);
    resolve(library, "DTL_CreateDtsaFromPathString", t.CreateDtsaFromPathString, missing);
    resolve(library, "DTL_CreateDtsaFromTarget", t.CreateDtsaFromTarget, missing);
    resolve(library, "DTL_DestroyTarget", t.DestroyTarget, missing);
    resolve(library, "DTL_GetHandleByDriverName", t.GetHandleByDriverName, missing);
    resolve(library, "DTL_DestroyDtsa", t.DestroyDtsa, missing);
    // Leaving before the lock means a partly filled `t` never reaches the shared table.
    if (missing)
        return missing;
    std::lock_guard lock(tableMutex);
    // The same library gives the same addresses: only a first bind (or another library)
    // writes, so instances that use the table meanwhile read settled values.
    if (!(table == t))
        table = t;
    return std::nullopt;
}

std::string dtlErrorText(std::int32_t code)
{
    // The zeroed buffer makes the result an empty string when nothing has been bound yet.
    char text[256] = {};
    if (table.ERROR_S)
        table.ERROR_S(code, text, sizeof text);
    // Ends the text inside the buffer even if the library filled all 256 bytes.
    text[sizeof text - 1] = '\0';
    return text;
}

}  // namespace kv::zmt
