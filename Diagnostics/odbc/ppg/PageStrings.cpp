/*
 * Looks up the page's texts by number and fills in their printf-style placeholders. One shared
 * module serves every lookup.
 */
#include "Diagnostics/odbc/ppg/PageStrings.h"

namespace kv::odbc::ppg {

kv::language::ResourceModule& pageStrings()
{
    // Created at the first call and kept until the process ends, so the returned reference stays
    // valid.
    static kv::language::ResourceModule module(kPageTexts);
    return module;
}

std::u16string pageText(std::uint32_t id)
{
    return pageStrings().loadUtf16(id);
}

std::u16string formatPrintf(std::u16string_view format, std::initializer_list<std::u16string_view> args)
{
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        const char16_t type = i + 1 < format.size() ? format[i + 1] : u'\0';
        if (c == u'%' && (type == u's' || type == u'd')) {
            // With no argument left, the placeholder is dropped. Inserted text is not scanned
            // again, so a table named "%s" appears unchanged.
            if (next != args.end())
                out += *next++;
            ++i;
        } else if (c == u'%' && type == u'%') {
            out += u'%';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace kv::odbc::ppg
