#include "device.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "boundary.h"
#include "core/fault.h"
#include "core/handles.h"
#include "core/text.h"
#include "file.h"
#include "kxplat/ioapiset.h"

namespace kxplat::detail {

namespace {

struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const { return CompareNoCase(a, b) < 0; }
};

struct MachineDevice {
    std::u16string name;
    std::function<DeviceFactory(Machine&)> make;
};

std::mutex g_machineDevicesLock;

std::vector<MachineDevice>& MachineDevices()
{
    static std::vector<MachineDevice> devices;
    return devices;
}

// The devices of one machine.
class DeviceRegistry {
public:
    explicit DeviceRegistry(Machine& machine)
    {
        std::lock_guard lock(g_machineDevicesLock);
        for (const MachineDevice& d : MachineDevices())
            factories_.insert_or_assign(d.name, d.make(machine));
    }

    void Set(std::u16string_view name, DeviceFactory factory)
    {
        std::lock_guard lock(lock_);
        if (factory)
            factories_.insert_or_assign(std::u16string(name), std::move(factory));
        else if (auto it = factories_.find(name); it != factories_.end())
            factories_.erase(it);
    }

    DeviceFactory Find(std::u16string_view name)
    {
        std::lock_guard lock(lock_);
        auto it = factories_.find(name);
        return it == factories_.end() ? DeviceFactory() : it->second;
    }

private:
    std::mutex lock_;
    std::map<std::u16string, DeviceFactory, NoCaseLess> factories_;
};

}  // namespace

void RegisterDevice(Machine& machine, std::u16string_view name, DeviceFactory factory)
{
    machine.Service<DeviceRegistry>().Set(name, std::move(factory));
}

void UnregisterDevice(Machine& machine, std::u16string_view name)
{
    machine.Service<DeviceRegistry>().Set(name, nullptr);
}

void AddMachineDevice(std::u16string_view name, std::function<DeviceFactory(Machine&)> make)
{
    std::lock_guard lock(g_machineDevicesLock);
    MachineDevices().push_back({std::u16string(name), std::move(make)});
}

DWORD OpenDevice(Machine& machine, std::u16string_view name, DWORD access, std::shared_ptr<Device>* device)
{
    // The factory runs outside the registry's lock: it may take its own.
    DeviceFactory factory = machine.Service<DeviceRegistry>().Find(name);
    if (!factory)
        return ERROR_FILE_NOT_FOUND;
    std::shared_ptr<Device> opened;
    if (DWORD err = factory(access, &opened))
        return err;
    if (!opened)
        return ERROR_GEN_FAILURE;
    *device = std::move(opened);
    return ERROR_SUCCESS;
}

}  // namespace kxplat::detail

using namespace kxplat::detail;

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD bytesReturned, LPOVERLAPPED overlapped)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("DeviceIoControl"))
            return FALSE;
        std::shared_ptr<KernelObject> object = HandleTable::Lookup(handle);
        auto device = std::dynamic_pointer_cast<DeviceObject>(object);
        if (!device) {
            // A file answers no control codes; anything else is not a file at all.
            SetLastError(object && dynamic_cast<FileObject*>(object.get()) ? ERROR_INVALID_FUNCTION
                                                                               : ERROR_INVALID_HANDLE);
            return FALSE;
        }
        DWORD returned = 0;
        DWORD err = device->device->DeviceIoControl(code, in, inSize, out, outSize, &returned);
        if (bytesReturned)
            *bytesReturned = returned;
        if (overlapped) {
            overlapped->Internal = err;
            overlapped->InternalHigh = returned;
        }
        if (err) {
            SetLastError(err);
            return FALSE;
        }
        return TRUE;
    });
}
