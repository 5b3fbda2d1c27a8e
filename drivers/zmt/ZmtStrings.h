// The ZMT driver's string table: headlines, details and progress texts in German,
// English, Spanish, French, Italian and Portuguese. Korean (1042) finds the English
// texts, as its table holds them.
#pragma once

#include "platform/text/FormatMessage.h"
#include "platform/text/StringTable.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kv::zmt {

const text::StringTable& strings();

// The text of `id` in the thread's language, formatted with the arguments.
std::string message(std::uint32_t id, std::initializer_list<text::FormatArg> args = {});

inline constexpr const char* kCaption = "TK_ZMT.DLL";

// Headlines of failure reports.
inline constexpr std::uint32_t kHeadlineProtocolError = 5;
inline constexpr std::uint32_t kHeadlineOutOfMemory = 9;

// Texts of the dialogs, kept in the same table under numbers of their own.
inline constexpr std::uint32_t kTextOk = 60001;
inline constexpr std::uint32_t kTextCancel = 60002;
inline constexpr std::uint32_t kTextAssembliesCaption = 60133;
inline constexpr std::uint32_t kTextAssembliesPrompt = 60134;

}  // namespace kv::zmt
