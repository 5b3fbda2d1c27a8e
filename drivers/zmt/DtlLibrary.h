// The twenty entry points of the communication server's library, resolved by name into
// one process-wide table. Every initialisation resolves them again from its own handle on
// the same library, so the table stays valid while any instance holds the library.
#pragma once

#include "platform/dtl32/Dtl32.h"
#include "platform/dynlib/Library.h"

#include <optional>
#include <string>

namespace kv::zmt {

struct DtlTable {
    decltype(&::DTL_INIT_QSI_EX) INIT_QSI_EX = nullptr;
    decltype(&::DTL_DRIVER_LIST) DRIVER_LIST = nullptr;
    decltype(&::DTL_DRIVER_OPEN) DRIVER_OPEN = nullptr;
    decltype(&::DTL_DRIVER_CLOSE) DRIVER_CLOSE = nullptr;
    decltype(&::DTL_ERROR_S) ERROR_S = nullptr;
    decltype(&::DTL_UNINIT) UNINIT = nullptr;
    decltype(&::DTL_ZMT_MSG_CB) ZMT_MSG_CB = nullptr;
    decltype(&::DTL_ZMT_MSG_W) ZMT_MSG_W = nullptr;
    decltype(&::DTL_ZMT_OPEN) ZMT_OPEN = nullptr;
    decltype(&::DTL_ZMT_CLOSE) ZMT_CLOSE = nullptr;
    decltype(&::DTL_GetConduvoDriverID) GetConduvoDriverID = nullptr;
    decltype(&::DTL_CreateTargetFromPathString) CreateTargetFromPathString = nullptr;
    decltype(&::DTL_GetTargetSrvrNamePtr) GetTargetSrvrNamePtr = nullptr;
    decltype(&::DTL_GetTargetDrvrNamePtr) GetTargetDrvrNamePtr = nullptr;
    decltype(&::DTL_CreateDtsa) CreateDtsa = nullptr;
    decltype(&::DTL_CreateDtsaFromPathString) CreateDtsaFromPathString = nullptr;
    decltype(&::DTL_CreateDtsaFromTarget) CreateDtsaFromTarget = nullptr;
    decltype(&::DTL_DestroyTarget) DestroyTarget = nullptr;
    decltype(&::DTL_GetHandleByDriverName) GetHandleByDriverName = nullptr;
    decltype(&::DTL_DestroyDtsa) DestroyDtsa = nullptr;

    bool operator==(const DtlTable&) const = default;
};

// The table in use.
const DtlTable& dtl();

// Resolves the entry points in their order from `library` and publishes them; on failure
// the name of the first one missing, and the table stays as it was.
std::optional<std::string> bindDtl(const dynlib::Library& library);

// The library's text for a status code (at most 255 characters).
std::string dtlErrorText(std::int32_t code);

}  // namespace kv::zmt
