// Devices of the simulated machine, opened as "\\.\NAME". A component of the machine
// (a driver) registers a factory under a name; every CreateFileW of that name asks the
// factory for a Device, which then answers DeviceIoControl on that handle.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/handles.h"
#include "core/machine.h"

namespace kxplat::detail {

class Device {
public:
    virtual ~Device() = default;
    // One request; 0 or the Win32 error the caller sees. *returned is reported in both cases
    // (a driver may fill part of the buffer and answer ERROR_MORE_DATA). Called on any thread.
    virtual DWORD DeviceIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                  DWORD* returned) = 0;
};

// Opens the device for one handle with the caller's access mask: 0 with *device, or the error
// CreateFileW reports.
using DeviceFactory = std::function<DWORD(DWORD access, std::shared_ptr<Device>* device)>;

// Names are without "\\.\" and compared without regard to case. A new registration replaces
// an earlier one of that name; handles already open keep their device.
KXPLAT_INTERNAL void RegisterDevice(Machine& machine, std::u16string_view name, DeviceFactory factory);
KXPLAT_INTERNAL void UnregisterDevice(Machine& machine, std::u16string_view name);

// A device that every machine has (a driver of the simulated server): `make` gives its
// factory for one machine when that machine's devices are first looked at, so that a
// machine opened by any process has it. Call it before machines are used (a static
// initialiser); a registration by name on a machine still replaces it there.
void AddMachineDevice(std::u16string_view name, std::function<DeviceFactory(Machine&)> make);

// The object behind a device handle.
class DeviceObject : public KernelObject {
public:
    explicit DeviceObject(std::shared_ptr<Device> device) : device(std::move(device)) {}
    const std::shared_ptr<Device> device;
};

// CreateFileW's side: ERROR_FILE_NOT_FOUND when nothing of that name is registered.
DWORD OpenDevice(Machine& machine, std::u16string_view name, DWORD access, std::shared_ptr<Device>* device);

}  // namespace kxplat::detail
