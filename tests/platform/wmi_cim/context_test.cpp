#include <gtest/gtest.h>

#include "cim_support.h"

namespace {

using namespace cimtest;
using kxplat::ComPtr;

std::string ValueOf(IWbemContext* ctx, const char16_t* name)
{
    Var v;
    HRESULT hr = ctx->GetValue(name, 0, &v);
    return hr == S_OK ? Describe(v.v) : "hr " + std::to_string(hr);
}

void Set(IWbemContext* ctx, const char16_t* name, VARIANT v)
{
    EXPECT_EQ(ctx->SetValue(name, 0, &v), S_OK);
    VariantClear(&v);
}

TEST(CimContext, NamedValuesIgnoreCaseAndKeepTheirOrder)
{
    ComPtr<IWbemContext> ctx = NewContext();
    ASSERT_TRUE(ctx);
    Set(ctx, u"__ProviderArchitecture", I4(64));
    Set(ctx, u"Mode", Bstr(u"fast"));
    Set(ctx, u"MODE", Bstr(u"slow"));  // replaces, keeps its place and first spelling
    EXPECT_EQ(ValueOf(ctx, u"mode"), "BSTR:slow");
    EXPECT_EQ(ValueOf(ctx, u"Nope"), "hr " + std::to_string(WBEM_E_NOT_FOUND));
    SAFEARRAY* names = nullptr;
    ASSERT_EQ(ctx->GetNames(0, &names), S_OK);
    EXPECT_EQ(Strings(names), (std::vector<std::u16string>{u"__ProviderArchitecture", u"Mode"}));

    EXPECT_EQ(ctx->Next(0, nullptr, nullptr), WBEM_E_UNEXPECTED);
    ASSERT_EQ(ctx->BeginEnumeration(0), S_OK);
    BSTR name = nullptr;
    Var v;
    ASSERT_EQ(ctx->Next(0, &name, &v), S_OK);
    EXPECT_EQ(TextOf(name), u"__ProviderArchitecture");
    EXPECT_EQ(Describe(v.v), "I4:64");
    SysFreeString(name);
    ASSERT_EQ(ctx->Next(0, nullptr, nullptr), S_OK);
    EXPECT_EQ(ctx->Next(0, nullptr, nullptr), WBEM_S_NO_MORE_DATA);
    EXPECT_EQ(ctx->EndEnumeration(), S_OK);

    VARIANT bad = I4(1);
    EXPECT_EQ(ctx->SetValue(nullptr, 0, &bad), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(ctx->SetValue(u"x", 0, nullptr), WBEM_E_INVALID_PARAMETER);
}

TEST(CimContext, CloneCopiesDeeplyAndDeletesStayLocal)
{
    ComPtr<IWbemContext> ctx = NewContext();
    Set(ctx, u"List", ArrayOf(VT_BSTR, {Bstr(u"a"), Bstr(u"b")}));
    Set(ctx, u"Keep", I4(1));
    ComPtr<IWbemContext> copy;
    ASSERT_EQ(ctx->Clone(&copy), S_OK);
    EXPECT_EQ(ctx->DeleteValue(u"list", 0), S_OK);
    EXPECT_EQ(ctx->DeleteValue(u"list", 0), S_OK) << "deleting what is not there is no error";
    EXPECT_EQ(ValueOf(ctx, u"List"), "hr " + std::to_string(WBEM_E_NOT_FOUND));
    EXPECT_EQ(ValueOf(copy, u"List"), "ARRAY{BSTR:a,BSTR:b}");
    EXPECT_EQ(copy->DeleteAll(), S_OK);
    EXPECT_EQ(ValueOf(copy, u"Keep"), "hr " + std::to_string(WBEM_E_NOT_FOUND));
    EXPECT_EQ(ValueOf(ctx, u"Keep"), "I4:1");
}

}  // namespace
