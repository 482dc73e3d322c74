#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

#include "kxplat/utf8.h"
#include "kxplat/wstr.h"

namespace {

int Sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(Win32Strings, LengthAndComparisonTreatNullAsEmpty)
{
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrlenW(u"abc"), 3);
    struct {
        const char16_t *a, *b;
        int cmp, cmpi;
    } cases[] = {
        {u"abc", u"abc", 0, 0},
        {u"a", u"B", -1, -1},  // alphabetical before case
        {u"a", u"A", -1, 0},   // then lower case first
        {u"A", u"a", 1, 0},
        {u"ab", u"abc", -1, -1},
        {u"KX_WinFan", u"kx_winfan", 1, 0},
        {u"\u00E9t\u00E9", u"\u00C9T\u00C9", -1, 0},
        {nullptr, u"", 0, 0},
        {nullptr, u"a", -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lstrcmpW(c.a, c.b), c.cmp);
        EXPECT_EQ(lstrcmpiW(c.a, c.b), c.cmpi);
    }
}

TEST(Win32Strings, CopyTruncatesAndTerminates)
{
    char16_t buf[8] = u"zzzzzzz";
    EXPECT_EQ(lstrcpynW(buf, u"abcdef", 4), buf);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(buf[4], u'z');
    lstrcpynW(buf, u"abc", 1);
    EXPECT_EQ(buf[0], 0);
    buf[0] = u'q';
    EXPECT_EQ(lstrcpynW(buf, u"abc", 0), buf);
    EXPECT_EQ(buf[0], u'q');
    EXPECT_EQ(lstrcpynW(buf, nullptr, 4), nullptr);
    lstrcpyW(buf, u"ab");
    lstrcatW(buf, u"cd");
    EXPECT_EQ(std::u16string(buf), u"abcd");
}

TEST(Win32Strings, CharUpperUsesTheLocaleTableInPlace)
{
    char16_t text[] = u"abc\u00E4\u00FF\u0434z";
    EXPECT_EQ(CharUpperW(text), text);
    EXPECT_EQ(std::u16string(text), u"ABC\u00C4\u0178\u0414Z");
    // A pointer with a zero high part is one character.
    auto single = reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(u'q'))));
    EXPECT_EQ(single, static_cast<uintptr_t>(u'Q'));
    char16_t buffer[] = {u'a', 0, u'b', u'c'};
    EXPECT_EQ(CharUpperBuffW(buffer, 3), 3u);
    EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"A\0Bc", 4));
}

TEST(RuntimeStrings, CompareFoldsAsciiToLowerCase)
{
    using namespace kxplat;
    EXPECT_EQ(WcsLen(u"abcd"), 4u);
    EXPECT_EQ(WcsNLen(u"abcd", 2), 2u);
    EXPECT_EQ(Sign(WcsCmp(u"abc", u"abd")), -1);
    EXPECT_EQ(Sign(WcsCmp(u"b", u"abc")), 1);
    EXPECT_EQ(WcsNCmp(u"abcx", u"abcy", 3), 0);
    EXPECT_EQ(WcsICmp(u"SELECT", u"select"), 0);
    EXPECT_EQ(Sign(WcsICmp(u"ABC", u"abd")), -1);
    EXPECT_EQ(Sign(WcsICmp(u"_", u"A")), -1);  // '_' sorts before the lower-case letters
    EXPECT_EQ(WcsNICmp(u"ABCx", u"abcy", 3), 0);
    EXPECT_EQ(Sign(WcsICmp(u"ab", u"abc")), -1);
    char16_t text[] = u"ab\u00E9z";
    EXPECT_EQ(std::u16string(WcsUpr(text)), u"AB\u00E9Z");
    EXPECT_EQ(std::u16string(WcsLwr(text)), u"ab\u00E9z");
}

TEST(RuntimeStrings, BoundedCopyFailsCleanly)
{
    using namespace kxplat;
    char16_t buf[4];
    EXPECT_EQ(WcsCpy(buf, 4, u"abc"), 0);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(WcsCpy(buf, 4, u"abcd"), ERANGE);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(WcsCpy(buf, 4, nullptr), EINVAL);
    EXPECT_EQ(WcsCpy(nullptr, 4, u"a"), EINVAL);
    WcsCpy(buf, 4, u"ab");
    EXPECT_EQ(WcsCat(buf, 4, u"c"), 0);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(WcsCat(buf, 4, u"d"), ERANGE);
    EXPECT_EQ(buf[0], 0);
}

