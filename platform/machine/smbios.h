// The simulated server's firmware: its SMBIOS structure table, the 2.x entry points
// that point to it, and the physical memory that holds both, as the health device reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kxplat/types.h"

namespace kxplat::sim {

// The simulated physical memory is the first MiB; the BIOS area is its last 64 KiB.
inline constexpr uint32_t kMemorySize = 0x100000;
inline constexpr uint32_t kBiosAreaBase = 0xF0000;
inline constexpr uint32_t kBiosAreaSize = 0x10000;
inline constexpr size_t kEntryPointLength = 0x1F;

struct SmbiosStructure {
    uint8_t type = 0;
    uint16_t handle = 0;
    std::vector<uint8_t> data;         // the formatted area after the 4-byte header
    std::vector<std::string> strings;  // 8-bit text; string number n is element n - 1
    int lengthByte = -1;               // written instead of 4 + data.size() when 0..255
};

struct EntryPoint {
    uint32_t offset = 0x800;  // from kBiosAreaBase
    uint8_t major = 2;
    uint8_t minor = 7;
    bool checksumBroken = false;
};

struct Firmware {
    std::vector<SmbiosStructure> structures;  // in table order
    std::vector<EntryPoint> entryPoints;
    uint32_t tableAddress = 0xE0000;
};

struct SmbiosTable {
    std::vector<uint8_t> bytes;
    uint16_t count = 0;             // number of structures
    uint16_t largestStructure = 0;  // formatted area and strings
};

// False with a message when a structure or the whole table does not fit its length fields.
KXPLAT_INTERNAL bool BuildTable(const std::vector<SmbiosStructure>& structures, SmbiosTable* table, std::string* error);

// The 31-byte entry point ("_SM_" ... "_DMI_" ...) with both checksums right, unless broken.
KXPLAT_INTERNAL std::array<uint8_t, kEntryPointLength> BuildEntryPoint(const EntryPoint& spec, const SmbiosTable& table,
                                                       uint32_t tableAddress);

// The memory image: zeros, the table at its address (the part below kMemorySize), then
// every entry point in the BIOS area.
class KXPLAT_INTERNAL FirmwareImage {
public:
    static bool Build(const Firmware& firmware, FirmwareImage* image, std::string* error);

    const SmbiosTable& Table() const { return table_; }
    // Copies `size` bytes from `address`: 0, or ERROR_INVALID_ADDRESS when any of them lies
    // outside the memory.
    DWORD Read(uint32_t address, void* out, uint32_t size) const;

private:
    SmbiosTable table_;
    std::vector<uint8_t> memory_;
};

}  // namespace kxplat::sim
