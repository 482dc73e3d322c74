#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/utf.h"
#include "kxplat/errhandlingapi.h"
#include "kxplat/libloaderapi.h"
#include "kxplat/testing.h"
#include "kxplat/winerror.h"
#include "kxplat/winnls.h"
#include "support/temp_machine.h"

namespace {

constexpr WORD kEnglish = 1033;
constexpr WORD kGerman = 1031;

std::string SourceFile(const char* name)
{
    std::ifstream in(std::string(KXSYS_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Bytes(HMODULE module, HRSRC resource)
{
    const void* data = LockResource(LoadResource(module, resource));
    return data ? std::string(static_cast<const char*>(data), SizeofResource(module, resource)) : "<none>";
}

class Resources : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryW(kxplat::FromUtf8(KXSYS_TEST_MODULE).c_str());
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override
    {
        SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
        FreeLibrary(module_);
    }

    std::u16string String(UINT id)
    {
        WCHAR buffer[64] = {u'#'};
        int n = LoadStringW(module_, id, buffer, 64);
        EXPECT_EQ(static_cast<size_t>(n), std::u16string(buffer).size());
        return buffer;
    }

    kxtest::TempMachine machine_;
    HMODULE module_ = nullptr;
};

TEST_F(Resources, LoadStringChoosesTheBlockByTheThreadsLanguage)
{
    const struct {
        LCID thread;
        UINT id;
        std::u16string text;
    } cases[] = {
        {1033, 1, u"Hello"},       {1031, 1, u"Hallo"},
        {1033, 2, u"Fan %d"},      {1031, 2, u"L\u00fcfter %d"},
        {1033, 17, u"Second block"}, {1031, 17, u"Zweiter Block"},
        {1033, 18, u""},           {1031, 18, u"Nur deutsch"},  // block 2 in English lacks entry 2
        {1031, 40, u"English only"},  // no German block 3: the user's language, then 1033
        {1031, 3, u""},            {1033, 3, u""},              // an empty entry counts as none
        {1033, 0, u""},            {1033, 999, u""},
        {1036, 1, u"Hello"},  // French: nothing in French, the user's language is English
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetThreadLocale(c.thread));
        EXPECT_EQ(String(c.id), c.text) << c.thread << " " << c.id;
    }
}

TEST_F(Resources, LoadStringBufferRules)
{
    WCHAR buffer[8];
    EXPECT_EQ(LoadStringW(module_, 17, buffer, 4), 3);
    EXPECT_EQ(std::u16string(buffer), u"Sec");
    EXPECT_EQ(LoadStringW(module_, 17, buffer, 1), 0);
    EXPECT_EQ(buffer[0], u'\0');

    // Size 0: a pointer to the text in place, which is counted, not terminated.
    const WCHAR* inPlace = nullptr;
    EXPECT_EQ(LoadStringW(module_, 1, reinterpret_cast<LPWSTR>(&inPlace), 0), 5);
    EXPECT_EQ(std::u16string(inPlace, 5), u"Hello");
    EXPECT_EQ(inPlace[5], 6);  // the count of the next entry, "Fan %d"

    buffer[0] = u'#';
    EXPECT_EQ(LoadStringW(module_, 999, buffer, 8), 0);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

    kxplat::testing::FailCall("LoadStringW", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(LoadStringW(module_, 1, buffer, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(Resources, AStringBlockIsSixteenCountedStringsFoundByNumberAndExactLanguage)
{
    HRSRC block = FindResourceExW(module_, RT_STRING, MAKEINTRESOURCEW(1), kGerman);
    ASSERT_NE(block, nullptr);
    const std::u16string expected = std::u16string(u"\0\5Hallo\11L\u00fcfter %d", 17) + std::u16string(13, u'\0');
    const std::string bytes = Bytes(module_, block);
    ASSERT_EQ(bytes.size(), expected.size() * 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), expected.size()), expected);

    // Block 3 (ids 32..47) exists in English only; the exact lookup does not fall back.
    EXPECT_NE(FindResourceExW(module_, RT_STRING, MAKEINTRESOURCEW(3), kEnglish), nullptr);
    SetLastError(0);
    EXPECT_EQ(FindResourceExW(module_, RT_STRING, MAKEINTRESOURCEW(3), kGerman), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    // Language 0 means the thread's language, as FindResourceW does.
    ASSERT_TRUE(SetThreadLocale(1031));
    EXPECT_EQ(FindResourceExW(module_, RT_STRING, MAKEINTRESOURCEW(1), 0), block);
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(1), RT_STRING), block);
}

TEST_F(Resources, NamedTypesCarryTheirFilesByteForByte)
{
    const std::string registry = SourceFile("test_module.rgs");
    for (LPCWSTR type : {u"REGISTRY", u"registry", u"Registry"}) {
        EXPECT_EQ(Bytes(module_, FindResourceW(module_, MAKEINTRESOURCEW(101), type)), registry);
        EXPECT_EQ(Bytes(module_, FindResourceW(module_, u"#101", type)), registry);
    }
    EXPECT_EQ(Bytes(module_, FindResourceExW(module_, u"REGISTRY", MAKEINTRESOURCEW(101), kEnglish)), registry);
    const std::string typelib = Bytes(module_, FindResourceW(module_, MAKEINTRESOURCEW(1), u"TYPELIB"));
    EXPECT_EQ(typelib, SourceFile("test_module.tlb"));
    EXPECT_EQ(typelib.size(), 13u);  // zero bytes included
}

TEST_F(Resources, EachKindOfMissGivesItsError)
{
    const struct {
        HMODULE module;
        LPCWSTR type;
        LPCWSTR name;
        WORD language;
        DWORD error;
    } cases[] = {
        {module_, u"HTML", MAKEINTRESOURCEW(101), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {module_, MAKEINTRESOURCEW(101), u"REGISTRY", 0, ERROR_RESOURCE_TYPE_NOT_FOUND},  // swapped
        {module_, u"REGISTRY", MAKEINTRESOURCEW(102), 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {module_, u"REGISTRY", u"#1O1", 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {module_, u"REGISTRY", MAKEINTRESOURCEW(101), kGerman, ERROR_RESOURCE_LANG_NOT_FOUND},
        {GetModuleHandleW(u"kxplatform.dll"), RT_STRING, MAKEINTRESOURCEW(1), 0, ERROR_RESOURCE_DATA_NOT_FOUND},
        {reinterpret_cast<HMODULE>(0x1000), RT_STRING, MAKEINTRESOURCEW(1), 0, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindResourceExW(c.module, c.type, c.name, c.language), nullptr) << c.error;
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(LoadResource(module_, nullptr), nullptr);
    EXPECT_EQ(SizeofResource(module_, nullptr), 0u);
    kxplat::testing::FailCall("FindResourceW", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(101), u"REGISTRY"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(Resources, TheProgramsOwnResourcesPreferTheNeutralLanguageThenTheThreads)
{
    ASSERT_TRUE(SetThreadLocale(1031));
    EXPECT_EQ(Bytes(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(7), RT_RCDATA)), "neutral");
    EXPECT_EQ(Bytes(nullptr, FindResourceExW(nullptr, RT_RCDATA, MAKEINTRESOURCEW(7), kGerman)), "Guten Tag");
    EXPECT_EQ(Bytes(nullptr, FindResourceW(nullptr, u"greeting", u"text")), "Guten Tag");
    ASSERT_TRUE(SetThreadLocale(1036));
    EXPECT_EQ(Bytes(nullptr, FindResourceW(GetModuleHandleW(nullptr), u"GREETING", u"TEXT")), "Good day");

    WCHAR buffer[32];
    EXPECT_EQ(LoadStringW(nullptr, 300, buffer, 32), 14);
    EXPECT_EQ(std::u16string(buffer), u"say \"hi\"\tnow\u263a!");
}

TEST(ResourcesOfAMachine, TheUsersLanguageComesBeforeEnglish)
{
    kxplat::MachineConfig german;
    german.systemLocale = 1031;
    kxtest::TempMachine machine(german);
    ASSERT_TRUE(SetThreadLocale(1036));
    EXPECT_EQ(Bytes(nullptr, FindResourceW(nullptr, u"GREETING", u"TEXT")), "Guten Tag");
    SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
}

}  // namespace
