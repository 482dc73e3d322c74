#include <gtest/gtest.h>

#include <string>

#include "kxplat/com.h"
#include "kxplat/testing.h"

namespace {

constexpr GUID kSample = kxplat::MakeGuid("{6B29FC40-CA47-1067-B31D-00DD010662DA}");
static_assert(kSample.Data1 == 0x6B29FC40 && kSample.Data2 == 0xCA47 && kSample.Data3 == 0x1067);
static_assert(kSample.Data4[0] == 0xB3 && kSample.Data4[1] == 0x1D && kSample.Data4[7] == 0xDA);
static_assert(kxplat::MakeGuid("6b29fc40-ca47-1067-b31d-00dd010662da") == kSample);
static_assert(IID_IUnknown.Data1 == 0 && IID_IUnknown.Data4[0] == 0xC0 && IID_IUnknown.Data4[7] == 0x46);
static_assert(IID_IClassFactory.Data1 == 1 && !(IID_IClassFactory == IID_IUnknown));

DEFINE_GUID(kDefined, 0x6B29FC40, 0xCA47, 0x1067, 0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA);
static_assert(IsEqualGUID(kDefined, kSample));

TEST(Guid, TextIsTheBracedUpperCaseRegistryForm)
{
    char16_t buf[39];
    EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0);
    EXPECT_EQ(StringFromGUID2(IID_IClassFactory, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{00000001-0000-0000-C000-000000000046}");

    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, kSample);
    CoTaskMemFree(text);
    EXPECT_EQ(CLSIDFromString(u"{6b29fc40-ca47-1067-b31d-00dd010662da}", &back), S_OK);
    EXPECT_EQ(back, kSample);
    EXPECT_EQ(IIDFromString(nullptr, &back), S_OK);
    EXPECT_EQ(back, GUID_NULL);
    EXPECT_EQ(CLSIDFromString(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", nullptr), E_INVALIDARG);
}

TEST(Guid, MalformedTextIsRefused)
{
    const char16_t* bad[] = {
        u"",
        u"6B29FC40-CA47-1067-B31D-00DD010662DA",     // no braces
        u"{6B29FC40-CA47-1067-B31D-00DD010662D}",    // short
        u"{6B29FC40-CA47-1067-B31D-00DD010662DAA}",  // long
        u"{6B29FC40-CA47-1067-B31D-00DD010662DA}x",  // trailing text
        u"{6B29FC40-CA47-1067-B31D-00DD010662DG}",   // not hex
        u"{6B29FC40-CA47-1067-B31D+00DD010662DA}",   // no dash
        u"{6B29FC40CA47-1067-B31D-00DD010662DA0}",
        u"(6B29FC40-CA47-1067-B31D-00DD010662DA)",
        u"KXWmiSensor.KXFanProv",                    // a ProgID
    };
    for (const char16_t* text : bad) {
        GUID g = kSample;
        EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLASSSTRING);
        EXPECT_EQ(g, GUID_NULL);
        EXPECT_EQ(IIDFromString(text, &g), E_INVALIDARG);
    }
}

TEST(TaskMemory, AllocReallocFreeAndInjectedFailure)
{
    void* p = CoTaskMemAlloc(0);
    EXPECT_NE(p, nullptr);
    p = CoTaskMemRealloc(p, 64);
    ASSERT_NE(p, nullptr);
    static_cast<char*>(p)[63] = 1;
    EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);  // frees
    p = CoTaskMemRealloc(nullptr, 8);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);

    kxplat::testing::FailCall("CoTaskMemAlloc", 0);
    LPOLESTR text = nullptr;
    EXPECT_EQ(StringFromCLSID(kSample, &text), E_OUTOFMEMORY);
    EXPECT_EQ(text, nullptr);
    kxplat::testing::FailCall("StringFromCLSID", static_cast<DWORD>(E_UNEXPECTED));
    EXPECT_EQ(StringFromCLSID(kSample, &text), E_UNEXPECTED);
    kxplat::testing::ClearFaults();
}

struct IWidget : IUnknown {
    virtual int STDMETHODCALLTYPE Spin() = 0;
};
struct IGadget : IUnknown {
    virtual int STDMETHODCALLTYPE Tick() = 0;
};
inline constexpr IID IID_IWidget = kxplat::MakeGuid("{11111111-2222-3333-4444-555555555555}");
inline constexpr IID IID_IGadget = kxplat::MakeGuid("{11111111-2222-3333-4444-666666666666}");
}  // namespace
KXPLAT_DECLARE_IID(IWidget, IID_IWidget);
KXPLAT_DECLARE_IID(IGadget, IID_IGadget);
namespace {

class Both : public kxplat::ComObject<IWidget, IGadget> {
public:
    explicit Both(bool* gone) : gone_(gone) {}
    ~Both() override { *gone_ = true; }
    int STDMETHODCALLTYPE Spin() override { return 1; }
    int STDMETHODCALLTYPE Tick() override { return 2; }

private:
    bool* gone_;
};

TEST(ComObject, AnswersItsInterfacesWithOneIdentityAndDiesAtTheLastRelease)
{
    bool gone = false;
    auto* object = new Both(&gone);
    IWidget* widget = object;

    IUnknown* viaWidget = nullptr;
    IUnknown* viaGadget = nullptr;
    IGadget* gadget = nullptr;
    ASSERT_EQ(widget->QueryInterface(IID_PPV_ARGS(&gadget)), S_OK);
    EXPECT_EQ(gadget->Tick(), 2);
    ASSERT_EQ(widget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaWidget)), S_OK);
    ASSERT_EQ(gadget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaGadget)), S_OK);
    EXPECT_EQ(viaWidget, viaGadget);

    IClassFactory* factory = reinterpret_cast<IClassFactory*>(1);
    EXPECT_EQ(widget->QueryInterface(IID_PPV_ARGS(&factory)), E_NOINTERFACE);
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(widget->QueryInterface(IID_IWidget, nullptr), E_POINTER);

    EXPECT_EQ(viaGadget->Release(), 3u);
    EXPECT_EQ(viaWidget->Release(), 2u);
    EXPECT_EQ(gadget->Release(), 1u);
    EXPECT_FALSE(gone);
    EXPECT_EQ(widget->Release(), 0u);
    EXPECT_TRUE(gone);
}

}  // namespace
