#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "boundary.h"
#include "core/fault.h"
#include "core/machine.h"
#include "core/utf.h"
#include "device.h"
#include "kxplat/winbase.h"
#include "path.h"

namespace kxplat::detail {

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
        return ERROR_BUSY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EINVAL:
    case EOVERFLOW:
        return ERROR_INVALID_PARAMETER;
    case ENOLCK:
        return ERROR_NO_SYSTEM_RESOURCES;
    default:
        return ERROR_GEN_FAILURE;
    }
}

namespace {

// Share modes across every open of a file, in this and every other process of the machine, are
// kept in the machine's table of named objects: each open records there what access it has and
// what it refuses to share, and is refused when another open conflicts. Checking and recording
// are one step under the table's lock, so two conflicting opens never both pass; a process that
// dies drops its records with it.
enum Kind : unsigned { kRead = 1, kWrite = 2, kDelete = 4 };

// Records an open's access and sharing on `fd`'s file in `*hold`, or refuses it when another
// open conflicts. An open for attributes only neither checks nor denies sharing. The file's
// status, looked at for its identity, gives `file` (when given) its size as of the open.
DWORD ShareLock(Machine& machine, int fd, unsigned access, unsigned share, std::unique_ptr<ObjectTable::Ref>* hold,
                FileObject* file = nullptr)
{
    if (access == 0)
        return ERROR_SUCCESS;
    std::shared_ptr<ObjectTable> table;
    if (DWORD err = MachineObjects(machine, &table))
        return err;
    // Counted before the look, so that a change the look might miss moves the count past it.
    const uint32_t writes = table->FileWrites().load(std::memory_order_acquire);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return ErrorFromErrno(errno);
    if (DWORD err = table->AcquireShare(st.st_dev, st.st_ino, ShareBits(access, ~share & 7u), hold))
        return err;
    if (file && S_ISREG(st.st_mode)) {
        file->openSize = st.st_size;
        file->openWrites = writes;
    }
    return ERROR_SUCCESS;
}

unsigned KindsOf(DWORD access)
{
    if (access & GENERIC_READ)
        access |= FILE_GENERIC_READ;
    if (access & GENERIC_WRITE)
        access |= FILE_GENERIC_WRITE;
    if (access & GENERIC_EXECUTE)
        access |= FILE_GENERIC_EXECUTE;
    if (access & GENERIC_ALL)
        access |= FILE_ALL_ACCESS;
    unsigned kinds = 0;
    if (access & (FILE_READ_DATA | FILE_EXECUTE))
        kinds |= kRead;
    if (access & (FILE_WRITE_DATA | FILE_APPEND_DATA))
        kinds |= kWrite;
    if (access & DELETE)
        kinds |= kDelete;
    return kinds;
}

bool AppendOnly(DWORD access)
{
    return (access & FILE_APPEND_DATA) && !(access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL));
}

// Opens a file of a drive; nothing outside the drive is reached, whatever links lie inside it.
int Open(Machine& machine, char16_t drive, const std::string& host, int flags)
{
    return OpenBeneathDrive(machine, drive, host, flags, 0644);
}

std::shared_ptr<Machine> MachineOrError(DWORD* error)
{
    std::shared_ptr<Machine> m = CurrentMachine();
    if (!m)
        *error = ERROR_NOT_READY;
    return m;
}

// Parses a file name of the current machine (devices are not files here).
DWORD ParseFilePath(LPCWSTR name, WindowsPath* path, std::shared_ptr<Machine>* machine)
{
    DWORD err = ERROR_SUCCESS;
    if (!(*machine = MachineOrError(&err)))
        return err;
    if ((err = ParseWindowsPath(name, path)))
        return err;
    return path->device.empty() ? ERROR_SUCCESS : ERROR_INVALID_NAME;
}

// A file name of the current machine looked up on the host: the parsed name, where it lies on the
// host and whether it exists there.
struct HostFile {
    std::shared_ptr<Machine> machine;
    WindowsPath path;
    std::string host;
    bool exists = false;
};

DWORD FindHostFile(LPCWSTR name, HostFile* file)
{
    if (DWORD err = ParseFilePath(name, &file->path, &file->machine))
        return err;
    return ResolveHostPath(*file->machine, file->path, &file->host, &file->exists);
}

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

