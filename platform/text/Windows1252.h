// Windows-1252, the ANSI code page of Western European Windows, in which 8-bit files
// from Windows (REGEDIT4 .reg files) carry their text.
#pragma once

#include <string>
#include <string_view>

namespace kv::text {

// Every byte decodes: the five the code page leaves unassigned (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) stand for the C1 controls of the same number, as Windows maps them.
std::u16string windows1252ToUtf16(std::string_view bytes);
// False when `text` holds a character the code page lacks; `out` is then unspecified.
bool utf16ToWindows1252(std::u16string_view text, std::string& out);

}  // namespace kv::text
