// The object behind a file handle: one open of a host file, with its own file pointer.
#pragma once

#include "core/handles.h"

namespace kxplat::detail {

class FileObject : public KernelObject {
public:
    FileObject(int fd, bool canRead, bool canWrite) : fd(fd), canRead(canRead), canWrite(canWrite) {}
    ~FileObject() override;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    const int fd;  // its open file description also carries the open's share-mode locks
    const bool canRead;
    const bool canWrite;
};

}  // namespace kxplat::detail
