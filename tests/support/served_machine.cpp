#include "served_machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "kxplat/objbase.h"
#include "kxplat/oleauto.h"
#include "kxplat/testing.h"

namespace kxtest {

ServedMachine::ServedMachine(const kxplat::MachineConfig& config, const std::u16string& hardware)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kxtest-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        ADD_FAILURE() << "mkdtemp failed";
    folder_ = pattern;
    kxplat::MachineOptions options;
    options.config = config;
    std::string error;
    EXPECT_EQ(kxplat::InitializeMachine(folder_, options, nullptr, &error), S_OK) << error;
    if (!hardware.empty())
        LoadHardware(hardware);
}

ServedMachine::~ServedMachine()
{
    kxplat::testing::ClearFaults();
    kxplat::ShutdownWmiService();
    kxplat::DestroyMachine(folder_);
}

void ServedMachine::Compile(const std::u16string& mof, const std::u16string& ns) const
{
    std::string error;
    EXPECT_EQ(kxplat::CompileMofText(mof, "test.mof", ns, &error), S_OK) << error;
}

void ServedMachine::LoadHardware(const std::u16string& mof) const
{
    std::string error;
    EXPECT_EQ(kxplat::LoadHardware(mof, "hardware.mof", &error), S_OK) << error;
}

kxplat::ComPtr<IWbemServices> ServedMachine::Connect(const std::u16string& ns) const
{
    kxplat::ComPtr<IWbemLocator> locator;
    EXPECT_EQ(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
    kxplat::ComPtr<IWbemServices> services;
    BSTR name = SysAllocString(ns.c_str());
    EXPECT_EQ(locator->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
    SysFreeString(name);
    return services;
}

}  // namespace kxtest
