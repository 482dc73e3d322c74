// The instance-path checker of WMI providers, over the platform's path parser and over a
// parser whose answers the test chooses.
#include <gtest/gtest.h>

#include "kxplat/atl/wbemprov.h"
#include "kxplat/objbase.h"
#include "kxplat/testing.h"
#include "kxplat/utf8.h"
#include "support/temp_machine.h"

namespace {

constexpr ULONGLONG kInstanceOrCompound = WBEMPATH_INFO_IS_INST_REF | WBEMPATH_INFO_IS_COMPOUND;

class CheckInstancePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoGetClassObject(CLSID_WbemDefPath, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&parser)),
                  S_OK);
    }
    HRESULT Check(const char16_t* path, const char16_t* className, ULONGLONG mask = kInstanceOrCompound,
                  IClassFactory* with = nullptr)
    {
        CComBSTR p(path), c(className);
        return helper.CheckInstancePath(with ? with : parser.p, p, c, mask);
    }

    kxtest::TempMachine machine;
    CComPtr<IClassFactory> parser;
    CInstanceProviderHelper helper{nullptr, nullptr};
};

TEST_F(CheckInstancePath, AcceptsAnInstanceOfTheClassInAnySpelling)
{
    const char16_t* accepted[] = {
        u"KX_WinFan.DeviceID=\"1\"",
        u"kx_winfan.DeviceID=\"1\"",
        u"KX_WinFan.Name=\"x\",SystemName=\"KXSERVER\"",
        u"\\\\KXSERVER\\root\\ZEL:KX_WinFan.DeviceID=\"1\"",
        u"root\\ZEL:KX_WINFAN.DeviceID=1",
    };
    for (const char16_t* path : accepted)
        EXPECT_EQ(Check(path, u"KX_WinFan"), S_OK) << kxplat::ToUtf8(path);
}

