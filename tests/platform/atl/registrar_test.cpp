// The registrar: the script grammar, registration and removal, and its failures.
#include <gtest/gtest.h>

#include "kxplat/atl/atlbase.h"
#include "kxplat/testing.h"
#include "kxplat/utf8.h"
#include "registry_view.h"
#include "support/temp_machine.h"
#include "test_module_ids.h"

namespace {

using kxatltest::Dump;
using Lines = std::vector<std::string>;

std::u16string U(const std::string& text) { return kxplat::FromUtf8(text); }

void CreateKey(const std::u16string& path, const char16_t* valueName = nullptr, const char16_t* value = nullptr)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    if (value)
        RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((std::char_traits<char16_t>::length(value) + 1) * 2));
    RegCloseKey(key);
}

class Registrar : public ::testing::Test {
protected:
    HRESULT Register(const std::string& script) { return ro.StringRegister(U(script).c_str()); }
    HRESULT Unregister(const std::string& script) { return ro.StringUnregister(U(script).c_str()); }

    kxtest::TempMachine machine;
    CRegObject ro;
};

struct GrammarCase {
    const char* what;
    const char* script;
    Lines expected;  // HKCR\G after registration
};

class Grammar : public Registrar, public ::testing::WithParamInterface<GrammarCase> {};

