// The SMBIOS structure table, read once per process: from physical memory through the
// health driver's device when it is there, otherwise from the driver's WMI class
// MSSmBios_RawSMBiosTables. Callers ask for the n-th structure of a type.
#pragma once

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

    // Element 0 is the empty string, element n string number n. `structure` must end with
    // its string set's double NUL.
    static void ParseStrings(const BYTE* structure, std::vector<std::u16string>& strings);
    // Number 0 means "no string"; a number past the set gives the empty string too.
    static std::u16string GetString(const std::vector<std::u16string>& strings, BYTE number);

private:
    static constexpr size_t kEntryPointCopy = 24;

    bool Lock();
    void Unlock();
    bool LoadFromDevice();
    bool LoadFromWmi();
    // Every walk is bounded by this, never by the structure count.
    uint16_t TableLength() const;

    bool m_loaded;
    std::unique_ptr<BYTE[]> m_table;
    BYTE m_entryPoint[kEntryPointCopy];
    uint32_t m_tableAddress;
    uint16_t m_structureCount;
    BYTE m_bcdRevision;
    HANDLE m_mutex;
};

// One request to the health driver's device: `length` bytes of physical memory from the
// low 32 bits of `address`.
bool ReadPhysicalMemory(uint64_t address, DWORD length, void* buffer);

extern CSmbiosTable g_SmbiosTable;
