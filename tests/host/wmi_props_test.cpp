#include <gtest/gtest.h>

#include <memory>

#include "kxplat/oleauto.h"
#include "kxplat/testing.h"
#include "wmi/cim/model.h"
#include "wmi_props.h"

namespace {

using namespace kxplat::wmi;

// An instance of a class with one property of each type the helpers meet.
WmiObject NewObject()
{
    auto cls = std::make_shared<ClassDef>();
    cls->name = u"KX_Probe";
    auto add = [&](const char16_t* name, CIMTYPE type) {
        PropertyDef p;
        p.name = name;
        p.type = type;
        p.originClass = cls->name;
        p.defaultValue = CimValue::Null(type);
        cls->properties.push_back(p);
    };
    add(u"Flag", CIM_BOOLEAN);
    add(u"Small", CIM_UINT8);
    add(u"Signed16", CIM_SINT16);
    add(u"Speed", CIM_UINT16);
    add(u"Count", CIM_UINT32);
    add(u"Big", CIM_UINT64);
    add(u"Text", CIM_STRING);
    add(u"Texts", CIM_STRING | CIM_FLAG_ARRAY);
    add(u"Codes", CIM_UINT16 | CIM_FLAG_ARRAY);
    add(u"Bytes", CIM_UINT8 | CIM_FLAG_ARRAY);
    add(u"When", CIM_DATETIME);
    ClassPtr shared = cls;
    return WmiObject(NewInstanceObject(InstanceData::Spawn(shared), ObjectScope{u"KXSERVER", u"root\\ZEL"}).Get());
}

std::u16string RawText(WmiObject& o, LPCWSTR name, VARTYPE* vt = nullptr)
{
    VARIANT v;
    VariantInit(&v);
    o->Get(name, 0, &v, nullptr, nullptr);
    if (vt)
        *vt = v.vt;
    std::u16string text = v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"";
    VariantClear(&v);
    return text;
}

TEST(WmiProps, SixtyFourBitValuesTravelAsDecimalText)
{
    WmiObject o = NewObject();
    ASSERT_EQ(PutUInt64Property(o, u"Big", 0), S_OK);
    EXPECT_EQ(RawText(o, u"Big"), u"0");
    ASSERT_EQ(PutUInt64Property(o, u"Big", 18446744073709551615ull), S_OK);
    EXPECT_EQ(RawText(o, u"Big"), u"18446744073709551615");
    uint64_t back = 0;
    EXPECT_EQ(GetUInt64Property(o, u"Big", back), S_OK);
    EXPECT_EQ(back, 18446744073709551615ull);
}

TEST(WmiProps, SmallIntegersTravelAsI4WithoutSignSurprises)
{
    WmiObject o = NewObject();
    ASSERT_EQ(PutUInt16Property(o, u"Speed", 65535), S_OK);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(o->Get(u"Speed", 0, &v, nullptr, nullptr), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 65535);

    ASSERT_EQ(PutSInt16Property(o, u"Signed16", -1), S_OK);
    uint32_t widened = 0;
    EXPECT_EQ(GetUInt32Property(o, u"Signed16", widened), S_OK) << "sint16 reads back as VT_I2";
    EXPECT_EQ(widened, 0xFFFFFFFFu);

    ASSERT_EQ(PutUInt32Property(o, u"Count", 0xFFFFFFFFu), S_OK);
    uint32_t count = 0;
    EXPECT_EQ(GetUInt32Property(o, u"Count", count), S_OK);
    EXPECT_EQ(count, 0xFFFFFFFFu);
}

TEST(WmiProps, ReadsRefuseNullAndUnexpectedTypes)
{
    WmiObject o = NewObject();
    uint32_t u32 = 7;
    EXPECT_EQ(GetUInt32Property(o, u"Count", u32), WBEM_E_FAILED) << "NULL";
    EXPECT_EQ(u32, 7u) << "output unchanged";

    PutUInt32Property(o, u"Count", 5);
    bool flag = false;
    EXPECT_EQ(GetBoolProperty(o, u"Count", flag), WBEM_E_FAILED) << "VT_I4 is not a boolean";

    uint16_t u16 = 0;
    EXPECT_EQ(GetUInt16Property(o, u"Missing", u16), WBEM_E_FAILED) << "the 16-bit read hides Get's error";
    EXPECT_EQ(GetUInt32Property(o, u"Missing", u32), WBEM_E_NOT_FOUND) << "the 32-bit read passes it on";

    std::u16string text;
    EXPECT_EQ(GetStringProperty(o, u"Count", text), WBEM_E_FAILED);

    ASSERT_EQ(PutBoolProperty(o, u"Flag", true), S_OK);
    EXPECT_EQ(GetBoolProperty(o, u"Flag", flag), S_OK);
    EXPECT_TRUE(flag);
}

TEST(WmiProps, ArraysRoundTripAndTheByteBufferStopsWhenFull)
{
    WmiObject o = NewObject();
    ASSERT_EQ(PutStringArrayProperty(o, u"Texts", {u"OK", u"", u"Degraded"}), S_OK);
    std::vector<std::u16string> texts{u"stale"};
    EXPECT_EQ(GetStringArrayProperty(o, u"Texts", texts), S_OK);
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"OK", u"", u"Degraded"}));

    ASSERT_EQ(PutUInt16ArrayProperty(o, u"Codes", {}), S_OK) << "an empty array is a value";
    std::vector<uint16_t> codes{9};
    EXPECT_EQ(GetUInt16ArrayProperty(o, u"Codes", codes), S_OK);
    EXPECT_TRUE(codes.empty());
    ASSERT_EQ(PutUInt16ArrayProperty(o, u"Codes", {2, 65535}), S_OK);
    EXPECT_EQ(GetUInt16ArrayProperty(o, u"Codes", codes), S_OK);
    EXPECT_EQ(codes, (std::vector<uint16_t>{2, 65535}));

    ASSERT_EQ(PutUInt8ArrayProperty(o, u"Bytes", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), S_OK);
    uint8_t buffer[4] = {};
    uint32_t length = sizeof buffer;
    EXPECT_EQ(GetByteBufferProperty(o, u"Bytes", buffer, length), S_OK);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(buffer[3], 3);

    std::vector<uint8_t> bytes;
    EXPECT_EQ(GetUInt8ArrayProperty(o, u"Texts", bytes), WBEM_E_FAILED) << "BSTR elements are refused";
}

