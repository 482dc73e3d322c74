#include "temp_machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "kxplat/testing.h"

namespace kxtest {

TempMachine::TempMachine(const kxplat::MachineConfig& config)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kxtest-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        ADD_FAILURE() << "mkdtemp failed";
    folder_ = pattern;
    EXPECT_EQ(kxplat::CreateMachine(folder_, config), 0u);
    EXPECT_EQ(kxplat::OpenMachine(folder_), 0u);
}

TempMachine::~TempMachine()
{
    kxplat::testing::ClearFaults();
    kxplat::DestroyMachine(folder_);
}

}  // namespace kxtest
