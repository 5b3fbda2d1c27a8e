/*
 * Creates, indexes, locks, resizes, copies and frees arrays whose descriptor and data are two
 * separate heap blocks. createArray builds both for the create functions and for SafeArrayCopy,
 * and stores the element type in a prefix before the descriptor, where typeOf reads it back. That
 * type steers clearElement and assignElement, which hold the ownership rules for strings,
 * interfaces and VARIANTs. Reading or writing one element goes through offsetOf for the bounds
 * check and holds a lock during the copy. While the lock count is above zero, SafeArrayDestroy and
 * SafeArrayRedim refuse to work.
 */
#include "platform/com/SafeArray.h"

#include "platform/com/TypeSizes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Each descriptor is preceded by this many bytes; the last four hold the VARTYPE
// (FADF_HAVEVARTYPE), as on Windows.
constexpr std::size_t kPrefix = 16;
// 2 GiB, itself still allowed: 268435456 elements of 8 bytes fit, one more does not.
constexpr std::uint64_t kMaxDataBytes = 0x80000000u;
constexpr ULONG kMaxLocks = 0xFFFF;

USHORT typeFeatures(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
    }
}

// Takes the exact type from the four bytes before the descriptor if the flag says they are there.
// Otherwise the feature bits still tell the types that own something; VT_EMPTY means the type is
// unknown, and such elements are copied as plain bytes and never cleared.
VARTYPE typeOf(const SAFEARRAY* psa)
{
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        DWORD vt;
        std::memcpy(&vt, reinterpret_cast<const char*>(psa) - sizeof vt, sizeof vt);
        return static_cast<VARTYPE>(vt);
    }
    if (psa->fFeatures & FADF_BSTR) return VT_BSTR;
    if (psa->fFeatures & FADF_UNKNOWN) return VT_UNKNOWN;
    if (psa->fFeatures & FADF_DISPATCH) return VT_DISPATCH;
    if (psa->fFeatures & FADF_VARIANT) return VT_VARIANT;
    return VT_EMPTY;
}

// Element count of the dimensions in `bounds` (struct order); false on overflow.
bool countElements(const SAFEARRAYBOUND* bounds, UINT cDims, ULONG cbElements, std::uint64_t* count)
{
    std::uint64_t n = 1;
    for (UINT d = 0; d < cDims; ++d) {
        n *= bounds[d].cElements;
        // Checking after each factor keeps the product within 64 bits: n * cbElements is at most
        // 2^31 before the next factor, which is below 2^32.
        if (n * cbElements > kMaxDataBytes)
            return false;
    }
    *count = n;
    return true;
}

// The upper bound must be a valid LONG. With lower bound 1, 2147483647 elements just fit; with
// lower bound 2 they do not. The sum is made in 64 bits so that it cannot wrap.
bool boundFits(const SAFEARRAYBOUND& b)
{
    return std::int64_t{b.lLbound} + b.cElements - 1 <= INT32_MAX;
}

std::uint64_t elementCount(const SAFEARRAY* psa)
{
    std::uint64_t n = 1;
    for (UINT d = 0; d < psa->cDims; ++d)
        n *= psa->rgsabound[d].cElements;
    return n;
}

// Releases what the element owns and leaves it empty, so clearing it again does no harm.
// SafeArrayRedim relies on this when its reallocation fails after the clearing.
void clearElement(VARTYPE vt, void* element)
{
    switch (vt) {
    case VT_BSTR: {
        auto* s = static_cast<BSTR*>(element);
        SysFreeString(*s);
        *s = nullptr;
        break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        auto* p = static_cast<IUnknown**>(element);  // IDispatch starts with IUnknown
        if (*p)
            (*p)->Release();
        *p = nullptr;
        break;
    }
    case VT_VARIANT:
        VariantClear(static_cast<VARIANT*>(element));
        break;
    default:
        break;
    }
}

// Works on element positions, `to` excluded. An empty range never touches pvData, which is null
// for an array without elements.
void clearElements(SAFEARRAY* psa, std::uint64_t from, std::uint64_t to)
{
    const VARTYPE vt = typeOf(psa);
    for (std::uint64_t i = from; i < to; ++i)
        clearElement(vt, static_cast<char*>(psa->pvData) + i * psa->cbElements);
}

// Copies `src` into the initialised element `dest`, freeing what it held.
HRESULT assignElement(VARTYPE vt, void* dest, const void* src, ULONG size)
{
    switch (vt) {
    case VT_BSTR: {
        const BSTR from = *static_cast<const BSTR*>(src);
        BSTR copy = nullptr;
        if (from) {
            // Copied by byte length, so embedded null characters and an odd number of bytes
            // survive. The copy is made before the old string is freed: running out of memory
            // leaves the element as it was, and assigning a string to itself works.
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(from), SysStringByteLen(from));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        SysFreeString(*static_cast<BSTR*>(dest));
        *static_cast<BSTR*>(dest) = copy;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* from = *static_cast<IUnknown* const*>(src);
        // AddRef comes before the release of the old pointer; if both are the same object, the
        // other order could destroy it.
        if (from)
            from->AddRef();
        clearElement(vt, dest);
        *static_cast<IUnknown**>(dest) = from;
        return S_OK;
    }
    case VT_VARIANT:
        return VariantCopy(static_cast<VARIANT*>(dest), static_cast<const VARIANT*>(src));
    default:
        std::memcpy(dest, src, size);
        return S_OK;
    }
}

