#include "wmi_props.h"

#include "ansi_text.h"

#include "kxplat/libloaderapi.h"
#include "kxplat/oleauto.h"
#include "kxplat/wstr.h"

namespace {

// A VARIANT cleared on every way out.
struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

HRESULT Put(WmiObject& object, LPCWSTR name, Variant& value)
{
    if (!object)
        return E_POINTER;
    return object->Put(name, 0, &value.v, 0);
}

HRESULT Get(WmiObject& object, LPCWSTR name, Variant& value)
{
    if (!object)
        return E_POINTER;
    return object->Get(name, 0, &value.v, nullptr, nullptr);
}

HRESULT PutI4(WmiObject& object, LPCWSTR name, int32_t bits)
{
    Variant value;
    value.v.vt = VT_I4;
    value.v.lVal = bits;
    return Put(object, name, value);
}

HRESULT PutText(WmiObject& object, LPCWSTR name, const char16_t* text, size_t length)
{
    Variant value;
    value.v.bstrVal = SysAllocStringLen(text, static_cast<UINT>(length));
    if (!value.v.bstrVal)
        return WBEM_E_OUT_OF_MEMORY;
    value.v.vt = VT_BSTR;
    return Put(object, name, value);
}

// A VT_ARRAY | elementType vector of `count` elements, filled by `fill(data)`.
template <class Element, class Fill>
HRESULT PutArray(WmiObject& object, LPCWSTR name, VARTYPE elementType, size_t count, Fill fill)
{
    Variant value;
    SAFEARRAY* array = SafeArrayCreateVector(elementType, 0, static_cast<ULONG>(count));
    if (!array)
        return WBEM_E_OUT_OF_MEMORY;
    value.v.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
    value.v.parray = array;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)))
        return WBEM_E_FAILED;
    fill(static_cast<Element*>(data));
    SafeArrayUnaccessData(array);
    return Put(object, name, value);
}

// The integer VARIANT types a 32-bit read accepts, sign- or zero-extended.
bool Integer32(const VARIANT& v, uint32_t& out)
{
    switch (v.vt) {
    case VT_I1: out = static_cast<uint32_t>(static_cast<int32_t>(v.cVal)); return true;
    case VT_I2: out = static_cast<uint32_t>(static_cast<int32_t>(v.iVal)); return true;
    case VT_UI1: out = v.bVal; return true;
    case VT_UI2: out = v.uiVal; return true;
    case VT_I4: out = static_cast<uint32_t>(v.lVal); return true;
    case VT_UI4: out = v.ulVal; return true;
    case VT_INT: out = static_cast<uint32_t>(v.intVal); return true;
    case VT_UINT: out = v.uintVal; return true;
    default: return false;
    }
}

// The elements of a VT_ARRAY of one of `accepted`, each read into a zeroed 32-bit
// value and handed to `take`. A failing element read stops the walk.
template <class Take>
HRESULT ReadArray(WmiObject& object, LPCWSTR name, std::initializer_list<VARTYPE> accepted, Take take)
{
    Variant value;
    if (FAILED(Get(object, name, value)) || !(value.v.vt & VT_ARRAY) || !value.v.parray)
        return WBEM_E_FAILED;
    VARTYPE element = static_cast<VARTYPE>(value.v.vt & ~VT_ARRAY);
    bool ok = false;
    for (VARTYPE a : accepted)
        ok = ok || a == element;
    if (!ok)
        return WBEM_E_FAILED;
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(value.v.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(value.v.parray, 1, &upper)))
        return WBEM_E_FAILED;
    for (LONG i = lower; i <= upper; ++i) {
        uint32_t bits = 0;
        if (FAILED(SafeArrayGetElement(value.v.parray, &i, &bits)))
            return WBEM_E_FAILED;
        if (!take(bits))
            break;
    }
    return S_OK;
}


// The 8- and 16-bit getters: the 32-bit reading cut to the width asked for; any failure is WBEM_E_FAILED.
template <class Narrow>
HRESULT GetNarrow(WmiObject object, LPCWSTR name, Narrow& value)
{
    uint32_t bits = 0;
    if (FAILED(GetUInt32Property(object, name, bits)))
        return WBEM_E_FAILED;
    value = static_cast<Narrow>(bits);
    return S_OK;
}

}  // namespace

HRESULT PutBoolProperty(WmiObject object, LPCWSTR name, bool value)
{
    Variant v;
    v.v.vt = VT_BOOL;
    v.v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return Put(object, name, v);
}

HRESULT PutUInt8Property(WmiObject object, LPCWSTR name, uint8_t value)
{
    Variant v;
    v.v.vt = VT_UI1;
    v.v.bVal = value;
    return Put(object, name, v);
}

HRESULT PutSInt8Property(WmiObject object, LPCWSTR name, int8_t value)
{
    Variant v;
    v.v.vt = VT_I1;
    v.v.cVal = static_cast<CHAR>(value);
    return Put(object, name, v);
}

HRESULT PutUInt16Property(WmiObject object, LPCWSTR name, uint16_t value)
{
    return PutI4(object, name, static_cast<int32_t>(value));
}