BOOL FailBool(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

HANDLE CreateFileImpl(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD err = ERROR_SUCCESS;
    std::shared_ptr<Machine> machine = MachineOrError(&err);
    if (!machine)
        return Fail(err);
    unsigned kinds = KindsOf(access);
    bool canRead = kinds & kRead, canWrite = kinds & kWrite;
    // Read-write underneath whenever writing, so that the share locks (read locks) can be taken;
    // the handle's own access is checked by ReadFile and WriteFile.
    int flagsRw = canWrite ? O_RDWR : O_RDONLY;
    if (canWrite && AppendOnly(access))
        flagsRw |= O_APPEND;
    if (flags & FILE_FLAG_WRITE_THROUGH)
        flagsRw |= O_DSYNC;

    // A plain spelling that exists as spelled is one open, with no parse into parts; anything
    // else (a device, a name to normalise, a name to find without regard to case) takes the
    // full parse.
    char16_t quickDrive = 0;
    thread_local std::string relative;  // kept, so that a line's open allocates nothing here
    int fd = -1;
    const bool quick = !(flags & (FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE)) &&
                       QuickRelativePath(name ? std::u16string_view(name) : std::u16string_view(), &quickDrive,
                                         &relative);
    if (quick)
        fd = OpenInDrive(*machine, quickDrive, relative, flagsRw, 0644);
    WindowsPath path;
    if (fd < 0) {
        const int openError = errno;
        if ((err = ParseWindowsPath(name, &path)))
            return Fail(err);
        if (!path.device.empty()) {
            std::shared_ptr<Device> device;
            if ((err = OpenDevice(*machine, path.device, access, &device)))
                return Fail(err);
            HANDLE h = HandleTable::Insert(std::make_shared<DeviceObject>(std::move(device)));
            SetLastError(ERROR_SUCCESS);
            return h;
        }
        if (path.parts.empty())
            return Fail(ERROR_ACCESS_DENIED);  // the root folder of a drive
        if (flags & (FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE))
            return Fail(ERROR_NOT_SUPPORTED);  // no caller needs asynchronous or self-deleting files
        if (quick)
            errno = openError;
        else
            fd = Open(*machine, path.drive, ExactHostPath(*machine, path), flagsRw);
    }
    bool existed = fd >= 0;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        if (errno == EXDEV || errno == ELOOP)
            return Fail(ERROR_ACCESS_DENIED);  // a link inside the drive that leads out of it
        if (errno != ENOENT && errno != ENOTDIR && errno != EEXIST)
            return Fail(ErrorFromErrno(errno));
        std::string host;
        bool exists = false;
        if ((err = ResolveHostPath(*machine, path, &host, &exists)))
            return Fail(err);
        if (exists) {
            fd = Open(*machine, path.drive, host, flagsRw);
            existed = fd >= 0;
        } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            return Fail(ERROR_FILE_NOT_FOUND);
        } else {
            fd = Open(*machine, path.drive, host, flagsRw | O_CREAT | O_EXCL);  // EEXIST: created meanwhile, look again
        }
    }
    if (fd < 0)
        return Fail(errno == EXDEV || errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));

    std::shared_ptr<FileObject> object(new (std::nothrow) FileObject(fd, canRead, canWrite));
    if (!object) {
        close(fd);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (existed) {
        if (disposition == CREATE_NEW)
            return Fail(ERROR_FILE_EXISTS);
        if ((flagsRw & O_ACCMODE) == O_RDONLY) {
            struct stat st;
            if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
                return Fail(ERROR_ACCESS_DENIED);  // folders open only for backup semantics
        }
    }
    if ((err = ShareLock(*machine, fd, kinds, share, &object->share, object.get())))
        return Fail(err);
    // Truncation comes after the sharing check: a refused open must leave the data alone.
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
        if (ftruncate(fd, 0) != 0)
            return Fail(errno == EINVAL || errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        object->Changed();
    }
    HANDLE h = HandleTable::Insert(std::move(object));
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
    return h;
}

// The file behind a handle, or null with the last error set as the platform reports it.
std::shared_ptr<FileObject> FileOf(HANDLE handle)
{
    std::shared_ptr<KernelObject> object = HandleTable::Lookup(handle);
    auto file = std::dynamic_pointer_cast<FileObject>(object);
    if (!file)
        SetLastError(object && dynamic_cast<DeviceObject*>(object.get()) ? ERROR_INVALID_FUNCTION
                                                                        : ERROR_INVALID_HANDLE);
    return file;
}

