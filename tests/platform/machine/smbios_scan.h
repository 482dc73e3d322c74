// Finds and reads an SMBIOS table the way the system's table reader does, so that the
// tests check the firmware against its real consumer.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace kxtest {

// The first entry point in the BIOS area (0xF0000-0xFFFFF, given as `area`) at a multiple
// of 16 whose checksum over its length byte's count is 0 and whose version is 2.1 or later.
inline std::optional<uint32_t> FindEntryPoint(const std::vector<uint8_t>& area)
{
    for (size_t at = 0; at + 0x1F <= area.size(); at += 16) {
        const uint8_t* ep = &area[at];
        if (std::memcmp(ep, "_SM_", 4) != 0)
            continue;
        size_t length = ep[5];
        if (at + length > area.size())
            continue;
        uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum = static_cast<uint8_t>(sum + ep[i]);
        if (sum == 0 && ep[6] * 256 + ep[7] >= 0x0201)
            return static_cast<uint32_t>(at);
    }
    return std::nullopt;
}

inline uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
inline uint32_t Dword(const uint8_t* at) { return Word(at) | (static_cast<uint32_t>(Word(at + 2)) << 16); }

// One structure of a table: its formatted area and its strings (string n at n - 1).
struct Structure {
    std::vector<uint8_t> formatted;
    std::vector<std::string> strings;
};

// The structures in table order; stops at a structure that runs past the end.
inline std::vector<Structure> WalkTable(const std::vector<uint8_t>& table)
{
    std::vector<Structure> out;
    size_t at = 0;
    while (at + 4 <= table.size()) {
        size_t length = table[at + 1];
        if (length < 4 || at + length > table.size())
            break;
        Structure s;
        s.formatted.assign(table.begin() + at, table.begin() + at + length);
        size_t p = at + length;
        while (p < table.size() && table[p] != 0) {
            size_t end = p;
            while (end < table.size() && table[end] != 0)
                ++end;
            s.strings.emplace_back(table.begin() + p, table.begin() + end);
            p = end + 1;
        }
        // Past the string set's final NUL; without strings the set is two NULs.
        p = s.strings.empty() ? p + 2 : p + 1;
        if (p > table.size())
            break;
        out.push_back(std::move(s));
        at = p;
    }
    return out;
}

}  // namespace kxtest
