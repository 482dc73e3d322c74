// SAFEARRAY. A descriptor is allocated behind a 16-byte prefix whose last 4 bytes hold the
// element type (FADF_HAVEVARTYPE), as on the platform; the data is a block of its own.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "com/vartype.h"
#include "core/fault.h"

namespace {

constexpr size_t kPrefix = 16;
constexpr ULONG kMaxLocks = 0xFFFF;
constexpr USHORT kTypeFeatures = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;

// Through a pointer: the bounds run past the declared one-element array.
SAFEARRAYBOUND* Bounds(SAFEARRAY* psa)
{
    return psa->rgsabound;
}

bool ElementInfo(VARTYPE vt, ULONG* size, USHORT* features)
{
    *size = kxplat::detail::ValueSize(vt);
    *features = static_cast<USHORT>(FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : 0) | (vt == VT_UNKNOWN ? FADF_UNKNOWN : 0) |
                                    (vt == VT_DISPATCH ? FADF_DISPATCH : 0) | (vt == VT_VARIANT ? FADF_VARIANT : 0));
    return *size != 0;
}

BYTE* PrefixOf(SAFEARRAY* psa)
{
    return reinterpret_cast<BYTE*>(psa) - kPrefix;
}

SAFEARRAY* AllocDescriptor(UINT cDims)
{
    size_t bytes = kPrefix + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<BYTE*>(std::calloc(1, bytes));
    return block ? reinterpret_cast<SAFEARRAY*>(block + kPrefix) : nullptr;
}

void FreeDescriptor(SAFEARRAY* psa)
{
    std::free(PrefixOf(psa));
}

// The number of elements; false when it does not fit memory.
bool ElementCount(SAFEARRAY* psa, size_t* count)
{
    size_t n = 1;
    for (UINT i = 0; i < psa->cDims; ++i) {
        size_t c = Bounds(psa)[i].cElements;
        if (c != 0 && n > SIZE_MAX / c)
            return false;
        n *= c;
    }
    if (psa->cbElements != 0 && n > (SIZE_MAX / 2) / psa->cbElements)
        return false;
    *count = n;
    return true;
}

bool AllocData(SAFEARRAY* psa)
{
    size_t count;
    if (!ElementCount(psa, &count))
        return false;
    psa->pvData = std::calloc(count ? count : 1, psa->cbElements ? psa->cbElements : 1);
    return psa->pvData != nullptr;
}

BYTE* Element(SAFEARRAY* psa, size_t i)
{
    return static_cast<BYTE*>(psa->pvData) + i * psa->cbElements;
}

void ReleaseElements(SAFEARRAY* psa, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        BYTE* e = Element(psa, i);
        if (psa->fFeatures & FADF_BSTR) {
            SysFreeString(*reinterpret_cast<BSTR*>(e));
        } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            if (auto* p = *reinterpret_cast<IUnknown**>(e))
                p->Release();
        } else if (psa->fFeatures & FADF_VARIANT) {
            VariantClear(reinterpret_cast<VARIANT*>(e));
        }
    }
}

bool OwnsMemory(const SAFEARRAY* psa)
{
    return (psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) == 0;
}

void Destroy(SAFEARRAY* psa)
{
    size_t count;
    if (psa->pvData && ElementCount(psa, &count))
        ReleaseElements(psa, count);
    if (OwnsMemory(psa)) {
        std::free(psa->pvData);
        FreeDescriptor(psa);
    }
}

// Copies one element into memory that holds none yet.
HRESULT CopyElement(SAFEARRAY* psa, const BYTE* from, BYTE* to)
{
    if (psa->fFeatures & FADF_BSTR) {
        BSTR s = *reinterpret_cast<const BSTR*>(from), copy = nullptr;
        if (s && !(copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s))))
            return E_OUTOFMEMORY;
        *reinterpret_cast<BSTR*>(to) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* p = *reinterpret_cast<IUnknown* const*>(from);
        if (p)
            p->AddRef();
        *reinterpret_cast<IUnknown**>(to) = p;
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* v = reinterpret_cast<VARIANT*>(to);
        VariantInit(v);
        return VariantCopy(v, reinterpret_cast<const VARIANT*>(from));
    } else {
        std::memcpy(to, from, psa->cbElements);
    }
    return S_OK;
}

HRESULT ElementAt(SAFEARRAY* psa, const LONG* indices, BYTE** out)
{
    if (!psa || !indices || !psa->pvData)
        return E_INVALIDARG;
    // indices[0] is dimension 1, stored last; it varies fastest.
    size_t offset = 0, stride = 1;
    for (UINT k = 0; k < psa->cDims; ++k) {
        const SAFEARRAYBOUND& b = Bounds(psa)[psa->cDims - 1 - k];
        int64_t rel = static_cast<int64_t>(indices[k]) - b.lLbound;
        if (rel < 0 || rel >= static_cast<int64_t>(b.cElements))
            return DISP_E_BADINDEX;
        offset += static_cast<size_t>(rel) * stride;
        stride *= b.cElements;
    }
    *out = Element(psa, offset);
    return S_OK;
}

