// Helpers of the CIM object tests: owned VARIANTs, their text form, and a small schema.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/utf.h"
#include "kxplat/oleauto.h"
#include "wmi/cim/model.h"

namespace cimtest {

using namespace kxplat::wmi;

struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var() { VariantClear(&v); }
    VARIANT* operator&() { return &v; }
};

inline std::string Utf8(std::u16string_view s) { return kxplat::detail::ToUtf8(std::u16string(s)); }

inline std::u16string TextOf(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// A scalar of type vt at p, as text: "I4:5", "BSTR:abc".
inline std::string DescribeScalar(VARTYPE vt, const void* p)
{
    switch (vt) {
    case VT_I1: return "I1:" + std::to_string(*static_cast<const CHAR*>(p));
    case VT_UI1: return "UI1:" + std::to_string(*static_cast<const BYTE*>(p));
    case VT_I2: return "I2:" + std::to_string(*static_cast<const SHORT*>(p));
    case VT_UI2: return "UI2:" + std::to_string(*static_cast<const USHORT*>(p));
    case VT_I4: return "I4:" + std::to_string(*static_cast<const LONG*>(p));
    case VT_UI4: return "UI4:" + std::to_string(*static_cast<const ULONG*>(p));
    case VT_R4: return "R4:" + std::to_string(*static_cast<const FLOAT*>(p));
    case VT_R8: return "R8:" + std::to_string(*static_cast<const DOUBLE*>(p));
    case VT_BOOL: return "BOOL:" + std::to_string(*static_cast<const VARIANT_BOOL*>(p));
    case VT_BSTR: return "BSTR:" + Utf8(TextOf(*static_cast<const BSTR*>(p)));
    default: return "vt " + std::to_string(vt);
    }
}

// "NULL", "I4:5", "ARRAY{I4:1,I4:2}".
inline std::string Describe(const VARIANT& v)
{
    if (v.vt == VT_NULL)
        return "NULL";
    if (v.vt == VT_EMPTY)
        return "EMPTY";
    if (!(v.vt & VT_ARRAY))
        return DescribeScalar(v.vt, &v.llVal);
    std::string out = "ARRAY{";
    SAFEARRAY* psa = v.parray;
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i)
        out += (i ? "," : "") +
               DescribeScalar(v.vt & VT_TYPEMASK, static_cast<const BYTE*>(psa->pvData) + i * psa->cbElements);
    return out + "}";
}

inline VARIANT I4(LONG x) { VARIANT v; VariantInit(&v); v.vt = VT_I4; v.lVal = x; return v; }
inline VARIANT I2(SHORT x) { VARIANT v; VariantInit(&v); v.vt = VT_I2; v.iVal = x; return v; }
inline VARIANT I1(CHAR x) { VARIANT v; VariantInit(&v); v.vt = VT_I1; v.cVal = x; return v; }
inline VARIANT UI1(BYTE x) { VARIANT v; VariantInit(&v); v.vt = VT_UI1; v.bVal = x; return v; }
inline VARIANT UI2(USHORT x) { VARIANT v; VariantInit(&v); v.vt = VT_UI2; v.uiVal = x; return v; }
inline VARIANT UI4(ULONG x) { VARIANT v; VariantInit(&v); v.vt = VT_UI4; v.ulVal = x; return v; }
inline VARIANT R4(FLOAT x) { VARIANT v; VariantInit(&v); v.vt = VT_R4; v.fltVal = x; return v; }
inline VARIANT R8(DOUBLE x) { VARIANT v; VariantInit(&v); v.vt = VT_R8; v.dblVal = x; return v; }
inline VARIANT Bool(bool x) { VARIANT v; VariantInit(&v); v.vt = VT_BOOL; v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; return v; }
inline VARIANT Date(double x) { VARIANT v; VariantInit(&v); v.vt = VT_DATE; v.date = x; return v; }
inline VARIANT Null() { VARIANT v; VariantInit(&v); v.vt = VT_NULL; return v; }
inline VARIANT Empty() { VARIANT v; VariantInit(&v); return v; }
inline VARIANT Bstr(std::u16string_view s)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
}
// A one-dimensional array of `vt` holding the scalars of `items` (each a VARIANT of that type).
inline VARIANT ArrayOf(VARTYPE vt, std::vector<VARIANT> items)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    v.parray = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(items.size()));
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
        VARIANT& item = items[i];
        void* p = vt == VT_VARIANT ? static_cast<void*>(&item) : vt == VT_BSTR ? static_cast<void*>(item.bstrVal)
                                                                              : static_cast<void*>(&item.llVal);
        SafeArrayPutElement(v.parray, &i, p);
        VariantClear(&item);
    }
    return v;
}

