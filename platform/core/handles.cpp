#include "handles.h"

#include "fault.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "kxplat/errhandlingapi.h"
#include "kxplat/handleapi.h"
#include "kxplat/winerror.h"

namespace kxplat::detail {

namespace {

// Handle values are multiples of four, as on the platform, and never null or -1.
struct Table {
    std::shared_mutex lock;
    std::vector<std::shared_ptr<KernelObject>> slots;
    std::vector<size_t> free;
};

Table& TheTable()
{
    static auto* table = new Table();  // outlives every static that may still close a handle
    return *table;
}

bool SlotOf(HANDLE handle, size_t* slot)
{
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || (value & 3) != 0 || handle == INVALID_HANDLE_VALUE)
        return false;
    *slot = value / 4 - 1;
    return true;
}

}  // namespace

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object)
{
    Table& t = TheTable();
    std::unique_lock lock(t.lock);
    size_t slot;
    if (!t.free.empty()) {
        slot = t.free.back();
        t.free.pop_back();
        t.slots[slot] = std::move(object);
    } else {
        slot = t.slots.size();
        t.slots.push_back(std::move(object));
    }
    return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

std::shared_ptr<KernelObject> HandleTable::Lookup(HANDLE handle)
{
    size_t slot;
    if (!SlotOf(handle, &slot))
        return nullptr;
    Table& t = TheTable();
    std::shared_lock lock(t.lock);
    return slot < t.slots.size() ? t.slots[slot] : nullptr;
}

std::shared_ptr<KernelObject> HandleTable::Remove(HANDLE handle)
{
    size_t slot;
    if (!SlotOf(handle, &slot))
        return nullptr;
    Table& t = TheTable();
    std::unique_lock lock(t.lock);
    if (slot >= t.slots.size() || !t.slots[slot])
        return nullptr;
    std::shared_ptr<KernelObject> object = std::move(t.slots[slot]);
    t.slots[slot].reset();
    t.free.push_back(slot);
    return object;
}

}  // namespace kxplat::detail

BOOL CloseHandle(HANDLE handle)
{
    if (kxplat::detail::InjectedLastError("CloseHandle"))
        return FALSE;
    // The object is destroyed outside the table's lock: a destructor may close further handles.
    std::shared_ptr<kxplat::detail::KernelObject> object = kxplat::detail::HandleTable::Remove(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object.reset();
    return TRUE;
}

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}
