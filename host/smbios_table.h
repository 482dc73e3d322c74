// The SMBIOS structure table, read once per process: from physical memory through the
// health driver's device when it is there, otherwise from the driver's WMI class
// MSSmBios_RawSMBiosTables. Callers ask for the n-th structure of a type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxplat/types.h"

class CSmbiosTable {
public:
    CSmbiosTable();
    ~CSmbiosTable();
    CSmbiosTable(const CSmbiosTable&) = delete;
    CSmbiosTable& operator=(const CSmbiosTable&) = delete;

    bool IsLoaded() const { return m_loaded; }
    // Replaces any table read before; a failed load leaves none, and may be tried again.
    bool Load();
    // Copies at most `length` bytes of the formatted area of the index-th (from 0) structure
    // of `type` and sets `length` to the bytes copied; `strings` gets its string set.
    bool GetStructure(BYTE type, DWORD index, BYTE* buffer, BYTE& length, std::vector<std::u16string>& strings);

    // The first 2.1 or later entry point at a multiple of 16 bytes into the `length` bytes of
    // `area` whose checksum is right and whose fields lie inside it, or null.
    static const BYTE* FindEntryPoint(const BYTE* area, size_t length);

    // The index-th (from 0) structure of `type` in the `length` bytes of `table`, or null.
    // Every structure passed on the way, and the one found, lies whole inside them: its
    // 4-byte header, its formatted area and its string set with the double NUL that ends it.
    static const BYTE* FindStructure(const BYTE* table, size_t length, BYTE type, DWORD index);

    // Element 0 is the empty string, element n string number n. `structure` must end with
    // its string set's double NUL.
    static void ParseStrings(const BYTE* structure, std::vector<std::u16string>& strings);
    // Number 0 means "no string"; a number past the set gives the empty string too.
    static std::u16string GetString(const std::vector<std::u16string>& strings, BYTE number);

private:
    static constexpr size_t kEntryPointCopy = 24;
    static constexpr ptrdiff_t kHeaderLength = 4;  // type, length, handle

    bool Lock();
    void Unlock();
    bool LoadFromDevice();
    bool LoadFromWmi();
    // Every walk is bounded by this, never by the structure count.
    uint16_t TableLength() const;
    // The table length kept in the entry-point copy: the bytes actually read into the table.
    void SetTableLength(uint16_t length);

    bool m_loaded;
    std::unique_ptr<BYTE[]> m_table;
    BYTE m_entryPoint[kEntryPointCopy];
    uint32_t m_tableAddress;
    uint16_t m_structureCount;
    BYTE m_bcdRevision;
    HANDLE m_mutex;
};

// One request to the health driver's device: `length` bytes of physical memory from the
// low 32 bits of `address`; `returnedBytes`, when given, takes how many the device gave.
bool ReadPhysicalMemory(uint64_t address, DWORD length, void* buffer, DWORD* returnedBytes = nullptr);

extern CSmbiosTable g_SmbiosTable;
