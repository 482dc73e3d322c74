#include "smbios_table.h"

#include "ansi_text.h"

#include <cstring>
#include <new>

#include "kxplat/handleapi.h"
#include "kxplat/ioapiset.h"
#include "kxplat/synchapi.h"
#include "wql_query.h"

namespace {

constexpr LPCWSTR kHealthDevice = u"\\\\.\\VxqHlth";
constexpr DWORD kReadPhysicalMemoryCode = CTL_CODE(7, 0x855, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(kReadPhysicalMemoryCode == 0x00072154);

// The BIOS area that holds the entry point.
constexpr uint32_t kScanAddress = 0xF0000;
constexpr uint32_t kScanLength = 0x10000;
constexpr uint32_t kScanStep = 16;
// The entry point's fields read here end at offset 0x1E.
constexpr size_t kEntryPointFields = 0x1F;
constexpr unsigned kMinimumVersion = 0x0201;

uint16_t Word(const BYTE* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

uint32_t Dword(const BYTE* at)
{
    return Word(at) | (static_cast<uint32_t>(Word(at + 2)) << 16);
}

HANDLE OpenHealthDevice()
{
    return CreateFileW(kHealthDevice, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// A 2.1 or later entry point at `ep`, its checksummed bytes and fields inside `room` bytes.
// One that claims to be shorter than the fields read from it is not one.
bool IsUsableEntryPoint(const BYTE* ep, size_t room)
{
    if (room < kEntryPointFields || std::memcmp(ep, "_SM_", 4) != 0)
        return false;
    size_t length = ep[5];
    if (length < kEntryPointFields || length > room)
        return false;
    BYTE sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum = static_cast<BYTE>(sum + ep[i]);
    return sum == 0 && ep[6] * 256u + ep[7] >= kMinimumVersion;
}

}  // namespace

bool ReadPhysicalMemory(uint64_t address, DWORD length, void* buffer, DWORD* returnedBytes)
{
    HANDLE device = OpenHealthDevice();
    if (device == INVALID_HANDLE_VALUE)
        return false;
    auto low = static_cast<uint32_t>(address);
    BYTE in[4] = {static_cast<BYTE>(low), static_cast<BYTE>(low >> 8), static_cast<BYTE>(low >> 16),
                  static_cast<BYTE>(low >> 24)};
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(device, kReadPhysicalMemoryCode, in, sizeof in, buffer, length, &returned, nullptr);
    CloseHandle(device);
    if (returnedBytes)
        *returnedBytes = ok ? (returned < length ? returned : length) : 0;
    return ok != FALSE;
}

CSmbiosTable::CSmbiosTable()
    : m_loaded(false), m_entryPoint{}, m_tableAddress(0), m_structureCount(0), m_bcdRevision(0),
      m_mutex(CreateMutexW(nullptr, FALSE, nullptr))
{
}

CSmbiosTable::~CSmbiosTable()
{
    if (m_mutex)
        CloseHandle(m_mutex);
}

bool CSmbiosTable::Lock()
{
    // Without the mutex nothing goes on unguarded: the caller sees no table.
    DWORD wait = m_mutex ? WaitForSingleObject(m_mutex, INFINITE) : WAIT_FAILED;
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

void CSmbiosTable::Unlock()
{
    ReleaseMutex(m_mutex);
}

uint16_t CSmbiosTable::TableLength() const
{
    return Word(&m_entryPoint[0x16]);
}

void CSmbiosTable::SetTableLength(uint16_t length)
{
    m_entryPoint[0x16] = static_cast<BYTE>(length);
    m_entryPoint[0x17] = static_cast<BYTE>(length >> 8);
}

bool CSmbiosTable::Load()
{
    if (!Lock())
        return false;
    m_table.reset();
    m_loaded = false;
    HANDLE device = OpenHealthDevice();
    if (device != INVALID_HANDLE_VALUE) {
        CloseHandle(device);
        m_loaded = LoadFromDevice();
    } else {
        m_loaded = LoadFromWmi();
    }
    bool loaded = m_loaded;
    Unlock();
    return loaded;
}

bool CSmbiosTable::LoadFromDevice()
{
    std::unique_ptr<BYTE[]> area(new (std::nothrow) BYTE[kScanLength]);
    if (!area || !ReadPhysicalMemory(kScanAddress, kScanLength, area.get()))
        return false;
    // The first usable entry point decides: no later one is tried.
    const BYTE* ep = FindEntryPoint(area.get(), kScanLength);
    if (!ep)
        return false;
    std::memcpy(m_entryPoint, ep, kEntryPointCopy);
    m_tableAddress = Dword(&ep[0x18]);
    m_structureCount = Word(&ep[0x1C]);
    m_bcdRevision = ep[0x1E];
    m_table.reset(new (std::nothrow) BYTE[TableLength()]);
    DWORD read = 0;
    if (m_table && ReadPhysicalMemory(m_tableAddress, TableLength(), m_table.get(), &read)) {
        // A short read leaves the rest undefined: the table ends where the bytes end.
        SetTableLength(static_cast<uint16_t>(read));
        return true;
    }
    m_table.reset();
    return false;
}

const BYTE* CSmbiosTable::FindEntryPoint(const BYTE* area, size_t length)
{
    for (size_t at = 0; at < length; at += kScanStep)
        if (IsUsableEntryPoint(area + at, length - at))
            return area + at;
    return nullptr;
}

bool CSmbiosTable::LoadFromWmi()
{
    WmiObjectList objects;
    if (ExecWqlQuery(std::u16string(u"root\\wmi"), std::u16string(u"SELECT Size,SMBiosData FROM MSSmBios_RawSMBiosTables"),
                     objects) != S_OK ||
        objects.size() != 1)
        return false;
    uint32_t size = 0;
    if (FAILED(GetUInt32Property(objects[0], u"Size", size)) || size == 0)
        return false;
    // Zeroed: a data array shorter than Size leaves the rest of the table defined.
    m_table.reset(new (std::nothrow) BYTE[size]());
    uint32_t copied = size;
    if (!m_table || FAILED(GetByteBufferProperty(objects[0], u"SMBiosData", m_table.get(), copied))) {
        m_table.reset();
        return false;
    }
    // The low 16 bits of Size, but never more than the array gave.
    const uint32_t low = size & 0xFFFF;
    SetTableLength(static_cast<uint16_t>(copied < low ? copied : low));
    return true;
}

bool CSmbiosTable::GetStructure(BYTE type, DWORD index, BYTE* buffer, BYTE& length,
                                std::vector<std::u16string>& strings)
{
    if (!Lock())
        return false;
    if (!m_loaded) {
        Unlock();
        return false;
    }
    const BYTE* found = FindStructure(m_table.get(), TableLength(), type, index);
    if (found) {
        length = found[1] < length ? found[1] : length;
        if (length)
            std::memcpy(buffer, found, length);
        ParseStrings(found, strings);
    }
    Unlock();
    return found != nullptr;
}

const BYTE* CSmbiosTable::FindStructure(const BYTE* table, size_t length, BYTE type, DWORD index)
{
    const BYTE* end = table + length;
    for (const BYTE* at = table; end - at >= kHeaderLength;) {
        const BYTE formatted = at[1];
        // A length byte shorter than the header cannot be followed: the walk ends there.
        if (formatted < kHeaderLength || end - at < formatted)
            return nullptr;
        // The string set ends with the first double NUL after the formatted area.
        const BYTE* set = at + formatted;
        while (end - set >= 2 && (set[0] != 0 || set[1] != 0))
            ++set;
        if (end - set < 2)
            return nullptr;
        if (at[0] == type && index-- == 0)
            return at;
        at = set + 2;
    }
    return nullptr;
}

void CSmbiosTable::ParseStrings(const BYTE* structure, std::vector<std::u16string>& strings)
{
    strings.clear();
    strings.emplace_back();
    for (auto text = reinterpret_cast<const char*>(structure + structure[1]); *text;) {
        size_t n = std::strlen(text);
        strings.push_back(AnsiToWide(std::string_view(text, n)));
        text += n + 1;
    }
}

std::u16string CSmbiosTable::GetString(const std::vector<std::u16string>& strings, BYTE number)
{
    return number != 0 && number < strings.size() ? strings[number] : std::u16string();
}
