/*
 * Exercises the SAFEARRAY functions on arrays made with SafeArrayCreate or SafeArrayCreateVector,
 * comparing HRESULTs, bounds, element values and raw descriptor fields with literals. Arrays that
 * a test keeps are held in an ArrayPtr, which destroys them when the test ends, also after a
 * failed ASSERT. Index arrays given to the element functions list the first dimension first, while
 * the descriptor's own rgsabound runs the other way. Locks matter to order: SafeArrayAccessData
 * must be paired with SafeArrayUnaccessData before an array can be resized or destroyed.
 */
#include "platform/com/SafeArray.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The HRESULT of the destroy is dropped here, so a test that locks an array has to unlock it
// before its ArrayPtr goes out of scope. A locked array refuses to be destroyed and its memory
// would stay behind without a message.
struct ArrayDeleter {
    void operator()(SAFEARRAY* psa) const { SafeArrayDestroy(psa); }
};
using ArrayPtr = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

// Dimensions in declaration order: 2 elements from 1, 3 from 0, 4 from -1.
const SAFEARRAYBOUND kBounds3d[] = {{2, 1}, {3, 0}, {4, -1}};

TEST(SafeArray, ThreeDimensionsFirstIndexVariesFastest)
{
    ArrayPtr a(SafeArrayCreate(VT_I4, 3, kBounds3d));
    ASSERT_TRUE(a);
    EXPECT_EQ(SafeArrayGetDim(a.get()), 3u);
    // The descriptor keeps the bounds last dimension first.
    EXPECT_EQ(a->rgsabound[0].cElements, 4u);
    EXPECT_EQ(a->rgsabound[0].lLbound, -1);
    EXPECT_EQ(a->rgsabound[2].cElements, 2u);
    EXPECT_EQ(a->rgsabound[2].lLbound, 1);

    struct BoundCase {
        UINT dim;
        LONG lower;
        LONG upper;
    };
    // Dimension numbers count from 1 in declaration order, so dimension 3 is rgsabound[0]. The
    // upper bound is inclusive: lower + count - 1, which for dimension 3 is -1 + 4 - 1 = 2.
    for (const auto& b : {BoundCase{1, 1, 2}, BoundCase{2, 0, 2}, BoundCase{3, -1, 2}}) {
        SCOPED_TRACE(b.dim);
        LONG lower = 0, upper = 0;
        ASSERT_EQ(SafeArrayGetLBound(a.get(), b.dim, &lower), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(a.get(), b.dim, &upper), S_OK);
        EXPECT_EQ(lower, b.lower);
        EXPECT_EQ(upper, b.upper);
    }

    for (LONG k = -1; k <= 2; ++k)
        for (LONG j = 0; j <= 2; ++j)
            for (LONG i = 1; i <= 2; ++i) {
                const LONG indices[] = {i, j, k};
                // The value spells out its indices, so no two elements are equal and a misplaced
                // one shows: (2, 1, 0) stores 210 and (1, 0, -1) stores 99.
                LONG value = 100 * i + 10 * j + k;
                ASSERT_EQ(SafeArrayPutElement(a.get(), indices, &value), S_OK);
            }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a.get(), reinterpret_cast<void**>(&data)), S_OK);
    // Each index is first reduced by its lower bound. The strides are then 1, 2 and 2 * 3 = 6, so
    // (2, 1, 0) lies at 1 + 2 * (1 + 3 * 1) = 9.
    for (LONG k = -1; k <= 2; ++k)
        for (LONG j = 0; j <= 2; ++j)
            for (LONG i = 1; i <= 2; ++i)
                EXPECT_EQ(data[(i - 1) + 2 * (j + 3 * (k + 1))], 100 * i + 10 * j + k) << i << "," << j << "," << k;
    EXPECT_EQ(SafeArrayUnaccessData(a.get()), S_OK);

    const LONG indices[] = {2, 1, 0};
    void* element = nullptr;
    ASSERT_EQ(SafeArrayPtrOfIndex(a.get(), indices, &element), S_OK);
    // The pointer from the earlier access is only compared here, not read. The lock is gone, but
    // nothing has resized the array since, so the address still holds.
    EXPECT_EQ(static_cast<LONG*>(element), data + 1 + 2 * (1 + 3 * 1));
}

