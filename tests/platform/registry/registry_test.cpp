#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/handles.h"
#include "kxplat/handleapi.h"
#include "kxplat/machine.h"
#include "kxplat/testing.h"
#include "registry_support.h"
#include "support/temp_machine.h"

namespace {

using kxtest::Create;
using kxtest::Key;
using kxtest::Open;
using kxtest::Query;
using kxtest::ReadDword;
using kxtest::SetBytes;
using kxtest::SetDword;
using kxtest::SubKeys;
using kxtest::ValueNames;
using Names = std::vector<std::u16string>;

std::vector<BYTE> Bytes(std::u16string_view text)
{
    auto p = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(p, p + text.size() * sizeof(char16_t));
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", &root_), ERROR_SUCCESS); }

    kxtest::TempMachine machine_;
    Key root_;
};

TEST_F(Registry, ValuesKeepTheirTypeAndExactlyTheBytesGiven)
{
    struct Case {
        DWORD type;
        std::vector<BYTE> data;
    };
    const Case cases[] = {
        {REG_SZ, Bytes(std::u16string_view(u"text\0", 5))},
        {REG_SZ, Bytes(u"no terminator")},
        {REG_EXPAND_SZ, Bytes(std::u16string_view(u"%SystemRoot%\\x\0", 15))},
        {REG_MULTI_SZ, Bytes(std::u16string_view(u"a\0bc\0\0", 6))},
        {REG_BINARY, {0, 1, 2, 0xFF}},
        {REG_DWORD, {1, 2, 3, 4}},
        {REG_DWORD, {1, 2}},  // the platform does not check sizes against types
        {REG_DWORD_BIG_ENDIAN, {0, 0, 0, 7}},
        {REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {REG_NONE, {}},
        {0x4711, {9}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SetBytes(root_, u"v", c.type, c.data), ERROR_SUCCESS);
        kxtest::Value got = Query(root_, u"v");
        EXPECT_EQ(got.status, ERROR_SUCCESS);
        EXPECT_EQ(got.type, c.type);
        EXPECT_EQ(got.data, c.data);
    }
    EXPECT_EQ(ValueNames(root_), Names{u"v"});

    // The default value has an empty name; a null name means the same.
    ASSERT_EQ(SetDword(root_, nullptr, 5), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(root_, u""), 5u);
    ASSERT_EQ(SetDword(root_, u"", 6), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(root_, nullptr), 6u);
    EXPECT_EQ(RegDeleteValueW(root_, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(Query(root_, u"").status, ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegSetValueExW(root_, u"e", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    EXPECT_TRUE(Query(root_, u"e").data.empty());
    EXPECT_EQ(RegSetValueExW(root_, u"e", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    std::u16string longest(16383, u'n');
    EXPECT_EQ(SetDword(root_, longest.c_str(), 1), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(root_, (longest + u"n").c_str(), 1), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, QueryFollowsTheSizeRules)
{
    ASSERT_EQ(SetDword(root_, u"d", 0x01020304), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExW(root_, u"d", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);

    BYTE buffer[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    size = 3;
    type = 0;
    EXPECT_EQ(RegQueryValueExW(root_, u"d", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(buffer[0], 0xAA);
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(root_, u"d", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], 0x04);
    EXPECT_EQ(buffer[4], 0xAA);

    type = 0;
    EXPECT_EQ(RegQueryValueExW(root_, u"d", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(RegQueryValueExW(root_, u"d", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExW(root_, u"d", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);

    // The counters' read: a missing value leaves the preset, a longer one does not fit 4 bytes.
    EXPECT_EQ(Query(root_, u"missing").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadDword(root_, u"missing", 1), 1u);
    ASSERT_EQ(SetBytes(root_, u"s", REG_SZ, Bytes(std::u16string_view(u"12345\0", 6))), ERROR_SUCCESS);
    DWORD value = 0;
    size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(root_, u"s", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(type, REG_SZ);
}

TEST_F(Registry, CreateMakesEveryMissingKeyOfThePath)
{
    Key key;
    DWORD disposition = 0;
    ASSERT_EQ(Create(root_, u"A\\B\\C", &key, 0, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(SubKeys(root_), Names{u"A"});
    ASSERT_EQ(Open(root_, u"A\\B", &key), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(key), Names{u"C"});

    ASSERT_EQ(Create(root_, u"A\\B\\C", &key, 0, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(Create(root_, u"A\\B\\", &key, 0, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    // The empty path opens a new handle to the key itself.
    Key self;
    ASSERT_EQ(Open(root_, u"", &self), ERROR_SUCCESS);
    EXPECT_NE(static_cast<HKEY>(self), static_cast<HKEY>(root_));
    EXPECT_EQ(SubKeys(self), Names{u"A"});
    ASSERT_EQ(Open(root_, nullptr, &self), ERROR_SUCCESS);

    std::u16string longest(255, u'k');
    EXPECT_EQ(Create(root_, longest.c_str(), &key), ERROR_SUCCESS);
    struct Bad {
        std::u16string path;
        LSTATUS error;
    };
    const Bad bad[] = {
        {u"\\A", ERROR_BAD_PATHNAME},
        {u"A\\\\B", ERROR_INVALID_PARAMETER},
        {u"A\\\\", ERROR_INVALID_PARAMETER},
        {longest + u"k", ERROR_INVALID_PARAMETER},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(Create(root_, b.path.c_str(), &key), b.error) << std::string(b.path.begin(), b.path.end());
        EXPECT_EQ(static_cast<HKEY>(key), nullptr);
    }

    EXPECT_EQ(Open(root_, u"A\\Missing", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(static_cast<HKEY>(key), nullptr);
    EXPECT_EQ(RegOpenKeyExW(root_, u"A", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling)
{
    Key key, again;
    ASSERT_EQ(Create(root_, u"MixedCase\\\u00C4rger", &key), ERROR_SUCCESS);
    DWORD disposition = 0;
    ASSERT_EQ(Create(root_, u"MIXEDCASE\\\u00E4RGER", &again, 0, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(SubKeys(root_), Names{u"MixedCase"});

    ASSERT_EQ(SetDword(key, u"Counter", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(again, u"COUNTER", 2), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key), Names{u"Counter"});
    EXPECT_EQ(ReadDword(key, u"counter"), 2u);
    EXPECT_EQ(RegDeleteValueW(again, u"cOuNtEr"), ERROR_SUCCESS);
    EXPECT_TRUE(ValueNames(key).empty());
}

TEST_F(Registry, AHandleGrantsOnlyTheAccessItWasOpenedWith)
{
    ASSERT_EQ(SetDword(root_, u"v", 1), ERROR_SUCCESS);
    Key sub;
    ASSERT_EQ(Create(root_, u"Sub", &sub), ERROR_SUCCESS);

    Key reader;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", &reader, KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(reader, u"v"), 1u);
    EXPECT_EQ(SubKeys(reader), Names{u"Sub"});
    EXPECT_EQ(ValueNames(reader), Names{u"v"});
    EXPECT_EQ(SetDword(reader, u"v", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(reader, u"v"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(reader, nullptr), ERROR_ACCESS_DENIED);
    // Creating a subkey is checked against the key, not the handle: a reader may do it.
    Key made;
    ASSERT_EQ(Create(reader, u"Made", &made, 0, KEY_SET_VALUE), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(made, u"x", 1), ERROR_SUCCESS);
    EXPECT_EQ(Query(made, u"x").status, ERROR_ACCESS_DENIED);

    Key writer;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", &writer, KEY_SET_VALUE), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(writer, u"v", 3), ERROR_SUCCESS);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExW(writer, u"v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    WCHAR name[16];
    DWORD cch = 16;
    EXPECT_EQ(RegEnumKeyExW(writer, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegEnumValueW(writer, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegQueryInfoKeyW(writer, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);

    // What the system asks for its counters and flags: read, set value and create subkey.
    Key both, generic;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", &both, 0x2001F), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(both, u"v", 4), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(both, u"v"), 4u);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", &generic, 0x80000000u), ERROR_SUCCESS);  // GENERIC_READ
    EXPECT_EQ(ReadDword(generic, u"v"), 4u);
    EXPECT_EQ(SetDword(generic, u"v", 5), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, ClassesRootIsAViewOfMachineSoftwareClasses)
{
    Key viaRoot, viaMachine;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"CLSID\\{0}\\InprocServer32", &viaRoot), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(viaRoot, nullptr, REG_SZ, Bytes(std::u16string_view(u"x.so\0", 5))), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{0}\\InprocServer32", &viaMachine,
                   KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    EXPECT_EQ(Query(viaMachine, nullptr).data, Bytes(std::u16string_view(u"x.so\0", 5)));
    ASSERT_EQ(SetDword(viaMachine, u"n", 3), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(viaRoot, u"n"), 3u);

    // Predefined keys are never really closed, and the current user's keys are a hive of their own.
    for (HKEY predefined : {HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        EXPECT_EQ(RegCloseKey(predefined), ERROR_SUCCESS);
    Key user;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Test", &user), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(user, u"u", 1), ERROR_SUCCESS);
    EXPECT_EQ(Query(root_, u"u").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), Names{u"SOFTWARE"});
    EXPECT_EQ(SubKeys(HKEY_CURRENT_USER), Names{u"Software"});
}

TEST_F(Registry, DeletingKeysFollowsThePlatformsRules)
{
    Key parent, child;
    ASSERT_EQ(Create(root_, u"P\\C", &child), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(child, u"v", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(root_, u"P"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(root_, u"P\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(root_, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteValueW(child, u"missing"), ERROR_FILE_NOT_FOUND);

    // The parent handle's access does not matter: the call opens the subkey for deletion itself.
    ASSERT_EQ(Open(root_, u"P", &parent, 0), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(parent, u"c"), ERROR_SUCCESS);

    // Every use of a handle to a deleted key fails so, even after a key of the same name came back.
    Key reborn, any;
    ASSERT_EQ(Create(root_, u"P\\C", &reborn), ERROR_SUCCESS);
    DWORD size = 4, cch = 8, count;
    WCHAR name[8];
    EXPECT_EQ(RegQueryValueExW(child, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(SetDword(child, u"v", 2), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteValueW(child, u"v"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyExW(child, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumValueW(child, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryInfoKeyW(child, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(Open(child, u"", &any), ERROR_KEY_DELETED);
    EXPECT_EQ(Create(child, u"Below", &any), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyW(child, u""), ERROR_KEY_DELETED);
    EXPECT_EQ(Query(reborn, u"v").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(child.Release()), ERROR_SUCCESS);

    // An empty name deletes the handle's own key; roots of the hives stay.
    Key self;
    ASSERT_EQ(Create(root_, u"P\\Self", &self), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(self, u""), ERROR_SUCCESS);
    EXPECT_EQ(Open(root_, u"P\\Self", &any), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\P\\C", &any), ERROR_SUCCESS);
}

TEST_F(Registry, DeleteTreeTakesEverythingBelowAcrossBothStores)
{
    Key deep, vol, tree;
    ASSERT_EQ(Create(root_, u"T\\A\\B", &deep), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(deep, u"v", 1), ERROR_SUCCESS);
    ASSERT_EQ(Create(root_, u"T\\A\\V\\W", &vol, REG_OPTION_VOLATILE), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(vol, u"v", 1), ERROR_SUCCESS);
    ASSERT_EQ(Open(root_, u"T", &tree, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(tree, u"top", 1), ERROR_SUCCESS);

    // Without a subkey: the key stays, with neither subkeys nor values; values need KEY_SET_VALUE.
    Key noSet;
    ASSERT_EQ(Open(root_, u"T", &noSet, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(noSet, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SubKeys(tree), Names{u"A"});
    ASSERT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(tree).empty());
    EXPECT_TRUE(ValueNames(tree).empty());
    EXPECT_EQ(ReadDword(vol, u"v", 9), 9u);
    EXPECT_EQ(SetDword(vol, u"v", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(SetDword(deep, u"v", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteTreeW(noSet, nullptr), ERROR_SUCCESS);  // nothing left that needs it

    // With a subkey: the subkey goes too.
    ASSERT_EQ(Create(root_, u"T\\X\\Y", &deep, REG_OPTION_VOLATILE), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(root_, u"t\\x"), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(tree).empty());
    EXPECT_EQ(RegDeleteTreeW(root_, u"T\\X"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, EnumerationIsOrderedAndReportsShortBuffers)
{
    Key k;
    for (LPCWSTR name : {u"b", u"_z", u"C"})
        ASSERT_EQ(Create(root_, name, &k), ERROR_SUCCESS);
    for (LPCWSTR name : {u"a", u"B2"})
        ASSERT_EQ(Create(root_, name, &k, REG_OPTION_VOLATILE), ERROR_SUCCESS);
    // Subkeys come sorted by their upper-cased names, persistent and volatile together.
    EXPECT_EQ(SubKeys(root_), (Names{u"a", u"b", u"B2", u"C", u"_z"}));

    WCHAR name[8];
    DWORD cch = 2;  // "B2" needs 3 with its terminator
    EXPECT_EQ(RegEnumKeyExW(root_, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 3;
    FILETIME written{};
    EXPECT_EQ(RegEnumKeyExW(root_, 2, name, &cch, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
    EXPECT_EQ(cch, 2u);
    EXPECT_EQ(std::u16string(name), u"B2");
    EXPECT_NE(written.dwHighDateTime, 0u);
    cch = 8;
    EXPECT_EQ(RegEnumKeyExW(root_, 5, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // Values come in the order they were first set; a rewrite keeps its place.
    for (LPCWSTR value : {u"z", u"y", u"x"})
        ASSERT_EQ(SetDword(root_, value, 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(root_, u"Z", 2), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(root_, u"y"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(root_, u"y", 3), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(root_), (Names{u"z", u"x", u"y"}));

    DWORD type = 0, value = 0, size = 2;
    cch = 1;
    EXPECT_EQ(RegEnumValueW(root_, 0, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 2;
    EXPECT_EQ(RegEnumValueW(root_, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(RegEnumValueW(root_, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(cch, 1u);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 2u);
    cch = 8;
    EXPECT_EQ(RegEnumValueW(root_, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, QueryInfoGivesCountsAndLongestNames)
{
    Key k;
    ASSERT_EQ(Create(root_, u"ab", &k), ERROR_SUCCESS);
    ASSERT_EQ(Create(root_, u"abcdef", &k, REG_OPTION_VOLATILE), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(root_, u"n", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetBytes(root_, u"longername", REG_BINARY, std::vector<BYTE>(10)), ERROR_SUCCESS);

    WCHAR cls[4] = {u'x'};
    DWORD cchClass = 4, subKeys = 0, maxSub = 0, maxClass = 9, values = 0, maxName = 0, maxData = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyW(root_, cls, &cchClass, nullptr, &subKeys, &maxSub, &maxClass, &values, &maxName,
                               &maxData, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSub, 6u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 10u);
    EXPECT_EQ(maxData, 10u);
    EXPECT_EQ(cchClass, 0u);
    EXPECT_EQ(cls[0], u'\0');
    EXPECT_EQ(maxClass, 0u);
    uint64_t filetime = (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
    uint64_t now = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull;
    EXPECT_LT(filetime > now ? filetime - now : now - filetime, 3600ull * 10000000ull);
}

// A key's last write time moves with each change of its values or of its list of subkeys (a
// volatile subkey of a persistent key included), and with nothing else.
TEST_F(Registry, TheLastWriteTimeFollowsEveryChangeOfTheKey)
{
    auto written = [&] {
        FILETIME t{};
        EXPECT_EQ(RegQueryInfoKeyW(root_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, &t),
                  ERROR_SUCCESS);
        return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    ASSERT_EQ(SetDword(root_, u"kept", 1), ERROR_SUCCESS);
    struct Case {
        const char* what;
        std::function<LSTATUS()> act;
        bool moves;
    };
    Key held;
    const Case cases[] = {
        {"set a value", [&] { return SetDword(root_, u"v", 1); }, true},
        {"set it again", [&] { return SetDword(root_, u"v", 2); }, true},
        {"read it", [&] { return ReadDword(root_, u"v") == 2 ? ERROR_SUCCESS : ERROR_INVALID_DATA; }, false},
        {"delete it", [&] { return RegDeleteValueW(root_, u"v"); }, true},
        {"delete a missing value",
         [&] { return RegDeleteValueW(root_, u"v") == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : ERROR_INVALID_DATA; },
         false},
        {"add a subkey", [&] { return Create(root_, u"sub", &held); }, true},
        {"open it", [&] { return Open(root_, u"sub", &held, KEY_ALL_ACCESS); }, false},
        {"set a value of the subkey", [&] { return SetDword(held, u"w", 1); }, false},
        {"delete the subkey", [&] { return RegDeleteKeyW(root_, u"sub"); }, true},
        {"add a volatile subkey", [&] { return Create(root_, u"vol", &held, REG_OPTION_VOLATILE); }, true},
        {"delete its tree", [&] { return RegDeleteTreeW(root_, u"vol"); }, true},
        {"empty the key", [&] { return RegDeleteTreeW(root_, nullptr); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t before = written();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ASSERT_EQ(c.act(), ERROR_SUCCESS);
        EXPECT_EQ(written() > before, c.moves);
    }
}

TEST_F(Registry, VolatileKeysAreGoneAfterARebootAndCannotHoldPersistentOnes)
{
    Key vol, k;
    DWORD disposition = 0;
    ASSERT_EQ(Create(root_, u"Vol\\Sub", &vol, REG_OPTION_VOLATILE), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(vol, u"KX_FanEvent", 7), ERROR_SUCCESS);
    // Every key the call created is volatile, the intermediate one too.
    EXPECT_EQ(Create(root_, u"Vol\\Sub\\P", &k), ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_EQ(Create(root_, u"Vol\\P", &k), ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_EQ(static_cast<HKEY>(k), nullptr);
    EXPECT_EQ(Open(root_, u"Vol\\P", &k), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Create(root_, u"Vol\\Sub\\V", &k, REG_OPTION_VOLATILE), ERROR_SUCCESS);

    // A persistent key opened with the volatile option stays persistent.
    ASSERT_EQ(Create(root_, u"Keep", &k), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k, u"1", 0), ERROR_SUCCESS);
    ASSERT_EQ(Create(root_, u"Keep", &k, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(Create(root_, u"Keep\\V", &k, REG_OPTION_VOLATILE), ERROR_SUCCESS);

    k.Close();
    vol.Close();
    root_.Close();
    ASSERT_EQ(kxplat::RebootMachine(), 0u);

    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", &root_), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(root_), Names{u"Keep"});
    ASSERT_EQ(Open(root_, u"Keep", &k), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(k, u"1", 5), 0u);
    EXPECT_TRUE(SubKeys(k).empty());
    ASSERT_EQ(Create(root_, u"Vol\\Sub", &vol, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(ReadDword(vol, u"KX_FanEvent"), 0u);
}

TEST_F(Registry, KeysPersistAcrossReopeningTheMachine)
{
    Key vol;
    ASSERT_EQ(SetDword(root_, u"kept", 42), ERROR_SUCCESS);
    ASSERT_EQ(Create(root_, u"Vol", &vol, REG_OPTION_VOLATILE), ERROR_SUCCESS);
    vol.Close();
    root_.Close();
    kxplat::CloseMachine();
    ASSERT_EQ(kxplat::OpenMachine(machine_.Folder()), 0u);

    // Both survive a restart of the process; only a reboot of the machine loses volatile keys.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", &root_), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(root_, u"kept"), 42u);
    EXPECT_EQ(SubKeys(root_), Names{u"Vol"});
}

TEST(RegistryMachines, EachMachineHasItsOwnRegistry)
{
    kxtest::TempMachine first;
    Key a;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OnFirst", &a), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(a, u"v", 1), ERROR_SUCCESS);
    {
        kxtest::TempMachine second;
        Key b;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OnFirst", &b), ERROR_FILE_NOT_FOUND);
        // A handle keeps naming the key of the machine it was opened on.
        EXPECT_EQ(ReadDword(a, u"v"), 1u);
        ASSERT_EQ(SetDword(a, u"v", 2), ERROR_SUCCESS);
    }
    ASSERT_EQ(kxplat::OpenMachine(first.Folder()), 0u);
    Key again;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OnFirst", &again), ERROR_SUCCESS);
    EXPECT_EQ(ReadDword(again, u"v"), 2u);
}

TEST_F(Registry, HandlesOfOtherKindsAreNotKeys)
{
    struct Other : kxplat::detail::KernelObject {};
    HANDLE other = kxplat::detail::HandleTable::Insert(std::make_shared<Other>());
    HKEY asKey = static_cast<HKEY>(other);
    EXPECT_EQ(RegCloseKey(asKey), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Query(asKey, u"v").status, ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(other));
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(root_, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, EveryCallCanBeMadeToFail)
{
    ASSERT_EQ(SetDword(root_, u"v", 1), ERROR_SUCCESS);
    Key sub;
    ASSERT_EQ(Create(root_, u"Sub", &sub), ERROR_SUCCESS);
    const HKEY untouched = reinterpret_cast<HKEY>(4);
    bool nulledOnFailure = true;
    // Create and open give a null handle when they fail; a key made for deletion is made first.
    auto opened = [&](LSTATUS s, const HKEY& h) {
        nulledOnFailure &= s == ERROR_SUCCESS || h == nullptr;
        if (s == ERROR_SUCCESS)
            RegCloseKey(h);
        return s;
    };
    auto made = [&](LPCWSTR name) {
        Key k;
        Create(root_, name, &k);
    };
    DWORD size = 4, value = 0, cch = 8;
    WCHAR name[8];
    struct Case {
        const char* api;
        std::function<LSTATUS()> call;
    };
    const Case cases[] = {
        {"RegCreateKeyExW",
         [&] {
             HKEY h = untouched;
             return opened(RegCreateKeyExW(root_, u"Sub", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr), h);
         }},
        {"RegOpenKeyExW",
         [&] {
             HKEY h = untouched;
             return opened(RegOpenKeyExW(root_, u"Sub", 0, KEY_READ, &h), h);
         }},
        {"RegQueryValueExW",
         [&] { return RegQueryValueExW(root_, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &(size = 4)); }},
        {"RegSetValueExW", [&] { return SetDword(root_, u"v", 1); }},
        {"RegDeleteValueW",
         [&] {
             SetDword(root_, u"gone", 1);
             return RegDeleteValueW(root_, u"gone");
         }},
        {"RegEnumKeyExW", [&] { return RegEnumKeyExW(root_, 0, name, &(cch = 8), nullptr, nullptr, nullptr, nullptr); }},
        {"RegEnumValueW", [&] { return RegEnumValueW(root_, 0, name, &(cch = 8), nullptr, nullptr, nullptr, nullptr); }},
        {"RegQueryInfoKeyW",
         [&] {
             return RegQueryInfoKeyW(root_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
         }},
        {"RegDeleteKeyW",
         [&] {
             made(u"Gone");
             return RegDeleteKeyW(root_, u"Gone");
         }},
        {"RegDeleteTreeW",
         [&] {
             made(u"Gone\\Deep");
             return RegDeleteTreeW(root_, u"Gone");
         }},
        {"RegCloseKey",
         [&] {
             HKEY h = nullptr;
             RegOpenKeyExW(root_, u"Sub", 0, KEY_READ, &h);
             LSTATUS s = RegCloseKey(h);
             if (s != ERROR_SUCCESS)
                 RegCloseKey(h);
             return s;
         }},
    };
    for (const Case& c : cases) {
        kxplat::testing::FailCall(c.api, ERROR_WRITE_FAULT);
        EXPECT_EQ(c.call(), ERROR_WRITE_FAULT) << c.api;
        EXPECT_EQ(kxplat::testing::FaultsFired(c.api), 1) << c.api;
        EXPECT_EQ(c.call(), ERROR_SUCCESS) << c.api;
    }
    EXPECT_TRUE(nulledOnFailure);
}

TEST_F(Registry, TreesAreAtMost512LevelsDeep)
{
    std::u16string path = u"SOFTWARE";  // level 1
    for (int level = 2; level <= 500; ++level)
        path += u"\\k";
    Key deep;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, path.c_str(), &deep), ERROR_SUCCESS);
    std::u16string rest;
    for (int level = 501; level <= 512; ++level)
        rest += level == 501 ? u"k" : u"\\k";
    Key last;
    ASSERT_EQ(Create(deep, rest.c_str(), &last), ERROR_SUCCESS);
    Key tooDeep;
    EXPECT_EQ(Create(last, u"k", &tooDeep), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Create(deep, (rest + u"\\k\\k").c_str(), &tooDeep), ERROR_INVALID_PARAMETER);
    // Volatile keys count the same.
    EXPECT_EQ(Create(last, u"v", &tooDeep, REG_OPTION_VOLATILE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Open(last, u"k", &tooDeep), ERROR_FILE_NOT_FOUND);
}

}  // namespace
