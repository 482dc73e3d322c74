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
};

}  // namespace kxplat::detail
