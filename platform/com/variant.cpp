// VARIANT: ownership (clear, copy) and type conversion.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "com/vartype.h"
#include "core/fault.h"
#include "core/text.h"
#include "kxplat/wstr.h"

namespace {

constexpr VARTYPE kFlags = VT_ARRAY | VT_BYREF;

bool IsValidType(VARTYPE vt)
{
    VARTYPE base = vt & VT_TYPEMASK;
    VARTYPE flags = vt & ~VT_TYPEMASK;
    if ((flags & ~kFlags) != 0)
        return false;
    bool known = base <= VT_DECIMAL || (base >= VT_I1 && base <= VT_UINT);
    if (!known)
        return false;
    if (flags == 0)
        return base != VT_VARIANT;  // a VARIANT holds another only by reference or in an array
    return base != VT_EMPTY && base != VT_NULL;
}

bool HoldsInterface(VARTYPE vt)
{
    return vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

void Reset(VARIANT* v)
{
    std::memset(v, 0, sizeof(VARIANT));
}

// Gives up what the variant owns; the caller has checked its type.
HRESULT Release(VARIANT* v)
{
    if (v->vt & VT_BYREF)
        return S_OK;
    if (v->vt & VT_ARRAY)
        return SafeArrayDestroy(v->parray);
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    else if (HoldsInterface(v->vt) && v->punkVal)
        v->punkVal->Release();
    return S_OK;
}

// A deep copy of a valid variant into `out`, which owns nothing.
HRESULT CopyValue(const VARIANT& src, VARIANT* out)
{
    VARIANT copy = src;
    if (!(src.vt & VT_BYREF)) {
        if ((src.vt & VT_ARRAY) && src.parray) {
            HRESULT hr = SafeArrayCopy(src.parray, &copy.parray);
            if (FAILED(hr))
                return hr;
        } else if (src.vt == VT_BSTR && src.bstrVal) {
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src.bstrVal), SysStringByteLen(src.bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if (HoldsInterface(src.vt) && src.punkVal) {
            src.punkVal->AddRef();
        }
    }
    *out = copy;
    return S_OK;
}

// The value a VT_BYREF variant refers to, as a plain variant that borrows it.
HRESULT Dereference(const VARIANT& src, VARIANT* out)
{
    VARTYPE vt = src.vt & ~VT_BYREF;
    if (!src.byref)
        return E_INVALIDARG;
    Reset(out);
    if (vt == VT_VARIANT) {
        const VARIANT& inner = *src.pvarVal;
        if (!IsValidType(inner.vt) || inner.vt == (VT_BYREF | VT_VARIANT))
            return DISP_E_BADVARTYPE;
        if (inner.vt & VT_BYREF)
            return Dereference(inner, out);
        *out = inner;
        return S_OK;
    }
    if (vt == VT_DECIMAL)
        out->decVal = *src.pdecVal;
    else if (vt & VT_ARRAY)
        out->parray = *src.pparray;
    else
        std::memcpy(&out->llVal, src.byref, kxplat::detail::ValueSize(vt));
    out->vt = vt;
    return S_OK;
}

// Puts `value` in place of what `dest` held. On failure both stay as they were.
HRESULT Replace(VARIANT* dest, VARIANT& value)
{
    HRESULT hr = IsValidType(dest->vt) ? Release(dest) : DISP_E_BADVARTYPE;
    if (FAILED(hr)) {
        Release(&value);
        return hr;
    }
    *dest = value;
    return S_OK;
}

// ---- Conversion ------------------------------------------------------------------------

// A number on its way between types: integers stay exact, reals are doubles.
struct Number {
    enum class Kind { Signed, Unsigned, Real } kind = Kind::Signed;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool fromBool = false;
};

Number Signed(int64_t v)
{
    Number n;
    n.i = v;
    return n;
}

Number Unsigned(uint64_t v)
{
    Number n;
    n.kind = Number::Kind::Unsigned;
    n.u = v;
    return n;
}

Number Real(double v)
{
    Number n;
    n.kind = Number::Kind::Real;
    n.d = v;
    return n;
}

std::u16string_view TextOf(BSTR s)
{
    return s ? std::u16string_view(s, kxplat::WcsNLen(s, SysStringLen(s))) : std::u16string_view();
}

bool IsBlank(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0xA0;
}

std::u16string_view Trim(std::u16string_view t)
{
    while (!t.empty() && IsBlank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && IsBlank(t.back()))
        t.remove_suffix(1);
    return t;
}

// Text as locale 1033 writes numbers: a sign, digits with ',' between thousands, a '.'
// fraction and an exponent, blanks around.
HRESULT ParseNumber(std::u16string_view text, Number* out)
{
    text = Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    auto digit = [&](size_t at) { return at < text.size() && text[at] >= u'0' && text[at] <= u'9'; };

    std::string ascii;
    ascii.reserve(text.size() + 1);
    if (negative)
        ascii += '-';
    uint64_t whole = 0;
    bool exact = true, anyDigit = false;
    for (; i < text.size(); ++i) {
        if (digit(i)) {
            unsigned d = static_cast<unsigned>(text[i] - u'0');
            if (whole > (std::numeric_limits<uint64_t>::max() - d) / 10)
                exact = false;
            whole = whole * 10 + d;
            ascii += static_cast<char>(text[i]);
            anyDigit = true;
        } else if (text[i] != u',' || !anyDigit) {
            break;
        }
    }
    if (i < text.size() && text[i] == u'.') {
        exact = false;
        ascii += '.';
        for (++i; digit(i); ++i) {
            ascii += static_cast<char>(text[i]);
            anyDigit = true;
        }
    }
    if (!anyDigit)
        return DISP_E_TYPEMISMATCH;
    bool tinyExponent = false;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        size_t j = i + 1;
        bool expNegative = j < text.size() && text[j] == u'-';
        if (j < text.size() && (text[j] == u'+' || text[j] == u'-'))
            ++j;
        if (!digit(j))
            return DISP_E_TYPEMISMATCH;
        exact = false;
        tinyExponent = expNegative;
        ascii += 'e';
        if (expNegative)
            ascii += '-';
        for (i = j; digit(i); ++i)
            ascii += static_cast<char>(text[i]);
    }
    if (i != text.size())
        return DISP_E_TYPEMISMATCH;

    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
    if (exact && !negative) {
        *out = Unsigned(whole);
        return S_OK;
    }
    if (exact && whole <= kMinMagnitude) {
        *out = Signed(whole == kMinMagnitude ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(whole));
        return S_OK;
    }
    double d = 0;
    auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), d);
    if (ec == std::errc::result_out_of_range) {
        if (!tinyExponent)
            return DISP_E_OVERFLOW;
        d = 0;
    } else if (ec != std::errc() || end != ascii.data() + ascii.size()) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = Real(d);
    return S_OK;
}

