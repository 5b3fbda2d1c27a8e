#include "Diagnostics/native/NativeStrings.h"

#include <algorithm>
#include <array>

namespace kv::diagnostics::native {

namespace {

constexpr std::array<MessageEntry, 15> kMessages{{
    {1, u"Zentrac\r\n"},
    {2, u"Developer\r\n"},
    {3, u"Engineer\r\n"},
    {4, u"Operator\r\n"},
    {0x100, u"Orbisyn Diagnostics\r\n"},
    {0x101, u"Batch Configuration \r\n"},
    {0x01FF03E9, u"%1%0\r\n"},
    {0x41FF03EA, u"%1%2\r\n"},
    {0x41FF03EB, u"%1%2%3\r\n"},
    {0x41FF03EC, u"%1%2%3%4\r\n"},
    {0x41FF03ED, u"%1%2%3%4%5\r\n"},
    {0x41FF2000, u"%1 %2!08X!: ctor%0\r\n"},
    {0x41FF2001, u"%1 %2!08X!: dtor%0\r\n"},
    {0x41FF2002, u"%1 %2!08X!: FinalConstruct%0\r\n"},
    {0x41FF2003, u"%1 %2!08X!: FinalRelease%0\r\n"},
}};

}  // namespace

kv::language::ResourceModule& nativeStrings()
{
    static kv::language::ResourceModule module(kNativeTexts);
    return module;
}

std::u16string formatPercentS(std::u16string_view format, std::initializer_list<std::u16string_view> args)
{
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
            if (next != args.end())
                out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::u16string_view messageText(std::uint32_t id)
{
    const auto it = std::find_if(kMessages.begin(), kMessages.end(), [id](const auto& m) { return m.id == id; });
    return it == kMessages.end() ? std::u16string_view() : it->text;
}

}  // namespace kv::diagnostics::native