HRESULT PutSInt16Property(WmiObject object, LPCWSTR name, int16_t value)
{
    return PutI4(object, name, value);
}

HRESULT PutUInt32Property(WmiObject object, LPCWSTR name, uint32_t value)
{
    return PutI4(object, name, static_cast<int32_t>(value));
}

HRESULT PutSInt32Property(WmiObject object, LPCWSTR name, int32_t value)
{
    return PutI4(object, name, value);
}

HRESULT PutUInt64Property(WmiObject object, LPCWSTR name, uint64_t value)
{
    WCHAR text[64];
    int n = swprintf_s(text, u"%I64u", value);
    return PutText(object, name, text, n > 0 ? static_cast<size_t>(n) : 0);
}

HRESULT PutSInt64Property(WmiObject object, LPCWSTR name, int64_t value)
{
    WCHAR text[64];
    int n = swprintf_s(text, u"%I64d", value);
    return PutText(object, name, text, n > 0 ? static_cast<size_t>(n) : 0);
}

HRESULT PutStringProperty(WmiObject object, LPCWSTR name, std::u16string value)
{
    return PutText(object, name, value.data(), value.size());
}

HRESULT PutStringPropertyW(WmiObject object, LPCWSTR name, LPCWSTR value)
{
    return PutText(object, name, value ? value : u"", value ? kxplat::WcsLen(value) : 0);
}

HRESULT PutStringPropertyA(WmiObject object, LPCWSTR name, const char* value)
{
    const std::u16string wide = AnsiToWide(value ? value : "");
    return PutText(object, name, wide.data(), wide.size());
}

HRESULT PutDateTimeProperty(WmiObject object, LPCWSTR name, const SYSTEMTIME& localTime)
{
    // The conversion follows the time-zone rules of the running system, found at run time.
    using ToUtc = BOOL (*)(const void* zone, const SYSTEMTIME* local, SYSTEMTIME* utc);
    SYSTEMTIME utc = localTime;
    if (HMODULE kernel = GetModuleHandleW(u"Kernel32.dll"))
        if (auto convert = reinterpret_cast<ToUtc>(GetProcAddress(kernel, "TzSpecificLocalTimeToSystemTime")))
            if (!convert(nullptr, &localTime, &utc))
                utc = localTime;
    WCHAR text[64];
    int n = swprintf_s(text, u"%04.4d%02.2d%02.2d%02.2d%02.2d%02.2d.%03.3d000%c%03.3d", utc.wYear, utc.wMonth, utc.wDay,
                       utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds, u'+', 0);
    return PutText(object, name, text, n > 0 ? static_cast<size_t>(n) : 0);
}

HRESULT PutStringArrayProperty(WmiObject object, LPCWSTR name, const std::vector<std::u16string>& values)
{
    return PutArray<BSTR>(object, name, VT_BSTR, values.size(), [&](BSTR* data) {
        size_t at = 0;  // an element that cannot be allocated is left out, the rest move up
        for (const std::u16string& s : values)
            if (BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size())))
                data[at++] = b;
    });
}

// An integer array as its SAFEARRAY element type: each value converted to `Element`.
template <class Element, class Value>
HRESULT PutIntegerArray(WmiObject object, LPCWSTR name, VARTYPE type, const std::vector<Value>& values)
{
    return PutArray<Element>(object, name, type, values.size(), [&](Element* data) {
        for (size_t i = 0; i < values.size(); ++i)
            data[i] = static_cast<Element>(values[i]);
    });
}

HRESULT PutUInt32ArrayProperty(WmiObject object, LPCWSTR name, const std::vector<uint32_t>& values)
{
    return PutIntegerArray<LONG>(object, name, VT_I4, values);
}

HRESULT PutSInt32ArrayProperty(WmiObject object, LPCWSTR name, const std::vector<int32_t>& values)
{
    return PutIntegerArray<LONG>(object, name, VT_I4, values);
}

HRESULT PutUInt16ArrayProperty(WmiObject object, LPCWSTR name, const std::vector<uint16_t>& values)
{
    return PutIntegerArray<LONG>(object, name, VT_I4, values);
}

HRESULT PutUInt8ArrayProperty(WmiObject object, LPCWSTR name, const std::vector<uint8_t>& values)
{
    return PutIntegerArray<BYTE>(object, name, VT_UI1, values);
}

// Reads the property and hands its VARIANT to `take`, which answers whether its type is
// one the value accepts (and then stores it); any other type is WBEM_E_FAILED.
template <class Take>
HRESULT GetAs(WmiObject object, LPCWSTR name, Take take)
{
    Variant v;
    HRESULT hr = Get(object, name, v);
    if (FAILED(hr))
        return hr;
    return take(v.v) ? hr : WBEM_E_FAILED;
}

HRESULT GetBoolProperty(WmiObject object, LPCWSTR name, bool& value)
{
    return GetAs(object, name, [&](const VARIANT& v) {
        if (v.vt != VT_BOOL)
            return false;
        value = v.boolVal != 0;
        return true;
    });
}

