#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "kxplat/errhandlingapi.h"
#include "kxplat/stderr.h"
#include "kxplat/sysinfoapi.h"
#include "kxplat/testing.h"
#include "kxplat/testing_clock.h"
#include "kxplat/winerror.h"
#include "support/temp_machine.h"

namespace {

kxplat::MachineConfig Config(std::u16string domain)
{
    kxplat::MachineConfig c;
    c.netbiosName = u"ZELSRV01";
    c.dnsHostName = u"zelsrv01";
    c.dnsDomain = std::move(domain);
    c.windowsDirectory = u"C:\\WINNT";
    return c;
}

struct NameCase {
    COMPUTER_NAME_FORMAT format;
    std::u16string inDomain;
    std::u16string noDomain;
};

const NameCase kNames[] = {
    {ComputerNameNetBIOS, u"ZELSRV01", u"ZELSRV01"},
    {ComputerNameDnsHostname, u"zelsrv01", u"zelsrv01"},
    {ComputerNameDnsDomain, u"lab.example.test", u""},
    {ComputerNameDnsFullyQualified, u"zelsrv01.lab.example.test", u"zelsrv01"},
    {ComputerNamePhysicalNetBIOS, u"ZELSRV01", u"ZELSRV01"},
    {ComputerNamePhysicalDnsHostname, u"zelsrv01", u"zelsrv01"},
    {ComputerNamePhysicalDnsDomain, u"lab.example.test", u""},
    {ComputerNamePhysicalDnsFullyQualified, u"zelsrv01.lab.example.test", u"zelsrv01"},
};

// The size rules: too small gives ERROR_MORE_DATA and the size with the terminator; an exact
// fit gives the name and its length without the terminator.
void ExpectName(COMPUTER_NAME_FORMAT format, const std::u16string& expected)
{
    SCOPED_TRACE(static_cast<int>(format));
    const DWORD needed = static_cast<DWORD>(expected.size() + 1);
    DWORD size = 0;
    EXPECT_FALSE(GetComputerNameExW(format, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, needed);

    WCHAR buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    size = needed - 1;
    EXPECT_FALSE(GetComputerNameExW(format, buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, needed);
    EXPECT_EQ(buffer[0], u'#');

    size = needed;
    ASSERT_TRUE(GetComputerNameExW(format, buffer, &size));
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);
}

TEST(ComputerName, EachFormatWithAndWithoutADnsDomain)
{
    for (bool inDomain : {true, false}) {
        kxtest::TempMachine machine(Config(inDomain ? u"lab.example.test" : u""));
        for (const NameCase& c : kNames)
            ExpectName(c.format, inDomain ? c.inDomain : c.noDomain);
    }
}

TEST(ComputerName, InjectedFailureHitsOneCallAndBadArgumentsFail)
{
    kxtest::TempMachine machine(Config(u""));
    WCHAR buffer[64];
    DWORD size = 64;
    // The caller tries fully qualified, then the host name: fail only the first.
    kxplat::testing::FailCall("GetComputerNameExW", ERROR_ACCESS_DENIED, 1, 0);
    EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsFullyQualified, buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, buffer, &size));

