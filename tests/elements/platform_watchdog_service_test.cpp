// KX_WinPlatformWatchdogService as a client sees it, from none, one or several WLKInfo
// objects; and the time-out interval, called directly.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "kxplat/utf8.h"
#include "platform_watchdog_service.h"
#include "support/system_machine.h"
#include "support/wmi_client.h"

namespace {

using kxplat::ComPtr;
using kxtest::ClientEnum;
using kxtest::ClientGet;
using kxtest::SystemMachine;
using kxtest::Value;
using kxtest::Values;
using Lines = std::vector<std::string>;

// The text is eight digits of days, two each of hours, minutes and seconds, then the microseconds
// and :000. 3000 minutes are 2 days (2880) and 120 minutes over, so 02 hours and 00 minutes.
// INT32_MAX is 1491308 days and 127 minutes, 2 hours and 7 minutes, so the day field has room for
// the largest input. A negative time gives an empty string.
TEST(TimeoutInterval, DaysHoursAndMinutesInTwentyFiveCharacters)
{
    struct Case {
        int32_t minutes;
        const char* text;
    } cases[] = {
        {0, "00000000000000.000000:000"},       {10, "00000000001000.000000:000"},
        {59, "00000000005900.000000:000"},      {90, "00000000013000.000000:000"},
        {1439, "00000000235900.000000:000"},    {1440, "00000001000000.000000:000"},
        {3000, "00000002020000.000000:000"},    {INT32_MAX, "01491308020700.000000:000"},
        {-1, ""},                               {INT32_MIN, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kxplat::ToUtf8(FormatTimeoutInterval(c.minutes)), c.text) << c.minutes;
}

// An empty list of bodies gives an empty text, which is how a machine without a watchdog is made.
std::u16string Watchdogs(const std::vector<std::string>& bodies)
{
    std::string mof;
    for (size_t i = 0; i < bodies.size(); ++i)
        mof += "instance of WLKInfo { InstanceName = \"Root\\\\VxqHlth\\\\0000_" + std::to_string(i) +
               "\"; Active = TRUE; " + bodies[i] + " };\n";
    return kxplat::FromUtf8(mof);
}

class WatchdogTest : public ::testing::Test {
protected:
    Lines Enumerate(HRESULT* hr)
    {
        Lines seen;
        for (const auto& service : ClientEnum(client_, u"KX_WinPlatformWatchdogService", hr))
            seen.push_back(Values(service, {u"Name", u"EnabledState", u"TimeoutInterval"}));
        return seen;
    }

    // Declared before client_, which is built from it and must be released first.
    SystemMachine machine_;
    ComPtr<IWbemServices> client_ = machine_.Connect();
};

TEST_F(WatchdogTest, TheOneServiceAndEveryValueItCarries)
{
    machine_.LoadHardware(Watchdogs({"WLKIsEnabled = TRUE; WLKTimeOut = 3000;"}));
    HRESULT hr = E_UNEXPECTED;
    kxtest::Instances services = ClientEnum(client_, u"KX_WinPlatformWatchdogService", &hr);
    ASSERT_EQ(hr, WBEM_S_NO_ERROR);
    // The size is asserted, not just expected, because services[0] below would be out of bounds on
    // an empty list.
    ASSERT_EQ(services.size(), 1u);
    const std::string computer = kxplat::ToUtf8(kxtest::ComputerName());
    const std::vector<const char16_t*> properties = {
        u"Name",          u"Caption",           u"Description",        u"ElementName",
        u"EnabledState",  u"TimeoutInterval",   u"ActionOnExpiration", u"MonitoredEntityType",
        u"Started",       u"TimerExpired",      u"HealthState",        u"OperationalStatus",
        u"StatusDescriptions", u"CreationClassName", u"SystemCreationClassName", u"SystemName",
        u"OtherActionOnExpiration", u"OtherEnabledState", u"OtherMonitoredEntityTypeDescription"};
    EXPECT_EQ(Values(services[0], properties),
              "Wardlock (WLK) | Wardlock (WLK) | Wardlock (WLK) | Wardlock (WLK) | 2 | 00000002020000.000000:000 | 5 | "
              "2 | TRUE | FALSE | 5 | {2} | {Watchdog status OK} | KX_WinPlatformWatchdogService | "
              "KX_WinComputerSystem | " +
                  computer + " | null | null | null");
    // One path serves three checks: the client can fetch by it, the library's own function builds
    // the same text, and a one-letter change makes it miss.
    const std::u16string path = kxplat::FromUtf8(Value(services[0], u"__PATH"));
    ComPtr<IWbemClassObject> fetched = ClientGet(client_, path, &hr);
    ASSERT_EQ(hr, WBEM_S_NO_ERROR);
    EXPECT_EQ(Values(fetched, properties), Values(services[0], properties));
    EXPECT_EQ(BuildWatchdogServicePath(), path) << "the name of the same text, the same computer";

    std::u16string other = path;
    const size_t at = other.find(u"Wardlock");
    ASSERT_NE(at, std::u16string::npos);
    other[at] = u'w';
    ClientGet(client_, other, &hr);
    EXPECT_EQ(hr, WBEM_E_NOT_FOUND) << "the name is compared exactly";
}

TEST_F(WatchdogTest, ValuesThatCannotBeReadLeaveTheirDefaults)
{
    // A missing WLKIsEnabled leaves EnabledState at 0, where TRUE gives 2 and FALSE 3. A missing
    // WLKTimeOut leaves the zero interval, and so does -5: FormatTimeoutInterval returns an empty
    // string for a negative time, and that does not reach the property. None of these fails the
    // request.
    struct Case {
        const char* body;
        const char* seen;
    } cases[] = {
        {"WLKIsEnabled = FALSE; WLKTimeOut = 59;", "Wardlock (WLK) | 3 | 00000000005900.000000:000"},
        {"WLKTimeOut = 1440;", "Wardlock (WLK) | 0 | 00000001000000.000000:000"},
        {"WLKIsEnabled = TRUE; WLKTimeOut = -5;", "Wardlock (WLK) | 2 | 00000000000000.000000:000"},
        {"WLKIsEnabled = TRUE;", "Wardlock (WLK) | 2 | 00000000000000.000000:000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        machine_.LoadHardware(Watchdogs({c.body}));
        HRESULT hr = E_UNEXPECTED;
        EXPECT_EQ(Enumerate(&hr), Lines{c.seen});
        EXPECT_EQ(hr, WBEM_S_NO_ERROR);
    }
}

TEST_F(WatchdogTest, NoWatchdogIsNoInstanceAndTwoAreAFailure)
{
    HRESULT hr = E_UNEXPECTED;
    // Loading no WLKInfo takes away the watchdog the machine starts with, and an empty list is
    // then a success.
    machine_.LoadHardware(Watchdogs({}));
    EXPECT_EQ(Enumerate(&hr), Lines{});
    EXPECT_EQ(hr, WBEM_S_NO_ERROR);
    // Two objects are not cut down to the first: the request fails and returns nothing.
    machine_.LoadHardware(Watchdogs({"WLKIsEnabled = TRUE; WLKTimeOut = 1;", "WLKIsEnabled = TRUE; WLKTimeOut = 2;"}));
    EXPECT_EQ(Enumerate(&hr), Lines{});
    EXPECT_EQ(hr, WBEM_E_FAILED);
    machine_.LoadHardware(Watchdogs({"WLKIsEnabled = TRUE; WLKTimeOut = 1;"}));
    EXPECT_EQ(Enumerate(&hr), Lines{"Wardlock (WLK) | 2 | 00000000000100.000000:000"}) << "collected again";
}

TEST_F(WatchdogTest, AStandingCounterKeepsTheServiceAnAbsentOneDoesNot)
{
    HRESULT hr = E_UNEXPECTED;
    SystemMachine::SetCounter(kWLKStateChangedEvent, 3);
    // Two requests come before the hardware changes, so that the list and the counter's value 3
    // are both on record when the third request compares them.
    for (int i = 0; i < 2; ++i)
        Enumerate(&hr);
    machine_.LoadHardware(Watchdogs({"WLKIsEnabled = FALSE; WLKTimeOut = 1;"}));
    // The loaded watchdog is disabled with 1 minute; the answer, enabled with 10 minutes, can only
    // be the kept one.
    EXPECT_EQ(Enumerate(&hr), Lines{"Wardlock (WLK) | 2 | 00000000001000.000000:000"}) << "the demo's watchdog";
    // Without the counter there is nothing to show that the list still holds, so the same request
    // now reaches the driver and sees state 3 and 1 minute.
    SystemMachine::DeleteCounter(kWLKStateChangedEvent);
    EXPECT_EQ(Enumerate(&hr), Lines{"Wardlock (WLK) | 3 | 00000000000100.000000:000"});
}

}  // namespace