// The same for a handle opened with the access `kind` (kRead or kWrite) asks for.
std::shared_ptr<FileObject> FileOf(HANDLE handle, Kind kind)
{
    std::shared_ptr<FileObject> file = FileOf(handle);
    if (file && !(kind == kRead ? file->canRead : file->canWrite)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

off_t OverlappedOffset(const OVERLAPPED* o)
{
    return static_cast<off_t>((static_cast<uint64_t>(o->OffsetHigh) << 32) | o->Offset);
}

// Delete access to an existing regular file for as long as it lives, refused while another open
// does not share delete. Folders carry no share locks.
class DeleteAccess {
public:
    DeleteAccess(Machine& machine, const std::string& host)
    {
        // A link is deleted itself, so its target (wherever it is) is not locked.
        fd_ = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno == EACCES || errno == ELOOP ? ERROR_SUCCESS : ErrorFromErrno(errno);
            return;
        }
        struct stat st;
        if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            error_ = ShareLock(machine, fd_, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &hold_);
    }
    ~DeleteAccess()
    {
        hold_.reset();
        if (fd_ >= 0)
            close(fd_);
    }
    DeleteAccess(const DeleteAccess&) = delete;
    DeleteAccess& operator=(const DeleteAccess&) = delete;
    DWORD error() const { return error_; }

private:
    int fd_ = -1;
    DWORD error_ = ERROR_SUCCESS;
    std::unique_ptr<ObjectTable::Ref> hold_;
};

}  // namespace

FileObject::~FileObject()
{
    // Dropped while the file is still open, so that its inode cannot be another file's yet.
    share.reset();
    close(fd);
}

}  // namespace kxplat::detail

using namespace kxplat::detail;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE)
{
    return Boundary<HANDLE>(INVALID_HANDLE_VALUE, [&] {
        if (InjectedLastError("CreateFileW"))
            return INVALID_HANDLE_VALUE;
        return CreateFileImpl(fileName, desiredAccess, shareMode, disposition, flagsAndAttributes);
    });
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("ReadFile"))
            return FALSE;
        if (bytesRead)
            *bytesRead = 0;
        std::shared_ptr<FileObject> file = FileOf(handle, kRead);
        if (!file)
            return FALSE;
        if (overlapped && lseek(file->fd, OverlappedOffset(overlapped), SEEK_SET) < 0)
            return FailBool(ErrorFromErrno(errno));
        ssize_t n;
        do {
            n = read(file->fd, buffer, toRead);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return FailBool(ErrorFromErrno(errno));
        if (bytesRead)
            *bytesRead = static_cast<DWORD>(n);
        if (overlapped) {
            overlapped->Internal = 0;
            overlapped->InternalHigh = static_cast<ULONG_PTR>(n);
            if (n == 0 && toRead > 0)
                return FailBool(ERROR_HANDLE_EOF);  // reading at an offset past the end reports it
        }
        return TRUE;
    });
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("WriteFile"))
            return FALSE;
        if (bytesWritten)
            *bytesWritten = 0;
        std::shared_ptr<FileObject> file = FileOf(handle, kWrite);
        if (!file)
            return FALSE;
        if (overlapped && lseek(file->fd, OverlappedOffset(overlapped), SEEK_SET) < 0)
            return FailBool(ErrorFromErrno(errno));
        const char* p = static_cast<const char*>(buffer);
        DWORD done = 0;
        while (done < toWrite) {
            ssize_t n = write(file->fd, p + done, toWrite - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                file->Changed();
                if (bytesWritten)
                    *bytesWritten = done;
                return FailBool(n < 0 ? ErrorFromErrno(errno) : ERROR_WRITE_FAULT);
            }
            done += static_cast<DWORD>(n);
        }
        file->Changed();
        if (bytesWritten)
            *bytesWritten = done;
        if (overlapped) {
            overlapped->Internal = 0;
            overlapped->InternalHigh = done;
        }
        return TRUE;
    });
}

