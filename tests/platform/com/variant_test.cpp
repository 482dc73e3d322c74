#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>

#include "core/utf.h"
#include "counted.h"
#include "kxplat/oleauto.h"
#include "kxplat/testing.h"

namespace {

// What a variant holds, as text: "I4:5", "BSTR:abc", "EMPTY".
std::string Describe(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I1: return "I1:" + std::to_string(v.cVal);
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_I8: return "I8:" + std::to_string(v.llVal);
    case VT_INT: return "INT:" + std::to_string(v.intVal);
    case VT_UI1: return "UI1:" + std::to_string(v.bVal);
    case VT_UI2: return "UI2:" + std::to_string(v.uiVal);
    case VT_UI4: return "UI4:" + std::to_string(v.ulVal);
    case VT_UI8: return "UI8:" + std::to_string(v.ullVal);
    case VT_R4: return "R4:" + std::to_string(v.fltVal);
    case VT_R8: return "R8:" + std::to_string(v.dblVal);
    case VT_DATE: return "DATE:" + std::to_string(v.date);
    case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
    case VT_BSTR: return "BSTR:" + kxplat::detail::ToUtf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)));
    default: return "vt " + std::to_string(v.vt);
    }
}

struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { EXPECT_EQ(VariantClear(&v), S_OK); }
    Var(const Var&) = delete;
};

using Maker = std::function<void(VARIANT&)>;
Maker I1(int x) { return [=](VARIANT& v) { v.vt = VT_I1; v.cVal = static_cast<CHAR>(x); }; }
Maker I2(int x) { return [=](VARIANT& v) { v.vt = VT_I2; v.iVal = static_cast<SHORT>(x); }; }
Maker I4(LONG x) { return [=](VARIANT& v) { v.vt = VT_I4; v.lVal = x; }; }
Maker UI4(ULONG x) { return [=](VARIANT& v) { v.vt = VT_UI4; v.ulVal = x; }; }
Maker UI8(ULONGLONG x) { return [=](VARIANT& v) { v.vt = VT_UI8; v.ullVal = x; }; }
Maker R4(float x) { return [=](VARIANT& v) { v.vt = VT_R4; v.fltVal = x; }; }
Maker R8(double x) { return [=](VARIANT& v) { v.vt = VT_R8; v.dblVal = x; }; }
Maker Bool(bool x) { return [=](VARIANT& v) { v.vt = VT_BOOL; v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; }; }
Maker Str(const char16_t* s) { return [=](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = SysAllocString(s); }; }
Maker Empty() { return [](VARIANT& v) { v.vt = VT_EMPTY; }; }
Maker Null() { return [](VARIANT& v) { v.vt = VT_NULL; }; }

TEST(Variant, LayoutAndAccessorsMatchThePlatform)
{
    static_assert(sizeof(VARIANT) == 24);
    static_assert(offsetof(VARIANT, vt) == 0 && offsetof(VARIANT, lVal) == 8 && offsetof(VARIANT, bstrVal) == 8);
    static_assert(VARIANT_TRUE == -1 && VARIANT_FALSE == 0);
    static_assert((VT_ARRAY | VT_I4) == 0x2003 && (VT_ARRAY | VT_BSTR) == 0x2008 && (VT_ARRAY | VT_UI1) == 0x2011);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(V_VT(&v), VT_EMPTY);
    V_VT(&v) = VT_I4;
    V_I4(&v) = -7;
    EXPECT_EQ(v.lVal, -7);
    EXPECT_EQ(v.ulVal, 0xFFFFFFF9u);
}

TEST(Variant, ClearFreesWhatTheVariantOwnsOnly)
{
    auto* object = new kxtest::Counted();
    object->AddRef();
    VARIANT v;
    v.vt = VT_UNKNOWN;
    v.punkVal = object;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(object->Refs(), 1u);

    LONG value = 5;
    v.vt = VT_BYREF | VT_I4;
    v.plVal = &value;
    EXPECT_EQ(VariantClear(&v), S_OK);  // a reference owns nothing
    EXPECT_EQ(value, 5);

    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"freed by VariantClear");
    EXPECT_EQ(VariantClear(&v), S_OK);

    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    LONG at = 0;
    BSTR element = SysAllocString(u"x");
    EXPECT_EQ(SafeArrayPutElement(v.parray, &at, element), S_OK);
    SysFreeString(element);
    EXPECT_EQ(VariantClear(&v), S_OK);  // destroys the array and its copy of the string

    v.vt = VT_ARRAY | VT_I4;
    v.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    void* data;
    ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
    SafeArrayUnaccessData(v.parray);
    EXPECT_EQ(VariantClear(&v), S_OK);

    for (VARTYPE bad : {VARTYPE{15}, VARTYPE{VT_VARIANT}, VARTYPE{VT_VECTOR | VT_I4}, VARTYPE{VT_BYREF | VT_EMPTY}, VARTYPE{999}}) {
        v.vt = bad;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << bad;
        EXPECT_EQ(v.vt, bad);
    }
    object->Release();
}

