#include "support/wmi_sinks.h"

#include "kxplat/utf8.h"

namespace kxtest {

std::string Describe(const VARIANT& v)
{
    if (v.vt == VT_NULL)
        return "null";
    if (v.vt == VT_BSTR)
        return kxplat::ToUtf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
    if (v.vt == VT_BOOL)
        return v.boolVal ? "TRUE" : "FALSE";
    if (v.vt == VT_I4)
        return std::to_string(v.lVal);
    if (v.vt == (VT_ARRAY | VT_I4) || v.vt == (VT_ARRAY | VT_BSTR)) {
        LONG low = 0, high = -1;
        SafeArrayGetLBound(v.parray, 1, &low);
        SafeArrayGetUBound(v.parray, 1, &high);
        std::string text = "{";
        for (LONG i = low; i <= high; ++i) {
            VARIANT element;
            VariantInit(&element);
            element.vt = static_cast<VARTYPE>(v.vt & ~VT_ARRAY);
            SafeArrayGetElement(v.parray, &i, element.vt == VT_I4 ? static_cast<void*>(&element.lVal)
                                                                  : static_cast<void*>(&element.bstrVal));
            text += (i == low ? "" : ", ") + Describe(element);
            VariantClear(&element);
        }
        return text + "}";
    }
    return "vt " + std::to_string(v.vt);
}

std::string Value(IWbemClassObject* object, LPCWSTR name)
{
    VARIANT v;
    VariantInit(&v);
    if (FAILED(object->Get(name, 0, &v, nullptr, nullptr)))
        return "<no such property>";
    std::string text = Describe(v);
    VariantClear(&v);
    return text;
}

}  // namespace kxtest
