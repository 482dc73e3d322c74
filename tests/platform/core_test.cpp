#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/handles.h"
#include "core/machine.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/handleapi.h"
#include "kxplat/testing.h"
#include "kxplat/winerror.h"
#include "support/temp_machine.h"

namespace {

struct Probe : kxplat::detail::KernelObject {
    explicit Probe(bool* gone) : gone(gone) {}
    ~Probe() override { *gone = true; }
    bool* gone;
};

TEST(HandleTable, ClosingTheLastHandleDestroysTheObjectAndStaleHandlesFail)
{
    bool gone = false;
    HANDLE h = kxplat::detail::HandleTable::Insert(std::make_shared<Probe>(&gone));
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 4, 0u);
    EXPECT_NE(kxplat::detail::HandleTable::Get<Probe>(h), nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(gone);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST(FaultInjection, SkipsThenFailsTheGivenNumberOfCalls)
{
    kxplat::testing::FailCall("CloseHandle", ERROR_ACCESS_DENIED, 1, 1);
    bool gone = false;
    HANDLE a = kxplat::detail::HandleTable::Insert(std::make_shared<Probe>(&gone));
    HANDLE b = kxplat::detail::HandleTable::Insert(std::make_shared<Probe>(&gone));
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_FALSE(CloseHandle(b));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(b));
    EXPECT_EQ(kxplat::testing::FaultsFired("CloseHandle"), 1);
    kxplat::testing::ClearFaults();
}

TEST(Machine, ConfigurationPersistsAndARebootChangesTheVolatileScope)
{
    kxplat::MachineConfig config;
    config.netbiosName = u"ZELTEST";
    config.dnsDomain = u"example.test";
    kxtest::TempMachine machine(config);
    EXPECT_EQ(kxplat::GetMachineConfig().netbiosName, u"ZELTEST");
    EXPECT_TRUE(std::filesystem::is_directory(machine.OnDriveC("Windows/system32/wbem/logs")));

    auto m = kxplat::detail::CurrentMachine();
    std::filesystem::path oldVolatile = m->VolatileDir();
    std::string oldScope = m->BootScope();
    std::ofstream(oldVolatile / "marker") << "x";
    m.reset();

    EXPECT_EQ(kxplat::RebootMachine(), 0u);
    m = kxplat::detail::CurrentMachine();
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->BootScope(), oldScope);
    EXPECT_FALSE(std::filesystem::exists(oldVolatile));
    EXPECT_EQ(m->Config().dnsDomain, u"example.test");
}

}  // namespace
