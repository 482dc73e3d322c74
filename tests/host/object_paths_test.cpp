#include <gtest/gtest.h>

#include "kxplat/libloaderapi.h"
#include "kxplat/testing.h"
#include "kxplat/utf8.h"
#include "kxplat/wbemcli.h"
#include "kxplat/winerror.h"
#include "kxplat/winnls.h"
#include "object_paths.h"
#include "res_string.h"
#include "support/served_machine.h"

namespace {

kxplat::MachineConfig Named(const char16_t* domain)
{
    kxplat::MachineConfig config;
    config.netbiosName = u"KXSRV01";
    config.dnsHostName = u"kxsrv01";
    config.dnsDomain = domain;
    return config;
}

TEST(ComputerName, TheMostQualifiedFormThatAnswers)
{
    kxtest::ServedMachine machine(Named(u"lab.example"));
    std::u16string name;
    EXPECT_EQ(QueryComputerName(name), 0u);
    EXPECT_EQ(name, u"kxsrv01.lab.example");

    kxplat::testing::FailCall("GetComputerNameExW", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(QueryComputerName(name), 0u);
    EXPECT_EQ(name, u"kxsrv01") << "the DNS host name when the qualified form fails";

    kxplat::testing::FailCall("GetComputerNameExW", ERROR_ACCESS_DENIED, 3);
    EXPECT_EQ(QueryComputerName(name), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(name, u"");

    kxplat::testing::FailCall("GetComputerNameExW", ERROR_INVALID_PARAMETER, 1);
    EXPECT_EQ(QueryComputerNameEx(name, ComputerNameNetBIOS), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ComputerName, AComputerWithoutDomainGivesItsHostName)
{
    kxtest::ServedMachine machine(Named(u""));
    std::u16string name;
    EXPECT_EQ(QueryComputerName(name), 0u);
    EXPECT_EQ(name, u"kxsrv01");
}

TEST(ObjectPaths, ComputerSystemChassisAndAbsolutePaths)
{
    kxtest::ServedMachine machine(Named(u"lab.example"));
    std::u16string path;
    EXPECT_EQ(GetComputerSystemPath(path), S_OK);
    EXPECT_EQ(path, u"\\\\KXSRV01\\root\\ZEL:KX_WinComputerSystem.CreationClassName=\"KX_WinComputerSystem\","
                    u"Name=\"kxsrv01.lab.example\"");
    EXPECT_EQ(GetChassisPath(path), S_OK);
    EXPECT_EQ(path.rfind(u"\\\\KXSRV01\\root\\ZEL:KX_ComputerSystemChassis.", 0), 0u) << kxplat::ToUtf8(path);
    EXPECT_EQ(MakeAbsolutePath(u"root\\ZEL", u"KX_WinCoolingCollection.InstanceID=\"ZEL:KX_WinCoolingCollection:001\""),
              u"\\\\KXSRV01\\root\\ZEL:KX_WinCoolingCollection.InstanceID=\"ZEL:KX_WinCoolingCollection:001\"");
    std::u16string name;
    GetComputerSystemClassName(name);
    EXPECT_EQ(name, u"KX_WinComputerSystem");
}

TEST(ObjectPaths, TwoChassisOrNoComputerSystemClass)
{
    kxtest::ServedMachine machine;
    machine.Compile(u"instance of KX_ComputerSystemChassis { CreationClassName = \"KX_ComputerSystemChassis\"; "
                    u"Tag = \"second\"; };",
                    u"root\\ZEL");
    std::u16string path = u"stale";
    EXPECT_EQ(GetChassisPath(path), WBEM_E_FAILED);
    EXPECT_EQ(path, u"");

    machine.Compile(u"#pragma deleteclass(\"KX_WinComputerSystem\", FAIL)\n", u"root\\ZEL");
    EXPECT_EQ(GetComputerSystemPath(path), WBEM_E_FAILED);
    EXPECT_EQ(MakeAbsolutePath(u"root\\ZEL", u"X"), u"\\\\\\root\\ZEL:X") << "no server name: three backslashes";
}

// The strings of a test module: 1 "Hello"/"Hallo", 40 English only, 18 German only, 3 empty.
class ResourceStrings : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryW(u"KXSysTestModule.so");
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override { FreeLibrary(module_); }
    HMODULE module_ = nullptr;
    kxtest::ServedMachine machine_;
};

TEST_F(ResourceStrings, TheFirstCallersLanguageHoldsForTheProcess)
{
    ASSERT_TRUE(SetThreadLocale(1031));
    EXPECT_EQ(LoadResString(u"KXSysTestModule.dll", 1), u"Hallo");
    EXPECT_EQ(LoadResString(u"KXSysTestModule.dll", 40), u"English only") << "missing in German: English";
    EXPECT_EQ(LoadResString(u"KXSysTestModule.dll", 3), u"<String could not be found!>") << "an empty entry";
    EXPECT_EQ(LoadResString(u"KXSysTestModule.dll", 999), u"<String could not be found!>");
    ASSERT_TRUE(SetThreadLocale(1033));
    EXPECT_EQ(LoadResString(u"KXSysTestModule.dll", 1), u"Hallo") << "the language was taken once";
    EXPECT_EQ(LoadResString(u"KXSysTestModule.dll", 18), u"Nur deutsch");

    std::u16string text;
    EXPECT_EQ(LoadResStringInLanguage(text, module_, 1, 1033), 1);
    EXPECT_EQ(text, u"Hello");
    EXPECT_EQ(LoadResStringInLanguage(text, module_, 18, 1033), 0);
}

}  // namespace
