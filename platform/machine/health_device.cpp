// The health driver's device "\\.\VxqHlth": reads of the simulated physical memory.
#include "core/boundary.h"
#include "kxplat/winerror.h"
#include "machine/hardware.h"
#include "win32/kernel/device.h"

namespace kxplat::sim {

namespace {

class HealthDevice final : public detail::Device {
public:
    explicit HealthDevice(FirmwareImage image) : image_(std::move(image)) {}

    DWORD DeviceIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                          DWORD* returned) override
    {
        *returned = 0;
        if (code != kReadPhysicalMemory)
            return ERROR_INVALID_FUNCTION;
        if (!in || inSize != 4 || !out || outSize == 0)
            return ERROR_INVALID_PARAMETER;
        const auto* a = static_cast<const uint8_t*>(in);
        uint32_t address = a[0] | (a[1] << 8) | (a[2] << 16) | (static_cast<uint32_t>(a[3]) << 24);
        if (DWORD err = image_.Read(address, out, outSize))
            return err;
        *returned = outSize;
        return ERROR_SUCCESS;
    }

private:
    // Taken when the device is opened: the memory does not change under an open handle.
    const FirmwareImage image_;
};

DWORD OpenHealthDevice(const detail::Machine& machine, std::shared_ptr<detail::Device>* device)
{
    return detail::ErrorBoundary<DWORD>(ERROR_NOT_ENOUGH_MEMORY, ERROR_GEN_FAILURE, [&]() -> DWORD {
        if (!HasHardware(machine))
            return ERROR_FILE_NOT_FOUND;
        HardwareDescription hardware = ReadHardware(wmi::TheRepository());
        if (!hardware.healthDevice)
            return ERROR_FILE_NOT_FOUND;
        FirmwareImage image;
        std::string error;
        if (!FirmwareImage::Build(hardware.firmware, &image, &error))
            return ERROR_GEN_FAILURE;  // a loaded description always builds
        *device = std::make_shared<HealthDevice>(std::move(image));
        return ERROR_SUCCESS;
    });
}

detail::DeviceFactory HealthDeviceOf(detail::Machine& machine)
{
    // The factory lives in the machine's device registry, so the machine outlives it.
    return [&machine](DWORD, std::shared_ptr<detail::Device>* device) { return OpenHealthDevice(machine, device); };
}

// Every machine has the device; it opens only while the machine's hardware has it.
[[maybe_unused]] const bool g_healthDeviceAdded = (detail::AddMachineDevice(kHealthDeviceName, HealthDeviceOf), true);

}  // namespace

}  // namespace kxplat::sim