HRESULT GetUInt32Property(WmiObject object, LPCWSTR name, uint32_t& value)
{
    return GetAs(object, name, [&](const VARIANT& v) {
        uint32_t bits = 0;
        if (!Integer32(v, bits))
            return false;
        value = bits;
        return true;
    });
}

HRESULT GetSInt32Property(WmiObject object, LPCWSTR name, int32_t& value)
{
    uint32_t bits = 0;
    HRESULT hr = GetUInt32Property(object, name, bits);
    if (SUCCEEDED(hr))
        value = static_cast<int32_t>(bits);
    return hr;
}

HRESULT GetUInt8Property(WmiObject object, LPCWSTR name, uint8_t& value)
{
    return GetNarrow(object, name, value);
}

HRESULT GetSInt8Property(WmiObject object, LPCWSTR name, int8_t& value)
{
    return GetNarrow(object, name, value);
}

HRESULT GetUInt16Property(WmiObject object, LPCWSTR name, uint16_t& value)
{
    return GetNarrow(object, name, value);
}

HRESULT GetSInt16Property(WmiObject object, LPCWSTR name, int16_t& value)
{
    return GetNarrow(object, name, value);
}

HRESULT GetStringProperty(WmiObject object, LPCWSTR name, std::u16string& value)
{
    return GetAs(object, name, [&](const VARIANT& v) {
        if (v.vt != VT_BSTR)
            return false;
        value.assign(v.bstrVal ? v.bstrVal : u"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
        return true;
    });
}

// A 64-bit integer, which travels as decimal text.
template <class T>
HRESULT GetFromDecimal(WmiObject object, LPCWSTR name, T& value, T (*parse)(const char16_t*, const char16_t**, int))
{
    std::u16string text;
    HRESULT hr = GetStringProperty(object, name, text);
    if (SUCCEEDED(hr))
        value = parse(text.c_str(), nullptr, 10);
    return hr;
}

HRESULT GetUInt64Property(WmiObject object, LPCWSTR name, uint64_t& value)
{
    return GetFromDecimal<uint64_t>(object, name, value, kxplat::WcsToUI64);
}

HRESULT GetSInt64Property(WmiObject object, LPCWSTR name, int64_t& value)
{
    return GetFromDecimal<int64_t>(object, name, value, kxplat::WcsToI64);
}

HRESULT GetStringArrayProperty(WmiObject object, LPCWSTR name, std::vector<std::u16string>& values)
{
    values.clear();
    Variant v;
    if (FAILED(Get(object, name, v)) || v.v.vt != (VT_ARRAY | VT_BSTR) || !v.v.parray)
        return WBEM_E_FAILED;
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(v.v.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(v.v.parray, 1, &upper)))
        return WBEM_E_FAILED;
    for (LONG i = lower; i <= upper; ++i) {
        BSTR element = nullptr;
        if (FAILED(SafeArrayGetElement(v.v.parray, &i, &element)))
            return WBEM_E_FAILED;
        values.emplace_back(element ? element : u"", element ? SysStringLen(element) : 0);
        SysFreeString(element);
    }
    return S_OK;
}

HRESULT GetUInt32ArrayProperty(WmiObject object, LPCWSTR name, std::vector<uint32_t>& values)
{
    values.clear();
    return ReadArray(object, name, {VT_UI4, VT_I4, VT_UI2, VT_I2}, [&](uint32_t bits) {
        values.push_back(bits);
        return true;
    });
}

HRESULT GetSInt32ArrayProperty(WmiObject object, LPCWSTR name, std::vector<int32_t>& values)
{
    values.clear();
    return ReadArray(object, name, {VT_UI4, VT_I4, VT_UI2, VT_I2}, [&](uint32_t bits) {
        values.push_back(static_cast<int32_t>(bits));
        return true;
    });
}

HRESULT GetUInt16ArrayProperty(WmiObject object, LPCWSTR name, std::vector<uint16_t>& values)
{
    values.clear();
    return ReadArray(object, name, {VT_UI4, VT_I4, VT_UI2, VT_I2}, [&](uint32_t bits) {
        values.push_back(static_cast<uint16_t>(bits));
        return true;
    });
}

HRESULT GetUInt8ArrayProperty(WmiObject object, LPCWSTR name, std::vector<uint8_t>& values)
{
    values.clear();
    return ReadArray(object, name, {VT_UI4, VT_I4, VT_UI2, VT_I2, VT_UI1, VT_I1}, [&](uint32_t bits) {
        values.push_back(static_cast<uint8_t>(bits));
        return true;
    });
}

HRESULT GetByteBufferProperty(WmiObject object, LPCWSTR name, uint8_t* buffer, uint32_t& length)
{
    uint32_t copied = 0;
    HRESULT hr = ReadArray(object, name, {VT_UI4, VT_I4, VT_UI2, VT_I2, VT_UI1, VT_I1}, [&](uint32_t bits) {
        if (copied < length)  // further elements are read and dropped
            buffer[copied++] = static_cast<uint8_t>(bits);
        return true;
    });
    if (SUCCEEDED(hr))
        length = copied;
    return hr;
}
