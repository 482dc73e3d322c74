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

std::filesystem::path MakeTempDir(const char* stem)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    return mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

TEST(Machine, ABootIdThatIsAPathIsNoBootAndNothingOutsideIsTouched)
{
    kxtest::TempMachine machine;
    std::filesystem::path outside = MakeTempDir("kxtest-outside");
    ASSERT_FALSE(outside.empty());
    std::ofstream(outside / "keep") << "mine";
    std::filesystem::path base = kxplat::testing::VolatileFolder().parent_path();
    // From <base>/kxwmi-<hash>-x, enough ".." to reach "/", then down to `outside`.
    std::string hostile = "x";
    for (auto part = base.begin(); part != base.end(); ++part)
        if (*part != "/")
            hostile += "/..";
    hostile += "/.." + outside.string();
    for (const std::string& id : {hostile, std::string("0123456789ABCDEF"), std::string("0123"), std::string("")}) {
        SCOPED_TRACE(id);
        std::ofstream(machine.Folder() / "boot-id", std::ios::trunc) << id << "\n";
        ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
        std::filesystem::path dir = kxplat::testing::VolatileFolder();
        EXPECT_EQ(dir.parent_path(), base);
        EXPECT_NE(std::filesystem::weakly_canonical(dir), std::filesystem::weakly_canonical(outside));
        std::ifstream in(machine.Folder() / "boot-id");
        std::string now;
        in >> now;
        EXPECT_EQ(now.size(), 16u);
        EXPECT_EQ(now.find_first_not_of("0123456789abcdef"), std::string::npos);
        std::ofstream(machine.Folder() / "boot-id", std::ios::trunc) << id << "\n";
        ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
        EXPECT_EQ(kxplat::RebootMachine(), 0u);
        EXPECT_TRUE(std::filesystem::exists(outside / "keep"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 1);
    }
    std::filesystem::remove_all(outside);
}

TEST(Machine, VolatileFoldersGoWithARebootAReinitAndTheirMachine)
{
    kxtest::TempMachine machine;
    std::filesystem::path first = kxplat::testing::VolatileFolder();
    ASSERT_TRUE(std::filesystem::is_directory(first));
    // Made again, the machine starts a new boot and its old volatile folder goes.
    ASSERT_EQ(kxplat::CreateMachine(machine.Folder(), kxplat::MachineConfig()), 0u);
    EXPECT_FALSE(std::filesystem::exists(first));
    ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
    std::filesystem::path second = kxplat::testing::VolatileFolder();
    EXPECT_NE(second, first);
    EXPECT_TRUE(std::filesystem::is_directory(second));

    // A machine folder removed by hand leaves its volatile folder; making any machine clears it.
    std::filesystem::path orphanFolder = MakeTempDir("kxtest-orphan");
    ASSERT_EQ(kxplat::CreateMachine(orphanFolder, kxplat::MachineConfig()), 0u);
    ASSERT_EQ(kxplat::OpenMachine(orphanFolder), 0u);
    std::filesystem::path orphan = kxplat::testing::VolatileFolder();
    ASSERT_TRUE(std::filesystem::is_directory(orphan));
    kxplat::CloseMachine();
    std::filesystem::remove_all(orphanFolder);
    // A folder of the platform's shape that names no owner is not the platform's to remove.
    std::filesystem::path foreign = orphan.parent_path() / "kxwmi-0000000000000000-0000000000000000";
    std::filesystem::create_directory(foreign);

    ASSERT_EQ(kxplat::CreateMachine(machine.Folder(), kxplat::MachineConfig()), 0u);
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(std::filesystem::exists(foreign));
    std::filesystem::remove_all(foreign);
    ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
}

}  // namespace
