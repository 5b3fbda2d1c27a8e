#include "platform/com/Memory.h"

#include <cstdlib>

// A request for 0 bytes still gives a distinct block that can be freed.
void* CoTaskMemAlloc(std::size_t cb) { return std::malloc(cb ? cb : 1); }
void* CoTaskMemRealloc(void* pv, std::size_t cb)
{
    if (cb == 0 && pv) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb ? cb : 1);
}
void CoTaskMemFree(void* pv) { std::free(pv); }

LPOLESTR kv::com::taskMemString(std::u16string_view text)
{
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out) {
        text.copy(out, text.size());
        out[text.size()] = u'\0';
    }
    return out;
}
