// The SMBIOS reader over arbitrary bytes: the scan for an entry point must stay inside the
// area it is given, and every structure the walk finds, of every index, must lie whole inside
// the table, splitting its string set included. The first input byte picks the type asked
// for; the rest is both the area scanned and the table walked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "smbios_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 0x10000)
        return 0;
    const BYTE type = data[0];
    // A copy of its own, so that the sanitizer sees any read past the table's last byte.
    std::vector<BYTE> table(data + 1, data + size);
    if (const BYTE* ep = CSmbiosTable::FindEntryPoint(table.data(), table.size()))
        if (ep < table.data() || ep + ep[5] > table.data() + table.size() || ep[5] < 0x1F)
            __builtin_trap();
    std::vector<std::u16string> strings;
    for (DWORD index = 0;; ++index) {
        const BYTE* found = CSmbiosTable::FindStructure(table.data(), table.size(), type, index);
        if (!found)
            break;
        if (found < table.data() || found + found[1] > table.data() + table.size() || found[1] < 4 || found[0] != type)
            __builtin_trap();
        CSmbiosTable::ParseStrings(found, strings);
        for (size_t n = 0; n <= strings.size(); ++n)
            CSmbiosTable::GetString(strings, static_cast<BYTE>(n));
        // What the power-supply modules read of a type-39 structure: the part-number string.
        if (found[1] > 10)
            CSmbiosTable::GetString(strings, found[10]);
    }
    return 0;
}