TEST(SafeArray, IndicesOutsideTheBoundsAreRejected)
{
    ArrayPtr a(SafeArrayCreate(VT_I4, 3, kBounds3d));
    ASSERT_TRUE(a);
    // Each row moves one index a single step outside its range and keeps the other two valid, so a
    // missing check on one side of one dimension fails one row.
    const LONG bad[][3] = {{0, 0, 0}, {3, 0, 0}, {1, -1, 0}, {1, 3, 0}, {1, 0, -2}, {1, 0, 3}};
    for (const auto& indices : bad) {
        SCOPED_TRACE(::testing::Message() << indices[0] << "," << indices[1] << "," << indices[2]);
        LONG value = 0;
        void* element = nullptr;
        EXPECT_EQ(SafeArrayGetElement(a.get(), indices, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(a.get(), indices, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPtrOfIndex(a.get(), indices, &element), DISP_E_BADINDEX);
    }
    LONG bound = 0;
    // Valid dimension numbers are 1 to 3 here; 0 and 4 are the nearest ones outside.
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 0, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 4, &bound), DISP_E_BADINDEX);
}

TEST(SafeArray, RedimOfLastDimensionKeepsElements)
{
    const SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 1}};
    ArrayPtr a(SafeArrayCreate(VT_BSTR, 2, bounds));
    ASSERT_TRUE(a);
    // SafeArrayGetElement hands out a new string that the caller must free, so it goes straight
    // into a Bstr. The check is an EXPECT because ASSERT macros work only in functions that return
    // void.
    auto textAt = [&](LONG i, LONG j) {
        const LONG indices[] = {i, j};
        BSTR s = nullptr;
        EXPECT_EQ(SafeArrayGetElement(a.get(), indices, &s), S_OK);
        kv::com::Bstr owned;
        owned.attach(s);
        return owned.utf8();
    };
    for (LONG j = 1; j <= 3; ++j)
        for (LONG i = 0; i <= 1; ++i) {
            const LONG indices[] = {i, j};
            kv::com::Bstr s = kv::com::Bstr::fromUtf8(std::to_string(i) + std::to_string(j));
            ASSERT_EQ(SafeArrayPutElement(a.get(), indices, s.get()), S_OK);
        }

    // Redim takes a bound for the last dimension alone. That dimension varies slowest, so growing
    // it from 3 to 5 adds elements 6 to 9 at the end and leaves the offsets of the first six
    // unchanged.
    const SAFEARRAYBOUND grown{5, 1};
    ASSERT_EQ(SafeArrayRedim(a.get(), &grown), S_OK);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(a.get(), 2, &upper), S_OK);
    EXPECT_EQ(upper, 5);
    for (LONG j = 1; j <= 3; ++j)
        for (LONG i = 0; i <= 1; ++i)
            EXPECT_EQ(textAt(i, j), std::to_string(i) + std::to_string(j));
    // An added element is a null BSTR, which reads as empty text.
    EXPECT_EQ(textAt(1, 5), "");

    const SAFEARRAYBOUND shrunk{2, 1};
    ASSERT_EQ(SafeArrayRedim(a.get(), &shrunk), S_OK);
    EXPECT_EQ(textAt(0, 2), "02");
    const LONG gone[] = {0, 3};
    BSTR s = nullptr;
    EXPECT_EQ(SafeArrayGetElement(a.get(), gone, &s), DISP_E_BADINDEX);
}

TEST(SafeArray, LockedArrayCannotBeDestroyedOrRedimensioned)
{
    ArrayPtr a(SafeArrayCreateVector(VT_I4, 0, 4));
    ASSERT_TRUE(a);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a.get(), &data), S_OK);
    // Access gives the array's own storage, not a copy, which is why the lock has to keep that
    // storage in place.
    EXPECT_EQ(data, a->pvData);
    // The refused destroy must leave the array whole, because the ArrayPtr still owns it and the
    // calls below use it.
    EXPECT_EQ(SafeArrayDestroy(a.get()), DISP_E_ARRAYISLOCKED);
    const SAFEARRAYBOUND bound{8, 0};
    EXPECT_EQ(SafeArrayRedim(a.get(), &bound), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a.get()), S_OK);
    // The lock count is back at zero, so one more unlock has nothing to undo.
    EXPECT_EQ(SafeArrayUnlock(a.get()), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayRedim(a.get(), &bound), S_OK);
}