namespace {

// Moves the pointer; 0 with the new position, or the Win32 error.
DWORD Seek(const FileObject& file, int64_t distance, DWORD method, int64_t* position, bool fits32 = false)
{
    int whence;
    switch (method) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    if (fits32) {
        // A result beyond 32 bits cannot be reported, so the pointer must not move there.
        int64_t base = 0;
        if (whence == SEEK_CUR)
            base = lseek(file.fd, 0, SEEK_CUR);
        else if (whence == SEEK_END) {
            struct stat st;
            base = fstat(file.fd, &st) == 0 ? st.st_size : -1;
        }
        if (base < 0)
            return ErrorFromErrno(errno);
        int64_t target = base + distance;
        if (target < 0)
            return ERROR_NEGATIVE_SEEK;
        if (target > 0xFFFFFFFFll)
            return ERROR_INVALID_PARAMETER;
        distance = target;
        whence = SEEK_SET;
    }
    off_t result = lseek(file.fd, distance, whence);
    if (result < 0)
        return errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno);
    *position = result;
    return ERROR_SUCCESS;
}

DWORD SizeOf(const FileObject& file, int64_t* size)
{
    // The open's look is current while no file of the machine has changed since (the common
    // log asks for the size right after its open).
    if (file.openSize >= 0 && file.share &&
        file.share->Table().FileWrites().load(std::memory_order_acquire) == file.openWrites) {
        *size = file.openSize;
        return ERROR_SUCCESS;
    }
    struct stat st;
    if (fstat(file.fd, &st) != 0)
        return ErrorFromErrno(errno);
    *size = st.st_size;
    return ERROR_SUCCESS;
}

}  // namespace

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("SetFilePointerEx"))
            return FALSE;
        std::shared_ptr<FileObject> file = FileOf(handle);
        if (!file)
            return FALSE;
        int64_t position;
        if (DWORD err = Seek(*file, distance.QuadPart, method, &position))
            return FailBool(err);
        if (newPosition)
            newPosition->QuadPart = position;
        return TRUE;
    });
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method)
{
    return Boundary<DWORD>(INVALID_SET_FILE_POINTER, [&]() -> DWORD {
        if (InjectedLastError("SetFilePointer"))
            return INVALID_SET_FILE_POINTER;
        std::shared_ptr<FileObject> file = FileOf(handle);
        if (!file)
            return INVALID_SET_FILE_POINTER;
        int64_t move = distanceHigh
                           ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                  static_cast<uint32_t>(distance))
                           : distance;
        int64_t position;
        if (DWORD err = Seek(*file, move, method, &position, !distanceHigh)) {
            SetLastError(err);
            return INVALID_SET_FILE_POINTER;
        }
        if (distanceHigh)
            *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
        DWORD low = static_cast<DWORD>(position);
        if (low == INVALID_SET_FILE_POINTER)
            SetLastError(ERROR_SUCCESS);  // so that the caller can tell this position from a failure
        return low;
    });
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("GetFileSizeEx"))
            return FALSE;
        std::shared_ptr<FileObject> file = FileOf(handle);
        if (!file)
            return FALSE;
        int64_t bytes = 0;
        if (DWORD err = SizeOf(*file, &bytes))
            return FailBool(err);
        if (!size)
            return FailBool(ERROR_INVALID_PARAMETER);
        size->QuadPart = bytes;
        return TRUE;
    });
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh)
{
    return Boundary<DWORD>(INVALID_FILE_SIZE, [&]() -> DWORD {
        if (InjectedLastError("GetFileSize"))
            return INVALID_FILE_SIZE;
        std::shared_ptr<FileObject> file = FileOf(handle);
        if (!file)
            return INVALID_FILE_SIZE;
        int64_t bytes = 0;
        if (DWORD err = SizeOf(*file, &bytes)) {
            SetLastError(err);
            return INVALID_FILE_SIZE;
        }
        if (sizeHigh)
            *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(bytes) >> 32);
        DWORD low = static_cast<DWORD>(bytes);
        if (low == INVALID_FILE_SIZE)
            SetLastError(ERROR_SUCCESS);
        return low;
    });
}

BOOL SetEndOfFile(HANDLE handle)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("SetEndOfFile"))
            return FALSE;
        std::shared_ptr<FileObject> file = FileOf(handle, kWrite);
        if (!file)
            return FALSE;
        off_t here = lseek(file->fd, 0, SEEK_CUR);
        if (here < 0 || ftruncate(file->fd, here) != 0)
            return FailBool(ErrorFromErrno(errno));
        file->Changed();
        return TRUE;
    });
}

