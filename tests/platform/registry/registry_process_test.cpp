// The registry shared by several processes of one machine, and a writer killed mid-change.
// Children are forked before this process opens the registry, so each has its own connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "kxplat/machine.h"
#include "kxplat/testing.h"
#include "registry_support.h"
#include "support/temp_machine.h"

namespace {

using kxtest::Create;
using kxtest::Key;
using kxtest::Open;
using kxtest::ReadDword;
using kxtest::SetBytes;
using kxtest::SetDword;

std::u16string Numbered(std::u16string_view prefix, DWORD n)
{
    std::u16string out(prefix);
    for (char c : std::to_string(n))
        out += static_cast<char16_t>(c);
    return out;
}

pid_t Spawn(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

int ExitCode(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A pipe whose reads end (with false) when the other side has gone.
struct Channel {
    Channel() { EXPECT_EQ(pipe(fd), 0); }
    ~Channel()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void Send(char c) { EXPECT_EQ(write(fd[1], &c, 1), 1); }
    bool Receive(char expected)
    {
        char c = 0;
        return read(fd[0], &c, 1) == 1 && c == expected;
    }
    void KeepReadEnd() { close(fd[1]); }
    void KeepWriteEnd() { close(fd[0]); }
    int fd[2] = {-1, -1};
};

constexpr DWORD kBlobSize = 6000;  // larger than a page: a change spans several pages of the log

// Writes keys K<i> (value "n" = i and a blob of byte i) and then "last" = i, for ever.
int WriteUntilKilled(DWORD from)
{
    // The first change after a killed writer may meet the database still busy with that
    // writer's remains; what this test is about is what a kill leaves, so it waits for that.
    Key root;
    for (int attempt = 0; Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Crash", &root); ++attempt) {
        if (attempt == 500)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (DWORD i = from;; ++i) {
        Key k;
        if (Create(root, Numbered(u"K", i).c_str(), &k) || SetDword(k, u"n", i) ||
            SetBytes(k, u"blob", REG_BINARY, std::vector<BYTE>(kBlobSize, static_cast<BYTE>(i))) ||
            SetDword(root, u"last", i))
            return 2;
    }
}

TEST(RegistryProcesses, AWriterKilledMidChangeLeavesEveryCommittedChange)
{
    kxtest::TempMachine machine;
    DWORD from = 0;
    for (int round = 0; round < 3; ++round) {
        pid_t child = Spawn([from] { return WriteUntilKilled(from); });
        ASSERT_GT(child, 0);
        {
            // Let it get some way (bounded wait), then kill it wherever it is.
            Key root;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline &&
                   (Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Crash", &root) || ReadDword(root, u"last") < from + 40))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(child, SIGKILL);
        ASSERT_EQ(ExitCode(child), 128 + SIGKILL);

        // A fresh connection, as after a restart: every change up to "last" is whole.
        kxplat::CloseMachine();
        ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
        Key root;
        ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Crash", &root), ERROR_SUCCESS);
        DWORD last = ReadDword(root, u"last");
        ASSERT_GE(last, from + 40);
        for (DWORD i = 0; i <= last; ++i) {
            Key k;
            ASSERT_EQ(Open(root, Numbered(u"K", i).c_str(), &k), ERROR_SUCCESS) << i;
            ASSERT_EQ(ReadDword(k, u"n", ~0u), i);
            kxtest::Value blob = kxtest::Query(k, u"blob");
            ASSERT_EQ(blob.data, std::vector<BYTE>(kBlobSize, static_cast<BYTE>(i))) << i;
        }
        DWORD subKeys = 0;
        ASSERT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_TRUE(subKeys == last + 1 || subKeys == last + 2) << subKeys << " keys, last " << last;
        from = last + 1;  // the next writer completes the key this one may have begun
        root.Close();
        kxplat::CloseMachine();
        ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
    }

    // The check opens the file with a SQLite of its own, which must not meet the platform's
    // connection in this process.
    kxplat::CloseMachine();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((machine.Folder() / "registry.db").string().c_str(), &db), SQLITE_OK);
    std::string verdict;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            return 0;
        },
        &verdict, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(verdict, "ok");
}

TEST(RegistryProcesses, TwoProcessesSeeEachOthersChangesAtTheNextRead)
{
    kxtest::TempMachine machine;
    Channel toChild, toParent;
    constexpr DWORD kEach = 150;
    pid_t child = Spawn([&] {
        toChild.KeepReadEnd();
        toParent.KeepWriteEnd();
        Key key;
        if (Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", &key, REG_OPTION_VOLATILE))
            return 1;
        if (ReadDword(key, u"counter", 99) != 99)
            return 2;
        toParent.Send('r');
        // The change of the other process shows through the handle this one holds open.
        if (!toChild.Receive('g') || ReadDword(key, u"counter") != 1)
            return 3;
        if (SetDword(key, u"reply", 2))
            return 4;
        for (DWORD i = 0; i < kEach; ++i)
            if (SetDword(key, Numbered(u"c", i).c_str(), i))
                return 5;
        return 0;
    });
    ASSERT_GT(child, 0);
    toChild.KeepWriteEnd();
    toParent.KeepReadEnd();

    ASSERT_TRUE(toParent.Receive('r'));
    Key key;
    DWORD disposition = 0;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", &key, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(SetDword(key, u"counter", 1), ERROR_SUCCESS);
    toChild.Send('g');
    // Both write at once; the busy wait of the store lets every change through.
    for (DWORD i = 0; i < kEach; ++i)
        ASSERT_EQ(SetDword(key, Numbered(u"p", i).c_str(), i), ERROR_SUCCESS);
    ASSERT_EQ(ExitCode(child), 0);

    EXPECT_EQ(ReadDword(key, u"reply"), 2u);
    for (DWORD i = 0; i < kEach; ++i) {
        EXPECT_EQ(ReadDword(key, Numbered(u"c", i).c_str(), ~0u), i);
        EXPECT_EQ(ReadDword(key, Numbered(u"p", i).c_str(), ~0u), i);
    }
    EXPECT_EQ(kxtest::ValueNames(key).size(), 2 * kEach + 2);
}

// A process answers a repeated read from memory; what another process changed meanwhile must
// still show at the next read: a key deleted and made again under the same path, and a change
// whose writer died between its commit and telling the others it was done.
TEST(RegistryProcesses, RepeatedReadsFollowAnotherProcessesChanges)
{
    kxtest::TempMachine machine;
    constexpr LPCWSTR kLeaf = u"SOFTWARE\\Cached\\A\\B\\Leaf";
    auto inChild = [](const std::function<int()>& body) { return ExitCode(Spawn(body)); };
    auto leafValue = [&] {
        Key k;
        LSTATUS e = Create(HKEY_LOCAL_MACHINE, kLeaf, &k, REG_OPTION_VOLATILE);
        return e ? ~0u : ReadDword(k, u"v", ~1u);
    };
    {
        Key k;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kLeaf, &k, REG_OPTION_VOLATILE), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(k, u"v", 1), ERROR_SUCCESS);
    }
    Key held;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kLeaf, &held), ERROR_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(leafValue(), 1u);
        EXPECT_EQ(ReadDword(held, u"missing", 5), 5u);
    }

    // The same path names another key now.
    ASSERT_EQ(inChild([&] {
                  Key k;
                  if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached") || Create(HKEY_LOCAL_MACHINE, kLeaf, &k, REG_OPTION_VOLATILE))
                      return 1;
                  return SetDword(k, u"v", 2) || SetDword(k, u"missing", 6) ? 2 : 0;
              }),
              0);
    EXPECT_EQ(leafValue(), 2u);
    EXPECT_EQ(kxtest::Query(held, u"v").status, static_cast<LSTATUS>(ERROR_KEY_DELETED));
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kLeaf, &held), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(held, u"missing", 5), 6u);

    // Its writer is gone before it could say the change is over.
    ASSERT_EQ(inChild([&] {
                  kxplat::testing::EndProcessAfterNextCommit(42);
                  Key k;
                  if (Open(HKEY_LOCAL_MACHINE, kLeaf, &k, KEY_ALL_ACCESS))
                      return 1;
                  SetDword(k, u"v", 3);
                  return 2;
              }),
              42);
    EXPECT_EQ(leafValue(), 3u);
    // And every change after it is seen too, also by a query of a value just enumerated.
    for (DWORD v : {4u, 5u}) {
        WCHAR name[8];
        DWORD cch = 8;
        ASSERT_EQ(RegEnumValueW(held, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(std::u16string(name, cch), u"v");
        ASSERT_EQ(inChild([&] {
                      Key k;
                      return Open(HKEY_LOCAL_MACHINE, kLeaf, &k, KEY_ALL_ACCESS) || SetDword(k, u"v", v) ? 1 : 0;
                  }),
                  0);
        EXPECT_EQ(leafValue(), v);
        EXPECT_EQ(ReadDword(held, u"v", 0), v);
    }

    // A key found missing, asked for again, is there once another process makes it; and one
    // this process makes is there at once.
    constexpr LPCWSTR kLater = u"SOFTWARE\\Cached\\A\\Later";
    for (int i = 0; i < 2; ++i) {
        Key k;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, kLater, &k), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    }
    ASSERT_EQ(inChild([&] {
                  Key k;
                  return Create(HKEY_LOCAL_MACHINE, kLater, &k, REG_OPTION_VOLATILE) ? 1 : 0;
              }),
              0);
    {
        Key k;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, kLater, &k), ERROR_SUCCESS);
    }
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLater), ERROR_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        Key k;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, kLater, &k), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kLater, &k, REG_OPTION_VOLATILE), ERROR_SUCCESS);
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, kLater, &k), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLater), ERROR_SUCCESS);
    }
}

