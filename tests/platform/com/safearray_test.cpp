#include <gtest/gtest.h>

#include <string>

#include "counted.h"
#include "kxplat/oleauto.h"
#include "kxplat/testing.h"

namespace {

LONG Bound(SAFEARRAY* psa, UINT dim, bool upper)
{
    LONG b = 12345;
    EXPECT_EQ(upper ? SafeArrayGetUBound(psa, dim, &b) : SafeArrayGetLBound(psa, dim, &b), S_OK);
    return b;
}

TEST(SafeArray, VectorBoundsTypeAndElementAccess)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 5, 3);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
    EXPECT_EQ(Bound(psa, 1, false), 5);
    EXPECT_EQ(Bound(psa, 1, true), 7);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);
    EXPECT_TRUE(psa->fFeatures & FADF_HAVEVARTYPE);

    LONG b;
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &b), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 2, &b), DISP_E_BADINDEX);
    for (LONG i = 5; i <= 7; ++i) {
        LONG value = i * 10;
        EXPECT_EQ(SafeArrayPutElement(psa, &i, &value), S_OK);
    }
    LONG at = 6, out = 0;
    EXPECT_EQ(SafeArrayGetElement(psa, &at, &out), S_OK);
    EXPECT_EQ(out, 60);
    for (LONG outside : {4, 8, -1}) {
        EXPECT_EQ(SafeArrayGetElement(psa, &outside, &out), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(psa, &outside, &out), DISP_E_BADINDEX);
    }
    EXPECT_EQ(static_cast<LONG*>(psa->pvData)[2], 70);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, EmptyArrayIsValid)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 0);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(Bound(psa, 1, false), 0);
    EXPECT_EQ(Bound(psa, 1, true), -1);
    LONG at = 0, out;
    EXPECT_EQ(SafeArrayGetElement(psa, &at, &out), DISP_E_BADINDEX);
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    SAFEARRAY* copy = nullptr;
    EXPECT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    EXPECT_EQ(Bound(copy, 1, true), -1);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, CreateRefusesWhatItCannotHold)
{
    SAFEARRAYBOUND bound{1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_ARRAY | VT_I4, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    SAFEARRAYBOUND huge[2] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
    kxplat::testing::FailCall("SafeArrayCreate", 0);
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 1), nullptr);
    kxplat::testing::ClearFaults();
}

TEST(SafeArray, StringElementsAreCopiedInAndOut)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(psa, nullptr);
    EXPECT_TRUE(psa->fFeatures & FADF_BSTR);
    LONG at = 0;
    BSTR text = SysAllocStringLen(u"a\0b", 3);
    ASSERT_EQ(SafeArrayPutElement(psa, &at, text), S_OK);  // pv is the BSTR itself
    SysFreeString(text);                                    // the array holds its own copy
    BSTR again = SysAllocString(u"replaced");
    ASSERT_EQ(SafeArrayPutElement(psa, &at, again), S_OK);   // the old copy is freed
    SysFreeString(again);

    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(psa, &at, &out), S_OK);
    EXPECT_NE(out, static_cast<BSTR*>(psa->pvData)[0]);
    EXPECT_EQ(std::u16string(out), u"replaced");
    SysFreeString(out);

    at = 1;
    ASSERT_EQ(SafeArrayGetElement(psa, &at, &out), S_OK);
    EXPECT_EQ(out, nullptr);  // elements start as null strings

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], static_cast<BSTR*>(psa->pvData)[0]);
    EXPECT_EQ(std::u16string(static_cast<BSTR*>(copy->pvData)[0]), u"replaced");
    VARTYPE vt;
    EXPECT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArray, InterfaceAndVariantElementsAreOwned)
{
    auto* object = new kxtest::Counted();
    SAFEARRAY* unk = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    LONG at = 1;
    ASSERT_EQ(SafeArrayPutElement(unk, &at, static_cast<IUnknown*>(object)), S_OK);
    EXPECT_EQ(object->Refs(), 2u);
    IUnknown* out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(unk, &at, &out), S_OK);
    EXPECT_EQ(object->Refs(), 3u);
    out->Release();
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(unk, &copy), S_OK);
    EXPECT_EQ(object->Refs(), 3u);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(unk), S_OK);
    EXPECT_EQ(object->Refs(), 1u);
    object->Release();

    SAFEARRAY* vars = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    at = 0;
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"inside");
    ASSERT_EQ(SafeArrayPutElement(vars, &at, &v), S_OK);
    VariantClear(&v);
    VARIANT got;
    ASSERT_EQ(SafeArrayGetElement(vars, &at, &got), S_OK);
    EXPECT_EQ(got.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(got.bstrVal), u"inside");
    VariantClear(&got);
    EXPECT_EQ(SafeArrayDestroy(vars), S_OK);  // clears the element
}

TEST(SafeArray, LockedArraysCannotBeDestroyed)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(data, psa->pvData);
    EXPECT_EQ(psa->cLocks, 1u);
    EXPECT_EQ(SafeArrayLock(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);  // no lock left to give back
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, MultipleDimensionsKeepThePlatformsOrder)
{
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 10}};  // dimension 1: 0..1, dimension 2: 10..12
    SAFEARRAY* psa = SafeArrayCreate(VT_I2, 2, bounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 2u);
    EXPECT_EQ(Bound(psa, 1, true), 1);
    EXPECT_EQ(Bound(psa, 2, false), 10);
    EXPECT_EQ(Bound(psa, 2, true), 12);
    EXPECT_EQ(psa->rgsabound[0].lLbound, 10);  // stored last dimension first

    // The first index varies fastest.
    SHORT value = 0;
    for (LONG j = 10; j <= 12; ++j)
        for (LONG i = 0; i <= 1; ++i) {
            LONG at[2] = {i, j};
            SHORT v = static_cast<SHORT>(value++);
            ASSERT_EQ(SafeArrayPutElement(psa, at, &v), S_OK);
        }
    const SHORT* data = static_cast<const SHORT*>(psa->pvData);
    for (SHORT k = 0; k < 6; ++k)
        EXPECT_EQ(data[k], k);
    LONG outside[2] = {2, 10};
    EXPECT_EQ(SafeArrayPutElement(psa, outside, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

}  // namespace
