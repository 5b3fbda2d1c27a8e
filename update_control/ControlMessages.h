// The update control's string table: every text the control shows, reports or returns,
// in German, English, Spanish, French, Italian, Korean (English texts) and Portuguese.
#pragma once

#include "platform/text/FormatMessage.h"
#include "platform/text/StringTable.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace kv::control {

// Message numbers that the control's code refers to by name.
enum ControlMessage : std::uint32_t {
    IDS_FILE_ERROR_UNKNOWN = 214,
    IDS_SCRIPT_OPEN_FAILED_SHORT = 226,
    IDS_NVSSCRIPT_CREATE_FAILED = 1101,
    IDS_UPDATES_CREATE_FAILED = 1103,
    IDS_UPDATE_CREATE_FAILED = 1104,
    IDS_SCRIPT_OPEN_FAILED = 1900,
    IDS_SCRIPT_ITEM_NOT_FOUND = 1901,
    IDS_SCRIPT_ITEM_INVALID = 1902,
    IDS_SCRIPT_FILE_SIZE_MISMATCH = 1904,
    IDS_DATA_FILE_OPEN_FAILED = 1905,
    IDS_APP_TITLE = 57344,
};

// The languages the table carries.
inline constexpr std::uint32_t kControlLanguages[] = {1031, 1033, 1034, 1036, 1040, 1042, 1046};

// Every entry of every language (for checks of the table itself).
std::span<const kv::text::StringEntry> controlMessageEntries();
const kv::text::StringTable& controlMessages();

// Loaded in the calling thread's language and formatted with its inserts.
std::u16string loadControlMessage(std::uint32_t id);
std::u16string formatControlMessage(std::uint32_t id, std::initializer_list<kv::text::FormatArg> args);
std::u16string formatControlMessage(std::uint32_t id, std::span<const kv::text::FormatArg> args);

// The text of a file error by its cause code (1 generic ... 14 end of file); any other
// cause, 0 included, is an unknown file exception.
std::u16string GetFileExceptionText(int cause);

// The file-error cause code that a failed open or read with this errno value stands for.
int fileExceptionCause(int errnoValue);

}  // namespace kv::control