TEST(Variant, CopyIsDeepAndClearsTheDestination)
{
    Var src, dst;
    src.v.vt = VT_BSTR;
    src.v.bstrVal = SysAllocStringLen(u"a\0b", 3);
    dst.v.vt = VT_BSTR;
    dst.v.bstrVal = SysAllocString(u"overwritten, so freed");
    ASSERT_EQ(VariantCopy(&dst.v, &src.v), S_OK);
    EXPECT_NE(dst.v.bstrVal, src.v.bstrVal);
    EXPECT_EQ(std::u16string(dst.v.bstrVal, SysStringLen(dst.v.bstrVal)), std::u16string(u"a\0b", 3));
    EXPECT_EQ(VariantCopy(&src.v, &src.v), S_OK);  // onto itself: nothing happens
    EXPECT_EQ(SysStringLen(src.v.bstrVal), 3u);

    auto* object = new kxtest::Counted();
    Var unk;
    unk.v.vt = VT_UNKNOWN;
    unk.v.punkVal = object;
    {
        Var copy;
        ASSERT_EQ(VariantCopy(&copy.v, &unk.v), S_OK);
        EXPECT_EQ(object->Refs(), 2u);
    }
    EXPECT_EQ(object->Refs(), 1u);

    Var array;
    array.v.vt = VT_ARRAY | VT_I4;
    array.v.parray = SafeArrayCreateVector(VT_I4, 0, 2);
    Var arrayCopy;
    ASSERT_EQ(VariantCopy(&arrayCopy.v, &array.v), S_OK);
    EXPECT_NE(arrayCopy.v.parray, array.v.parray);
    EXPECT_EQ(arrayCopy.v.parray->rgsabound[0].cElements, 2u);

    LONG value = 9;
    Var ref, refCopy, valueCopy;
    ref.v.vt = VT_BYREF | VT_I4;
    ref.v.plVal = &value;
    ASSERT_EQ(VariantCopy(&refCopy.v, &ref.v), S_OK);
    EXPECT_EQ(refCopy.v.plVal, &value);
    ASSERT_EQ(VariantCopyInd(&valueCopy.v, &ref.v), S_OK);
    EXPECT_EQ(Describe(valueCopy.v), "I4:9");

    kxplat::testing::FailCall("SysAllocStringByteLen", 0);
    EXPECT_EQ(VariantCopy(&dst.v, &src.v), E_OUTOFMEMORY);
    kxplat::testing::ClearFaults();
}