TEST(WmiProps, StringsAndDatesInTheirWmiForms)
{
    WmiObject o = NewObject();
    ASSERT_EQ(PutStringPropertyA(o, u"Text", "\x80 5"), S_OK);
    EXPECT_EQ(RawText(o, u"Text"), u"\u20AC 5") << "through the ANSI code page";
    ASSERT_EQ(PutStringPropertyW(o, u"Text", nullptr), S_OK);
    EXPECT_EQ(RawText(o, u"Text"), u"");

    SYSTEMTIME t{2026, 3, 6, 7, 14, 5, 9, 42};
    ASSERT_EQ(PutDateTimeProperty(o, u"When", t), S_OK);
    EXPECT_EQ(RawText(o, u"When").size(), 25u);
    EXPECT_EQ(RawText(o, u"When").substr(14), u".042000+000");
}

TEST(WmiProps, APutFailureIsPassedOnUnchanged)
{
    WmiObject o = NewObject();
    kxplat::testing::FailCall("IWbemClassObject::Put", static_cast<DWORD>(WBEM_E_OUT_OF_MEMORY));
    EXPECT_EQ(PutSInt32Property(o, u"Count", 1), WBEM_E_OUT_OF_MEMORY);
    EXPECT_EQ(PutSInt32Property(o, u"Nope", 1), WBEM_E_NOT_FOUND);
    kxplat::testing::ClearFaults();
}

}  // namespace
