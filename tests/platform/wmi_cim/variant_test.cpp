#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "cim_support.h"

namespace {

using namespace cimtest;

struct PutCase {
    const char* what;
    CIMTYPE target;
    VARIANT in;        // owned by the case; cleared after it ran
    HRESULT expected;
    CimValue value;    // what is stored, when accepted
};

CimValue U(CIMTYPE t, uint64_t v) { return CimValue::Unsigned(t, v); }
CimValue S(CIMTYPE t, int64_t v) { return CimValue::Signed(t, v); }
CimValue T(CIMTYPE t, std::u16string v) { return CimValue::Text(t, std::move(v)); }
constexpr HRESULT kMismatch = WBEM_E_TYPE_MISMATCH;
constexpr CIMTYPE kArr = CIM_FLAG_ARRAY;

TEST(CimVariant, PutConvertsWhatStandsForThePropertysTypeAndRefusesTheRest)
{
    std::vector<PutCase> cases = {
        // Integers: any automation integer type, range-checked against the property's type.
        {"uint16 <- I4 65535", CIM_UINT16, I4(65535), S_OK, U(CIM_UINT16, 65535)},
        {"uint16 <- I4 -1", CIM_UINT16, I4(-1), kMismatch, {}},
        {"uint16 <- I4 65536", CIM_UINT16, I4(65536), kMismatch, {}},
        {"uint16 <- I2 -1", CIM_UINT16, I2(-1), kMismatch, {}},
        {"uint16 <- UI2 65535", CIM_UINT16, UI2(65535), S_OK, U(CIM_UINT16, 65535)},
        {"uint32 <- I4 -1 (same bits)", CIM_UINT32, I4(-1), S_OK, U(CIM_UINT32, 4294967295u)},
        {"uint32 <- UI4 max", CIM_UINT32, UI4(4294967295u), S_OK, U(CIM_UINT32, 4294967295u)},
        {"uint32 <- I2 -1", CIM_UINT32, I2(-1), kMismatch, {}},
        {"sint32 <- I4 -5", CIM_SINT32, I4(-5), S_OK, S(CIM_SINT32, -5)},
        {"sint32 <- UI4 2^31", CIM_SINT32, UI4(0x80000000u), kMismatch, {}},
        {"uint8 <- UI1 255", CIM_UINT8, UI1(255), S_OK, U(CIM_UINT8, 255)},
        {"uint8 <- I4 256", CIM_UINT8, I4(256), kMismatch, {}},
        {"uint8 <- I4 -1", CIM_UINT8, I4(-1), kMismatch, {}},
        {"sint8 <- I2 -128", CIM_SINT8, I2(-128), S_OK, S(CIM_SINT8, -128)},
        {"sint8 <- I1 -1", CIM_SINT8, I1(-1), S_OK, S(CIM_SINT8, -1)},
        {"sint8 <- I4 128", CIM_SINT8, I4(128), kMismatch, {}},
        {"sint16 <- I4 -32768", CIM_SINT16, I4(-32768), S_OK, S(CIM_SINT16, -32768)},
        {"sint16 <- I4 32768", CIM_SINT16, I4(32768), kMismatch, {}},
        {"char16 <- I2 -1 (same bits)", CIM_CHAR16, I2(-1), S_OK, U(CIM_CHAR16, 0xFFFF)},
        {"uint32 <- BOOL", CIM_UINT32, Bool(true), kMismatch, {}},
        {"uint32 <- BSTR", CIM_UINT32, Bstr(u"5"), kMismatch, {}},
        {"uint32 <- R8", CIM_UINT32, R8(1.0), kMismatch, {}},
        {"uint32 <- DATE", CIM_UINT32, Date(1.0), kMismatch, {}},
        // 64-bit integers: decimal text, or a small integer.
        {"uint64 <- BSTR max", CIM_UINT64, Bstr(u"18446744073709551615"), S_OK, U(CIM_UINT64, UINT64_MAX)},
        {"uint64 <- BSTR 0", CIM_UINT64, Bstr(u"0"), S_OK, U(CIM_UINT64, 0)},
        {"uint64 <- BSTR max+1", CIM_UINT64, Bstr(u"18446744073709551616"), kMismatch, {}},
        {"uint64 <- BSTR -1", CIM_UINT64, Bstr(u"-1"), kMismatch, {}},
        {"uint64 <- BSTR empty", CIM_UINT64, Bstr(u""), kMismatch, {}},
        {"uint64 <- BSTR 12a", CIM_UINT64, Bstr(u"12a"), kMismatch, {}},
        {"uint64 <- I4 7", CIM_UINT64, I4(7), S_OK, U(CIM_UINT64, 7)},
        {"uint64 <- I4 -1", CIM_UINT64, I4(-1), kMismatch, {}},
        {"sint64 <- BSTR min", CIM_SINT64, Bstr(u"-9223372036854775808"), S_OK, S(CIM_SINT64, INT64_MIN)},
        {"sint64 <- BSTR max+1", CIM_SINT64, Bstr(u"9223372036854775808"), kMismatch, {}},
        {"sint64 <- I4 -3", CIM_SINT64, I4(-3), S_OK, S(CIM_SINT64, -3)},
        // Text types.
        {"string <- BSTR", CIM_STRING, Bstr(u"Fan 1"), S_OK, T(CIM_STRING, u"Fan 1")},
        {"string <- I4", CIM_STRING, I4(5), kMismatch, {}},
        {"string <- BOOL", CIM_STRING, Bool(false), kMismatch, {}},
        {"reference <- BSTR", CIM_REFERENCE, Bstr(u"KX_Fan.DeviceID=\"1\""), S_OK,
         T(CIM_REFERENCE, u"KX_Fan.DeviceID=\"1\"")},
        {"reference <- I4", CIM_REFERENCE, I4(1), kMismatch, {}},
        {"datetime <- absolute", CIM_DATETIME, Bstr(u"20240131235959.123000+000"), S_OK,
         T(CIM_DATETIME, u"20240131235959.123000+000")},
        {"datetime <- negative offset", CIM_DATETIME, Bstr(u"19991231000000.000000-300"), S_OK,
         T(CIM_DATETIME, u"19991231000000.000000-300")},
        {"datetime <- interval", CIM_DATETIME, Bstr(u"00000001020304.000005:000"), S_OK,
         T(CIM_DATETIME, u"00000001020304.000005:000")},
        {"datetime <- wildcards", CIM_DATETIME, Bstr(u"********235959.******+***"), S_OK,
         T(CIM_DATETIME, u"********235959.******+***")},
        {"datetime <- short", CIM_DATETIME, Bstr(u"20240131"), kMismatch, {}},
        {"datetime <- month 13", CIM_DATETIME, Bstr(u"20241331000000.000000+000"), kMismatch, {}},
        {"datetime <- hour 24", CIM_DATETIME, Bstr(u"20240101240000.000000+000"), kMismatch, {}},
        {"datetime <- bad sign", CIM_DATETIME, Bstr(u"20240101000000.000000*000"), kMismatch, {}},
        {"datetime <- interval offset", CIM_DATETIME, Bstr(u"00000001020304.000005:001"), kMismatch, {}},
        {"datetime <- partly wild field", CIM_DATETIME, Bstr(u"2024*101000000.000000+000"), kMismatch, {}},
        // Booleans and reals.
        {"boolean <- BOOL true", CIM_BOOLEAN, Bool(true), S_OK, CimValue::Boolean(true)},
        {"boolean <- I4 1", CIM_BOOLEAN, I4(1), kMismatch, {}},
        {"real32 <- R4", CIM_REAL32, R4(1.5f), S_OK, CimValue::Real(CIM_REAL32, 1.5)},
        {"real32 <- R8 too big", CIM_REAL32, R8(1e300), kMismatch, {}},
        {"real64 <- R8", CIM_REAL64, R8(-2.25), S_OK, CimValue::Real(CIM_REAL64, -2.25)},
        {"real64 <- I4", CIM_REAL64, I4(3), S_OK, CimValue::Real(CIM_REAL64, 3)},
        {"real64 <- BSTR", CIM_REAL64, Bstr(u"3"), kMismatch, {}},
        // No value.
        {"uint32 <- NULL", CIM_UINT32, Null(), S_OK, CimValue::Null(CIM_UINT32)},
        {"string <- EMPTY", CIM_STRING, Empty(), S_OK, CimValue::Null(CIM_STRING)},
        {"uint16[] <- NULL", CIM_UINT16 | kArr, Null(), S_OK, CimValue::Null(CIM_UINT16 | kArr)},
        // Arrays: element by element, with the scalar rules.
        {"uint16[] <- I4[]", CIM_UINT16 | kArr, ArrayOf(VT_I4, {I4(0), I4(65535)}), S_OK,
         CimValue::Array(CIM_UINT16, {U(CIM_UINT16, 0), U(CIM_UINT16, 65535)})},
        {"uint16[] <- empty I4[]", CIM_UINT16 | kArr, ArrayOf(VT_I4, {}), S_OK, CimValue::Array(CIM_UINT16, {})},
        {"uint16[] <- I4[] with -1", CIM_UINT16 | kArr, ArrayOf(VT_I4, {I4(1), I4(-1)}), kMismatch, {}},
        {"uint32[] <- I4[]", CIM_UINT32 | kArr, ArrayOf(VT_I4, {I4(-1)}), S_OK,
         CimValue::Array(CIM_UINT32, {U(CIM_UINT32, 4294967295u)})},
        {"sint32[] <- I4[]", CIM_SINT32 | kArr, ArrayOf(VT_I4, {I4(-1)}), S_OK,
         CimValue::Array(CIM_SINT32, {S(CIM_SINT32, -1)})},
        {"string[] <- BSTR[]", CIM_STRING | kArr, ArrayOf(VT_BSTR, {Bstr(u"a"), Bstr(u"")}), S_OK,
         CimValue::Array(CIM_STRING, {T(CIM_STRING, u"a"), T(CIM_STRING, u"")})},
        {"uint8[] <- UI1[]", CIM_UINT8 | kArr, ArrayOf(VT_UI1, {UI1(1), UI1(255)}), S_OK,
         CimValue::Array(CIM_UINT8, {U(CIM_UINT8, 1), U(CIM_UINT8, 255)})},
        {"uint16[] <- VARIANT[]", CIM_UINT16 | kArr, ArrayOf(VT_VARIANT, {I4(3), UI1(4)}), S_OK,
         CimValue::Array(CIM_UINT16, {U(CIM_UINT16, 3), U(CIM_UINT16, 4)})},
        {"uint16[] <- empty VARIANT[]", CIM_UINT16 | kArr, ArrayOf(VT_VARIANT, {}), S_OK,
         CimValue::Array(CIM_UINT16, {})},
        {"uint16[] <- VARIANT[] with NULL", CIM_UINT16 | kArr, ArrayOf(VT_VARIANT, {Null()}), kMismatch, {}},
        {"string[] <- I4[]", CIM_STRING | kArr, ArrayOf(VT_I4, {I4(1)}), kMismatch, {}},
        {"uint32[] <- I4 scalar", CIM_UINT32 | kArr, I4(1), kMismatch, {}},
        {"uint32 <- I4[]", CIM_UINT32, ArrayOf(VT_I4, {I4(1)}), kMismatch, {}},
    };
    for (PutCase& c : cases) {
        CimValue out = CimValue::Text(CIM_STRING, u"untouched");
        EXPECT_EQ(FromVariant(c.in, c.target, out), c.expected) << c.what;
        if (c.expected == S_OK)
            EXPECT_TRUE(out == c.value) << c.what;
        else
            EXPECT_EQ(out.text, u"untouched") << c.what << ": a refused value leaves the output alone";
        VariantClear(&c.in);
    }
}

struct GetCase {
    CimValue value;
    std::string canonical;
};

TEST(CimVariant, GetGivesTheCanonicalVariantOfEachTypeAndPutTakesItBack)
{
    const std::vector<GetCase> cases = {
        {S(CIM_SINT8, -3), "I2:-3"},
        {U(CIM_UINT8, 200), "UI1:200"},
        {S(CIM_SINT16, -300), "I2:-300"},
        {U(CIM_UINT16, 65535), "I4:65535"},
        {S(CIM_SINT32, -7), "I4:-7"},
        {U(CIM_UINT32, 4294967295u), "I4:-1"},
        {S(CIM_SINT64, INT64_MIN), "BSTR:-9223372036854775808"},
        {U(CIM_UINT64, UINT64_MAX), "BSTR:18446744073709551615"},
        {U(CIM_UINT64, 0), "BSTR:0"},
        {CimValue::Real(CIM_REAL32, 0.5), "R4:0.500000"},
        {CimValue::Real(CIM_REAL64, 2.5), "R8:2.500000"},
        {CimValue::Boolean(true), "BOOL:-1"},
        {CimValue::Boolean(false), "BOOL:0"},
        {U(CIM_CHAR16, 0xFFFF), "I2:-1"},
        {T(CIM_STRING, u"x\"y"), "BSTR:x\"y"},
        {T(CIM_DATETIME, u"20240131235959.123000+000"), "BSTR:20240131235959.123000+000"},
        {T(CIM_REFERENCE, u"C.K=1"), "BSTR:C.K=1"},
        {CimValue::Null(CIM_UINT32), "NULL"},
        {CimValue::Array(CIM_UINT16, {U(CIM_UINT16, 1), U(CIM_UINT16, 65535)}), "ARRAY{I4:1,I4:65535}"},
        {CimValue::Array(CIM_UINT16, {}), "ARRAY{}"},
        {CimValue::Array(CIM_SINT8, {S(CIM_SINT8, -1)}), "ARRAY{I2:-1}"},
        {CimValue::Array(CIM_UINT8, {U(CIM_UINT8, 7)}), "ARRAY{UI1:7}"},
        {CimValue::Array(CIM_STRING, {T(CIM_STRING, u"a"), T(CIM_STRING, u"b")}), "ARRAY{BSTR:a,BSTR:b}"},
        {CimValue::Array(CIM_UINT64, {U(CIM_UINT64, 5)}), "ARRAY{BSTR:5}"},
        {CimValue::Array(CIM_BOOLEAN, {CimValue::Boolean(true)}), "ARRAY{BOOL:-1}"},
    };
    for (const GetCase& c : cases) {
        Var v;
        ASSERT_EQ(ToVariant(c.value, &v), S_OK) << c.canonical;
        EXPECT_EQ(Describe(v.v), c.canonical);
        CimValue back;
        ASSERT_EQ(FromVariant(v.v, c.value.type, back), S_OK) << c.canonical;
        EXPECT_TRUE(back == c.value) << c.canonical << ": Get's own VARIANT must Put back unchanged";
    }
}

TEST(CimVariant, DateTimeFormOfTheSystemsHelperIsValid)
{
    // "%04.4d%02.2d%02.2d%02.2d%02.2d%02.2d.%03.3d000%c%03.3d" with offset +000.
    EXPECT_TRUE(IsCimDateTime(u"20231105081500.250000+000"));
    EXPECT_FALSE(IsCimDateTime(u"20231105081500.250000+00"));
    EXPECT_FALSE(IsCimDateTime(u"20231105081500,250000+000"));
    EXPECT_FALSE(IsCimDateTime(u"20230005081500.250000+000"));
    EXPECT_FALSE(IsCimDateTime(u"20231132081500.250000+000"));
    EXPECT_FALSE(IsCimDateTime(u"20231105086000.250000+000"));
}

}  // namespace