// A descriptor with `bounds` in struct order (last dimension first) and zeroed data.
SAFEARRAY* createArray(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds)
{
    const auto size = static_cast<ULONG>(kv::com::arrayElementSize(vt));
    std::uint64_t count = 0;
    if (size == 0 || cDims == 0 || cDims > kv::com::kMaxSafeArrayDims || !bounds ||
        !countElements(bounds, cDims, size, &count))
        return nullptr;
    for (UINT d = 0; d < cDims; ++d)
        if (!boundFits(bounds[d]))
            return nullptr;

    // rgsabound is declared with one entry, so the size is counted from its offset to make room
    // for cDims of them.
    const std::size_t headerBytes = offsetof(SAFEARRAY, rgsabound) + cDims * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<char*>(std::calloc(1, kPrefix + headerBytes));
    if (!block)
        return nullptr;
    const DWORD storedType = vt;
    // The type fills bytes 12 to 15 of the block, directly before the descriptor at byte 16, where
    // typeOf looks.
    std::memcpy(block + kPrefix - sizeof storedType, &storedType, sizeof storedType);
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = typeFeatures(vt);
    psa->cbElements = size;
    std::memcpy(psa->rgsabound, bounds, cDims * sizeof(SAFEARRAYBOUND));
    // An array without elements is valid and keeps a null pvData. Otherwise the zeroed memory
    // already forms null strings, null interfaces and empty VARIANTs, so assignElement can free
    // the old content of a new element.
    if (count > 0) {
        psa->pvData = std::calloc(count, size);
        if (!psa->pvData) {
            std::free(block);
            return nullptr;
        }
    }
    return psa;
}

// Element position of `indices` (declaration order), checked against the bounds.
HRESULT offsetOf(const SAFEARRAY* psa, const LONG* indices, std::uint64_t* offset)
{
    if (!psa || !indices)
        return E_INVALIDARG;
    std::uint64_t position = 0;
    std::uint64_t stride = 1;
    for (UINT d = 0; d < psa->cDims; ++d) {
        // The indices run from the first dimension, the stored bounds from the last, hence the
        // mirrored subscript. With sizes 4, 3, 2 and zero lower bounds, the indices (1, 2, 1) give
        // 1 + 2 * 4 + 1 * 12 = position 21.
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
        const std::int64_t i = std::int64_t{indices[d]} - b.lLbound;
        // A dimension without elements rejects every index, so no offset is ever formed for an
        // array that has no data.
        if (i < 0 || i >= std::int64_t{b.cElements})
            return DISP_E_BADINDEX;
        position += static_cast<std::uint64_t>(i) * stride;
        stride *= b.cElements;
    }
    *offset = position * psa->cbElements;
    return S_OK;
}

// Holds a lock on an array for the length of an element access.
class ArrayLock {
public:
    explicit ArrayLock(SAFEARRAY* psa) : m_psa(psa), m_hr(SafeArrayLock(psa)) {}
    ~ArrayLock()
    {
        // Only a lock that was really taken is given back; otherwise a refused lock would lower
        // someone else's count. Users must check result() before touching the element.
        if (SUCCEEDED(m_hr))
            SafeArrayUnlock(m_psa);
    }
    HRESULT result() const { return m_hr; }

private:
    SAFEARRAY* m_psa;
    HRESULT m_hr;
};

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound)
{
    // Checked here as well as in createArray, because the loop below fills a fixed array of
    // kMaxSafeArrayDims entries.
    if (!rgsabound || cDims == 0 || cDims > kv::com::kMaxSafeArrayDims)
        return nullptr;
    SAFEARRAYBOUND reversed[kv::com::kMaxSafeArrayDims];
    for (UINT d = 0; d < cDims; ++d)
        reversed[d] = rgsabound[cDims - 1 - d];
    return createArray(vt, cDims, reversed);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    const SAFEARRAYBOUND bound{cElements, lLbound};
    return createArray(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    // Refused before anything is freed, so the array stays whole and can be destroyed after the
    // last unlock.
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    if (psa->pvData) {
        clearElements(psa, 0, elementCount(psa));
        std::free(psa->pvData);
    }
    // The allocation starts at the prefix, not at the descriptor, so psa must come from
    // createArray.
    std::free(reinterpret_cast<char*>(psa) - kPrefix);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound)
        return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    // Dimension 1 is the last stored entry. Lower bound 1 with 5 elements gives 5; lower bound 0
    // with no elements gives -1, one below the lower bound.
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
    *plUbound = static_cast<LONG>(std::int64_t{b.lLbound} + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt)
        return E_INVALIDARG;
    const VARTYPE vt = typeOf(psa);
    if (vt == VT_EMPTY)
        return E_INVALIDARG;
    *pvt = vt;
    return S_OK;
}

