#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "core/utf.h"
#include "kxplat/wstr.h"

namespace {

using kxplat::Format;

struct Case {
    const char16_t* expected;
    std::u16string actual;
};

void ExpectAll(const std::vector<Case>& cases)
{
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(kxplat::detail::ToUtf8(cases[i].actual), kxplat::detail::ToUtf8(cases[i].expected)) << "case " << i;
}

TEST(Format, IntegersReadThePlatformsWidths)
{
    ExpectAll({
        {u"42 -42 7", Format(u"%d %d %i", 42, -42, 7)},
        {u"-1", Format(u"%d", 4294967295u)},                 // an unsigned through %d is signed 32-bit
        {u"5", Format(u"%d", int64_t{0x100000005})},         // %d reads the low 32 bits
        {u"4294967295", Format(u"%u", -1)},
        {u"-5 3000000000", Format(u"%ld %lu", -5, 3000000000u)},
        {u"-9223372036854775808", Format(u"%I64d", INT64_MIN)},
        {u"18446744073709551615", Format(u"%I64u", UINT64_MAX)},
        {u"ffffffffffffffff", Format(u"%I64x", -1)},          // narrower arguments keep their sign
        {u"4294967295", Format(u"%I64d", 4294967295u)},       // ...or their lack of one
        {u"-1 18446744073709551615", Format(u"%lld %llu", -1LL, -1)},
        {u"7 8", Format(u"%zu %Id", size_t{7}, 8)},
        {u"-1 0 -1", Format(u"%hd %hu %hhd", 65535, 65536, 255)},
        {u"1 0", Format(u"%d %d", true, false)},
        {u"65", Format(u"%d", u'A')},
    });
}

TEST(Format, IntegerFlagsWidthAndPrecision)
{
    ExpectAll({
        {u"ff FF 0xff 0XFF 0", Format(u"%x %X %#x %#X %#x", 255, 255, 255, 255, 0)},
        {u"10 010 0", Format(u"%o %#o %#o", 8, 8, 0)},
        {u"0x0000beef", Format(u"0x%08x", 0xBEEF)},
        {u"   42|42   |-0042", Format(u"%5d|%-5d|%05d", 42, 42, -42)},
        {u"+5  5 5", Format(u"%+d % d %+u", 5, 5, 5u)},
        {u"07 07 005 2026 05", Format(u"%02d %02.2d %03.3d %04.4d %02.2u", 7, 7, 5, 2026, 5)},
        {u"[] -005      005", Format(u"[%.0d] %.3d %08.3d", 0, -5, 5)},
        {u"0x00ff", Format(u"%#06x", 255)},
        {u"   42|1   |1   |007|7", Format(u"%*d|%-*d|%*d|%.*d|%.*d", 5, 42, 4, 1, -4, 1, 3, 7, -1, 7)},
    });
}

TEST(Format, CharactersAndText)
{
    const char16_t unterminated[3] = {u'x', u'y', u'z'};
    std::u16string owned = u"owned";
    ExpectAll({
        {u"A \u263A b x \u03A9", Format(u"%c %c %C %hc %lc", u'A', 0x263A, 'b', 'x', u'\u03A9')},
        {u"  A|A  |", Format(u"%3c|%-3c|", u'A', u'A')},
        {u"abc abc narrow wide wide owned", Format(u"%s %S %hs %ls %ws %s", u"abc", "abc", "narrow", u"wide", u"wide", owned)},
        {u"(null) (null) (null)", Format(u"%s %s %S", static_cast<const char16_t*>(nullptr), nullptr, static_cast<const char*>(nullptr))},
        {u"ab|  abc|abc  |000ab", Format(u"%.2s|%5s|%-5s|%05s", u"abcdef", u"abc", u"abc", u"ab")},
        {u"\u00E9", Format(u"%S", "\xE9")},  // narrow text widens byte by byte
        {u"xyz", Format(u"%s", unterminated)},  // an array is read no further than its end
        {u"100% %", Format(u"100%% %%")},
        {u"0000000000001234 0000000000000000", Format(u"%p %p", reinterpret_cast<void*>(0x1234), nullptr)},
    });
}

TEST(Format, Reals)
{
    ExpectAll({
        {u"3.141590 2 2 4", Format(u"%f %.0f %.0f %.0f", 3.14159, 1.5, 2.5, 3.5)},
        {u"1.234568e+04 1.234568E+04", Format(u"%e %E", 12345.678, 12345.678)},
        {u"0.0001 1e-05 1E+20 0.1", Format(u"%g %g %G %.15G", 0.0001, 1e-5, 1e20, 0.1)},
        {u"  -1.500|-001.500|+1.0|3.", Format(u"%8.3f|%08.3f|%+.1f|%#.0f", -1.5, -1.5, 1.0, 3.0)},
        {u"inf INF   -inf", Format(u"%f %F %06f", INFINITY, INFINITY, -INFINITY)},
        {u"0.5", Format(u"%g", 0.5f)},
    });
    // Precision beyond what a double holds is padded with zeros.
    EXPECT_EQ(Format(u"%.1200f", 1.0).size(), 1202u);
}

TEST(Format, TheFormatsTheSystemWrites)
{
    ExpectAll({
        {u"20260307140509.042000+000",
         Format(u"%04.4d%02.2d%02.2d%02.2d%02.2d%02.2d.%03.3d000%c%03.3d", 2026, 3, 7, 14, 5, 9, 42, u'+', 0)},
        {u"03/07/2026 14:05:09.042 [Verbose] M!S| Entering\r\n",
         Format(u"%02d/%02d/%d %02d:%02d:%02d.%03d [%s] %s\r\n", 3, 7, 2026, 14, 5, 9, 42, u"Verbose", u"M!S| Entering")},
        {u"\\\\KXSERVER\\root\\ZEL:KX_WinFan.DeviceID=\"Fan 1\"",
         Format(u"\\\\%s\\%s:%s", u"KXSERVER", u"root\\ZEL", u"KX_WinFan.DeviceID=\"Fan 1\"")},
        {u"00000000013000.000000:000", Format(u"00000000%02.2u%02.2u00.000000:000", 90 / 60, 90 % 60)},
        {u"CloseHandle failed, error=0x00000006.", Format(u"CloseHandle failed, error=0x%08x.", 6u)},
    });
}

TEST(Format, NeverReadsPastOrBesideItsArguments)
{
    ExpectAll({
        {u"1 <?>", Format(u"%d %d", 1)},
        {u"<?>", Format(u"%s")},
        {u"<?> <?> <?> <?>", Format(u"%s %d %f %c", 5, u"x", 1, 2.0)},
        {u"<?> 7", Format(u"%s %d", 42, 7)},          // a mistyped argument is still used up
        {u"<?> 9", Format(u"%*d %d", u"x", 5, 9)},     // so is a '*' of the wrong kind
        {u"<?> 3", Format(u"%y %d", 3)},               // an unknown conversion takes none
        {u"<?> 4", Format(u"%n %d", nullptr, 4)},      // %n never writes
        {u"abc<?>", Format(u"abc%")},
        {u"<?>", Format(u"%5")},
        {u"<?>", Format(u"%l")},
        {u"<?>", Format(u"%99999999999d", 1)},
        {u"<?>", Format(u"%s", reinterpret_cast<void*>(0x10))},
    });
    std::u16string out = u"keep";
    EXPECT_FALSE(kxplat::AppendFormat(out, nullptr, 1));
    EXPECT_EQ(out, u"keep");
}

TEST(Format, AppendsOrReplaces)
{
    std::u16string out = u"a";
    EXPECT_TRUE(kxplat::AppendFormat(out, u"-%d", 1));
    EXPECT_EQ(out, u"a-1");
    EXPECT_TRUE(kxplat::FormatTo(out, u"%d", 2));
    EXPECT_EQ(out, u"2");
    EXPECT_EQ(Format(u"%100000d", 1).size(), 100000u);
}

TEST(Format, BoundedFormFitsOrEmpties)
{
    char16_t buf[8];
    EXPECT_EQ(swprintf_s(buf, u"%d", 1234567), 7);
    EXPECT_EQ(std::u16string(buf), u"1234567");
    EXPECT_EQ(swprintf_s(buf, u"%d", 12345678), -1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(swprintf_s(buf, 4, u"%s", u"abc"), 3);
    EXPECT_EQ(swprintf_s(buf, 4, u"%1000000d", 1), -1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(swprintf_s(nullptr, 4, u"x"), -1);
    EXPECT_EQ(swprintf_s(buf, 0, u"x"), -1);
    EXPECT_EQ(swprintf_s(buf, 8, nullptr), -1);
}

// Random specifiers over random arguments: under the sanitizers any read past an argument or
// a buffer fails the run.
TEST(Format, RandomFormatsStayInBounds)
{
    std::mt19937 rng(1234);
    auto pick = [&](std::u16string_view from) { return from[rng() % from.size()]; };
    char16_t buf[32];
    for (int round = 0; round < 3000; ++round) {
        std::u16string fmt;
        for (int piece = static_cast<int>(rng() % 5); piece > 0; --piece) {
            fmt += u'%';
            for (int n = static_cast<int>(rng() % 3); n > 0; --n)
                fmt += pick(u"-+ #0");
            if (rng() % 3 == 0)
                fmt += rng() % 2 ? std::u16string(u"*") : Format(u"%u", rng() % 40);
            if (rng() % 3 == 0)
                fmt += rng() % 2 ? std::u16string(u".*") : Format(u".%u", rng() % 40);
            static const char16_t* const kSizes[] = {u"", u"h", u"hh", u"l", u"ll", u"I64", u"I32", u"I", u"w", u"z", u"L"};
            fmt += kSizes[rng() % std::size(kSizes)];
            fmt += pick(u"sSdiuxXocCpfFeEgGnay%\0");
            if (fmt.back() == u'0')
                fmt.pop_back();  // a format that ends inside a specifier
            else if (rng() % 2)
                fmt += u"lit";
        }
        Format(fmt.c_str(), 7, u"text", 2.5, "narrow", nullptr, -3, int64_t{-1}, u'c');
        Format(fmt.c_str());
        int n = swprintf_s(buf, fmt.c_str(), 1, 2, 3);
        EXPECT_TRUE(n == -1 || (n >= 0 && n < 32 && buf[n] == 0)) << kxplat::detail::ToUtf8(fmt);
    }
}

}  // namespace