inline std::vector<std::u16string> Strings(SAFEARRAY* psa)
{
    std::vector<std::u16string> out;
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i)
        out.push_back(TextOf(static_cast<BSTR*>(psa->pvData)[i]));
    SafeArrayDestroy(psa);
    return out;
}

inline Qualifier Q(std::u16string name, CimValue value, LONG flavor)
{
    return {std::move(name), std::move(value), flavor};
}

constexpr LONG kBoth = WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE | WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS;

inline PropertyDef Prop(std::u16string name, CIMTYPE type, std::u16string origin, bool key = false,
                        CimValue def = CimValue::Null())
{
    PropertyDef p;
    p.name = std::move(name);
    p.type = type;
    p.originClass = std::move(origin);
    p.defaultValue = def.isNull ? CimValue::Null(type) : std::move(def);
    if (key)
        p.qualifiers.push_back(Q(u"key", CimValue::Boolean(true), kBoth));
    return p;
}

// KX_Element (abstract root: Name key, Caption = "cap") and KX_Fan : KX_Element (dynamic,
// DeviceID key, Speed uint32 = 100, Levels uint16[], Big uint64, Owner ref, Active boolean).
struct Schema {
    ClassPtr element;
    ClassPtr fan;

    Schema()
    {
        auto e = std::make_shared<ClassDef>();
        e->name = u"KX_Element";
        e->qualifiers = {Q(u"abstract", CimValue::Boolean(true), WBEM_FLAVOR_DONT_PROPAGATE),
                         Q(u"Description", CimValue::Text(CIM_STRING, u"base"), kBoth),
                         Q(u"Locked", CimValue::Signed(CIM_SINT32, 7), kBoth | WBEM_FLAVOR_NOT_OVERRIDABLE)};
        e->properties = {Prop(u"Name", CIM_STRING, u"KX_Element", true),
                         Prop(u"Caption", CIM_STRING, u"KX_Element", false, CimValue::Text(CIM_STRING, u"cap"))};
        // A key reaches subclasses even where its flavour does not say so.
        e->properties[0].qualifiers[0].flavor = WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE;
        element = e;

        auto f = std::make_shared<ClassDef>(DeriveClass(element));
        f->name = u"KX_Fan";
        f->qualifiers.push_back(Q(u"dynamic", CimValue::Boolean(true), WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS));
        f->qualifiers.push_back(Q(u"provider", CimValue::Text(CIM_STRING, u"FanProv"), kBoth));
        PropertyDef speed = Prop(u"Speed", CIM_UINT32, u"KX_Fan", false, CimValue::Unsigned(CIM_UINT32, 100));
        speed.qualifiers.push_back(Q(u"MaxValue", CimValue::Signed(CIM_SINT32, 5000), kBoth));
        PropertyDef owner = Prop(u"owner", CIM_REFERENCE, u"KX_Fan");
        owner.refClass = u"KX_Element";
        f->properties.push_back(Prop(u"DeviceID", CIM_STRING, u"KX_Fan", true));
        f->properties.push_back(std::move(speed));
        f->properties.push_back(Prop(u"Levels", CIM_UINT16 | CIM_FLAG_ARRAY, u"KX_Fan"));
        f->properties.push_back(Prop(u"Big", CIM_UINT64, u"KX_Fan"));
        f->properties.push_back(std::move(owner));
        f->properties.push_back(Prop(u"Active", CIM_BOOLEAN, u"KX_Fan"));
        fan = f;
    }
};

inline const ObjectScope kScope{u"SRV", u"root\\ZEL"};

}  // namespace cimtest