HRESULT ToNumber(const VARIANT& v, bool forBool, Number* out)
{
    switch (v.vt) {
    case VT_EMPTY: *out = Signed(0); return S_OK;
    case VT_I1: *out = Signed(v.cVal); return S_OK;
    case VT_I2: *out = Signed(v.iVal); return S_OK;
    case VT_I4: *out = Signed(v.lVal); return S_OK;
    case VT_INT: *out = Signed(v.intVal); return S_OK;
    case VT_I8: *out = Signed(v.llVal); return S_OK;
    case VT_UI1: *out = Unsigned(v.bVal); return S_OK;
    case VT_UI2: *out = Unsigned(v.uiVal); return S_OK;
    case VT_UI4: *out = Unsigned(v.ulVal); return S_OK;
    case VT_UINT: *out = Unsigned(v.uintVal); return S_OK;
    case VT_UI8: *out = Unsigned(v.ullVal); return S_OK;
    case VT_R4: *out = Real(v.fltVal); return S_OK;
    case VT_R8: *out = Real(v.dblVal); return S_OK;
    case VT_DATE: *out = Real(v.date); return S_OK;
    case VT_BOOL:
        *out = Signed(v.boolVal);
        out->fromBool = true;
        return S_OK;
    case VT_BSTR: {
        std::u16string_view text = Trim(TextOf(v.bstrVal));
        if (forBool && (kxplat::detail::EqualNoCase(text, u"True") || kxplat::detail::EqualNoCase(text, u"False"))) {
            *out = Signed(kxplat::detail::EqualNoCase(text, u"True") ? -1 : 0);
            return S_OK;
        }
        try {
            return ParseNumber(text, out);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

double RoundHalfEven(double d)
{
    double r = std::floor(d);
    double rest = d - r;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(r, 2.0) != 0))
        r += 1;
    return r;
}

struct IntegerRange {
    int64_t min;
    uint64_t max;
};

bool IntegerTarget(VARTYPE vt, IntegerRange* range)
{
    switch (vt) {
    case VT_I1: *range = {INT8_MIN, INT8_MAX}; return true;
    case VT_I2: *range = {INT16_MIN, INT16_MAX}; return true;
    case VT_I4: case VT_INT: *range = {INT32_MIN, INT32_MAX}; return true;
    case VT_I8: *range = {INT64_MIN, INT64_MAX}; return true;
    case VT_UI1: *range = {0, UINT8_MAX}; return true;
    case VT_UI2: *range = {0, UINT16_MAX}; return true;
    case VT_UI4: case VT_UINT: *range = {0, UINT32_MAX}; return true;
    case VT_UI8: *range = {0, UINT64_MAX}; return true;
    default: return false;
    }
}

// The integer in range, as its two's-complement bits.
HRESULT ToInteger(const Number& n, const IntegerRange& r, uint64_t* bits)
{
    if (n.fromBool && r.min == 0) {
        *bits = n.i != 0 ? r.max : 0;  // True is all ones in an unsigned type
        return S_OK;
    }
    switch (n.kind) {
    case Number::Kind::Signed:
        if (n.i < r.min || (n.i > 0 && static_cast<uint64_t>(n.i) > r.max))
            return DISP_E_OVERFLOW;
        *bits = static_cast<uint64_t>(n.i);
        return S_OK;
    case Number::Kind::Unsigned:
        if (n.u > r.max)
            return DISP_E_OVERFLOW;
        *bits = n.u;
        return S_OK;
    case Number::Kind::Real: {
        if (!std::isfinite(n.d))
            return DISP_E_OVERFLOW;
        double v = RoundHalfEven(n.d);
        // max + 1 is a power of two, exact as a double even where max itself is not.
        if (v < static_cast<double>(r.min) || v >= static_cast<double>(r.max) + 1.0)
            return DISP_E_OVERFLOW;
        *bits = v < 0 ? static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

double AsDouble(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::Signed: return static_cast<double>(n.i);
    case Number::Kind::Unsigned: return static_cast<double>(n.u);
    case Number::Kind::Real: return n.d;
    }
    return 0;
}

HRESULT FromNumber(const Number& n, VARTYPE vt, VARIANT* out)
{
    IntegerRange range;
    if (IntegerTarget(vt, &range)) {
        uint64_t bits;
        HRESULT hr = ToInteger(n, range, &bits);
        if (FAILED(hr))
            return hr;
        std::memcpy(&out->llVal, &bits, kxplat::detail::ValueSize(vt));  // the low bytes, little-endian
        out->vt = vt;
        return S_OK;
    }
    double d = AsDouble(n);
    switch (vt) {
    case VT_R4:
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
            return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(d);
        break;
    case VT_R8:
        out->dblVal = d;
        break;
    case VT_DATE:
        // Years 100 to 9999.
        if (!(d >= -657434.0 && d < 2958466.0))
            return DISP_E_OVERFLOW;
        out->date = d;
        break;
    case VT_BOOL:
        out->boolVal = (n.kind == Number::Kind::Real ? d != 0 : (n.i != 0 || n.u != 0)) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    out->vt = vt;
    return S_OK;
}

HRESULT ToText(const VARIANT& v, USHORT flags, VARIANT* out)
{
    char16_t text[64];
    int length = 0;
    switch (v.vt) {
    case VT_EMPTY:
        break;
    case VT_BOOL:
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            length = swprintf_s(text, u"%s", v.boolVal ? u"True" : u"False");
        else
            length = swprintf_s(text, u"%s", v.boolVal ? u"-1" : u"0");
        break;
    case VT_R4:
        // The digits a float holds; no "-0".
        length = swprintf_s(text, u"%.7G", v.fltVal == 0 ? 0.0 : static_cast<double>(v.fltVal));
        break;
    case VT_R8:
        length = swprintf_s(text, u"%.15G", v.dblVal == 0 ? 0.0 : v.dblVal);
        break;
    default: {
        Number n;
        if (v.vt == VT_DATE || FAILED(ToNumber(v, false, &n)))
            return DISP_E_TYPEMISMATCH;
        if (n.kind == Number::Kind::Signed)
            length = swprintf_s(text, u"%I64d", n.i);
        else
            length = swprintf_s(text, u"%I64u", n.u);
    }
    }
    out->bstrVal = SysAllocStringLen(text, static_cast<UINT>(length));
    if (!out->bstrVal)
        return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
}

HRESULT ToInterface(const VARIANT& v, VARTYPE vt, VARIANT* out)
{
    if (!HoldsInterface(v.vt))
        return DISP_E_TYPEMISMATCH;
    void* p = nullptr;
    if (v.punkVal) {
        HRESULT hr = v.punkVal->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &p);
        if (FAILED(hr))
            return hr;
    }
    out->punkVal = static_cast<IUnknown*>(p);
    out->vt = vt;
    return S_OK;
}

// `v` is a plain (not by-reference) variant of another type than `vt`.
HRESULT Convert(const VARIANT& v, USHORT flags, VARTYPE vt, VARIANT* out)
{
    auto unsupported = [](VARTYPE t) {
        return (t & VT_ARRAY) || t == VT_NULL || t == VT_EMPTY || t == VT_ERROR || t == VT_CY || t == VT_DECIMAL;
    };
    if (HoldsInterface(vt))
        return ToInterface(v, vt, out);
    if (HoldsInterface(v.vt) || unsupported(vt) || (unsupported(v.vt) && v.vt != VT_EMPTY))
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR)
        return ToText(v, flags, out);
    if (v.vt == VT_BSTR && vt == VT_DATE)
        return DISP_E_TYPEMISMATCH;  // date text is not read here
    Number n;
    HRESULT hr = ToNumber(v, vt == VT_BOOL, &n);
    return FAILED(hr) ? hr : FromNumber(n, vt, out);
}

HRESULT ChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (!IsValidType(src->vt) || !IsValidType(vt) || (vt & VT_BYREF))
        return DISP_E_BADVARTYPE;
    VARIANT value = *src;
    if (src->vt & VT_BYREF) {
        HRESULT hr = Dereference(*src, &value);
        if (FAILED(hr))
            return hr;
    }
    VARIANT result;
    Reset(&result);
    HRESULT hr = value.vt == vt ? CopyValue(value, &result) : Convert(value, flags, vt, &result);
    return FAILED(hr) ? hr : Replace(dest, result);
}

}  // namespace

void VariantInit(VARIANTARG* pvarg)
{
    if (pvarg)
        Reset(pvarg);
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("VariantClear", &e))
        return static_cast<HRESULT>(e);
    if (!pvarg)
        return E_INVALIDARG;
    if (!IsValidType(pvarg->vt))
        return DISP_E_BADVARTYPE;
    HRESULT hr = Release(pvarg);
    if (SUCCEEDED(hr))
        Reset(pvarg);
    return hr;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("VariantCopy", &e))
        return static_cast<HRESULT>(e);
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (!IsValidType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    if (pvargDest == pvargSrc)
        return S_OK;
    VARIANT copy;
    HRESULT hr = CopyValue(*pvargSrc, &copy);
    return FAILED(hr) ? hr : Replace(pvargDest, copy);
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("VariantCopyInd", &e))
        return static_cast<HRESULT>(e);
    if (!pvarDest || !pvargSrc)
        return E_INVALIDARG;
    if (!IsValidType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    VARIANT value = *pvargSrc, copy;
    if (pvargSrc->vt & VT_BYREF) {
        HRESULT hr = Dereference(*pvargSrc, &value);
        if (FAILED(hr))
            return hr;
    } else if (pvarDest == pvargSrc) {
        return S_OK;
    }
    HRESULT hr = CopyValue(value, &copy);
    return FAILED(hr) ? hr : Replace(pvarDest, copy);
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("VariantChangeType", &e))
        return static_cast<HRESULT>(e);
    return ChangeType(pvargDest, pvarSrc, wFlags, vt);
}

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags, VARTYPE vt)
{
    DWORD e;
    if (kxplat::detail::InjectedFault("VariantChangeTypeEx", &e))
        return static_cast<HRESULT>(e);
    return ChangeType(pvargDest, pvarSrc, wFlags, vt);
}
