// Where a sensor or fan sits: the driver's locale code turned into a location name from
// the string table and a numeric location code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kxplat/types.h"
#include "string_ids.h"

struct MappedLocation {
    std::u16string name;
    uint16_t code;
};

// The 24 location names: entry k is string resource 199 + k for k up to 22, entry 23 is
// resource 224. Built once while the library loads, read without a lock afterwards.
class CLocationNames {
public:
    static constexpr size_t kCount = 24;
    using StringSource = std::u16string (*)(UINT id);

    // Loads the names in index order through `load`; by default from the library's own
    // string table with LoadResString, whose fallback text stands for a missing one.
    explicit CLocationNames(StringSource load = LoadFromLibrary);

    static constexpr UINT ResourceId(size_t index)
    {
        return index < kCount - 1 ? static_cast<UINT>(IDS_LOCATION_FIRST + index) : IDS_LOCATION_SOFTWARE_DEFINED;
    }

    // `index` must be below kCount.
    const std::u16string& operator[](size_t index) const { return m_names[index]; }

    // The name and code of a locale code: -1..10 give entry L + 1 and code L + 2; 11..14
    // entry L + 2 and code L + 3 (entry 12 and code 13 are skipped); 15 "Software-defined"
    // with `softwareDefinedCode`; anything else "Unknown" and 0.
    MappedLocation Map(int32_t locale, uint16_t softwareDefinedCode) const;

private:
    static std::u16string LoadFromLibrary(UINT id);

    std::array<std::u16string, kCount> m_names;
};

// The library's table, one of its static objects.
extern const CLocationNames g_LocationNames;

// Sensors pass TempLocale with the software-defined code 24, fans FanLocale with 31.
inline MappedLocation MapLocaleToLocation(int32_t locale, uint16_t softwareDefinedCode)
{
    return g_LocationNames.Map(locale, softwareDefinedCode);
}