// Takes no lock itself: a caller that keeps the pointer has to hold one, or a resize may move the
// data.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData)
{
    if (!ppvData)
        return E_INVALIDARG;
    std::uint64_t offset = 0;
    if (const HRESULT hr = offsetOf(psa, rgIndices, &offset); FAILED(hr))
        return hr;
    *ppvData = static_cast<char*>(psa->pvData) + offset;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv)
{
    void* element = nullptr;
    if (!pv)
        return E_INVALIDARG;
    if (const HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &element); FAILED(hr))
        return hr;
    ArrayLock lock(psa);
    if (FAILED(lock.result()))
        return lock.result();
    // The receiving memory is taken as uninitialised: nothing in it is freed.
    const VARTYPE vt = typeOf(psa);
    // assignElement frees the old content of its target, so the caller's memory is first made a
    // valid empty value.
    if (vt == VT_VARIANT)
        VariantInit(static_cast<VARIANT*>(pv));
    else if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH)
        *static_cast<void**>(pv) = nullptr;
    return assignElement(vt, pv, element, psa->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv)
{
    void* element = nullptr;
    if (const HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &element); FAILED(hr))
        return hr;
    const VARTYPE vt = typeOf(psa);
    // A BSTR or interface is passed as itself, every other type by its address.
    const bool isPointer = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
    if (!pv && !isPointer)
        return E_INVALIDARG;
    ArrayLock lock(psa);
    if (FAILED(lock.result()))
        return lock.result();
    // assignElement expects the address of the value. For strings and interfaces pv is the value,
    // so its own address is passed; a null pv then stores null.
    return assignElement(vt, element, isPointer ? &pv : pv, psa->cbElements);
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    // cLocks is a plain field of a fixed layout, so atomic_ref makes the counting atomic without
    // changing the struct. A failed exchange reloads `current`, and the limit is tested again
    // before the next try.
    std::atomic_ref<ULONG> locks(psa->cLocks);
    ULONG current = locks.load();
    do {
        if (current >= kMaxLocks)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(current, current + 1));
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    std::atomic_ref<ULONG> locks(psa->cLocks);
    ULONG current = locks.load();
    do {
        // An unlock without a lock is an error; going on would wrap the count and leave the array
        // locked.
        if (current == 0)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(current, current - 1));
    return S_OK;
}

// Each success needs one SafeArrayUnaccessData, even when the array is empty and the pointer
// returned is null.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData)
        return E_INVALIDARG;
    if (const HRESULT hr = SafeArrayLock(psa); FAILED(hr))
        return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    return SafeArrayUnlock(psa);
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew)
{
    if (!psa || !psaboundNew || psa->cDims == 0 || !boundFits(*psaboundNew))
        return E_INVALIDARG;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    // rgsabound[0] is the slowest dimension: resizing it keeps every other element where it is.
    std::uint64_t inner = 0;
    // Element count of all dimensions but the last; for a vector no bounds are left and the result
    // is 1.
    if (!countElements(psa->rgsabound + 1, psa->cDims - 1, psa->cbElements, &inner))
        return E_INVALIDARG;
    const std::uint64_t oldCount = elementCount(psa);
    const std::uint64_t newCount = inner * psaboundNew->cElements;
    if (newCount * psa->cbElements > kMaxDataBytes)
        return E_INVALIDARG;

    // Must come before the memory shrinks, or the strings and interfaces in the cut part would
    // leak. In a 3 by 4 array cut to 3 by 2, positions 6 to 11 are cleared.
    if (newCount < oldCount)
        clearElements(psa, newCount, oldCount);
    // Handled apart because realloc with size 0 has no dependable result. Growing again later
    // works, as realloc on a null pointer allocates.
    if (newCount == 0) {
        std::free(psa->pvData);
        psa->pvData = nullptr;
    } else if (newCount != oldCount) {
        void* data = std::realloc(psa->pvData, newCount * psa->cbElements);
        if (!data)
            return E_OUTOFMEMORY;
        psa->pvData = data;
        if (newCount > oldCount)
            std::memset(static_cast<char*>(data) + oldCount * psa->cbElements, 0,
                        (newCount - oldCount) * psa->cbElements);
    }
    // Stored last, so a failed reallocation leaves the old bounds matching the old block. With an
    // unchanged count this is the only step, as when just the lower bound moves.
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    const VARTYPE vt = typeOf(psa);
    // The new array has the same bounds but starts unlocked, whatever the lock count of the
    // source. Any refusal by createArray is reported as E_OUTOFMEMORY.
    SAFEARRAY* copy = createArray(vt, psa->cDims, psa->rgsabound);
    if (!copy)
        return E_OUTOFMEMORY;
    const std::uint64_t count = elementCount(psa);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t offset = i * psa->cbElements;
        const HRESULT hr = assignElement(vt, static_cast<char*>(copy->pvData) + offset,
                                         static_cast<const char*>(psa->pvData) + offset, psa->cbElements);
        if (FAILED(hr)) {
            // Elements not yet copied are still zeroed, so destroying the half-filled copy
            // releases just what was copied. The caller's pointer stays null.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}
