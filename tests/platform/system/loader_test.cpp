#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/utf.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/libloaderapi.h"
#include "kxplat/testing.h"
#include "kxplat/winerror.h"
#include "recorder.h"
#include "support/temp_machine.h"
#include "win32/system/module.h"

namespace {

const std::u16string kModulePath = kxplat::FromUtf8(KXSYS_TEST_MODULE);

// True while the host's loader still has the module mapped.
bool Mapped(const char* path = KXSYS_TEST_MODULE)
{
    void* dl = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (dl)
        dlclose(dl);
    return dl != nullptr;
}

class Loader : public ::testing::Test {
protected:
    void SetUp() override
    {
        kxsystest::TakeEvents();
        kxsystest::SetAttachAnswer(TRUE);
    }
    kxtest::TempMachine machine_;
};

TEST_F(Loader, LoadRunsConstructorsThenDllMainAndTheLastFreeReallyUnloads)
{
    HMODULE first = LoadLibraryW(kModulePath.c_str());
    ASSERT_NE(first, nullptr);
    // Its own constructor could already find the module by name and read its strings.
    EXPECT_EQ(kxsystest::TakeEvents(), "ctor ctor-found-its-strings attach ");
    HMODULE second = LoadLibraryExW(kModulePath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    EXPECT_EQ(second, first);
    EXPECT_EQ(kxsystest::TakeEvents(), "");

    auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(first, "KxTestAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(kxsystest::TakeEvents(), "");
    EXPECT_TRUE(Mapped());
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(kxsystest::TakeEvents(), "detach dtor ");
    EXPECT_FALSE(Mapped());
    EXPECT_EQ(GetModuleHandleW(u"KXSysTestModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(Loader, AFalseAnswerToAttachDetachesUnloadsAndFailsTheLoad)
{
    kxsystest::SetAttachAnswer(FALSE);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(kModulePath.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(kxsystest::TakeEvents(), "ctor ctor-found-its-strings attach detach dtor ");
    EXPECT_FALSE(Mapped());

    kxsystest::SetAttachAnswer(TRUE);
    HMODULE module = LoadLibraryW(kModulePath.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(kxsystest::TakeEvents(), "ctor ctor-found-its-strings attach detach dtor ");
}

TEST_F(Loader, ModulesAreFoundByNameWithoutRegardToCaseWithOrWithoutDll)
{
    HMODULE module = LoadLibraryW(kModulePath.c_str());
    ASSERT_NE(module, nullptr);
    const struct {
        std::u16string name;
        bool found;
    } cases[] = {
        {u"KXSysTestModule.dll", true}, {u"kxsystestmodule.DLL", true}, {u"KXSYSTESTMODULE", true},
        {kModulePath, true},             {u"KXSysTestModule.so", false}, {u"KXSysTestModule.", false},
        {u"SysTestModule.dll", false},   {u"KXSysTestModule.dl", false},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        HMODULE found = GetModuleHandleW(c.name.c_str());
        EXPECT_EQ(found, c.found ? module : nullptr) << kxplat::ToUtf8(c.name);
        if (!c.found) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        }
    }
    // Loading by a name finds the loaded module and counts one more reference.
    EXPECT_EQ(LoadLibraryW(u"kxsystestmodule.dll"), module);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(Mapped());
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(Mapped());
}

TEST_F(Loader, ABareNameIsLookedForBesideTheProgram)
{
    // The test programs and the module are built into one folder.
    HMODULE module = LoadLibraryW(u"KXSysTestModule.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(kxsystest::TakeEvents(), "ctor ctor-found-its-strings attach ");
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(Mapped());
}

TEST_F(Loader, AWindowsPathIsMappedToTheMachinesDrive)
{
    namespace fs = std::filesystem;
    fs::create_directories(machine_.OnDriveC("Program Files/KX"));
    const fs::path copy = machine_.OnDriveC("Program Files/KX/KXSysTestModule.dll");
    fs::copy_file(KXSYS_TEST_MODULE, copy);
    HMODULE module = LoadLibraryW(u"c:\\program files\\kx\\KXSYSTESTMODULE.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"C:\\Program Files\\KX\\KXSysTestModule.dll"), module);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(Mapped(copy.c_str()));
    EXPECT_EQ(LoadLibraryW(u"C:\\Program Files\\KX\\Missing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(Loader, FailuresGiveThePlatformsErrors)
{
    const std::filesystem::path text = machine_.Folder() / "not-a-module.so";
    std::ofstream(text) << "just text\n";
    const std::u16string textPath = kxplat::FromUtf8(text.string());
    const struct {
        const char16_t* name;
        DWORD error;
    } cases[] = {
        {u"/no/such/folder/KXSysTestModule.so", ERROR_MOD_NOT_FOUND},
        {u"NoSuchModuleAnywhere.dll", ERROR_MOD_NOT_FOUND},
        {textPath.c_str(), ERROR_BAD_EXE_FORMAT},
        {u"", ERROR_INVALID_PARAMETER},
        {nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error) << (c.name ? kxplat::ToUtf8(c.name) : "null");
    }
    kxplat::testing::FailCall("LoadLibraryW", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(LoadLibraryW(kModulePath.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(Mapped());
    EXPECT_EQ(kxsystest::TakeEvents(), "");
}

TEST_F(Loader, GetProcAddressSeesOnlyTheModulesOwnExports)
{
    HMODULE module = LoadLibraryW(kModulePath.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "DllMain"), nullptr);
    // The recorder is a library the module uses, not one of its exports.
    for (const char* name : {"_ZN9kxsystest6RecordESt17basic_string_viewIcSt11char_traitsIcEE", "NoSuchExport"}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(Loader, ModuleFileNameFollowsTheBufferRules)
{
    HMODULE module = LoadLibraryW(kModulePath.c_str());
    ASSERT_NE(module, nullptr);
    const DWORD length = static_cast<DWORD>(kModulePath.size());
    WCHAR buffer[MAX_PATH * 4];
    EXPECT_EQ(GetModuleFileNameW(module, buffer, length + 1), length);
    EXPECT_EQ(std::u16string(buffer), kModulePath);

    for (DWORD size : {length, DWORD(5), DWORD(1)}) {
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(module, buffer, size), size);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(std::u16string(buffer), kModulePath.substr(0, size - 1));
    }
    EXPECT_EQ(GetModuleFileNameW(module, buffer, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char self[MAX_PATH * 4];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(n, 0);
    const DWORD got = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    EXPECT_EQ(kxplat::ToUtf8(std::u16string_view(buffer, got)), std::string(self, static_cast<size_t>(n)));
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(buffer), buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
}

void InTheProgram() {}

TEST_F(Loader, HandlesFromAnAddressAndOfTheProgram)
{
    HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_NE(program, nullptr);
    HMODULE found = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&InTheProgram), &found));
    EXPECT_EQ(found, program);

    HMODULE module = LoadLibraryW(kModulePath.c_str());
    ASSERT_NE(module, nullptr);
    auto add = GetProcAddress(module, "KxTestAdd");
    // Without UNCHANGED_REFCOUNT the handle counts as one more reference.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(add), &found));
    EXPECT_EQ(found, module);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(Mapped());
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(Mapped());

    found = program;
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(16), &found));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // The program itself, and the libraries it was linked with, are never unloaded.
    EXPECT_TRUE(FreeLibrary(program));
}

TEST(ModuleName, FileNamesBecomeModuleNames)
{
    const struct {
        const char* path;
        std::u16string name;
    } cases[] = {
        {"/opt/kx/lib/libKXWmiSensor.so", u"KXWmiSensor.dll"},
        {"/opt/kx/lib/KXWmiSensor.so", u"KXWmiSensor.dll"},
        {"libkxplatform.so", u"kxplatform.dll"},
        {"/lib/x86_64-linux-gnu/libc.so.6", u"libc.so.6"},
        {"/opt/kx/bin/kxwmi", u"kxwmi"},
        {"/opt/lib.so", u"lib.dll"},
        {"/opt/KX.dll", u"KX.dll"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kxplat::detail::ModuleNameOf(c.path), c.name) << c.path;
}

}  // namespace
