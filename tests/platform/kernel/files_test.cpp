#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "child.h"
#include "core/machine.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/handleapi.h"
#include "kxplat/ioapiset.h"
#include "kxplat/synchapi.h"
#include "kxplat/testing.h"
#include "kxplat/utf8.h"
#include "kxplat/winbase.h"
#include "kxplat/winerror.h"
#include "support/temp_machine.h"
#include "win32/kernel/device.h"
#include "win32/kernel/path.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD E(long e)
{
    return static_cast<DWORD>(e);
}

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr const char16_t* kLog = u"C:\\Windows\\system32\\wbem\\logs\\KXWBEMServer.log";

class Files : public ::testing::Test {
protected:
    std::string Read(const fs::path& rest) const
    {
        std::ifstream in(machine_.OnDriveC(rest), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Write(const fs::path& rest, const std::string& text) const
    {
        fs::create_directories(machine_.OnDriveC(rest).parent_path());
        std::ofstream(machine_.OnDriveC(rest), std::ios::binary) << text;
    }
    static HANDLE Open(const char16_t* name, DWORD access = kRW, DWORD share = kShareRW,
                       DWORD disposition = OPEN_ALWAYS, DWORD flags = FILE_ATTRIBUTE_NORMAL)
    {
        return CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
    }
    static bool Put(HANDLE h, const std::string& text)
    {
        DWORD written = 0;
        return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    }
    static std::string Get(HANDLE h, DWORD max = 64)
    {
        std::string buffer(max, '\0');
        DWORD got = 0;
        if (!ReadFile(h, buffer.data(), max, &got, nullptr))
            return "<failed>";
        buffer.resize(got);
        return buffer;
    }

    kxtest::TempMachine machine_;
};

TEST_F(Files, DispositionsCreateTruncateAndReportAnExistingFile)
{
    struct Case {
        DWORD disposition;
        bool exists;
        DWORD error;  // of the failure, or the last error after success
        bool opened;
        std::string content;  // afterwards
    } cases[] = {
        {CREATE_NEW, false, E(ERROR_SUCCESS), true, ""},
        {CREATE_NEW, true, E(ERROR_FILE_EXISTS), false, "old"},
        {CREATE_ALWAYS, false, E(ERROR_SUCCESS), true, ""},
        {CREATE_ALWAYS, true, E(ERROR_ALREADY_EXISTS), true, ""},
        {OPEN_EXISTING, false, E(ERROR_FILE_NOT_FOUND), false, "<none>"},
        {OPEN_EXISTING, true, E(ERROR_SUCCESS), true, "old"},
        {OPEN_ALWAYS, false, E(ERROR_SUCCESS), true, ""},
        {OPEN_ALWAYS, true, E(ERROR_ALREADY_EXISTS), true, "old"},
        {TRUNCATE_EXISTING, false, E(ERROR_FILE_NOT_FOUND), false, "<none>"},
        {TRUNCATE_EXISTING, true, E(ERROR_SUCCESS), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " existing" : " missing"));
        fs::remove(machine_.OnDriveC("d.txt"));
        if (c.exists)
            Write("d.txt", "old");
        SetLastError(12345);
        HANDLE h = Open(u"C:\\d.txt", kRW, 0, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opened);
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        EXPECT_EQ(fs::exists(machine_.OnDriveC("d.txt")) ? Read("d.txt") : "<none>", c.content);
    }
    for (DWORD bad : {0u, 6u}) {
        EXPECT_EQ(Open(u"C:\\d.txt", kRW, 0, bad), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), E(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(Files, PathsMapOntoTheDriveWithoutRegardToCase)
{
    // A new file keeps the case it was given, in the folders that exist whatever their case.
    HANDLE h = Open(u"c:\\WINDOWS\\System32\\WBEM\\Logs\\New.Log", kRW, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Put(h, "line"));
    CloseHandle(h);
    EXPECT_EQ(Read("Windows/system32/wbem/logs/New.Log"), "line");

    h = Open(u"C:/windows/SYSTEM32/wbem/logs/new.log", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Get(h), "line");
    CloseHandle(h);

    struct Case {
        const char16_t* path;
        DWORD error;  // of OPEN_EXISTING
        const char* created;  // by OPEN_ALWAYS, under drive C (null: refused with `error`)
    } cases[] = {
        {u"C:\\..\\..\\up.txt", E(ERROR_FILE_NOT_FOUND), "up.txt"},
        {u"C:\\Windows\\.\\x\\..\\dots.txt. .", E(ERROR_FILE_NOT_FOUND), "Windows/dots.txt"},
        {u"C:\\\\Windows//twice.txt", E(ERROR_FILE_NOT_FOUND), "Windows/twice.txt"},
        {u"\\\\?\\C:\\long.txt", E(ERROR_FILE_NOT_FOUND), "long.txt"},
        {u"Q:\\x.txt", E(ERROR_PATH_NOT_FOUND), nullptr},
        {u"C:\\nowhere\\x.txt", E(ERROR_PATH_NOT_FOUND), nullptr},
        {u"C:\\Windows\\win.ini\\x.txt", E(ERROR_PATH_NOT_FOUND), nullptr},
        {u"relative.txt", E(ERROR_PATH_NOT_FOUND), nullptr},
        {u"", E(ERROR_PATH_NOT_FOUND), nullptr},
        {u"\\\\server\\share\\x.txt", E(ERROR_BAD_NETPATH), nullptr},
        {u"C:\\a<b", E(ERROR_INVALID_NAME), nullptr},
        {u"C:\\a>b", E(ERROR_INVALID_NAME), nullptr},
        {u"C:\\a:b", E(ERROR_INVALID_NAME), nullptr},
        {u"C:\\a\"b", E(ERROR_INVALID_NAME), nullptr},
        {u"C:\\a|b", E(ERROR_INVALID_NAME), nullptr},
        {u"C:\\a?b", E(ERROR_INVALID_NAME), nullptr},
        {u"C:\\dir*\\b", E(ERROR_INVALID_NAME), nullptr},
        {u"C:\\a\tb", E(ERROR_INVALID_NAME), nullptr},
    };
    Write("Windows/win.ini", "[x]");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(Open(c.path, kRW, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        h = Open(c.path, kRW, 0, OPEN_ALWAYS);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.created != nullptr);
        if (c.created) {
            CloseHandle(h);
            EXPECT_TRUE(fs::is_regular_file(machine_.OnDriveC(c.created)));
        } else {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    EXPECT_EQ(Open(u"C:\\Windows", GENERIC_READ, kShareRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), E(ERROR_ACCESS_DENIED));  // a folder is not a file
}

TEST_F(Files, SharingModesRefuseIncompatibleOpens)
{
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, Attr = FILE_READ_ATTRIBUTES;
    constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    struct Case {
        DWORD access1, share1, access2, share2;
        bool compatible;
    } cases[] = {
        {R, SR, R, SR, true},         {R, SR, W, SR | SW, false},  {kRW, SR | SW, kRW, SR | SW, true},
        {W, 0, R, SR | SW, false},    {R, SR | SW, R, SR, true},   {kRW, SR | SW, R, SR, false},
        {kRW, 0, Attr, 0, true},      {Attr, 0, kRW, 0, true},     {R, SR, DELETE, SR, false},
        {R, SR | SD, DELETE, SR, true}, {FILE_APPEND_DATA, SW, W, SR, false},
    };
    Write("share.txt", "data");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        HANDLE first = Open(u"C:\\share.txt", c.access1, c.share1, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(u"C:\\SHARE.TXT", c.access2, c.share2, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.compatible);
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        else
            EXPECT_EQ(GetLastError(), E(ERROR_SHARING_VIOLATION));
        CloseHandle(first);
        // Closing the first open lifts its refusal.
        second = Open(u"C:\\share.txt", c.access2, c.share2, OPEN_EXISTING);
        EXPECT_NE(second, INVALID_HANDLE_VALUE);
        CloseHandle(second);
    }
}

TEST_F(Files, ARefusedOpenLeavesTheDataAndDeleteAndMoveHonourSharing)
{
    Write("kept.txt", "data");
    HANDLE reader = Open(u"C:\\kept.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(Open(u"C:\\kept.txt", kRW, kShareRW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), E(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Read("kept.txt"), "data");
    EXPECT_FALSE(DeleteFileW(u"C:\\kept.txt"));
    EXPECT_EQ(GetLastError(), E(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileW(u"C:\\kept.txt", u"C:\\moved.txt"));
    EXPECT_EQ(GetLastError(), E(ERROR_SHARING_VIOLATION));
    CloseHandle(reader);

    reader = Open(u"C:\\kept.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    EXPECT_TRUE(MoveFileW(u"C:\\kept.txt", u"C:\\moved.txt"));
    EXPECT_EQ(Get(reader), "data");  // the open follows the file
    EXPECT_TRUE(DeleteFileW(u"C:\\MOVED.txt"));
    CloseHandle(reader);
    EXPECT_FALSE(fs::exists(machine_.OnDriveC("moved.txt")));
}

TEST_F(Files, SharingIsEnforcedAcrossProcesses)
{
    Write("cross.txt", "data");
    kxtest::Signal opened, done;
    pid_t child = kxtest::ForkChild([&] {
        HANDLE h = Open(u"C:\\cross.txt", kRW, 0, OPEN_EXISTING);
        opened.Raise();
        done.Await();
        return h != INVALID_HANDLE_VALUE ? 0 : 1;
    });
    ASSERT_TRUE(opened.Await());
    EXPECT_EQ(Open(u"C:\\cross.txt", GENERIC_READ, kShareRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), E(ERROR_SHARING_VIOLATION));
    done.Raise();
    EXPECT_EQ(kxtest::JoinChild(child), 0);
    // The dead child's open went with it.
    HANDLE h = Open(u"C:\\cross.txt", GENERIC_READ, kShareRW, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(Files, MoveFileRefusesAnExistingTargetAndDeleteFileAMissingFile)
{
    Write("Windows/a.log", "a");
    Write("Windows/b.lo_", "b");
    EXPECT_FALSE(MoveFileW(u"C:\\Windows\\a.log", u"C:\\Windows\\B.LO_"));
    EXPECT_EQ(GetLastError(), E(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(MoveFileW(u"C:\\Windows\\missing.log", u"C:\\Windows\\c.log"));
    EXPECT_EQ(GetLastError(), E(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(MoveFileW(u"C:\\Windows\\a.log", u"C:\\nowhere\\c.log"));
    EXPECT_EQ(GetLastError(), E(ERROR_PATH_NOT_FOUND));

    EXPECT_TRUE(DeleteFileW(u"C:\\windows\\B.lo_"));
    EXPECT_FALSE(DeleteFileW(u"C:\\Windows\\b.lo_"));
    EXPECT_EQ(GetLastError(), E(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(u"C:\\nowhere\\b.lo_"));
    EXPECT_EQ(GetLastError(), E(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(MoveFileW(u"C:\\Windows\\a.log", u"C:\\Windows\\b.lo_"));
    EXPECT_EQ(Read("Windows/b.lo_"), "a");
    EXPECT_FALSE(fs::exists(machine_.OnDriveC("Windows/a.log")));
    // A new spelling of the same name is a rename, not a clash.
    EXPECT_TRUE(MoveFileW(u"C:\\Windows\\b.lo_", u"C:\\Windows\\B.LO_"));
    EXPECT_EQ(Read("Windows/B.LO_"), "a");
}

TEST_F(Files, PointerAndSizeFollowSeeksReadsAndWrites)
{
    HANDLE h = Open(u"C:\\seek.bin", kRW, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Put(h, "hello world"));
    LARGE_INTEGER size{}, at{}, pos{};
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 11);
    at.QuadPart = 6;
    EXPECT_TRUE(SetFilePointerEx(h, at, &pos, FILE_BEGIN));
    EXPECT_EQ(pos.QuadPart, 6);
    EXPECT_EQ(Get(h), "world");
    EXPECT_EQ(Get(h), "");  // at the end: success, nothing read
    at.QuadPart = -5;
    EXPECT_TRUE(SetFilePointerEx(h, at, &pos, FILE_END));
    EXPECT_EQ(pos.QuadPart, 6);
    at.QuadPart = -2;
    EXPECT_TRUE(SetFilePointerEx(h, at, &pos, FILE_CURRENT));
    EXPECT_EQ(Get(h, 3), "o w");
    at.QuadPart = -100;
    EXPECT_FALSE(SetFilePointerEx(h, at, &pos, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), E(ERROR_NEGATIVE_SEEK));
    EXPECT_FALSE(SetFilePointerEx(h, at, &pos, 7));
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_PARAMETER));

    // Past the end is allowed; a write there extends the file.
    EXPECT_EQ(SetFilePointer(h, 20, nullptr, FILE_BEGIN), 20u);
    EXPECT_TRUE(Put(h, "!"));
    DWORD high = 1;
    EXPECT_EQ(GetFileSize(h, &high), 21u);
    EXPECT_EQ(high, 0u);
    LONG up = 0;
    EXPECT_EQ(SetFilePointer(h, 0, &up, FILE_END), 21u);
    EXPECT_EQ(SetFilePointer(h, -30, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), E(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(h, 11, nullptr, FILE_BEGIN), 11u);
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 11);
    CloseHandle(h);

    // Access is per handle; an append-only handle writes at the end wherever its pointer is.
    h = Open(u"C:\\seek.bin", GENERIC_READ, kShareRW, OPEN_EXISTING);
    EXPECT_FALSE(Put(h, "x"));
    EXPECT_EQ(GetLastError(), E(ERROR_ACCESS_DENIED));
    HANDLE append = Open(u"C:\\seek.bin", FILE_APPEND_DATA, kShareRW, OPEN_EXISTING);
    ASSERT_NE(append, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReadFile(append, &high, 1, &high, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_ACCESS_DENIED));
    EXPECT_EQ(SetFilePointer(append, 0, nullptr, FILE_BEGIN), 0u);
    EXPECT_TRUE(Put(append, "?"));
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 12);
    CloseHandle(append);
    CloseHandle(h);
}

TEST_F(Files, ASizeAskedRightAfterAnOpenIsCurrent)
{
    // Each change comes between an open and its first size: through another handle, by a
    // truncating open, by another process.
    HANDLE other = Open(u"C:\\size.bin");
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    HANDLE h = Open(u"C:\\size.bin");
    EXPECT_TRUE(Put(other, "12345"));
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5);
    CloseHandle(h);

    h = Open(u"C:\\size.bin");
    HANDLE trim = Open(u"C:\\size.bin", kRW, kShareRW, CREATE_ALWAYS);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(trim);
    CloseHandle(h);

    h = Open(u"C:\\size.bin");
    EXPECT_TRUE(Put(other, "678"));
    LARGE_INTEGER back{};
    back.QuadPart = 1;
    EXPECT_TRUE(SetFilePointerEx(other, back, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(other));
    EXPECT_EQ(GetFileSize(h, nullptr), 1u);
    CloseHandle(h);

    kxtest::Signal opened, written;
    pid_t child = kxtest::ForkChild([&] {
        if (!opened.Await())
            return 1;
        HANDLE w = Open(u"C:\\size.bin");
        bool ok = w != INVALID_HANDLE_VALUE && SetFilePointer(w, 0, nullptr, FILE_END) == 1u && Put(w, "abc");
        CloseHandle(w);
        written.Raise();
        return ok ? 0 : 2;
    });
    h = Open(u"C:\\size.bin");
    opened.Raise();
    ASSERT_TRUE(written.Await());
    EXPECT_EQ(GetFileSize(h, nullptr), 4u);
    EXPECT_EQ(kxtest::JoinChild(child), 0);
    CloseHandle(h);
    CloseHandle(other);
}

TEST_F(Files, TheOnePassSpellingAgreesWithTheFullParse)
{
    struct Case {
        const char16_t* text;
        bool quick;  // taken by the one pass; the others go to the full parse
    } cases[] = {
        {u"C:\\Windows\\system32\\wbem\\logs\\KXWBEMServer.log", true},
        {u"c:/windows//x.txt", true},
        {u"D:\\a b\\c-d_e.f", true},
        {u"C:\\dir\\", true},
        {u"C:\\Windows\\.\\x.txt", false},
        {u"C:\\Windows\\..\\x.txt", false},
        {u"C:\\x.txt.", false},
        {u"C:\\x.txt ", false},
        {u"C:\\dir.\\x", false},
        {u"C:\\", false},
        {u"C:", false},
        {u"C:x.txt", false},
        {u"1:\\x", false},
        {u"\\\\?\\C:\\x.txt", false},
        {u"\\\\.\\VxqHlth", false},
        {u"C:\\a?b", false},
        {u"C:\\a\tb", false},
        {u"C:\\caf\u00e9.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.text));
        char16_t drive = 0;
        std::string relative;
        ASSERT_EQ(kxplat::detail::QuickRelativePath(c.text, &drive, &relative), c.quick);
        if (!c.quick)
            continue;
        kxplat::detail::WindowsPath path;
        ASSERT_EQ(kxplat::detail::ParseWindowsPath(c.text, &path), E(ERROR_SUCCESS));
        std::string joined;
        for (const std::u16string& part : path.parts)
            joined += (joined.empty() ? "" : "/") + kxplat::ToUtf8(part);
        EXPECT_EQ(drive, path.drive);
        EXPECT_EQ(relative, joined);
    }
}

TEST_F(Files, TheLogsPatternsWorkOnTheMappedFile)
{
    // Common log: open always, seek to the end, write UTF-16 text, close, for every line.
    for (const char16_t* line : {u"one\r\n", u"two\r\n"}) {
        HANDLE h = Open(kLog);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LARGE_INTEGER zero{}, size{};
        EXPECT_TRUE(GetFileSizeEx(h, &size));
        EXPECT_TRUE(SetFilePointerEx(h, zero, nullptr, FILE_END));
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(h, line, 10, &n, nullptr));
        EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(Read("Windows/system32/wbem/logs/KXWBEMServer.log"), std::string("o\0n\0e\0\r\0\n\0t\0w\0o\0\r\0\n\0", 20));

    // Roll-over: no backup yet, then the full file becomes the backup.
    EXPECT_FALSE(DeleteFileW(u"C:\\Windows\\system32\\wbem\\logs\\KXWBEMServer.lo_"));
    EXPECT_EQ(GetLastError(), E(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(MoveFileW(kLog, u"C:\\Windows\\system32\\wbem\\logs\\KXWBEMServer.lo_"));
    HANDLE h = Open(kLog, kRW, kShareRW, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS);
    EXPECT_EQ(GetLastError(), E(ERROR_SUCCESS));
    CloseHandle(h);

    // Server log trim: a second handle recreates the file while the first stays open; the first
    // then finds the new end.
    HANDLE writer = Open(u"C:\\Windows\\system32\\wbem\\logs\\kxwbems.log");
    EXPECT_TRUE(Put(writer, "0123456789"));
    HANDLE trimmer = Open(u"C:\\Windows\\system32\\wbem\\logs\\kxwbems.log", kRW, kShareRW, CREATE_ALWAYS);
    ASSERT_NE(trimmer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), E(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(Put(trimmer, "789"));
    CloseHandle(trimmer);
    LARGE_INTEGER zero{}, end{};
    EXPECT_TRUE(SetFilePointerEx(writer, zero, &end, FILE_END));
    EXPECT_EQ(end.QuadPart, 3);
    EXPECT_TRUE(Put(writer, "\r\n"));
    CloseHandle(writer);
    EXPECT_EQ(Read("Windows/system32/wbem/logs/kxwbems.log"), "789\r\n");
}

TEST_F(Files, FoldersAndAttributes)
{
    EXPECT_TRUE(CreateDirectoryW(u"C:\\Logs", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\logs", nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\missing\\logs", nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(fs::is_directory(machine_.OnDriveC("Logs")));

    Write("Logs/x.log", "x");
    EXPECT_EQ(GetFileAttributesW(u"C:\\LOGS"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"C:\\logs\\X.LOG") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(GetFileAttributesW(u"C:\\logs\\X.LOG"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(u"C:\\logs\\y.log"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), E(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(u"C:\\nope\\y.log"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), E(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\logs"));
    EXPECT_EQ(GetLastError(), E(ERROR_DIR_NOT_EMPTY));
}

TEST_F(Files, LinksInsideADriveNeverLeadOutOfIt)
{
    // Outside the machine: a folder with a file, and a spare name a create would make there.
    fs::path outside = machine_.Folder().parent_path() / (machine_.Folder().filename().string() + "-outside");
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    fs::path drive = machine_.OnDriveC("");
    fs::create_directory_symlink(outside, drive / "Out");
    fs::create_symlink(outside / "secret.txt", drive / "secret.lnk");
    fs::create_symlink("../../../" + machine_.Folder().filename().string() + "-outside", drive / "Rel");
    // A link that stays inside the drive is followed.
    Write("Windows/inside.txt", "inside");
    fs::create_symlink("Windows/inside.txt", drive / "inside.lnk");

    for (const char16_t* name : {u"C:\\Out\\secret.txt", u"C:\\secret.lnk", u"C:\\Rel\\secret.txt", u"C:\\out\\new.txt",
                                 u"C:\\OUT\\SECRET.TXT"}) {
        SCOPED_TRACE(kxplat::ToUtf8(name));
        HANDLE h = Open(name, GENERIC_READ, kShareRW, OPEN_EXISTING);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), E(ERROR_ACCESS_DENIED));
        h = Open(name, kRW, kShareRW, OPEN_ALWAYS);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(DeleteFileW(name));
        EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_FALSE(CreateDirectoryW(u"C:\\Out\\made", nullptr));
    EXPECT_FALSE(MoveFileW(u"C:\\Out\\secret.txt", u"C:\\stolen.txt"));
    EXPECT_TRUE(fs::exists(outside / "secret.txt"));
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_FALSE(fs::exists(outside / "made"));

    HANDLE in = Open(u"C:\\inside.lnk", GENERIC_READ, kShareRW, OPEN_EXISTING);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Get(in), "inside");
    CloseHandle(in);

    // The drive itself is never a link, also when it was a folder at the drive's first use.
    const fs::path driveD = machine_.Folder() / "drives" / "D";
    fs::remove_all(driveD);
    fs::create_directories(driveD);
    HANDLE before = Open(u"D:\\secret.txt", kRW, kShareRW, OPEN_ALWAYS);
    ASSERT_NE(before, INVALID_HANDLE_VALUE);
    CloseHandle(before);
    fs::remove_all(driveD);
    fs::create_directory_symlink(outside, driveD);
    EXPECT_EQ(Open(u"D:\\secret.txt", GENERIC_READ, kShareRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), E(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open(u"D:\\fresh.txt", kRW, kShareRW, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(fs::exists(outside / "fresh.txt"));
    // A drive folder made again is the one used from then on.
    fs::remove(driveD);
    fs::create_directories(driveD);
    std::ofstream(driveD / "again.txt") << "again";
    HANDLE again = Open(u"D:\\again.txt", GENERIC_READ, kShareRW, OPEN_EXISTING);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Get(again), "again");
    CloseHandle(again);
    fs::remove_all(outside);
}

class EchoDevice : public kxplat::detail::Device {
public:
    DWORD DeviceIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                          DWORD* returned) override
    {
        if (code != CTL_CODE(7, 0x855, METHOD_BUFFERED, FILE_ANY_ACCESS))
            return ERROR_INVALID_FUNCTION;
        *returned = inSize < outSize ? inSize : outSize;
        std::memcpy(out, in, *returned);
        return inSize > outSize ? ERROR_MORE_DATA : ERROR_SUCCESS;
    }
};

TEST_F(Files, DevicesAnswerControlCodesAndFilesDoNot)
{
    EXPECT_EQ(CTL_CODE(7, 0x855, METHOD_BUFFERED, FILE_ANY_ACCESS), 0x00072154u);
    EXPECT_EQ(Open(u"\\\\.\\VxqHlth", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), E(ERROR_FILE_NOT_FOUND));

    int opens = 0;
    kxplat::detail::RegisterDevice(*kxplat::detail::CurrentMachine(), u"VxqHlth",
                                   [&](DWORD, std::shared_ptr<kxplat::detail::Device>* device) {
                                       ++opens;
                                       *device = std::make_shared<EchoDevice>();
                                       return DWORD(ERROR_SUCCESS);
                                   });
    HANDLE h = Open(u"\\\\.\\vxqhlth", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(opens, 1);
    DWORD address = 0x000F0000, answer = 0, returned = 99;
    EXPECT_TRUE(DeviceIoControl(h, 0x00072154, &address, 4, &answer, 4, &returned, nullptr));
    EXPECT_EQ(answer, address);
    EXPECT_EQ(returned, 4u);
    char small[2];
    EXPECT_FALSE(DeviceIoControl(h, 0x00072154, &address, 4, small, 2, &returned, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_MORE_DATA));
    EXPECT_EQ(returned, 2u);
    EXPECT_FALSE(DeviceIoControl(h, 0x1234, &address, 4, &answer, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_FUNCTION));
    EXPECT_FALSE(ReadFile(h, &answer, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_FUNCTION));
    CloseHandle(h);

    h = Open(u"C:\\plain.txt");
    EXPECT_FALSE(DeviceIoControl(h, 0x00072154, &address, 4, &answer, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_FUNCTION));
    CloseHandle(h);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_FALSE(DeviceIoControl(mutex, 0x00072154, &address, 4, &answer, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), E(ERROR_INVALID_HANDLE));
    CloseHandle(mutex);

    kxplat::detail::UnregisterDevice(*kxplat::detail::CurrentMachine(), u"VXQHLTH");
    EXPECT_EQ(Open(u"\\\\.\\VxqHlth", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), E(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, InjectedFaultsFailTheChosenCall)
{
    kxplat::testing::FailCall("CreateFileW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open(kLog), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), E(ERROR_ACCESS_DENIED));
    HANDLE h = Open(kLog);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    kxplat::testing::FailCall("WriteFile", ERROR_DISK_FULL);
    EXPECT_FALSE(Put(h, "x"));
    EXPECT_EQ(GetLastError(), E(ERROR_DISK_FULL));
    CloseHandle(h);
    kxplat::testing::FailCall("MoveFileW", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(MoveFileW(kLog, u"C:\\elsewhere.log"));
    EXPECT_EQ(GetLastError(), E(ERROR_ACCESS_DENIED));
}

}  // namespace