// The name of the value at `index`, or empty with the status.
std::u16string ValueAt(HKEY key, DWORD index, LSTATUS* status)
{
    WCHAR name[32];
    DWORD cch = 32;
    *status = RegEnumValueW(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr);
    return *status == ERROR_SUCCESS ? std::u16string(name, cch) : std::u16string();
}

TEST(RegistryProcesses, EnumerationByIndexSeesChangesBetweenCalls)
{
    kxtest::TempMachine machine;
    Channel toChild, toParent;
    pid_t child = Spawn([&] {
        toChild.KeepReadEnd();
        toParent.KeepWriteEnd();
        Key key;
        if (!toChild.Receive('g') || Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Enum", &key, KEY_ALL_ACCESS) ||
            RegDeleteValueW(key, u"a"))
            return 1;
        toParent.Send('d');
        return 0;
    });
    ASSERT_GT(child, 0);
    toChild.KeepWriteEnd();
    toParent.KeepReadEnd();

    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Enum", &key), ERROR_SUCCESS);
    for (LPCWSTR name : {u"a", u"b", u"c", u"d"})
        ASSERT_EQ(SetDword(key, name, 1), ERROR_SUCCESS);
    LSTATUS status;
    EXPECT_EQ(ValueAt(key, 0, &status), u"a");
    EXPECT_EQ(ValueAt(key, 1, &status), u"b");
    toChild.Send('g');
    ASSERT_TRUE(toParent.Receive('d'));
    EXPECT_EQ(ValueAt(key, 2, &status), u"d");  // another process removed "a": b, c, d
    ASSERT_EQ(ExitCode(child), 0);

    EXPECT_EQ(ValueAt(key, 0, &status), u"b");
    EXPECT_EQ(ValueAt(key, 1, &status), u"c");
    ASSERT_EQ(RegDeleteValueW(key, u"b"), ERROR_SUCCESS);  // this process's own change: c, d
    EXPECT_EQ(ValueAt(key, 2, &status), u"");
    EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(ValueAt(key, 1, &status), u"d");
}

}  // namespace