TEST_P(Grammar, RegistersWhatTheScriptSays)
{
    ro.AddReplacement(u"Module", u"C:\\dir\\x.dll");
    ro.AddReplacement(u"Quoted", u"it''s");  // an item is put in as it is: quoting it is the caller's
    ro.AddReplacement(u"Twice", u"first");
    ro.AddReplacement(u"TWICE", u"second");
    ASSERT_EQ(Register(GetParam().script), S_OK) << GetParam().what;
    EXPECT_EQ(Dump(u"G"), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Grammar,
    ::testing::Values(
        GrammarCase{"nested keys, default and named values of every type",
                    "HKCR { G = s 'top' { Sub { val S = s 'text' val D = d '42' val H = d '0xFFFFFFFF' "
                    "val M = m 'a\\0b' val B = b '0aFF' } } }",
                    {"G", "G [] s:top", "G\\Sub", "G\\Sub [B] b:0aff", "G\\Sub [D] d:42", "G\\Sub [H] d:4294967295",
                     "G\\Sub [M] m:a|b", "G\\Sub [S] s:text"}},
        GrammarCase{"quoted names: spaces, doubled quotes, keywords as names, braces in names",
                    "HKEY_CLASSES_ROOT { G { 'two words' = s 'it''s' 'Delete' 'val' = s '' "
                    "{A-B} 'NoRemove' { val 'ForceRemove' = s 'x' } } }",
                    {"G", "G\\Delete", "G\\NoRemove", "G\\NoRemove [ForceRemove] s:x", "G\\two words",
                     "G\\two words [] s:it's", "G\\val", "G\\val [] s:", "G\\{A-B}"}},
        GrammarCase{"replacements: any letter case, the latest of a name, %% for a percent sign",
                    "hkcr { g { P = s '%module%' Q = s '%Quoted%' T = s '%twice%' Pct = s '100%%' } }",
                    {"G", "G\\P", "G\\P [] s:C:\\dir\\x.dll", "G\\Pct", "G\\Pct [] s:100%", "G\\Q",
                     "G\\Q [] s:it's", "G\\T", "G\\T [] s:second"}},
        GrammarCase{"keywords in any letter case, an unquoted value, line breaks anywhere",
                    "HKCR\n{\n\tG\n\t{\n\t\tnoremove K = S plain\n\t\tVAL V = D 7\n\t}\n}\n",
                    {"G", "G [V] d:7", "G\\K", "G\\K [] s:plain"}},
        GrammarCase{"a path in one name creates every key of it",
                    "HKCR { 'G\\A\\B' = s 'deep' }", {"G", "G\\A", "G\\A\\B", "G\\A\\B [] s:deep"}},
        GrammarCase{"two roots in one script", "HKCR { G { A } } HKLM { SOFTWARE { Classes { G { B } } } }",
                    {"G", "G\\A", "G\\B"}}));

TEST_F(Registrar, ForceRemoveWritesTheKeyFromScratch)
{
    CreateKey(u"G\\F\\Stray", u"Old", u"value");
    CreateKey(u"G\\F", u"Old", u"value");
    CreateKey(u"G\\Kept\\Stray");
    ASSERT_EQ(Register("HKCR { G { ForceRemove F = s 'new' { Sub } Kept = s 'k' } }"), S_OK);
    EXPECT_EQ(Dump(u"G"), (Lines{"G", "G\\F", "G\\F [] s:new", "G\\F\\Sub", "G\\Kept", "G\\Kept [] s:k", "G\\Kept\\Stray"}));
}

TEST_F(Registrar, DeleteRemovesTheKeyWhileRegisteringAndIsPassedOverWhileRemoving)
{
    CreateKey(u"G\\Old\\Sub");
    ASSERT_EQ(Register("HKCR { G { Delete Old Delete Missing = s 'x' { Inner } New } }"), S_OK);
    EXPECT_EQ(Dump(u"G"), (Lines{"G", "G\\New"}));
    CreateKey(u"G\\Old");
    ASSERT_EQ(Unregister("HKCR { G { Delete Old } }"), S_OK);
    EXPECT_EQ(Dump(u"G"), (Lines{"G", "G\\New", "G\\Old"}));
}

TEST_F(Registrar, RemovalDeletesWhatTheScriptWroteAndKeepsWhatItMustNot)
{
    const std::string script =
        "HKCR { NoRemove G { val V = s 'v' Plain = s 'p' { Inner } Shared { Mine } "
        "ForceRemove Whole { Part } NoRemove Keep { val KV = d '1' } Missing { Deeper } } }";
    ASSERT_EQ(Register(script), S_OK);
    CreateKey(u"G\\Shared\\Foreign");
    CreateKey(u"G\\Whole\\Foreign");
    CreateKey(u"G", u"Other", u"stays");
    ASSERT_EQ(Unregister(script), S_OK);
    // Plain goes with its subkey; Shared stays for the subkey the script does not name; Whole
    // goes whole; NoRemove keys stay without the values the script names.
    EXPECT_EQ(Dump(u"G"), (Lines{"G", "G [Other] s:stays", "G\\Keep", "G\\Shared", "G\\Shared\\Foreign"}));
    // Removing again finds nothing to remove.
    EXPECT_EQ(Unregister(script), S_OK);
}

TEST_F(Registrar, ScriptsThatCannotBeReadWriteNothing)
{
    const char* bad[] = {
        "HKXX { G }",                       // unknown root
        "HKCR G { }",                       // root without its brace
        "HKCR { G { A }",                   // unclosed block
        "HKCR { G = s 'unterminated }",     // unterminated quote
        "HKCR { G = s '%Nobody%' }",        // unknown replacement
        "HKCR { G = s '%open }",            // unterminated replacement
        "HKCR { G = x 'v' }",               // unknown value type
        "HKCR { G = s }",                   // type without value
        "HKCR { G { val V = d 'ten' } }",   // a DWORD that is no number
        "HKCR { G { val V = d '4294967296' } }",
        "HKCR { G { val V = b 'abc' } }",   // odd number of hex digits
        "HKCR { G { val V } }",             // named value without value
        "HKCR { G { val V = s 'x' { } } }", // named value with a block
        "HKCR { = s 'x' }",                 // no name
        "HKCR { ForceRemove }",             // modifier without name
    };
    for (const char* script : bad) {
        EXPECT_EQ(Register(std::string("HKCR { Before } ") + script), DISP_E_EXCEPTION) << script;
        EXPECT_FALSE(kxatltest::KeyExists(u"Before")) << script;
        EXPECT_EQ(Unregister(script), DISP_E_EXCEPTION) << script;
    }
}

TEST_F(Registrar, TheFirstRegistryFailureStopsTheRunAndWhatWasWrittenStays)
{
    kxplat::testing::FailCall("RegSetValueExW", ERROR_ACCESS_DENIED, 1, 1);
    EXPECT_EQ(Register("HKCR { G { A = s 'a' B = s 'b' C = s 'c' } }"), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Dump(u"G"), (Lines{"G", "G\\A", "G\\A [] s:a", "G\\B"}));

    kxplat::testing::FailCall("RegDeleteKeyW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(Unregister("HKCR { G { A B } }"), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Dump(u"G"), (Lines{"G", "G\\A", "G\\A [] s:a", "G\\B"}));
}

TEST_F(Registrar, RunsAScriptResourceOfAModuleFile)
{
    ro.AddReplacement(u"APPID", u"{AB}");
    const std::u16string module = U(KXATL_TEST_MODULE);
    ASSERT_EQ(ro.ResourceRegister(module.c_str(), IDR_APPID, u"REGISTRY"), S_OK);
    EXPECT_EQ(kxatltest::StringValue(u"AppID\\KXAtlTestModule.DLL", u"AppID"), "{AB}");
    ASSERT_EQ(ro.ResourceUnregister(module.c_str(), IDR_APPID, u"REGISTRY"), S_OK);
    EXPECT_FALSE(kxatltest::KeyExists(u"AppID\\KXAtlTestModule.DLL"));
    EXPECT_TRUE(kxatltest::KeyExists(u"AppID"));

    EXPECT_EQ(ro.ResourceRegister(module.c_str(), 999, u"REGISTRY"), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(ro.ResourceRegister(u"/no/such/module.so", IDR_APPID, u"REGISTRY"), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
}

}  // namespace
