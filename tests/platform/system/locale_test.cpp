#include <gtest/gtest.h>

#include <thread>

#include "kxplat/errhandlingapi.h"
#include "kxplat/testing.h"
#include "kxplat/winerror.h"
#include "kxplat/winnls.h"
#include "support/temp_machine.h"

namespace {

kxplat::MachineConfig German()
{
    kxplat::MachineConfig c;
    c.systemLocale = 1031;
    return c;
}

LCID LocaleOfANewThread()
{
    LCID seen = 0;
    std::thread([&] { seen = GetThreadLocale(); }).join();
    return seen;
}

TEST(Locale, ANewThreadStartsWithTheSystemLocaleAndKeepsItsOwn)
{
    kxtest::TempMachine machine(German());
    EXPECT_EQ(LocaleOfANewThread(), 1031u);
    ASSERT_TRUE(SetThreadLocale(1033));
    EXPECT_EQ(GetThreadLocale(), 1033u);
    EXPECT_EQ(LocaleOfANewThread(), 1031u);
    EXPECT_EQ(GetThreadLocale(), 1033u);
}

TEST(Locale, TheDefaultsStandForTheRealIdentifier)
{
    kxtest::TempMachine machine(German());
    for (LCID special : {LCID(LOCALE_SYSTEM_DEFAULT), LCID(LOCALE_USER_DEFAULT)}) {
        ASSERT_TRUE(SetThreadLocale(1033));
        ASSERT_TRUE(SetThreadLocale(special));
        EXPECT_EQ(GetThreadLocale(), 1031u) << special;
    }
    EXPECT_EQ(GetSystemDefaultLCID(), 1031u);
    EXPECT_EQ(GetUserDefaultLCID(), 1031u);
    EXPECT_EQ(GetSystemDefaultLangID(), 1031);
    EXPECT_EQ(GetUserDefaultLangID(), 1031);
    EXPECT_EQ(GetUserDefaultUILanguage(), 1031);
    EXPECT_EQ(GetSystemDefaultUILanguage(), 1031);
}

TEST(Locale, AnUnknownLocaleIsRefusedAndLeavesTheThreadAsItWas)
{
    kxtest::TempMachine machine;
    ASSERT_TRUE(SetThreadLocale(2057));
    for (LCID bad : {LCID(0), LCID(0x1234), LCID(0x10409), LCID(0xFFFFFFFF), LCID(LOCALE_NEUTRAL)}) {
        SetLastError(0);
        EXPECT_FALSE(SetThreadLocale(bad)) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(IsValidLocale(bad, LCID_SUPPORTED));
    }
    EXPECT_EQ(GetThreadLocale(), 2057u);
    EXPECT_TRUE(IsValidLocale(1031, LCID_INSTALLED));
    EXPECT_FALSE(IsValidLocale(1031, 0));

    kxplat::testing::FailCall("SetThreadLocale", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetThreadLocale(1033));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetThreadLocale(), 2057u);
}

}  // namespace