BOOL FlushFileBuffers(HANDLE handle)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("FlushFileBuffers"))
            return FALSE;
        std::shared_ptr<FileObject> file = FileOf(handle, kWrite);
        if (!file)
            return FALSE;
        if (fdatasync(file->fd) != 0)
            return FailBool(ErrorFromErrno(errno));
        return TRUE;
    });
}

BOOL DeleteFileW(LPCWSTR fileName)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("DeleteFileW"))
            return FALSE;
        HostFile file;
        if (DWORD err = FindHostFile(fileName, &file))
            return FailBool(err);
        if (!file.exists)
            return FailBool(ERROR_FILE_NOT_FOUND);
        struct stat st;
        if (file.path.parts.empty() || (stat(file.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return FailBool(ERROR_ACCESS_DENIED);  // folders go through RemoveDirectoryW
        DeleteAccess gate(*file.machine, file.host);
        if (gate.error())
            return FailBool(gate.error());
        if (unlink(file.host.c_str()) != 0)
            return FailBool(ErrorFromErrno(errno));
        return TRUE;
    });
}

BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("MoveFileW"))
            return FALSE;
        DWORD err;
        WindowsPath from, to;
        std::shared_ptr<Machine> machine;
        if ((err = ParseFilePath(existingFileName, &from, &machine)) ||
            (err = ParseFilePath(newFileName, &to, &machine)))
            return FailBool(err);
        std::string source, target;
        bool sourceExists = false, targetExists = false;
        if ((err = ResolveHostPath(*machine, from, &source, &sourceExists)))
            return FailBool(err);
        if (!sourceExists)
            return FailBool(ERROR_FILE_NOT_FOUND);
        if ((err = ResolveHostPath(*machine, to, &target, &targetExists)))
            return FailBool(err);
        if (from.parts.empty() || to.parts.empty())
            return FailBool(ERROR_ACCESS_DENIED);
        unsigned flags = RENAME_NOREPLACE;
        if (targetExists) {
            // Only a new spelling of the same entry may take an existing name.
            struct stat a, b;
            if (stat(source.c_str(), &a) != 0 || stat(target.c_str(), &b) != 0 || a.st_dev != b.st_dev ||
                a.st_ino != b.st_ino)
                return FailBool(ERROR_ALREADY_EXISTS);
            target = target.substr(0, target.rfind('/') + 1) + ToUtf8(to.parts.back());
            flags = 0;
        }
        DeleteAccess gate(*machine, source);
        if (gate.error())
            return FailBool(gate.error());
        if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), flags) != 0)
            return FailBool(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno));
        return TRUE;
    });
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("CreateDirectoryW"))
            return FALSE;
        HostFile folder;
        if (DWORD err = FindHostFile(pathName, &folder))
            return FailBool(err);
        if (folder.exists)
            return FailBool(ERROR_ALREADY_EXISTS);
        if (mkdir(folder.host.c_str(), 0755) != 0)
            return FailBool(ErrorFromErrno(errno));
        return TRUE;
    });
}

BOOL RemoveDirectoryW(LPCWSTR pathName)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("RemoveDirectoryW"))
            return FALSE;
        HostFile folder;
        if (DWORD err = FindHostFile(pathName, &folder))
            return FailBool(err);
        if (!folder.exists)
            return FailBool(ERROR_FILE_NOT_FOUND);
        if (folder.path.parts.empty())
            return FailBool(ERROR_ACCESS_DENIED);
        if (rmdir(folder.host.c_str()) != 0)
            return FailBool(errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno));
        return TRUE;
    });
}

DWORD GetFileAttributesW(LPCWSTR fileName)
{
    return Boundary<DWORD>(INVALID_FILE_ATTRIBUTES, [&]() -> DWORD {
        if (InjectedLastError("GetFileAttributesW"))
            return INVALID_FILE_ATTRIBUTES;
        HostFile file;
        DWORD err = FindHostFile(fileName, &file);
        if (!err && !file.exists)
            err = ERROR_FILE_NOT_FOUND;
        struct stat st;
        if (!err && stat(file.host.c_str(), &st) != 0)
            err = ErrorFromErrno(errno);
        if (err) {
            SetLastError(err);
            return INVALID_FILE_ATTRIBUTES;
        }
        DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        if (!(st.st_mode & S_IWUSR))
            attributes |= FILE_ATTRIBUTE_READONLY;
        return attributes;
    });
}