TEST(RuntimeStrings, Search)
{
    using namespace kxplat;
    const char16_t* s = u"SELECT * FROM FanInfo";
    EXPECT_EQ(WcsChr(s, u'E'), s + 1);
    EXPECT_EQ(WcsRChr(s, u'E'), s + 3);
    EXPECT_EQ(WcsChr(s, u'q'), nullptr);
    EXPECT_EQ(WcsChr(s, 0), s + 21);
    EXPECT_EQ(WcsStr(s, u"FanInfo"), s + 14);
    EXPECT_EQ(WcsStr(s, u"FANINFO"), nullptr);
    EXPECT_EQ(WcsStr(s, u""), s);
}

TEST(RuntimeStrings, NumberParsingFollowsTheCLibrary)
{
    using namespace kxplat;
    const char16_t* end = nullptr;
    const char16_t* s = u"  -42xyz";
    EXPECT_EQ(WcsToL(s, &end, 10), -42);
    EXPECT_EQ(end, s + 5);
    EXPECT_EQ(WcsToL(u"0x1F", nullptr, 16), 31);
    EXPECT_EQ(WcsToL(u"0x1F", nullptr, 0), 31);
    EXPECT_EQ(WcsToL(u"010", nullptr, 0), 8);
    s = u"0xg";
    EXPECT_EQ(WcsToL(s, &end, 16), 0);
    EXPECT_EQ(end, s + 1);  // the "0" was a number, the "x" was not
    s = u"abc";
    EXPECT_EQ(WcsToL(s, &end, 10), 0);
    EXPECT_EQ(end, s);
    errno = 0;
    EXPECT_EQ(WcsToL(u"99999999999", nullptr, 10), LONG{INT32_MAX});
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(WcsToL(u"-2147483648", nullptr, 10), LONG{INT32_MIN});
    EXPECT_EQ(WcsToL(u"-99999999999", nullptr, 10), LONG{INT32_MIN});
    EXPECT_EQ(WcsToUL(u"-1", nullptr, 10), 4294967295u);
    EXPECT_EQ(WcsToUL(u"4294967296", nullptr, 10), 4294967295u);
    EXPECT_EQ(WcsToI64(u"-9223372036854775808", nullptr, 10), INT64_MIN);
    EXPECT_EQ(WcsToUI64(u"18446744073709551615", nullptr, 10), UINT64_MAX);
    EXPECT_EQ(WToI(u"123abc"), 123);
    EXPECT_EQ(WToI(u"99999999999"), INT_MAX);
    EXPECT_EQ(WToI(nullptr), 0);
}

TEST(Utf8, MalformedSequencesAreRefusedOrShownAsReplacement)
{
    struct Case {
        const char* bytes;
        std::u16string shown;
        bool wellFormed;
    } cases[] = {
        {"ab", u"ab", true},
        {"\xc3\xa9", u"\u00e9", true},
        {"\xef\xbf\xbd", u"\ufffd", true},
        {"\xf0\x9f\x98\x80", u"\U0001F600", true},
        {"\xf4\x8f\xbf\xbf", u"\U0010FFFF", true},
        {"Keep\\\xc0\x80tmp", u"Keep\\\ufffdtmp", false},  // over-long NUL
        {"\xe0\x80\xaf", u"\ufffd", false},                  // over-long '/'
        {"\xf0\x80\x80\xaf", u"\ufffd", false},
        {"\xed\xa0\x80", u"\ufffd", false},  // lone high surrogate
        {"\xed\xbf\xbf", u"\ufffd", false},  // lone low surrogate
        {"\xf4\x90\x80\x80", u"\ufffd", false},  // beyond U+10FFFF
        {"a\xe2\x82", u"a\ufffd", false},     // cut short
        {"\xe2\x82z", u"\ufffdz", false},
        {"\x80\xff", u"\ufffd\ufffd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(kxplat::FromUtf8(c.bytes), c.shown);
        std::u16string strict;
        EXPECT_EQ(kxplat::FromUtf8Strict(c.bytes, &strict), c.wellFormed);
        EXPECT_EQ(strict.find(u'\0'), std::u16string::npos);
    }
}

}  // namespace