namespace {

// Runs `sql` on a closed store with a SQLite of the test's own; the text of the first column
// of each row, joined by spaces.
std::string OnStore(const std::filesystem::path& file, const char* sql)
{
    sqlite3* db = nullptr;
    std::string rows;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK)
        sqlite3_exec(
            db, sql,
            [](void* out, int, char** values, char**) {
                auto& text = *static_cast<std::string*>(out);
                text += (text.empty() ? "" : " ") + std::string(values[0] ? values[0] : "");
                return 0;
            },
            &rows, nullptr);
    sqlite3_close(db);
    return rows;
}

}  // namespace

// A store laid out by an earlier version kept a key's last write time with triggers: opening it
// drops them, and its keys and values are all still there and still change.
TEST(RegistryProcesses, AStoreWithTheEarlierLayoutLosesItsTriggersAndKeepsItsKeys)
{
    kxtest::TempMachine machine;
    {
        Key k;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Old", &k), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(k, u"v", 1), ERROR_SUCCESS);
    }
    kxplat::CloseMachine();
    const std::filesystem::path store = machine.Folder() / "registry.db";
    const char* now = "CAST((julianday('now') - 2305813.5) * 864000000000.0 AS INTEGER)";
    std::string old = "PRAGMA user_version=1;";
    for (const char* trigger :
         {"value_added AFTER INSERT ON value BEGIN UPDATE key SET written = @ WHERE id = NEW.key; END;",
          "value_changed AFTER UPDATE ON value BEGIN UPDATE key SET written = @ WHERE id = NEW.key; END;",
          "value_removed AFTER DELETE ON value BEGIN UPDATE key SET written = @ WHERE id = OLD.key; END;",
          "subkey_added AFTER INSERT ON key BEGIN UPDATE key SET written = @ WHERE id = NEW.parent; END;",
          "subkey_removed AFTER DELETE ON key BEGIN UPDATE key SET written = @ WHERE id = OLD.parent; END;"}) {
        std::string text = std::string("CREATE TRIGGER ") + trigger;
        text.replace(text.find('@'), 1, now);
        old += text;
    }
    OnStore(store, old.c_str());
    ASSERT_EQ(OnStore(store, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "5");

    ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
    {
        Key k;
        ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Old", &k, KEY_ALL_ACCESS), ERROR_SUCCESS);
        EXPECT_EQ(ReadDword(k, u"v"), 1u);
        ASSERT_EQ(SetDword(k, u"v", 2), ERROR_SUCCESS);
    }
    kxplat::CloseMachine();
    EXPECT_EQ(OnStore(store, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "0");
    EXPECT_EQ(OnStore(store, "PRAGMA user_version"), "2");
    ASSERT_EQ(kxplat::OpenMachine(machine.Folder()), 0u);
    Key k;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Old", &k), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(k, u"v"), 2u);
}