TEST_F(CheckInstancePath, RefusesOtherClassesClassPathsAndWhatItCannotParse)
{
    EXPECT_EQ(Check(u"KX_WinFanX.DeviceID=\"1\"", u"KX_WinFan"), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(Check(u"KX_WinFan.DeviceID=\"1\"", u"KX_Win"), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(Check(u"KX_WinFan", u"KX_WinFan"), WBEM_E_INVALID_OBJECT_PATH);
    // The mask says what is acceptable.
    EXPECT_EQ(Check(u"KX_WinFan", u"KX_WinFan", WBEMPATH_INFO_IS_CLASS_REF), S_OK);
    EXPECT_EQ(Check(u"KX_WinFan.DeviceID=\"1\"", u"KX_WinFan", WBEMPATH_INFO_IS_CLASS_REF), WBEM_E_INVALID_OBJECT_PATH);

    // A path the parser refuses gives the parser's own answer.
    CComPtr<IWbemPath> direct;
    ASSERT_EQ(parser->CreateInstance(nullptr, IID_IWbemPath, reinterpret_cast<void**>(&direct)), S_OK);
    const char16_t* bad = u"KX_WinFan.DeviceID=\"1";
    const HRESULT parserSays = direct->SetText(WBEMPATH_CREATE_ACCEPT_ALL, bad);
    ASSERT_TRUE(FAILED(parserSays));
    EXPECT_EQ(Check(bad, u"KX_WinFan"), parserSays);

    EXPECT_EQ(helper.CheckInstancePath(nullptr, CComBSTR(u"KX_WinFan.DeviceID=\"1\""), CComBSTR(u"KX_WinFan"),
                                       kInstanceOrCompound),
              WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(helper.CheckInstancePath(parser, nullptr, CComBSTR(u"KX_WinFan"), kInstanceOrCompound),
              WBEM_E_INVALID_PARAMETER);
}

// A parser factory whose parsers answer as the test says.
class ScriptedParser final : public kxplat::ComObject<IClassFactory> {
public:
    HRESULT create = S_OK, setText = S_OK, className = S_OK, info = S_OK;

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** ppv) override
    {
        *ppv = nullptr;
        if (FAILED(create))
            return create;
        CComPtr<IWbemPath> real;
        HRESULT hr = CoCreateInstance(CLSID_WbemDefPath, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemPath,
                                      reinterpret_cast<void**>(&real));
        if (FAILED(hr))
            return hr;
        auto* path = new Path(real, *this);
        hr = path->QueryInterface(iid, ppv);
        path->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    // Forwards to the real parser except where an answer was chosen.
    class Path final : public kxplat::ComObject<IWbemPath> {
    public:
        Path(IWbemPath* real, const ScriptedParser& script) : real_(real), script_(script) {}
        HRESULT STDMETHODCALLTYPE SetText(ULONG mode, LPCWSTR path) override
        {
            return FAILED(script_.setText) ? script_.setText : real_->SetText(mode, path);
        }
        HRESULT STDMETHODCALLTYPE GetClassName(ULONG* length, LPWSTR name) override
        {
            return FAILED(script_.className) ? script_.className : real_->GetClassName(length, name);
        }
        HRESULT STDMETHODCALLTYPE GetInfo(ULONG what, ULONGLONG* response) override
        {
            return FAILED(script_.info) ? script_.info : real_->GetInfo(what, response);
        }
        // Not used by the checker.
        HRESULT STDMETHODCALLTYPE GetText(LONG, ULONG*, LPWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetServer(LPCWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetServer(ULONG*, LPWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetNamespaceCount(ULONG*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetNamespaceAt(ULONG, LPCWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetNamespaceAt(ULONG, ULONG*, LPWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE RemoveNamespaceAt(ULONG) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE RemoveAllNamespaces() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetScopeCount(ULONG*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetScope(ULONG, LPWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetScopeFromText(ULONG, LPWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetScope(ULONG, ULONG*, LPWSTR, IWbemPathKeyList**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetScopeAsText(ULONG, ULONG*, LPWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE RemoveScope(ULONG) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE RemoveAllScopes() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetClassName(LPCWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetKeyList(IWbemPathKeyList**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CreateClassPart(LONG, LPCWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE DeleteClassPart(LONG) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE IsRelative(LPWSTR, LPWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE IsRelativeOrChild(LPWSTR, LPWSTR, LONG) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE IsLocal(LPCWSTR) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE IsSameClassName(LPCWSTR) override { return E_NOTIMPL; }

    private:
        CComPtr<IWbemPath> real_;
        const ScriptedParser& script_;
    };
};

TEST_F(CheckInstancePath, GivesEachFailureOfTheParserAsItCame)
{
    struct {
        HRESULT ScriptedParser::*step;
        HRESULT failure;
    } cases[] = {
        {&ScriptedParser::create, E_OUTOFMEMORY},
        {&ScriptedParser::setText, WBEM_E_INVALID_SYNTAX},
        {&ScriptedParser::className, WBEM_E_INVALID_OBJECT_PATH},
        {&ScriptedParser::info, WBEM_E_FAILED},
    };
    for (const auto& c : cases) {
        auto* scripted = new ScriptedParser;
        EXPECT_EQ(Check(u"KX_WinFan.DeviceID=\"1\"", u"KX_WinFan", kInstanceOrCompound, scripted), S_OK);
        scripted->*c.step = c.failure;
        EXPECT_EQ(Check(u"KX_WinFan.DeviceID=\"1\"", u"KX_WinFan", kInstanceOrCompound, scripted), c.failure);
        scripted->Release();
    }
    kxplat::testing::FailCall("CInstanceProviderHelper::CheckInstancePath", static_cast<DWORD>(WBEM_E_OUT_OF_MEMORY));
    EXPECT_EQ(Check(u"KX_WinFan.DeviceID=\"1\"", u"KX_WinFan"), WBEM_E_OUT_OF_MEMORY);
}

}  // namespace