    kxplat::testing::FailCall("GetComputerNameExW", ERROR_NOT_ENOUGH_MEMORY, 1, 1);
    size = 64;
    EXPECT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, buffer, &size));
    size = 64;
    EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsHostname, buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(kxplat::testing::FaultsFired("GetComputerNameExW"), 2);

    size = 64;
    EXPECT_FALSE(GetComputerNameExW(ComputerNameMax, buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetComputerNameExW(ComputerNameNetBIOS, buffer, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ComputerName, GetComputerNameGivesTheNetBiosNameWithItsOwnOverflowError)
{
    kxtest::TempMachine machine(Config(u"lab.example.test"));
    WCHAR buffer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = 8;  // "ZELSRV01" has 8 characters: no room for the terminator
    EXPECT_FALSE(GetComputerNameW(buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 9u);
    ASSERT_TRUE(GetComputerNameW(buffer, &size));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::u16string(buffer), u"ZELSRV01");
}

TEST(WindowsDirectory, EachCallWithItsLengthRules)
{
    kxtest::TempMachine machine(Config(u""));
    const struct {
        UINT (*call)(LPWSTR, UINT);
        const char* api;
        std::u16string expected;
    } cases[] = {
        {GetWindowsDirectoryW, "GetWindowsDirectoryW", u"C:\\WINNT"},
        {GetSystemWindowsDirectoryW, "GetSystemWindowsDirectoryW", u"C:\\WINNT"},
        {GetSystemDirectoryW, "GetSystemDirectoryW", u"C:\\WINNT\\system32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api);
        const UINT length = static_cast<UINT>(c.expected.size());
        WCHAR buffer[MAX_PATH] = {u'#'};
        EXPECT_EQ(c.call(nullptr, 0), length + 1);
        EXPECT_EQ(c.call(buffer, length), length + 1);
        EXPECT_EQ(buffer[0], u'#');
        EXPECT_EQ(c.call(buffer, length + 1), length);
        EXPECT_EQ(std::u16string(buffer), c.expected);

        kxplat::testing::FailCall(c.api, ERROR_ACCESS_DENIED);
        EXPECT_EQ(c.call(buffer, MAX_PATH), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
}

struct tm Parts(const SYSTEMTIME& t)
{
    struct tm parts{};
    parts.tm_year = t.wYear - 1900;
    parts.tm_mon = t.wMonth - 1;
    parts.tm_mday = t.wDay;
    parts.tm_hour = t.wHour;
    parts.tm_min = t.wMinute;
    parts.tm_sec = t.wSecond;
    parts.tm_isdst = -1;
    return parts;
}

TEST(Clock, RealTimeAgreesWithTheHostClockInUtcAndLocally)
{
    const time_t before = time(nullptr);
    SYSTEMTIME utc{}, local{};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    // time() reads a coarse clock that may still show the last second: one second of slack.
    const time_t after = time(nullptr) + 1;

    struct tm utcParts = Parts(utc), localParts = Parts(local);
    const time_t fromUtc = timegm(&utcParts);
    const time_t fromLocal = mktime(&localParts);
    EXPECT_GE(fromUtc, before);
    EXPECT_LE(fromUtc, after);
    EXPECT_GE(fromLocal, before);
    EXPECT_LE(fromLocal, after);
    EXPECT_EQ(utcParts.tm_wday, utc.wDayOfWeek);
    EXPECT_EQ(localParts.tm_wday, local.wDayOfWeek);
    EXPECT_LT(utc.wMilliseconds, 1000);
    EXPECT_LT(local.wMilliseconds, 1000);
}

TEST(Clock, AFixedTimeIsGivenExactlyUntilCleared)
{
    const SYSTEMTIME fixed = {2024, 2, 4, 29, 23, 59, 58, 7};
    kxplat::testing::SetFixedLocalTime(&fixed);
    SYSTEMTIME local{}, utc{};
    GetLocalTime(&local);
    GetSystemTime(&utc);
    kxplat::testing::SetFixedLocalTime(nullptr);
    for (const SYSTEMTIME& t : {local, utc})
        EXPECT_EQ(std::memcmp(&t, &fixed, sizeof t), 0);

    const time_t before = time(nullptr);
    GetSystemTime(&utc);
    struct tm parts = Parts(utc);
    EXPECT_GE(timegm(&parts), before);  // the real clock again
}

TEST(Clock, TicksRiseAcrossASleep)
{
    const ULONGLONG start = GetTickCount64();
    Sleep(0);
    Sleep(20);
    const ULONGLONG end = GetTickCount64();
    EXPECT_GE(end - start, 19u);  // whole milliseconds at both ends
    const DWORD low = GetTickCount();
    EXPECT_LE(static_cast<DWORD>(low - static_cast<DWORD>(end)), 1000u);  // the low half of the same count
}

// Runs `body` with standard error sent to a file, and gives what was written.
template <class F>
std::string CaptureStdErr(F&& body)
{
    char path[] = "/tmp/kxsys-stderr-XXXXXX";
    int file = mkstemp(path);
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    unlink(path);
    return text.str();
}

TEST(StdErr, WritesUtf8AndReportsAnInjectedFailure)
{
    BOOL first = FALSE, second = TRUE;
    std::string written = CaptureStdErr([&] {
        first = WriteStdErrW(u"logging: Gr\u00fc\u00dfe \u263a\n");
        kxplat::testing::FailCall("WriteStdErrW", ERROR_WRITE_FAULT);
        second = WriteStdErrW(u"lost\n");
    });
    kxplat::testing::ClearFaults();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    EXPECT_EQ(written, "logging: Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\xba\n");
}

}  // namespace
