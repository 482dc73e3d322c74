// CIM values in and out of VARIANTs, with the conversions WMI applies when a client
// Puts a property with CIM type 0 and the canonical forms Get hands back.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "wmi/cim/internal.h"
#include "wmi/cim/model.h"

namespace kxplat::wmi {

namespace {

constexpr HRESULT kMismatch = WBEM_E_TYPE_MISMATCH;

// The VARIANT type Get gives for a CIM (element) type; VT_EMPTY for one it cannot carry.
VARTYPE CanonicalVt(CIMTYPE type)
{
    switch (type) {
    case CIM_SINT8: case CIM_SINT16: case CIM_CHAR16: return VT_I2;
    case CIM_UINT8: return VT_UI1;
    case CIM_UINT16: case CIM_SINT32: case CIM_UINT32: return VT_I4;
    case CIM_REAL32: return VT_R4;
    case CIM_REAL64: return VT_R8;
    case CIM_BOOLEAN: return VT_BOOL;
    case CIM_SINT64: case CIM_UINT64: case CIM_STRING: case CIM_DATETIME: case CIM_REFERENCE: return VT_BSTR;
    default: return VT_EMPTY;
    }
}

std::u16string Decimal(uint64_t magnitude, bool negative)
{
    char16_t buf[24];
    char16_t* p = buf + 24;
    do {
        *--p = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative)
        *--p = u'-';
    return std::u16string(p, buf + 24);
}

// Writes one non-null scalar into the storage of a VARIANT or SAFEARRAY element of type vt.
HRESULT Store(const CimValue& v, CIMTYPE type, VARTYPE vt, void* slot)
{
    switch (vt) {
    case VT_I2: *static_cast<SHORT*>(slot) = static_cast<SHORT>(v.bits); return S_OK;
    case VT_UI1: *static_cast<BYTE*>(slot) = static_cast<BYTE>(v.bits); return S_OK;
    case VT_I4: *static_cast<LONG*>(slot) = static_cast<LONG>(static_cast<uint32_t>(v.bits)); return S_OK;
    case VT_R4: *static_cast<FLOAT*>(slot) = static_cast<FLOAT>(v.real); return S_OK;
    case VT_R8: *static_cast<DOUBLE*>(slot) = v.real; return S_OK;
    case VT_BOOL: *static_cast<VARIANT_BOOL*>(slot) = v.bits ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    default: break;
    }
    BSTR text;
    if (type == CIM_SINT64)
        text = SysAllocString(Decimal(v.AsSigned() < 0 ? 0 - v.bits : v.bits, v.AsSigned() < 0).c_str());
    else if (type == CIM_UINT64)
        text = SysAllocString(Decimal(v.bits, false).c_str());
    else
        text = SysAllocStringLen(v.text.data(), static_cast<UINT>(v.text.size()));
    if (!text)
        return WBEM_E_OUT_OF_MEMORY;
    *static_cast<BSTR*>(slot) = text;
    return S_OK;
}

HRESULT ArrayToVariant(const CimValue& value, VARIANT* out)
{
    VARTYPE vt = CanonicalVt(value.ElementType());
    if (vt == VT_EMPTY)
        return WBEM_E_NOT_SUPPORTED;
    SAFEARRAY* psa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(value.elements.size()));
    if (!psa)
        return WBEM_E_OUT_OF_MEMORY;
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(psa, &data);
    for (size_t i = 0; SUCCEEDED(hr) && i < value.elements.size(); ++i)
        hr = Store(value.elements[i], value.ElementType(), vt, static_cast<BYTE*>(data) + i * psa->cbElements);
    if (data)
        SafeArrayUnaccessData(psa);
    if (FAILED(hr)) {
        SafeArrayDestroy(psa);  // frees the strings stored so far
        return hr == E_OUTOFMEMORY ? WBEM_E_OUT_OF_MEMORY : hr;
    }
    out->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    out->parray = psa;
    return S_OK;
}

// --- FromVariant ---

bool IsIntegerVt(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

int64_t IntegerAt(VARTYPE vt, const void* p)
{
    switch (vt) {
    case VT_I1: return *static_cast<const CHAR*>(p);
    case VT_UI1: return *static_cast<const BYTE*>(p);
    case VT_I2: return *static_cast<const SHORT*>(p);
    case VT_UI2: return *static_cast<const USHORT*>(p);
    case VT_I4: return *static_cast<const LONG*>(p);
    case VT_UI4: return *static_cast<const ULONG*>(p);
    case VT_INT: return *static_cast<const INT*>(p);
    default: return *static_cast<const UINT*>(p);
    }
}

std::u16string_view TextAt(const void* p)
{
    BSTR b = *static_cast<const BSTR*>(p);
    return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
}

// Makes *out a non-null scalar of `type` in place (Put converts into the stored value itself).
CimValue* Reset(CimValue* out, CIMTYPE type, bool clearText = true) noexcept
{
    out->type = type;
    out->isNull = false;
    out->bits = 0;
    out->real = 0;
    if (clearText)
        out->text.clear();
    out->elements.clear();
    return out;
}

// Decimal text of a 64-bit integer: digits, with a leading '-' where the type is signed.
bool ParseInteger64(std::u16string_view t, bool isSigned, CimValue* out, CIMTYPE type)
{
    bool negative = isSigned && !t.empty() && t[0] == u'-';
    if (negative)
        t.remove_prefix(1);
    if (t.empty())
        return false;
    uint64_t n = 0;
    for (char16_t c : t) {
        if (c < u'0' || c > u'9')
            return false;
        unsigned d = c - u'0';
        if (n > (std::numeric_limits<uint64_t>::max() - d) / 10)
            return false;
        n = n * 10 + d;
    }
    uint64_t limit = !isSigned ? std::numeric_limits<uint64_t>::max()
                               : negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (n > limit)
        return false;
    Reset(out, type)->bits = negative ? 0 - n : n;
    return true;
}

struct IntRange {
    int64_t lo, hi;
};

bool IntegerRange(CIMTYPE type, IntRange* r)
{
    switch (type) {
    case CIM_SINT8: *r = {INT8_MIN, INT8_MAX}; return true;
    case CIM_UINT8: *r = {0, UINT8_MAX}; return true;
    case CIM_SINT16: *r = {INT16_MIN, INT16_MAX}; return true;
    case CIM_UINT16: case CIM_CHAR16: *r = {0, UINT16_MAX}; return true;
    case CIM_SINT32: *r = {INT32_MIN, INT32_MAX}; return true;
    case CIM_UINT32: *r = {0, UINT32_MAX}; return true;
    case CIM_SINT64: *r = {INT64_MIN, INT64_MAX}; return true;
    case CIM_UINT64: *r = {0, INT64_MAX}; return true;
    default: return false;
    }
}

// One scalar of VARIANT type vt, stored at p, as a value of CIM type `type`; *out is
// written only on success.
HRESULT Load(VARTYPE vt, const void* p, CIMTYPE type, CimValue* out)
{
    IntRange range;
    if (IntegerRange(type, &range)) {
        if ((type == CIM_SINT64 || type == CIM_UINT64) && vt == VT_BSTR)
            return ParseInteger64(TextAt(p), type == CIM_SINT64, out, type) ? S_OK : kMismatch;
        if (!IsIntegerVt(vt))
            return kMismatch;
        int64_t n = IntegerAt(vt, p);
        // Automation has no unsigned 32-bit or 16-bit character type: their canonical
        // VARIANTs carry the same bits in a signed type.
        if (n < 0 && ((type == CIM_UINT32 && (vt == VT_I4 || vt == VT_INT)) || (type == CIM_CHAR16 && vt == VT_I2)))
            n += type == CIM_UINT32 ? int64_t{1} << 32 : int64_t{1} << 16;
        if (n < range.lo || n > range.hi)
            return kMismatch;
        Reset(out, type)->bits = static_cast<uint64_t>(n);
        return S_OK;
    }
    switch (type) {
    case CIM_REAL32: case CIM_REAL64: {
        double d;
        if (vt == VT_R4)
            d = *static_cast<const FLOAT*>(p);
        else if (vt == VT_R8)
            d = *static_cast<const DOUBLE*>(p);
        else if (IsIntegerVt(vt))
            d = static_cast<double>(IntegerAt(vt, p));
        else
            return kMismatch;
        if (type == CIM_REAL32 && std::isfinite(d) && std::fabs(d) > FLT_MAX)
            return kMismatch;
        Reset(out, type)->real = type == CIM_REAL32 ? static_cast<double>(static_cast<float>(d)) : d;
        return S_OK;
    }
    case CIM_BOOLEAN:
        if (vt != VT_BOOL)
            return kMismatch;
        Reset(out, type)->bits = *static_cast<const VARIANT_BOOL*>(p) != 0;
        return S_OK;
    case CIM_STRING: case CIM_REFERENCE: case CIM_DATETIME: {
        if (vt != VT_BSTR)
            return kMismatch;
        std::u16string_view text = TextAt(p);
        if (type == CIM_DATETIME && !IsCimDateTime(text))
            return kMismatch;
        out->text.assign(text);  // first: it may throw, and then changes nothing
        Reset(out, type, false);
        return S_OK;
    }
    default:  // embedded objects are not carried by this platform
        return kMismatch;
    }
}

HRESULT LoadArray(const VARIANT& in, CIMTYPE elementType, CimValue* out)
{
    SAFEARRAY* psa = in.parray;
    if (!psa)
        return WBEM_E_INVALID_PARAMETER;
    if (SafeArrayGetDim(psa) != 1)
        return kMismatch;
    VARTYPE vt = in.vt & VT_TYPEMASK;
    std::vector<CimValue> elements(psa->rgsabound[0].cElements);
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(psa, &data);
    if (FAILED(hr))
        return hr;
    for (size_t i = 0; SUCCEEDED(hr) && i < elements.size(); ++i) {
        const void* at = static_cast<const BYTE*>(data) + i * psa->cbElements;
        if (vt == VT_VARIANT) {
            // An array of variants: each element must stand for the element type itself.
            const VARIANT& e = *static_cast<const VARIANT*>(at);
            hr = (e.vt & (VT_ARRAY | VT_BYREF)) || e.vt == VT_EMPTY || e.vt == VT_NULL
                     ? kMismatch
                     : Load(e.vt, &e.llVal, elementType, &elements[i]);
        } else {
            hr = Load(vt, at, elementType, &elements[i]);
        }
    }
    SafeArrayUnaccessData(psa);
    if (FAILED(hr))
        return hr;
    *out = CimValue::Array(elementType, std::move(elements));
    return S_OK;
}

}  // namespace

HRESULT ToVariant(const CimValue& value, VARIANT* out)
{
    return internal::Guarded([&]() -> HRESULT {
        VARIANT v;
        VariantInit(&v);
        if (value.isNull) {
            v.vt = VT_NULL;
        } else if (value.IsArray()) {
            HRESULT hr = ArrayToVariant(value, &v);
            if (FAILED(hr))
                return hr;
        } else {
            VARTYPE vt = CanonicalVt(value.type);
            if (vt == VT_EMPTY)
                return WBEM_E_NOT_SUPPORTED;
            HRESULT hr = Store(value, value.type, vt, &v.llVal);
            if (FAILED(hr))
                return hr;
            v.vt = vt;
        }
        *out = v;
        return S_OK;
    });
}

HRESULT FromVariant(const VARIANT& in, CIMTYPE target, CimValue& out)
{
    return internal::Guarded([&]() -> HRESULT {
        if (in.vt == VT_EMPTY || in.vt == VT_NULL) {
            out = CimValue::Null(target);
            return S_OK;
        }
        bool isArray = (in.vt & VT_ARRAY) != 0;
        if ((in.vt & VT_BYREF) || isArray != ((target & CIM_FLAG_ARRAY) != 0))
            return kMismatch;
        return isArray ? LoadArray(in, target & ~CIM_FLAG_ARRAY, &out) : Load(in.vt, &in.llVal, target, &out);
    });
}

}  // namespace kxplat::wmi
