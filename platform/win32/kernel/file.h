// The object behind a file handle: one open of a host file, with its own file pointer.
#pragma once

#include <memory>

#include "core/handles.h"
#include "object_table.h"

namespace kxplat::detail {

class FileObject : public KernelObject {
public:
    FileObject(int fd, bool canRead, bool canWrite) : fd(fd), canRead(canRead), canWrite(canWrite) {}
    ~FileObject() override;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    const int fd;
    const bool canRead;
    const bool canWrite;
    std::unique_ptr<ObjectTable::Ref> share;  // the open's share modes in the machine's table
    // The size the open saw, and the machine's count of file changes (ObjectTable::FileWrites)
    // just before it looked: the size is current while the count has not moved.
    int64_t openSize = -1;
    uint32_t openWrites = 0;

    // After a change of the file's data through this handle.
    void Changed() const
    {
        if (share)
            share->Table().FileWrites().fetch_add(1, std::memory_order_release);
    }
};

}  // namespace kxplat::detail
