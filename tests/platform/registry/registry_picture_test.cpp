// Processes that only read the registry answer from the picture of it that the first reader of a
// state took, and never open its database; a picture of a state that has since changed, or of a
// store file since changed by something else, or a damaged one, answers nothing.
// Each process here is a child of its own: the test's process never opens the registry.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kxplat/machine.h"
#include "kxplat/testing.h"
#include "registry_support.h"
#include "support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using kxtest::Create;
using kxtest::Key;
using kxtest::Open;
using kxtest::ReadDword;
using kxtest::SetDword;

constexpr DWORD kBigSize = 300;
constexpr LPCWSTR kKept = u"SOFTWARE\\Pic\\Kept";

// The child's exit code (128 + the signal that ended it).
int InChild(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether this process has the persistent store open (SQLite keeps a connection's file open).
bool HoldsStore(const fs::path& machine)
{
    const fs::path store = fs::canonical(machine) / "registry.db";
    DIR* fds = opendir("/proc/self/fd");
    bool held = false;
    while (dirent* entry = fds ? readdir(fds) : nullptr) {
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target);
        held = held || (n > 0 && std::string(target, static_cast<size_t>(n)) == store.string());
    }
    if (fds)
        closedir(fds);
    return held;
}

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Put in place whole, as the platform writes a picture: a process may have the old one mapped.
void WriteWhole(const fs::path& file, const std::string& bytes)
{
    fs::path partial = file;
    partial += ".test";
    std::ofstream(partial, std::ios::binary | std::ios::trunc) << bytes;
    fs::rename(partial, file);
}

class RegistryPictures : public ::testing::Test {
protected:
    RegistryPictures()
    {
        // A writer leaves keys of both kinds and values, then a reader takes the picture.
        EXPECT_EQ(InChild([] {
                      Key kept, vol, inner, doomed, classes;
                      if (Create(HKEY_LOCAL_MACHINE, kKept, &kept) || SetDword(kept, u"small", 7) ||
                          kxtest::SetBytes(kept, u"big", REG_BINARY, std::vector<BYTE>(kBigSize, 0x5a)) ||
                          RegSetValueExW(kept, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"dflt"), 10))
                          return 1;
                      if (Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pic\\Vol", &vol, REG_OPTION_VOLATILE) ||
                          Create(vol, u"Inner", &inner, REG_OPTION_VOLATILE) || SetDword(inner, u"deep", 3))
                          return 2;
                      if (Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pic\\Doomed", &doomed) ||
                          Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\KxPicture", &classes))
                          return 3;
                      return 0;
                  }),
                  0);
        EXPECT_EQ(InChild([] {
                      Key k;
                      return Open(HKEY_LOCAL_MACHINE, kKept, &k) ? 1 : 0;
                  }),
                  0);
        picture_ = kxplat::testing::VolatileFolder() / "registry.image";
        EXPECT_TRUE(fs::exists(picture_));
    }

    // Every read the picture answers, each as its store would; 0, or the number of the first
    // that went wrong. With `fromPicture`, the store must not have been opened for them.
    int ReadsAsStored(bool fromPicture) const
    {
        int check = 0;
        auto expect = [&check](bool ok) { return ++check, ok; };
        Key kept, other;
        if (!expect(Open(HKEY_LOCAL_MACHINE, kKept, &kept) == ERROR_SUCCESS) ||
            !expect(Open(HKEY_LOCAL_MACHINE, u"software\\PIC\\kept\\", &other) == ERROR_SUCCESS) ||
            !expect(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pic\\Missing", &other) == ERROR_FILE_NOT_FOUND) ||
            !expect(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nowhere\\Deeper", &other) == ERROR_FILE_NOT_FOUND) ||
            !expect(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pic\\Vol\\Inner", &other) == ERROR_SUCCESS) ||
            !expect(ReadDword(other, u"deep") == 3) || !expect(Open(kept, nullptr, &other) == ERROR_SUCCESS) ||
            !expect(Open(HKEY_CLASSES_ROOT, u"KxPicture", &other) == ERROR_SUCCESS))
            return check;
        DWORD type = 0, value = 0, size = sizeof value;
        if (!expect(RegQueryValueExW(kept, u"SMALL", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                    ERROR_SUCCESS) ||
            !expect(type == REG_DWORD && value == 7 && size == 4) ||
            !expect(kxtest::Query(kept, u"missing").status == ERROR_FILE_NOT_FOUND))
            return check;
        BYTE small[16];
        DWORD tooSmall = sizeof small, sizeOnly = 0;
        if (!expect(RegQueryValueExW(kept, u"big", nullptr, &type, small, &tooSmall) == ERROR_MORE_DATA) ||
            !expect(tooSmall == kBigSize) ||
            !expect(RegQueryValueExW(kept, u"big", nullptr, nullptr, nullptr, &sizeOnly) == ERROR_SUCCESS) ||
            !expect(sizeOnly == kBigSize))
            return check;
        kxtest::Value dflt = kxtest::Query(kept, nullptr);
        if (!expect(dflt.status == ERROR_SUCCESS && dflt.type == REG_SZ && dflt.data.size() == 10))
            return check;
        // Creating a key that exists opens it.
        DWORD disposition = 0;
        if (!expect(Create(HKEY_LOCAL_MACHINE, kKept, &other, REG_OPTION_VOLATILE, KEY_READ, &disposition) ==
                    ERROR_SUCCESS) ||
            !expect(disposition == REG_OPENED_EXISTING_KEY))
            return check;
        return expect(!fromPicture || !HoldsStore(machine_.Folder())) ? 0 : check;
    }

    kxtest::TempMachine machine_;
    fs::path picture_;
};

TEST_F(RegistryPictures, AnotherProcessAnswersFromThePictureAndSoDoesItsChild)
{
    const std::string taken = ReadAll(picture_);
    EXPECT_EQ(InChild([&] {
                  if (int failed = ReadsAsStored(true))
                      return failed;
                  // A child goes on with the picture its parent mapped.
                  return InChild([&] { return ReadsAsStored(true); }) ? 100 : 0;
              }),
              0);
    EXPECT_EQ(ReadAll(picture_), taken) << "the picture answered, so nobody took another";
}

// What another process changed after the picture was taken shows at the next read of a process
// that read from it: from the picture of the new state that a later reader took; or, when the
// writer ended before it could tell the others that its change was over, from the store.
TEST(RegistryPicturesAfterChanges, AreSeenAtTheNextRead)
{
    auto takePicture = [] {
        InChild([] {
            Key k;
            return Open(HKEY_LOCAL_MACHINE, kKept, &k) ? 1 : 0;
        });
    };
    for (bool writerEnds : {false, true}) {
        SCOPED_TRACE(writerEnds ? "each writer ends after its commit" : "writers finish");
        kxtest::TempMachine machine;
        ASSERT_EQ(InChild([] {
                      Key k, d;
                      return Create(HKEY_LOCAL_MACHINE, kKept, &k) || SetDword(k, u"small", 7) ||
                                     Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pic\\Doomed", &d) || SetDword(d, u"v", 1)
                                 ? 1
                                 : 0;
                  }),
                  0);
        takePicture();
        const int ended = writerEnds ? 42 : 0;
        // Another process's change, then a reader that comes after it.
        auto change = [&](const std::function<LSTATUS()>& body) {
            bool made = InChild([&] {
                            if (writerEnds)
                                kxplat::testing::EndProcessAfterNextCommit(ended);
                            return body() ? 1 : 0;
                        }) == ended;
            takePicture();
            return made;
        };
        EXPECT_EQ(InChild([&] {
                      Key kept, doomed, later;
                      if (Open(HKEY_LOCAL_MACHINE, kKept, &kept) ||
                          Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pic\\Doomed", &doomed) || ReadDword(kept, u"small") != 7 ||
                          Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pic\\Later", &later) != ERROR_FILE_NOT_FOUND ||
                          HoldsStore(machine.Folder()))
                          return 1;
                      if (!change([] {
                              Key k;
                              LSTATUS e = Open(HKEY_LOCAL_MACHINE, kKept, &k, KEY_ALL_ACCESS);
                              return e ? e : SetDword(k, u"small", 8);
                          }) ||
                          ReadDword(kept, u"small") != 8)
                          return 2;
                      if (!change([] {
                              Key k;
                              return Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pic\\Later", &k);
                          }) ||
                          Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pic\\Later", &later) != ERROR_SUCCESS)
                          return 3;
                      if (!change([] { return RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pic\\Doomed"); }))
                          return 4;
                      Key below;
                      if (kxtest::Query(doomed, u"v").status != ERROR_KEY_DELETED ||
                          Open(doomed, nullptr, &below) != ERROR_KEY_DELETED ||
                          Open(doomed, u"Below", &below) != ERROR_KEY_DELETED ||
                          Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pic\\Doomed", &below) != ERROR_FILE_NOT_FOUND)
                          return 5;
                      // Only a change that was never said to be over sends the reads to the store.
                      return HoldsStore(machine.Folder()) == writerEnds ? 0 : 6;
                  }),
                  0);
    }
}

// Runs `sql` on the closed persistent store with the test's own SQLite; with `inLogOnly`, the
// change is left in the store's log, as a connection that does not checkpoint at its close leaves it.
void ChangeOutside(const fs::path& store, const char* sql, bool inLogOnly)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    if (inLogOnly)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The store file as something other than the platform changes it, with the machine closed in
// this process (another SQLite here would not share the platform's locks); no platform process
// tells the others, so only the files themselves can say that the picture is old.
TEST_F(RegistryPictures, AStoreChangedOutsideThePlatformIsReadAgain)
{
    const fs::path store = machine_.Folder() / "registry.db";
    auto small = [] {
        return InChild([] {
            Key k;
            return Open(HKEY_LOCAL_MACHINE, kKept, &k) ? 255 : static_cast<int>(ReadDword(k, u"small"));
        });
    };
    // SMALL, as the store keeps a value's fold.
    const std::string set = "UPDATE value SET data = X'@@000000' WHERE fold = X'0053004D0041004C004C'";
    for (auto [inLogOnly, value] : {std::pair{false, 8}, std::pair{true, 9}}) {
        SCOPED_TRACE(inLogOnly ? "left in the log" : "in the file");
        std::string sql = set;
        sql.replace(sql.find("@@"), 2, "0" + std::to_string(value));
        kxplat::CloseMachine();
        ChangeOutside(store, sql.c_str(), inLogOnly);
        ASSERT_EQ(kxplat::OpenMachine(machine_.Folder()), 0u);
        EXPECT_EQ(small(), value);
        EXPECT_EQ(small(), value);
    }

    // Replaced by a copy of itself from before a change that the platform made, the log as it
    // was: only the file is another. (This process makes the change and closes its connection,
    // the last one, so that the change is in the file and the log empty.)
    auto setSmall = [&](DWORD v) {
        ASSERT_EQ(kxplat::OpenMachine(machine_.Folder()), 0u);
        {
            Key k;
            ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kKept, &k, KEY_ALL_ACCESS), ERROR_SUCCESS);
            ASSERT_EQ(SetDword(k, u"small", v), ERROR_SUCCESS);
        }
        kxplat::CloseMachine();
    };
    kxplat::CloseMachine();
    setSmall(11);
    fs::copy_file(store, machine_.Folder() / "saved");
    setSmall(12);
    ASSERT_EQ(kxplat::OpenMachine(machine_.Folder()), 0u);
    EXPECT_EQ(small(), 12);
    kxplat::CloseMachine();
    fs::rename(machine_.Folder() / "saved", store);
    ASSERT_EQ(kxplat::OpenMachine(machine_.Folder()), 0u);
    EXPECT_EQ(small(), 11);
}

// A damaged picture is none: the reader answers from the store and puts a whole picture in its place.
TEST_F(RegistryPictures, ADamagedPictureIsTakenAgain)
{
    const std::string taken = ReadAll(picture_);
    ASSERT_GT(taken.size(), 1000u);
    std::string garbage = taken;
    for (size_t i = garbage.size() / 2; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(i * 131 + 7);
    std::string flipped = taken;
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    const std::pair<const char*, std::string> damaged[] = {
        {"cut short", taken.substr(0, taken.size() - 1)},
        {"one bit of its last byte flipped", flipped},
        {"its second half garbage", garbage},
    };
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        WriteWhole(picture_, bytes);
        EXPECT_EQ(InChild([&] { return ReadsAsStored(false); }), 0);
        EXPECT_EQ(ReadAll(picture_), taken);
    }
}

}  // namespace