HRESULT DimensionBound(SAFEARRAY* psa, UINT nDim, const SAFEARRAYBOUND** out)
{
    if (!psa)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *out = &Bounds(psa)[psa->cDims - nDim];
    return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SafeArrayCreate", &e))
        return nullptr;
    ULONG size;
    USHORT features;
    if (cDims == 0 || cDims > 0xFFFF || !rgsabound || !ElementInfo(vt, &size, &features))
        return nullptr;
    SAFEARRAY* psa = AllocDescriptor(cDims);
    if (!psa)
        return nullptr;
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = features;
    psa->cbElements = size;
    DWORD type = vt;
    std::memcpy(reinterpret_cast<BYTE*>(psa) - sizeof(type), &type, sizeof(type));
    for (UINT i = 0; i < cDims; ++i)
        Bounds(psa)[i] = rgsabound[cDims - 1 - i];
    if (!AllocData(psa)) {
        FreeDescriptor(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SafeArrayCreateVector", &e))
        return nullptr;
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SafeArrayDestroy", &e))
        return static_cast<HRESULT>(e);
    if (!psa)
        return S_OK;
    if (std::atomic_ref<ULONG>(psa->cLocks).load() != 0)
        return DISP_E_ARRAYISLOCKED;
    Destroy(psa);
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
    const SAFEARRAYBOUND* b;
    if (!plLbound)
        return E_INVALIDARG;
    HRESULT hr = DimensionBound(psa, nDim, &b);
    if (SUCCEEDED(hr))
        *plLbound = b->lLbound;
    return hr;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    const SAFEARRAYBOUND* b;
    if (!plUbound)
        return E_INVALIDARG;
    HRESULT hr = DimensionBound(psa, nDim, &b);
    if (SUCCEEDED(hr))
        *plUbound = static_cast<LONG>(static_cast<int64_t>(b->lLbound) + b->cElements - 1);
    return hr;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt)
        return E_INVALIDARG;
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        DWORD type;
        std::memcpy(&type, reinterpret_cast<const BYTE*>(psa) - sizeof(type), sizeof(type));
        *pvt = static_cast<VARTYPE>(type);
    } else if (psa->fFeatures & FADF_BSTR) {
        *pvt = VT_BSTR;
    } else if (psa->fFeatures & FADF_UNKNOWN) {
        *pvt = VT_UNKNOWN;
    } else if (psa->fFeatures & FADF_DISPATCH) {
        *pvt = VT_DISPATCH;
    } else if (psa->fFeatures & FADF_VARIANT) {
        *pvt = VT_VARIANT;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SafeArrayGetElement", &e))
        return static_cast<HRESULT>(e);
    BYTE* at;
    if (!pv)
        return E_INVALIDARG;
    HRESULT hr = ElementAt(psa, rgIndices, &at);
    return FAILED(hr) ? hr : CopyElement(psa, at, static_cast<BYTE*>(pv));
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SafeArrayPutElement", &e))
        return static_cast<HRESULT>(e);
    BYTE* at;
    HRESULT hr = ElementAt(psa, rgIndices, &at);
    if (FAILED(hr))
        return hr;
    if (psa->fFeatures & FADF_BSTR) {
        auto s = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        if (s && !(copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s))))
            return E_OUTOFMEMORY;
        SysFreeString(*reinterpret_cast<BSTR*>(at));
        *reinterpret_cast<BSTR*>(at) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* p = static_cast<IUnknown*>(pv);
        if (p)
            p->AddRef();
        if (auto* old = *reinterpret_cast<IUnknown**>(at))
            old->Release();
        *reinterpret_cast<IUnknown**>(at) = p;
    } else if (!pv) {
        return E_INVALIDARG;
    } else if (psa->fFeatures & FADF_VARIANT) {
        return VariantCopy(reinterpret_cast<VARIANT*>(at), static_cast<const VARIANT*>(pv));
    } else {
        std::memcpy(at, pv, psa->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData)
{
    BYTE* at;
    if (!ppvData)
        return E_INVALIDARG;
    HRESULT hr = ElementAt(psa, rgIndices, &at);
    if (SUCCEEDED(hr))
        *ppvData = at;
    return hr;
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SafeArrayLock", &e))
        return static_cast<HRESULT>(e);
    if (!psa)
        return E_INVALIDARG;
    std::atomic_ref<ULONG> locks(psa->cLocks);
    ULONG n = locks.load();
    do {
        if (n >= kMaxLocks)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(n, n + 1));
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    std::atomic_ref<ULONG> locks(psa->cLocks);
    ULONG n = locks.load();
    do {
        if (n == 0)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(n, n - 1));
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SafeArrayAccessData", &e))
        return static_cast<HRESULT>(e);
    if (!psa || !ppvData)
        return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (SUCCEEDED(hr))
        *ppvData = psa->pvData;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    return SafeArrayUnlock(psa);
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("SafeArrayCopy", &e))
        return static_cast<HRESULT>(e);
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    size_t count;
    if (!ElementCount(psa, &count))
        return E_OUTOFMEMORY;
    SAFEARRAY* copy = AllocDescriptor(psa->cDims);
    if (!copy)
        return E_OUTOFMEMORY;
    copy->cDims = psa->cDims;
    copy->fFeatures = psa->fFeatures & (FADF_HAVEVARTYPE | FADF_HAVEIID | FADF_FIXEDSIZE | kTypeFeatures);
    copy->cbElements = psa->cbElements;
    if (psa->fFeatures & (FADF_HAVEVARTYPE | FADF_HAVEIID))
        std::memcpy(PrefixOf(copy), PrefixOf(psa), kPrefix);
    std::memcpy(Bounds(copy), Bounds(psa), psa->cDims * sizeof(SAFEARRAYBOUND));
    if (!AllocData(copy)) {
        FreeDescriptor(copy);
        return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
        HRESULT hr = CopyElement(psa, Element(psa, i), Element(copy, i));
        if (FAILED(hr)) {
            ReleaseElements(copy, i);
            std::free(copy->pvData);
            FreeDescriptor(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}
