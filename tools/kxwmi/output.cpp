// The two output formats of WMI objects. An object is first turned into JSON (system
// properties, then its properties in class order); the list format is rendered from
// that, so both show exactly the same values.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>

#include "client.h"
#include "kxplat/utf8.h"

namespace kxwmi {

namespace {

using nlohmann::ordered_json;

std::string Text(BSTR s) { return s ? kxplat::ToUtf8({s, SysStringLen(s)}) : std::string(); }

// A 64-bit integer travels as its decimal text; text that is no such number stays text.
ordered_json Integer64(const std::string& text, bool isSigned)
{
    const char* end = text.data() + text.size();
    if (isSigned) {
        int64_t n;
        auto r = std::from_chars(text.data(), end, n);
        if (r.ec == std::errc() && r.ptr == end)
            return n;
    } else {
        uint64_t n;
        auto r = std::from_chars(text.data(), end, n);
        if (r.ec == std::errc() && r.ptr == end)
            return n;
    }
    return text;
}

// One scalar of VARIANT type vt stored at p, read as a value of CIM type `type`.
// Automation has no unsigned 32-bit or 16-bit character type, so those arrive as the
// same bits in a signed one.
ordered_json Scalar(VARTYPE vt, const void* p, CIMTYPE type)
{
    switch (vt) {
    case VT_BSTR: {
        std::string text = Text(*static_cast<const BSTR*>(p));
        if (type == CIM_SINT64 || type == CIM_UINT64)
            return Integer64(text, type == CIM_SINT64);
        return text;
    }
    case VT_BOOL: return *static_cast<const VARIANT_BOOL*>(p) != VARIANT_FALSE;
    case VT_UI1: return *static_cast<const BYTE*>(p);
    case VT_I1: return *static_cast<const CHAR*>(p);
    case VT_I2: {
        SHORT n = *static_cast<const SHORT*>(p);
        if (type == CIM_CHAR16)
            return static_cast<uint16_t>(n);
        return n;
    }
    case VT_UI2: return *static_cast<const USHORT*>(p);
    case VT_I4: {
        LONG n = *static_cast<const LONG*>(p);
        if (type == CIM_UINT32)
            return static_cast<uint32_t>(n);
        return n;
    }
    case VT_UI4: return *static_cast<const ULONG*>(p);
    case VT_I8: return *static_cast<const LONGLONG*>(p);
    case VT_UI8: return *static_cast<const ULONGLONG*>(p);
    case VT_R4: {
        // Widen through the shortest text of the float, so 0.1 stays 0.1 and does not
        // become 0.10000000149011612.
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf - 1, *static_cast<const FLOAT*>(p));
        *r.ptr = '\0';
        return std::strtod(buf, nullptr);
    }
    case VT_R8: return *static_cast<const DOUBLE*>(p);
    default: return nullptr;  // a type no CIM property carries
    }
}

HRESULT Value(const VARIANT& v, CIMTYPE type, ordered_json& out)
{
    if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
        out = nullptr;
        return S_OK;
    }
    CIMTYPE element = type & ~CIM_FLAG_ARRAY;
    if (!(v.vt & VT_ARRAY)) {
        out = Scalar(v.vt, &v.llVal, element);
        return S_OK;
    }
    SAFEARRAY* psa = v.parray;
    out = ordered_json::array();
    if (!psa)
        return S_OK;
    void* data = nullptr;
    if (HRESULT hr = SafeArrayAccessData(psa, &data); FAILED(hr))
        return hr;
    VARTYPE vt = v.vt & VT_TYPEMASK;
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
        const void* at = static_cast<const BYTE*>(data) + i * psa->cbElements;
        if (vt == VT_VARIANT) {
            const VARIANT& e = *static_cast<const VARIANT*>(at);
            out.push_back(Scalar(e.vt, &e.llVal, element));
        } else {
            out.push_back(Scalar(vt, at, element));
        }
    }
    SafeArrayUnaccessData(psa);
    return S_OK;
}

// One value of the list format: strings bare, null empty, arrays as {a, b}.
std::string ListValue(const ordered_json& v)
{
    switch (v.type()) {
    case ordered_json::value_t::null: return {};
    case ordered_json::value_t::string: return Printable(v.get_ref<const std::string&>());
    case ordered_json::value_t::boolean: return v.get<bool>() ? "TRUE" : "FALSE";
    case ordered_json::value_t::array: {
        std::string text = "{";
        for (size_t i = 0; i < v.size(); ++i)
            text += (i ? ", " : "") + ListValue(v[i]);
        return text + "}";
    }
    default: return v.dump();
    }
}

}  // namespace

HRESULT ObjectToJson(IWbemClassObject* object, ordered_json& out)
{
    out = ordered_json::object();
    // A class's property names are distinct, and none is a system property's: each is added
    // at the end without the search for an existing member that out[name] would make.
    auto& members = out.get_ref<ordered_json::object_t&>();
    auto add = [&](std::string name) -> ordered_json& { return members.emplace_back(std::move(name), nullptr).second; };
    for (const char16_t* name : {u"__CLASS", u"__RELPATH", u"__PATH"}) {
        VARIANT v;
        VariantInit(&v);
        CIMTYPE type = CIM_STRING;
        if (HRESULT hr = object->Get(name, 0, &v, &type, nullptr); FAILED(hr))
            return hr;
        HRESULT hr = Value(v, type, add(kxplat::ToUtf8(name)));
        VariantClear(&v);
        if (FAILED(hr))
            return hr;
    }
    if (HRESULT hr = object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY); FAILED(hr))
        return hr;
    HRESULT hr;
    for (;;) {
        BSTR name = nullptr;
        VARIANT v;
        VariantInit(&v);
        CIMTYPE type = 0;
        hr = object->Next(0, &name, &v, &type, nullptr);
        if (hr != S_OK)
            break;
        hr = Value(v, type, add(Text(name)));
        SysFreeString(name);
        VariantClear(&v);
        if (FAILED(hr))
            break;
    }
    object->EndEnumeration();
    return FAILED(hr) ? hr : S_OK;
}

std::string Printable(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    char buf[8];
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        // C1 controls (U+0080..U+009F) are C2 80..C2 9F in UTF-8.
        bool c1 = c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0 &&
                  static_cast<unsigned char>(utf8[i + 1]) >= 0x80;
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else if (c1) {
            snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned char>(utf8[++i]));
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void PrintList(const ordered_json& object, std::ostream& out)
{
    std::string text;
    for (const auto& [name, value] : object.get_ref<const ordered_json::object_t&>())
        text.append(name).append(" = ").append(ListValue(value)).append("\n");
    out << text;
}

std::string JsonText(const ordered_json& value)
{
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kxwmi