TEST(Variant, ChangeTypeConvertsAsThePlatform)
{
    struct Case {
        Maker from;
        VARTYPE to;
        HRESULT hr;
        const char* result;
        USHORT flags = 0;
    };
    const Case cases[] = {
        // integers to integers: in range or overflow
        {I4(65535), VT_UI2, S_OK, "UI2:65535"},
        {I4(65536), VT_UI2, DISP_E_OVERFLOW, ""},
        {I4(-1), VT_UI4, DISP_E_OVERFLOW, ""},
        {UI4(0xFFFFFFFF), VT_I4, DISP_E_OVERFLOW, ""},
        {UI4(0xFFFFFFFF), VT_I8, S_OK, "I8:4294967295"},
        {I2(-1), VT_UI1, DISP_E_OVERFLOW, ""},
        {I1(-128), VT_I2, S_OK, "I2:-128"},
        {I4(-5), VT_INT, S_OK, "INT:-5"},
        {UI8(18446744073709551615ull), VT_I8, DISP_E_OVERFLOW, ""},
        // reals to integers round half to even
        {R8(2.5), VT_I4, S_OK, "I4:2"},
        {R8(3.5), VT_I4, S_OK, "I4:4"},
        {R8(-2.5), VT_I4, S_OK, "I4:-2"},
        {R8(-0.4), VT_UI1, S_OK, "UI1:0"},
        {R8(2147483647.4), VT_I4, S_OK, "I4:2147483647"},
        {R8(2147483647.5), VT_I4, DISP_E_OVERFLOW, ""},
        {R8(9.3e18), VT_I8, DISP_E_OVERFLOW, ""},
        {R8(1.8e19), VT_UI8, S_OK, "UI8:18000000000000000000"},
        {R8(NAN), VT_I4, DISP_E_OVERFLOW, ""},
        {R8(1e300), VT_R4, DISP_E_OVERFLOW, ""},
        {I4(7), VT_R8, S_OK, "R8:7.000000"},
        {R8(45000.5), VT_DATE, S_OK, "DATE:45000.500000"},
        {R8(3e6), VT_DATE, DISP_E_OVERFLOW, ""},
        // booleans
        {Bool(true), VT_I4, S_OK, "I4:-1"},
        {Bool(true), VT_UI1, S_OK, "UI1:255"},
        {Bool(false), VT_UI4, S_OK, "UI4:0"},
        {I4(5), VT_BOOL, S_OK, "BOOL:-1"},
        {I4(0), VT_BOOL, S_OK, "BOOL:0"},
        {R8(0.1), VT_BOOL, S_OK, "BOOL:-1"},
        // text to numbers
        {Str(u"123"), VT_I4, S_OK, "I4:123"},
        {Str(u" -42 "), VT_I4, S_OK, "I4:-42"},
        {Str(u"1,234"), VT_I4, S_OK, "I4:1234"},
        {Str(u"1.5"), VT_I4, S_OK, "I4:2"},
        {Str(u"1e3"), VT_I2, S_OK, "I2:1000"},
        {Str(u"4294967296"), VT_UI4, DISP_E_OVERFLOW, ""},
        {Str(u"18446744073709551615"), VT_UI8, S_OK, "UI8:18446744073709551615"},
        {Str(u"-9223372036854775808"), VT_I8, S_OK, "I8:-9223372036854775808"},
        {Str(u"1e999"), VT_R8, DISP_E_OVERFLOW, ""},
        {Str(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Str(u""), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Str(u",5"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Str(u"True"), VT_BOOL, S_OK, "BOOL:-1"},
        {Str(u"false"), VT_BOOL, S_OK, "BOOL:0"},
        {Str(u"2"), VT_BOOL, S_OK, "BOOL:-1"},
        {Str(u"True"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        // numbers to text
        {I4(-5), VT_BSTR, S_OK, "BSTR:-5"},
        {UI8(18446744073709551615ull), VT_BSTR, S_OK, "BSTR:18446744073709551615"},
        {R8(0.1), VT_BSTR, S_OK, "BSTR:0.1"},
        {R8(1e20), VT_BSTR, S_OK, "BSTR:1E+20"},
        {R8(-0.0), VT_BSTR, S_OK, "BSTR:0"},
        {R4(0.1f), VT_BSTR, S_OK, "BSTR:0.1"},
        {Bool(true), VT_BSTR, S_OK, "BSTR:-1"},
        {Bool(true), VT_BSTR, S_OK, "BSTR:True", VARIANT_ALPHABOOL},
        {Bool(false), VT_BSTR, S_OK, "BSTR:False", VARIANT_ALPHABOOL},
        // empty, null and types that do not convert
        {Empty(), VT_BSTR, S_OK, "BSTR:"},
        {Empty(), VT_I4, S_OK, "I4:0"},
        {Null(), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Null(), VT_NULL, S_OK, "NULL"},
        {I4(1), VT_NULL, DISP_E_TYPEMISMATCH, ""},
        {I4(1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, ""},
        {I4(1), VT_VARIANT, DISP_E_BADVARTYPE, ""},
        {I4(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, ""},
        {I4(1), 15, DISP_E_BADVARTYPE, ""},
        {Str(u"x"), VT_BSTR, S_OK, "BSTR:x"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Var src, dst;
        c.from(src.v);
        EXPECT_EQ(VariantChangeTypeEx(&dst.v, &src.v, 1033, c.flags, c.to), c.hr) << "case " << i;
        EXPECT_EQ(Describe(dst.v), SUCCEEDED(c.hr) ? c.result : "EMPTY") << "case " << i;
    }
}

TEST(Variant, ChangeTypeInPlaceByReferenceAndOnFailure)
{
    Var v;
    v.v.vt = VT_BSTR;
    v.v.bstrVal = SysAllocString(u"77");
    ASSERT_EQ(VariantChangeType(&v.v, &v.v, 0, VT_I4), S_OK);  // the text is freed
    EXPECT_EQ(Describe(v.v), "I4:77");

    SHORT target = 300;
    VARIANT ref;
    ref.vt = VT_BYREF | VT_I2;
    ref.piVal = &target;
    Var out;
    ASSERT_EQ(VariantChangeType(&out.v, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(out.v), "BSTR:300");
    VARIANT inner;
    inner.vt = VT_UI1;
    inner.bVal = 200;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &inner;
    ASSERT_EQ(VariantChangeType(&out.v, &ref, 0, VT_I2), S_OK);
    EXPECT_EQ(Describe(out.v), "I2:200");

    // A failed conversion leaves the destination as it was.
    Var keep, bad;
    keep.v.vt = VT_BSTR;
    keep.v.bstrVal = SysAllocString(u"kept");
    BSTR before = keep.v.bstrVal;
    bad.v.vt = VT_BSTR;
    bad.v.bstrVal = SysAllocString(u"not a number");
    EXPECT_EQ(VariantChangeType(&keep.v, &bad.v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(keep.v.bstrVal, before);
}

TEST(Variant, InterfacesConvertThroughQueryInterface)
{
    auto* object = new kxtest::Counted();
    Var unk, out;
    unk.v.vt = VT_UNKNOWN;
    unk.v.punkVal = object;
    EXPECT_EQ(VariantChangeType(&out.v, &unk.v, 0, VT_DISPATCH), E_NOINTERFACE);
    EXPECT_EQ(VariantChangeType(&out.v, &unk.v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(object->Refs(), 1u);
}

}  // namespace
