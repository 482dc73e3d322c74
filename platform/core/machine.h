// The current machine as the platform's subsystems see it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "kxplat/machine.h"

namespace kxplat::detail {

class KXPLAT_INTERNAL Machine {
public:
    Machine(std::filesystem::path folder, MachineConfig config, std::string bootId);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    MachineConfig Config() const;
    void SetConfig(const MachineConfig& config);

    // Names this boot of this machine: kernel objects and volatile stores are scoped by it,
    // so two machines (or two boots of one) never share a lock or a volatile key.
    const std::string& BootScope() const { return scope_; }
    // A folder on tmpfs that lives as long as this boot (created on first use).
    std::filesystem::path VolatileDir() const;
    // The host folder of a drive ("C" -> <machine>/drives/C); empty when the machine has no such drive.
    std::filesystem::path DriveRoot(char16_t letter) const;

    // Per-machine state of one platform subsystem, built on first use and
    // destroyed with the machine. T needs a constructor taking Machine&.
    template <class T>
    T& Service()
    {
        std::lock_guard lock(servicesLock_);
        auto it = services_.find(std::type_index(typeid(T)));
        if (it != services_.end())
            return *static_cast<T*>(it->second.get());
        auto created = std::shared_ptr<void>(new T(*this), [](void* p) { delete static_cast<T*>(p); });
        T& ref = *static_cast<T*>(created.get());
        services_.emplace(std::type_index(typeid(T)), std::move(created));
        return ref;
    }

private:
    std::filesystem::path folder_;
    mutable std::mutex configLock_;
    MachineConfig config_;
    std::string scope_;
    std::mutex servicesLock_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
};

// The process's machine, or null when none is open and KXWMI_MACHINE names none.
KXPLAT_INTERNAL std::shared_ptr<Machine> CurrentMachine();

}  // namespace kxplat::detail
