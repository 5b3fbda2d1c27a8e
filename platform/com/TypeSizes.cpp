#include "platform/com/TypeSizes.h"

#include <array>

namespace kv::com {

namespace {

struct TypeSize {
    VARTYPE vt;
    std::size_t size;
    bool plain;
};

constexpr std::array<TypeSize, 21> kTypeSizes{{
    {VT_I1, 1, true},
    {VT_UI1, 1, true},
    {VT_I2, 2, true},
    {VT_UI2, 2, true},
    {VT_BOOL, 2, true},
    {VT_I4, 4, true},
    {VT_UI4, 4, true},
    {VT_INT, 4, true},
    {VT_UINT, 4, true},
    {VT_R4, 4, true},
    {VT_ERROR, 4, true},
    {VT_I8, 8, true},
    {VT_UI8, 8, true},
    {VT_R8, 8, true},
    {VT_CY, 8, true},
    {VT_DATE, 8, true},
    {VT_BSTR, sizeof(BSTR), false},
    {VT_UNKNOWN, sizeof(IUnknown*), false},
    {VT_DISPATCH, sizeof(IUnknown*), false},
    {VT_DECIMAL, sizeof(DECIMAL), false},
    {VT_VARIANT, sizeof(VARIANT), false},
}};

const TypeSize* find(VARTYPE vt)
{
    for (const TypeSize& t : kTypeSizes)
        if (t.vt == vt)
            return &t;
    return nullptr;
}

}  // namespace

std::size_t plainValueSize(VARTYPE vt)
{
    const TypeSize* t = find(vt);
    return t && t->plain ? t->size : 0;
}

std::size_t arrayElementSize(VARTYPE vt)
{
    const TypeSize* t = find(vt);
    return t ? t->size : 0;
}

}  // namespace kv::com
