// The machine's two SQLite stores (registry and repository) as other processes meet them: opening
// one writes nothing and waits for no writer, a store held past its busy wait says so, and a
// store that is gone or out of reach is refused with the file named.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/machine.h"
#include "kernel/child.h"
#include "kxplat/comptr.h"
#include "kxplat/machine.h"
#include "kxplat/objbase.h"
#include "kxplat/oleauto.h"
#include "kxplat/testing.h"
#include "kxplat/wbemcli.h"
#include "kxplat/winerror.h"
#include "registry/registry_support.h"
#include "support/temp_machine.h"
#include "wmi/repo/repository.h"

namespace {

namespace fs = std::filesystem;
using kxtest::ForkChild;
using kxtest::JoinChild;
using kxtest::Key;

// Another process's connection to one of the stores, holding what `sql` began until it goes.
// It is a process of its own: SQLite's locks are the process's, so a connection in this one
// would not hold anything against the platform's (which has its own copy of the library).
class Holder {
public:
    Holder(const fs::path& file, const char* sql)
    {
        pid_ = kxtest::ForkChild([&] {
            sqlite3* db = nullptr;
            int rc = sqlite3_open(file.c_str(), &db) == SQLITE_OK ? sqlite3_exec(db, sql, nullptr, nullptr, nullptr)
                                                                  : SQLITE_CANTOPEN;
            if (rc == SQLITE_OK)
                held_.Raise();
            release_.Await(60000);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            return rc;
        });
        rc_ = held_.Await() ? SQLITE_OK : SQLITE_ERROR;
    }
    ~Holder()
    {
        release_.Raise();
        kxtest::JoinChild(pid_);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    int Result() const { return rc_; }

private:
    kxtest::Signal held_;
    kxtest::Signal release_;
    pid_t pid_ = -1;
    int rc_ = SQLITE_ERROR;
};

class Stores : public ::testing::Test {
protected:
    Stores()
    {
        // Another process lays the stores out and commits a key, a value and a namespace; this
        // one has not opened them yet.
        int rc = JoinChild(ForkChild([] {
            Key key;
            if (kxtest::Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Keep", &key) || kxtest::SetDword(key, u"v", 7))
                return 1;
            return FAILED(kxplat::wmi::TheRepository().CreateNamespace(u"root\\Kept")) ? 2 : 0;
        }));
        EXPECT_EQ(rc, 0);
    }
    ~Stores() override { kxplat::testing::SetStoreBusyTimeout(0); }

    kxtest::TempMachine machine_;
};

TEST_F(Stores, OpeningTakesNoWriteLockAndReadsTheLastCommittedState)
{
    kxplat::testing::SetStoreBusyTimeout(4000);
    // Writers in other processes, each in the middle of a change.
    Holder registry(machine_.Folder() / "registry.db", "BEGIN IMMEDIATE; DELETE FROM value");
    Holder repository(machine_.Folder() / "repository.db", "BEGIN IMMEDIATE; DELETE FROM ns WHERE name <> ''");
    ASSERT_EQ(registry.Result(), SQLITE_OK);
    ASSERT_EQ(repository.Result(), SQLITE_OK);

    // Before: each open waited for the writers' lock until its busy wait ran out.
    Key key;
    ASSERT_EQ(kxtest::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Keep", &key), ERROR_SUCCESS);
    EXPECT_EQ(kxtest::ReadDword(key, u"v"), 7u);
    std::u16string spelled;
    EXPECT_EQ(kxplat::wmi::TheRepository().LookupNamespace(u"ROOT\\kept", &spelled), S_OK);
    EXPECT_EQ(spelled, u"root\\Kept");
}

TEST_F(Stores, AStoreHeldPastItsBusyWaitReportsATimeOut)
{
    kxplat::testing::SetStoreBusyTimeout(200);
    // A connection that keeps the file locked outright: no reader gets in.
    const char* exclusive = "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT; BEGIN EXCLUSIVE";
    {
        Holder repository(machine_.Folder() / "repository.db", exclusive);
        ASSERT_EQ(repository.Result(), SQLITE_OK);
        std::u16string spelled;
        EXPECT_EQ(kxplat::wmi::TheRepository().LookupNamespace(u"root\\Kept", &spelled), WBEM_E_TIMED_OUT);
        // A client connecting is told the same, not that the namespace does not exist.
        kxplat::ComPtr<IWbemLocator> locator;
        ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                   reinterpret_cast<void**>(&locator)),
                  S_OK);
        BSTR ns = SysAllocString(u"root\\Kept");
        kxplat::ComPtr<IWbemServices> services;
        EXPECT_EQ(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
                  WBEM_E_TIMED_OUT);
        SysFreeString(ns);
    }
    {
        Holder registry(machine_.Folder() / "registry.db", exclusive);
        ASSERT_EQ(registry.Result(), SQLITE_OK);
        // No picture of the registry answers this open: the fixture's writer took the only one
        // before its first change, so this process has to read the store.
        Key key;
        EXPECT_EQ(kxtest::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Keep", &key), static_cast<LSTATUS>(ERROR_TIMEOUT));
    }
    kxplat::ShutdownWmiService();
}

TEST_F(Stores, AStoreThatIsGoneIsRefusedAndNotMadeAgain)
{
    for (const char* store : {"registry.db", "repository.db"}) {
        SCOPED_TRACE(store);
        kxplat::CloseMachine();
        fs::rename(machine_.Folder() / store, machine_.Folder() / "saved");
        EXPECT_EQ(kxplat::OpenMachine(machine_.Folder()), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        fs::path culprit;
        EXPECT_EQ(kxplat::CheckMachineStores(machine_.Folder(), &culprit), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(culprit, machine_.Folder() / store);
        EXPECT_FALSE(fs::exists(machine_.Folder() / store));
        fs::rename(machine_.Folder() / "saved", machine_.Folder() / store);
        ASSERT_EQ(kxplat::OpenMachine(machine_.Folder()), 0u);
    }
    // Gone while the machine is open: the store still refuses to start again empty.
    kxplat::CloseMachine();
    ASSERT_EQ(kxplat::OpenMachine(machine_.Folder()), 0u);
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(machine_.Folder() / (std::string("registry.db") + suffix));
    Key key;
    EXPECT_EQ(kxtest::Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Keep", &key), static_cast<LSTATUS>(ERROR_REGISTRY_IO_FAILED));
    EXPECT_FALSE(fs::exists(machine_.Folder() / "registry.db"));
}

// A process that only reads an unchanged repository answers from the picture that the first
// reader of this state left, without the database: a writer holding the store outright does not
// stop it. Once another process commits, the picture is of the past, and the database is asked.
TEST_F(Stores, ARepositoryReaderAnswersFromThePictureOfTheCurrentStateOnly)
{
    kxplat::testing::SetStoreBusyTimeout(200);
    const char* exclusive = "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT; BEGIN EXCLUSIVE";
    auto lookup = [](std::u16string_view name) {
        std::u16string spelled;
        return kxplat::wmi::TheRepository().LookupNamespace(name, &spelled);
    };
    // The first reader of this state takes the picture.
    ASSERT_EQ(JoinChild(ForkChild([&] { return lookup(u"root\\Kept") == S_OK ? 0 : 1; })), 0);
    EXPECT_TRUE(fs::exists(kxplat::detail::CurrentMachine()->VolatileDir() / "repository.image"));
    {
        Holder repository(machine_.Folder() / "repository.db", exclusive);
        ASSERT_EQ(repository.Result(), SQLITE_OK);
        EXPECT_EQ(lookup(u"ROOT\\kept"), S_OK);
        EXPECT_EQ(lookup(u"root\\Never"), WBEM_E_INVALID_NAMESPACE);
    }
    ASSERT_EQ(JoinChild(ForkChild([] { return FAILED(kxplat::wmi::TheRepository().CreateNamespace(u"root\\Later")); })), 0);
    {
        Holder repository(machine_.Folder() / "repository.db", exclusive);
        ASSERT_EQ(repository.Result(), SQLITE_OK);
        EXPECT_EQ(lookup(u"root\\Later"), WBEM_E_TIMED_OUT);
    }
    EXPECT_EQ(lookup(u"root\\Later"), S_OK);
    EXPECT_EQ(lookup(u"root\\Kept"), S_OK);
}

// Run in a child that is another user (as root) or that has lost write access (otherwise).
TEST_F(Stores, AStoreOutOfReachIsAccessDeniedNamingTheFile)
{
    kxplat::CloseMachine();
    const fs::path folder = machine_.Folder();
    auto asOther = [&](auto body) {
        return JoinChild(ForkChild([&] {
            if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                return 100;
            return body();
        }));
    };
    auto refused = [&](const fs::path& expected) {
        return asOther([&] {
            if (kxplat::OpenMachine(folder) != ERROR_ACCESS_DENIED)
                return 1;
            fs::path culprit;
            if (kxplat::CheckMachineStores(folder, &culprit) != ERROR_ACCESS_DENIED)
                return 2;
            return culprit == expected ? 0 : 3;
        });
    };
    if (getuid() == 0) {
        // Another user's machine folder (0700).
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(refused(folder), 0);
        // The folder open to all, a store file not.
        fs::permissions(folder, fs::perms::all);
        fs::permissions(folder / "machine.conf", fs::perms::owner_read | fs::perms::others_read | fs::perms::group_read);
        fs::permissions(folder / "registry.db", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(refused(folder / "registry.db"), 0);
    } else {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(refused(folder), 0);
        fs::permissions(folder, fs::perms::owner_all);
        fs::permissions(folder / "registry.db", fs::perms::owner_read);
        EXPECT_EQ(refused(folder / "registry.db"), 0);
    }
    fs::permissions(folder, fs::perms::owner_all);
    fs::permissions(folder / "registry.db", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(kxplat::OpenMachine(folder), 0u);
}

}  // namespace