TEST(SafeArray, CreationRejectsBadShapesWithoutAllocating)
{
    const SAFEARRAYBOUND nine[9] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};
    // 65536 cubed is 2^48 elements. In 32 bits the product of the first two counts already wraps
    // to zero, so a check made only on the final size could miss it.
    const SAFEARRAYBOUND huge[] = {{65536, 0}, {65536, 0}, {65536, 0}};
    // 2^31 + 1 elements of one byte, one more than 2 GiB.
    const SAFEARRAYBOUND justOver[] = {{0x80000001u, 0}};
    // Two elements starting at INT32_MAX would need an upper bound of INT32_MAX + 1, which a LONG
    // cannot hold.
    const SAFEARRAYBOUND upperOverflows[] = {{2, INT32_MAX}};
    struct Case {
        const char* name;
        VARTYPE vt;
        UINT dims;
        const SAFEARRAYBOUND* bounds;
    };
    const Case cases[] = {
        {"no dimensions", VT_I4, 0, nine},
        {"too many dimensions", VT_I4, 9, nine},
        {"size overflows", VT_I4, 3, huge},
        {"over 2 GiB", VT_UI1, 1, justOver},
        {"upper bound overflows", VT_I4, 1, upperOverflows},
        {"unsupported type", VT_RECORD, 1, nine},
        {"empty type", VT_EMPTY, 1, nine},
        {"no bounds", VT_I4, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafeArrayCreate(c.vt, c.dims, c.bounds), nullptr);
    }
    // Eight dimensions with the same bounds work, which puts the limit between 8 and 9 and shows
    // that the bounds were not the reason for the refusal above.
    ArrayPtr eight(SafeArrayCreate(VT_I4, 8, nine));
    EXPECT_TRUE(eight);
}

TEST(SafeArray, TypesAndElementSizes)
{
    struct Case {
        VARTYPE vt;
        UINT size;
        USHORT feature;
    };
    const Case cases[] = {
        {VT_UI1, 1, 0}, {VT_BOOL, 2, 0}, {VT_I4, 4, 0}, {VT_R8, 8, 0}, {VT_CY, 8, 0}, {VT_DATE, 8, 0},
        {VT_BSTR, sizeof(BSTR), FADF_BSTR}, {VT_UNKNOWN, sizeof(void*), FADF_UNKNOWN},
        {VT_DISPATCH, sizeof(void*), FADF_DISPATCH}, {VT_VARIANT, sizeof(VARIANT), FADF_VARIANT},
        {VT_DECIMAL, sizeof(DECIMAL), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vt);
        ArrayPtr a(SafeArrayCreateVector(c.vt, 0, 1));
        ASSERT_TRUE(a);
        VARTYPE vt = VT_EMPTY;
        ASSERT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
        EXPECT_EQ(SafeArrayGetElemsize(a.get()), c.size);
        // The mask leaves out other feature bits, which an array may carry without failing the
        // test.
        EXPECT_EQ(a->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT), c.feature);
    }
}

TEST(SafeArray, ElementsAreCopiedInAndOut)
{
    ArrayPtr a(SafeArrayCreateVector(VT_BSTR, 0, 1));
    ASSERT_TRUE(a);
    const LONG index = 0;
    kv::com::Bstr mine(u"mine");
    ASSERT_EQ(SafeArrayPutElement(a.get(), &index, mine.get()), S_OK);
    // This looks at the pointer inside the array, which the array still owns, so it must not be
    // freed here.
    BSTR stored = static_cast<BSTR*>(a->pvData)[0];
    EXPECT_NE(stored, mine.get());

    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(a.get(), &index, &out), S_OK);
    EXPECT_NE(out, stored);
    EXPECT_EQ(std::u16string_view(out), u"mine");
    SysFreeString(out);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(a.get(), &copy), S_OK);
    ArrayPtr owned(copy);
    // The copy needs strings of its own: both arrays free their elements when destroyed, and a
    // shared pointer would be freed twice.
    BSTR copied = static_cast<BSTR*>(copy->pvData)[0];
    EXPECT_NE(copied, stored);
    EXPECT_EQ(std::u16string_view(copied), u"mine");
}

}  // namespace
