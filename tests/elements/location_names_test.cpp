#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxplat/libloaderapi.h"
#include "kxplat/utf8.h"
#include "location_names.h"
#include "res_string.h"
#include "support/temp_machine.h"

namespace {

std::vector<UINT> g_asked;

// "#<id>", so that a name tells which entry it came from.
std::u16string Numbered(UINT id)
{
    g_asked.push_back(id);
    std::u16string text = u"#";
    for (char c : std::to_string(id))
        text += static_cast<char16_t>(c);
    return text;
}

// The program carries the library's location strings: read them in 1033.
std::u16string FromProgram(UINT id)
{
    std::u16string text = u"(missing)";
    LoadResStringInLanguage(text, GetModuleHandleW(nullptr), id, 1033);
    return text;
}

TEST(LocationNames, TheTwentyFourTextsOfTheStringTable)
{
    kxtest::TempMachine machine;
    const CLocationNames names(FromProgram);
    const char* const expected[CLocationNames::kCount] = {
        "Unknown", "System board", "Host System board", "I/O board", "CPU board", "Memory board",
        "Storage bays", "Removable Media Bays", "Power Supply Bays", "Ambient / External / Room", "Chassis",
        "Bridge Card", "Management board", "Remote Management Card", "Generic Backplane", "Infrastructure Network",
        "Blade Slot in Chassis/Infrastructure", "Cabinet blower", "Compute Cabinet I/O Fans",
        "I/O Expansion Cabinet Utility Chassis Fan", "I/O Expansion Cabinet I/O Fan", "Processor Fan", "Cell Fan",
        "Software-defined"};
    for (size_t k = 0; k < CLocationNames::kCount; ++k)
        EXPECT_EQ(kxplat::ToUtf8(names[k]), expected[k]) << k;
}

TEST(LocationNames, LoadedInIndexOrderSkipping222And223)
{
    g_asked.clear();
    const CLocationNames names(Numbered);
    std::vector<UINT> ids;
    for (UINT id = 199; id <= 221; ++id)
        ids.push_back(id);
    ids.push_back(224);
    EXPECT_EQ(g_asked, ids);
    EXPECT_EQ(names[23], u"#224");
}

TEST(LocationNames, WithoutTheLibraryEveryEntryIsTheFallbackText)
{
    kxtest::TempMachine machine;
    const CLocationNames names;
    for (size_t k = 0; k < CLocationNames::kCount; ++k)
        EXPECT_EQ(names[k], u"<String could not be found!>") << k;
}

TEST(LocationNames, MapsLocaleCodes)
{
    const CLocationNames names(Numbered);
    const struct {
        int32_t locale;
        uint16_t softwareDefined;
        size_t index;
        uint16_t code;
    } cases[] = {
        {-3, 24, 0, 0},   {-2, 24, 0, 0},   {-1, 24, 0, 1},   {0, 31, 1, 2},     {9, 31, 10, 11},
        {10, 31, 11, 12}, {11, 31, 13, 14}, {14, 24, 16, 17}, {15, 24, 23, 24},  {15, 31, 23, 31},
        {16, 31, 0, 0},   {22, 31, 0, 0},   {23, 31, 0, 0},   {65535, 31, 0, 0}, {INT32_MIN, 24, 0, 0},
        {INT32_MAX, 24, 0, 0},
    };
    for (const auto& c : cases) {
        const MappedLocation location = names.Map(c.locale, c.softwareDefined);
        EXPECT_EQ(location.name, names[c.index]) << c.locale;
        EXPECT_EQ(location.code, c.code) << c.locale;
    }
    // No locale gives code 13 or the entries 12 and 17 to 22.
    for (int32_t locale = -2; locale <= 24; ++locale) {
        const MappedLocation location = names.Map(locale, 31);
        EXPECT_NE(location.code, 13) << locale;
        EXPECT_NE(location.name, names[12]) << locale;
        for (size_t k = 17; k <= 22; ++k)
            EXPECT_NE(location.name, names[k]) << locale;
    }
}

}  // namespace
