#include "machine/smbios.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kxplat/winerror.h"

namespace kxplat::sim {

namespace {

void PutWord(uint8_t* at, uint16_t v)
{
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void PutDword(uint8_t* at, uint32_t v)
{
    PutWord(at, static_cast<uint16_t>(v));
    PutWord(at + 2, static_cast<uint16_t>(v >> 16));
}

uint8_t Sum(const uint8_t* from, size_t n)
{
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s = static_cast<uint8_t>(s + from[i]);
    return s;
}

std::string HandleText(uint16_t handle)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", handle);
    return text;
}

}  // namespace

bool BuildTable(const std::vector<SmbiosStructure>& structures, SmbiosTable* table, std::string* error)
{
    SmbiosTable built;
    for (const SmbiosStructure& s : structures) {
        if (s.data.size() > 255 - 4) {
            *error = "SMBIOS structure " + HandleText(s.handle) + ": formatted area longer than 255 bytes";
            return false;
        }
        size_t start = built.bytes.size();
        built.bytes.push_back(s.type);
        built.bytes.push_back(static_cast<uint8_t>(s.lengthByte >= 0 && s.lengthByte <= 255 ? s.lengthByte
                                                                                            : 4 + s.data.size()));
        built.bytes.push_back(static_cast<uint8_t>(s.handle));
        built.bytes.push_back(static_cast<uint8_t>(s.handle >> 8));
        built.bytes.insert(built.bytes.end(), s.data.begin(), s.data.end());
        // A string set ends with an extra NUL; without strings that gives two NULs.
        for (const std::string& text : s.strings) {
            built.bytes.insert(built.bytes.end(), text.begin(), text.end());
            built.bytes.push_back(0);
        }
        if (s.strings.empty())
            built.bytes.push_back(0);
        built.bytes.push_back(0);
        auto size = static_cast<uint16_t>(std::min<size_t>(built.bytes.size() - start, 0xFFFF));
        built.largestStructure = std::max(built.largestStructure, size);
    }
    if (built.bytes.size() > 0xFFFF) {
        *error = "SMBIOS table longer than 65535 bytes";
        return false;
    }
    if (structures.size() > 0xFFFF) {
        *error = "SMBIOS table with more than 65535 structures";
        return false;
    }
    built.count = static_cast<uint16_t>(structures.size());
    *table = std::move(built);
    return true;
}

std::array<uint8_t, kEntryPointLength> BuildEntryPoint(const EntryPoint& spec, const SmbiosTable& table,
                                                       uint32_t tableAddress)
{
    std::array<uint8_t, kEntryPointLength> ep{};
    std::memcpy(&ep[0x00], "_SM_", 4);
    ep[0x05] = kEntryPointLength;
    ep[0x06] = spec.major;
    ep[0x07] = spec.minor;
    PutWord(&ep[0x08], table.largestStructure);
    std::memcpy(&ep[0x10], "_DMI_", 5);
    PutWord(&ep[0x16], static_cast<uint16_t>(table.bytes.size()));
    PutDword(&ep[0x18], tableAddress);
    PutWord(&ep[0x1C], table.count);
    ep[0x1E] = static_cast<uint8_t>(((spec.major & 0xF) << 4) | (spec.minor & 0xF));
    // The intermediate checksum covers 0x10-0x1E, the entry point's all 31 bytes.
    ep[0x15] = static_cast<uint8_t>(0x100 - Sum(&ep[0x10], 0x0F));
    ep[0x04] = static_cast<uint8_t>(0x100 - Sum(ep.data(), ep.size()));
    if (spec.checksumBroken)
        ++ep[0x04];
    return ep;
}

bool FirmwareImage::Build(const Firmware& firmware, FirmwareImage* image, std::string* error)
{
    FirmwareImage built;
    if (!BuildTable(firmware.structures, &built.table_, error))
        return false;
    for (const EntryPoint& ep : firmware.entryPoints) {
        if (ep.offset > kBiosAreaSize - kEntryPointLength) {
            *error = "SMBIOS entry point at offset " + std::to_string(ep.offset) + " does not fit in the BIOS area";
            return false;
        }
    }
    built.memory_.assign(kMemorySize, 0);
    if (firmware.tableAddress < kMemorySize && !built.table_.bytes.empty()) {
        size_t room = kMemorySize - firmware.tableAddress;
        std::memcpy(&built.memory_[firmware.tableAddress], built.table_.bytes.data(),
                    std::min(room, built.table_.bytes.size()));
    }
    for (const EntryPoint& ep : firmware.entryPoints) {
        auto bytes = BuildEntryPoint(ep, built.table_, firmware.tableAddress);
        std::memcpy(&built.memory_[kBiosAreaBase + ep.offset], bytes.data(), bytes.size());
    }
    *image = std::move(built);
    return true;
}

DWORD FirmwareImage::Read(uint32_t address, void* out, uint32_t size) const
{
    if (address > memory_.size() || size > memory_.size() - address)
        return ERROR_INVALID_ADDRESS;
    if (size)
        std::memcpy(out, memory_.data() + address, size);
    return ERROR_SUCCESS;
}

}  // namespace kxplat::sim
