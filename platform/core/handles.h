// The process's table of kernel-object handles. Every object a HANDLE can name
// (file, mutex, semaphore, device) derives from KernelObject; CloseHandle drops
// the table's reference and the object goes when the last user lets go of it.
#pragma once

#include <memory>

#include "kxplat/types.h"

namespace kxplat::detail {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

class KXPLAT_INTERNAL HandleTable {
public:
    static HANDLE Insert(std::shared_ptr<KernelObject> object);
    static std::shared_ptr<KernelObject> Lookup(HANDLE handle);
    // Removes the handle and gives the object it named (null for an unknown handle).
    static std::shared_ptr<KernelObject> Remove(HANDLE handle);

    template <class T>
    static std::shared_ptr<T> Get(HANDLE handle)
    {
        return std::dynamic_pointer_cast<T>(Lookup(handle));
    }
};

}  // namespace kxplat::detail
