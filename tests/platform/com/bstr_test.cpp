#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kxplat/oleauto.h"
#include "kxplat/testing.h"

namespace {

DWORD Prefix(BSTR s)
{
    DWORD n;
    std::memcpy(&n, reinterpret_cast<const BYTE*>(s) - 4, 4);
    return n;
}

TEST(Bstr, IsLengthPrefixedAndTerminated)
{
    BSTR s = SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Prefix(s), 6u);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, LengthCountsEmbeddedNulls)
{
    BSTR s = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(std::u16string(s, 3), std::u16string(u"a\0b", 3));
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);

    s = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(std::u16string(s, 5), std::u16string(5, u'\0'));
    SysFreeString(s);

    // An odd byte count: half a character is still followed by a whole null character.
    s = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(s), 3u);
    EXPECT_EQ(SysStringLen(s), 1u);
    EXPECT_EQ(std::memcmp(s, "abc\0\0", 5), 0);
    SysFreeString(s);
}

TEST(Bstr, ReallocMayReadFromTheOldString)
{
    BSTR s = SysAllocString(u"abcdef");
    ASSERT_EQ(SysReAllocString(&s, s + 2), TRUE);
    EXPECT_EQ(std::u16string(s), u"cdef");
    ASSERT_EQ(SysReAllocStringLen(&s, s, 2), TRUE);
    EXPECT_EQ(SysStringLen(s), 2u);
    EXPECT_EQ(std::u16string(s), u"cd");
    ASSERT_EQ(SysReAllocStringLen(&s, nullptr, 3), TRUE);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysReAllocString(nullptr, u"x"), FALSE);

    kxplat::testing::FailCall("SysReAllocString", 0);
    BSTR before = s;
    EXPECT_EQ(SysReAllocString(&s, u"new"), FALSE);
    EXPECT_EQ(s, before);  // a failed reallocation keeps the old string
    kxplat::testing::FailCall("SysAllocString", 0);
    EXPECT_EQ(SysAllocString(u"x"), nullptr);
    kxplat::testing::ClearFaults();
    SysFreeString(s);
}

}  // namespace
