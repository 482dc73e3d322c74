// The class library's value types and critical sections.
#include <gtest/gtest.h>

#include <thread>

#include "kxplat/atl/atlbase.h"
#include "kxplat/testing.h"
#include "support/temp_machine.h"

namespace {

class Counted : public kxplat::ComObject<IUnknown> {
public:
    ULONG Refs()
    {
        AddRef();
        return Release();
    }
};

TEST(CComPtr, CountsItsReferences)
{
    auto* object = new Counted;  // the test's reference
    {
        CComPtr<IUnknown> a(object);
        CComPtr<IUnknown> b = a;
        EXPECT_EQ(object->Refs(), 3u);
        CComPtr<IUnknown> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(object->Refs(), 3u);
        IUnknown* copy = nullptr;
        ASSERT_EQ(c.CopyTo(&copy), S_OK);
        EXPECT_EQ(object->Refs(), 4u);
        c.Attach(copy);  // adopts the copy's reference, releasing its own
        EXPECT_EQ(object->Refs(), 3u);
        copy = c.Detach();
        copy->Release();
        EXPECT_EQ(object->Refs(), 2u);
        a = a;  // self-assignment keeps the reference
        EXPECT_EQ(object->Refs(), 2u);
    }
    EXPECT_EQ(object->Refs(), 1u);
    CComQIPtr<IClassFactory> none(static_cast<IUnknown*>(object));
    EXPECT_FALSE(none);
    object->Release();
}

TEST(CComBSTR, OwnsItsStringAndComparesCodeUnits)
{
    CComBSTR s(u"abc");
    EXPECT_EQ(s.Length(), 3u);
    EXPECT_EQ(s.ByteLength(), 6u);
    s += u"def";
    s.Append(CComBSTR(2, u"gh-ignored"));
    EXPECT_TRUE(s == u"abcdefgh");
    EXPECT_FALSE(s == u"ABCDEFGH");
    CComBSTR empty;
    EXPECT_TRUE(empty == u"");
    EXPECT_TRUE(empty == nullptr);
    CComBSTR embedded(3, u"a\0b");
    EXPECT_EQ(embedded.Length(), 3u);
    EXPECT_FALSE(embedded == u"a");

    BSTR copy = nullptr;
    ASSERT_EQ(s.CopyTo(&copy), S_OK);
    EXPECT_NE(copy, s.m_str);
    CComBSTR owner;
    owner.Attach(copy);
    EXPECT_TRUE(owner == s);
    CComBSTR moved = std::move(owner);
    EXPECT_TRUE(!owner);
    SysFreeString(moved.Detach());
    EXPECT_TRUE(!moved);
    EXPECT_EQ(s.CopyTo(nullptr), E_POINTER);
}

TEST(CComVariant, HoldsTheVariantTypeOfEachValue)
{
    struct {
        CComVariant v;
        VARTYPE vt;
    } cases[] = {
        {CComVariant(true), VT_BOOL}, {CComVariant(LONG{-5}), VT_I4}, {CComVariant(DWORD{5}), VT_UI4},
        {CComVariant(BYTE{5}), VT_UI1}, {CComVariant(SHORT{5}), VT_I2}, {CComVariant(LONGLONG{5}), VT_I8},
        {CComVariant(ULONGLONG{5}), VT_UI8}, {CComVariant(2.5), VT_R8}, {CComVariant(u"text"), VT_BSTR},
        {CComVariant(), VT_EMPTY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.vt, c.vt);
    EXPECT_EQ(CComVariant(true).boolVal, VARIANT_TRUE);

    CComVariant text(u"text");
    CComVariant copy = text;
    EXPECT_NE(copy.bstrVal, text.bstrVal);  // a deep copy
    EXPECT_TRUE(copy == text);
    EXPECT_FALSE(copy == CComVariant(u"other"));

    CComVariant number(LONG{42});
    CComBSTR asText;
    ASSERT_EQ(number.CopyTo(&asText), S_OK);
    EXPECT_TRUE(asText == u"42");
    ASSERT_EQ(number.ChangeType(VT_BSTR), S_OK);
    EXPECT_EQ(number.vt, VT_BSTR);

    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(text.Detach(&out), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(out.vt, VT_BSTR);
    ASSERT_EQ(copy.Attach(&out), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);
    EXPECT_EQ(copy.vt, VT_BSTR);
}

TEST(CComCriticalSection, InitCanFailAndTheSectionIsRecursive)
{
    kxtest::TempMachine machine;
    CComCriticalSection cs;
    kxplat::testing::FailCall("CComCriticalSection::Init", static_cast<DWORD>(E_OUTOFMEMORY));
    EXPECT_EQ(cs.Init(), E_OUTOFMEMORY);
    EXPECT_FALSE(cs.IsInitialized());
    ASSERT_EQ(cs.Init(), S_OK);
    {
        CComCritSecLock<CComCriticalSection> outer(cs);
        CComCritSecLock<CComCriticalSection> inner(cs);  // the owner enters again
    }
    // Both entries were left: another thread gets in.
    std::thread([&] { CComCritSecLock<CComCriticalSection> other(cs); }).join();
    EXPECT_EQ(cs.Term(), S_OK);
}

TEST(CComMultiThreadModel, CountsAtomically)
{
    LONG count = 0;
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 10000; ++i) {
                CComMultiThreadModel::Increment(&count);
                CComMultiThreadModel::Increment(&count);
                CComMultiThreadModel::Decrement(&count);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(count, 40000);
    EXPECT_EQ(CComMultiThreadModel::Decrement(&count), 39999u);
}

}  // namespace
