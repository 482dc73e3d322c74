#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common_log.h"
#include "host_fixture.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/handleapi.h"
#include "kxplat/synchapi.h"
#include "kxplat/testing.h"
#include "kxplat/testing_clock.h"

namespace {

constexpr LPCWSTR kKey = u"Software\\Orvellan\\WBEM";
constexpr const char* kLogDir = "Windows/system32/wbem/logs";

struct ConfigCase {
    const char* name;
    std::function<void()> setup;
    int32_t level;
    int32_t maxSize;
};

void PrintTo(const ConfigCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommonLogConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(CommonLogConfig, LevelAndSizeFollowTheRegistryRules)
{
    kxtest::TempMachine machine;
    GetParam().setup();
    CCommonLog log;
    EXPECT_EQ(log.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL"), 0u);
    EXPECT_EQ(log.GetLevel(), GetParam().level);
    EXPECT_EQ(log.GetMaxSize(), GetParam().maxSize);
    EXPECT_EQ(log.GetLogPath(), u"C:\\Windows\\system32\\wbem\\logs\\KXWBEMServer");
}

const ConfigCase kConfigCases[] = {
    {"NoKey", [] {}, 3, 0x200000},
    {"LevelZeroIgnoresOverrides",
     [] {
         kxtest::SetDword(kKey, u"LogLevel", 0);
         kxtest::SetDword(kKey, u"LogLevel (KXWBEMSERVER)", 2);
     },
     3, 0x200000},
    {"LevelSixIgnoresOverrides",
     [] {
         kxtest::SetDword(kKey, u"LogLevel", 6);
         kxtest::SetDword(kKey, u"LogLevel (KXWBEMSERVER)", 2);
     },
     3, 0x200000},
    {"LevelAsStringIgnoresOverrides",
     [] {
         kxtest::SetString(kKey, u"LogLevel", u"2");
         kxtest::SetDword(kKey, u"LogLevel (KXWBEMSERVER)", 2);
     },
     3, 0x200000},
    {"PerLogOverride",
     [] {
         kxtest::SetDword(kKey, u"LogLevel", 4);
         kxtest::SetDword(kKey, u"LogLevel (KXWBEMSERVER)", 2);
     },
     2, 0x200000},
    {"InvalidModuleOverrideKeepsPerLog",
     [] {
         kxtest::SetDword(kKey, u"LogLevel", 4);
         kxtest::SetDword(kKey, u"LogLevel (KXWBEMSERVER)", 2);
         kxtest::SetDword(kKey, u"LogLevel (KXWBEMSERVER:KXWMISENSOR.DLL)", 9);
     },
     2, 0x200000},
    {"ModuleOverrideNeedsAValidPerLogOne",
     [] {
         kxtest::SetDword(kKey, u"LogLevel", 4);
         kxtest::SetDword(kKey, u"LogLevel (KXWBEMSERVER)", 9);
         kxtest::SetDword(kKey, u"LogLevel (KXWBEMSERVER:KXWMISENSOR.DLL)", 1);
     },
     4, 0x200000},
    {"ModuleOverride",
     [] {
         kxtest::SetDword(kKey, u"LogLevel", 4);
         kxtest::SetDword(kKey, u"LogLevel (KXWBEMSERVER)", 5);
         kxtest::SetDword(kKey, u"LogLevel (KXWBEMSERVER:KXWMISENSOR.DLL)", 1);
     },
     1, 0x200000},
    {"SizeBelowRangeIgnoresOverride",
     [] {
         kxtest::SetDword(kKey, u"LogMaxSize", 0x7FFFF);
         kxtest::SetDword(kKey, u"LogMaxSize (KXWBEMSERVER)", 0x80000);
     },
     3, 0x200000},
    {"SizeLowerBound", [] { kxtest::SetDword(kKey, u"LogMaxSize", 0x80000); }, 3, 0x80000},
    {"SizeUpperBound", [] { kxtest::SetDword(kKey, u"LogMaxSize", 0x2000000); }, 3, 0x2000000},
    {"SizeAboveRange", [] { kxtest::SetDword(kKey, u"LogMaxSize", 0x2000001); }, 3, 0x200000},
    {"SizeOverride",
     [] {
         kxtest::SetDword(kKey, u"LogMaxSize", 0x80000);
         kxtest::SetDword(kKey, u"LogMaxSize (KXWBEMSERVER)", 0x100000);
     },
     3, 0x100000},
    {"InvalidSizeOverrideIgnored",
     [] {
         kxtest::SetDword(kKey, u"LogMaxSize", 0x80000);
         kxtest::SetDword(kKey, u"LogMaxSize (KXWBEMSERVER)", 0x10);
     },
     3, 0x80000},
};

INSTANTIATE_TEST_SUITE_P(Rules, CommonLogConfig, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommonLog, ReadConfigReportsInvalidGeneralValues)
{
    kxtest::TempMachine machine;
    CCommonLog log;
    std::u16string folder;
    int32_t level = 0, size = 0;
    EXPECT_EQ(log.ReadConfig(u"KXWBEMServer", u"KXWmiSensor.DLL", folder, level, size, true), 0u) << "no key";
    kxtest::SetDword(kKey, u"LogLevel", 3);
    EXPECT_EQ(log.ReadConfig(u"KXWBEMServer", u"KXWmiSensor.DLL", folder, level, size, true), 87u)
        << "LogFolder and LogMaxSize missing";
    kxtest::SetString(kKey, u"LogFolder", u"C:\\logs", REG_EXPAND_SZ);
    kxtest::SetDword(kKey, u"LogMaxSize", 0x80000);
    EXPECT_EQ(log.ReadConfig(u"KXWBEMServer", u"KXWmiSensor.DLL", folder, level, size, true), 0u);
    EXPECT_EQ(folder, u"C:\\logs\\");
}

TEST(CommonLog, FolderFromTheRegistryNamesTheFileAndTheMutex)
{
    kxtest::TempMachine machine;
    std::filesystem::create_directories(machine.Folder() / "drives" / "D" / "logs");
    kxtest::SetString(kKey, u"LogFolder", u"D:\\logs");
    CCommonLog log;
    ASSERT_EQ(log.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL"), 0u);
    EXPECT_EQ(log.GetLogPath(), u"D:\\logs\\KXWBEMServer");
    EXPECT_TRUE(std::filesystem::exists(machine.Folder() / "drives" / "D" / "logs" / "KXWBEMServer.log"));

    HANDLE same = CreateMutexW(nullptr, FALSE, u"Global\\D:LOGSKXWBEMSERVER");
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(same);
}

TEST(CommonLog, AnUnusableFolderFallsBackToTheDefault)
{
    kxtest::TempMachine machine;
    kxtest::SetString(kKey, u"LogFolder", u"Q:\\nowhere\\");
    CCommonLog log;
    ASSERT_EQ(log.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL"), 0u);
    EXPECT_EQ(log.GetLogPath(), u"C:\\Windows\\system32\\wbem\\logs\\KXWBEMServer");
}

TEST(CommonLog, SilentBeforeInitAndAfterAFailedInit)
{
    kxplat::MachineConfig config;
    config.windowsDirectory = u"Q:\\Windows";  // no such drive: no folder can hold the file
    kxtest::TempMachine machine(config);
    CCommonLog log;
    EXPECT_EQ(log.LogVerbose(u"v"), 0u);
    EXPECT_EQ(log.LogError(u"e %d", 1), 0u);
    EXPECT_NE(log.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL"), 0u);
    EXPECT_EQ(log.GetLevel(), kLevelSilent);
    log.Lock();
    log.SetFunctionName(u"X::Y");
    EXPECT_EQ(log.LogInformation(u"i"), 0u);
    EXPECT_EQ(log.LogError(u"e"), 0u);
    log.Unlock();
    EXPECT_TRUE(std::filesystem::is_empty(machine.Folder() / "drives" / "C"));
}

class CommonLogFile : public ::testing::Test {
protected:
    CommonLogFile()
    {
        SYSTEMTIME t{2026, 3, 6, 7, 14, 5, 9, 42};
        kxplat::testing::SetFixedLocalTime(&t);
    }
    ~CommonLogFile() override { kxplat::testing::SetFixedLocalTime(nullptr); }

    std::filesystem::path File(const char* ext) const { return machine.OnDriveC(kLogDir) / (std::string("KXWBEMServer") + ext); }
    std::string Text(const char* ext = ".log") const { return kxtest::FromUtf16le(kxtest::ReadBytes(File(ext))); }

    kxtest::TempMachine machine;
};

TEST_F(CommonLogFile, LinesAreUtf16WithoutByteOrderMarkInTheLineFormat)
{
    kxtest::SetDword(kKey, u"LogLevel", 2);
    CCommonLog log;
    ASSERT_EQ(log.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL"), 0u);
    log.Lock();
    log.SetFunctionName(u"CKXFanProv::CreateInstanceEnumAsync");
    EXPECT_EQ(log.LogVerbose(u"Entering"), 0u);
    log.SetFunctionName(nullptr);
    EXPECT_EQ(log.LogError(u"Returning %d instances", 8), 0u);
    log.Unlock();

    const std::string expected =
        "03/07/2026 14:05:09.042 [Verbose] KXWmiSensor.DLL!CCommonLog::LogInit| A logging interface is initialized "
        "(Module=\"KXWmiSensor.DLL\", Level=Verbose, size=2097152)\r\n"
        "03/07/2026 14:05:09.042 [Verbose] KXWmiSensor.DLL!CKXFanProv::CreateInstanceEnumAsync| Entering\r\n"
        "03/07/2026 14:05:09.042 [Error] KXWmiSensor.DLL!| Returning 8 instances\r\n";
    EXPECT_EQ(kxtest::ReadBytes(File(".log")), kxtest::Utf16le(expected));
}

TEST_F(CommonLogFile, DefaultLevelWritesInformationAndErrorOnly)
{
    CCommonLog log;
    ASSERT_EQ(log.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL"), 0u);
    EXPECT_EQ(Text(), "") << "no initialisation line above Verbose";
    log.Lock();
    log.SetFunctionName(u"A::B");
    log.LogVerbose(u"hidden");
    log.LogInformation(u"shown %s", u"text");
    log.Unlock();
    EXPECT_EQ(Text(), "03/07/2026 14:05:09.042 [Information] KXWmiSensor.DLL!A::B| shown text\r\n");
}

TEST_F(CommonLogFile, AFullFileRollsOverToTheBackupAndTheNextRollOverReplacesIt)
{
    kxtest::SetDword(kKey, u"LogMaxSize", 0x80000);
    CCommonLog log;
    ASSERT_EQ(log.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL"), 0u);
    std::ofstream(File(".lo_")) << "stale";
    const std::string full(0x80000, 'x');
    std::ofstream(File(".log"), std::ios::binary) << full;

    log.LogInformation(u"after");
    EXPECT_EQ(kxtest::ReadBytes(File(".lo_")), full);
    EXPECT_EQ(Text(), "03/07/2026 14:05:09.042 [Information] KXWmiSensor.DLL!| after\r\n");

    std::ofstream(File(".log"), std::ios::binary) << std::string(0x80000 - 1, 'y');
    log.LogInformation(u"appended");
    EXPECT_EQ(kxtest::ReadBytes(File(".lo_")), full) << "below the limit: no roll-over";
}

TEST_F(CommonLogFile, AFailedRenameKeepsAppendingAndSaysSoOnStandardError)
{
    kxtest::SetDword(kKey, u"LogMaxSize", 0x80000);
    CCommonLog log;
    ASSERT_EQ(log.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL"), 0u);
    std::ofstream(File(".log"), std::ios::binary) << std::string(0x80000, 'x');
    kxplat::testing::FailCall("MoveFileW", ERROR_ACCESS_DENIED);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(log.LogInformation(u"kept"), 0u);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "logging: Failed to replace old log file: C:\\Windows\\system32\\wbem\\logs\\KXWBEMServer.log\n");
    EXPECT_FALSE(std::filesystem::exists(File(".lo_")));
    const std::string line = "03/07/2026 14:05:09.042 [Information] KXWmiSensor.DLL!| kept\r\n";
    EXPECT_EQ(std::filesystem::file_size(File(".log")), 0x80000u + 2 * line.size());
}

TEST_F(CommonLogFile, ResetAppliesAChangedLevel)
{
    CCommonLog log;
    ASSERT_EQ(log.LogInit(u"KXWBEMServer", u"KXWmiSensor.DLL"), 0u);
    kxtest::SetDword(kKey, u"LogLevel", 2);
    kxtest::SetDword(kKey, u"LogMaxSize", 0x200000);
    kxtest::SetString(kKey, u"LogFolder", u"C:\\Windows\\system32\\wbem\\logs");
    EXPECT_EQ(log.LogReset(), 0u);
    EXPECT_EQ(log.GetLevel(), 2);
    EXPECT_EQ(Text(),
              "03/07/2026 14:05:09.042 [Information] KXWmiSensor.DLL!CCommonLog::LogReset| A logging interface is updated "
              "(Module=\"KXWmiSensor.DLL\", Level=Verbose, size=2097152)\r\n");
}

}  // namespace
