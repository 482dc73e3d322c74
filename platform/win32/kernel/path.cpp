#include "path.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "core/utf.h"
#include "kxplat/winerror.h"


namespace kxplat::detail {

namespace {

constexpr bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

constexpr bool IsInvalidNameChar(char16_t c)
{
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

std::string DriveFolder(const Machine& machine, char16_t drive)
{
    std::string root = machine.Folder().native();
    root += "/drives/";
    root += static_cast<char>(drive);
    return root;
}

// The name of an entry of `dir` equal to `part` without regard to case.
bool FindNoCase(const std::string& dir, std::u16string_view part, std::string* name)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (EqualNoCase(FromUtf8(e->d_name), part)) {
            *name = e->d_name;
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// The host path with every link resolved, or empty when it does not resolve.
std::string RealPath(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string out = real;
    free(real);
    return out;
}

bool Beneath(const std::string& path, const std::string& root)
{
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

}  // namespace

DWORD ParseWindowsPath(const char16_t* text, WindowsPath* out)
{
    *out = WindowsPath();
    if (!text || !*text)
        return ERROR_PATH_NOT_FOUND;
    std::u16string_view p(text);
    if (p.size() >= 4 && IsSeparator(p[0]) && IsSeparator(p[1]) && (p[2] == u'.' || p[2] == u'?') &&
        IsSeparator(p[3])) {
        p.remove_prefix(4);  // "\\?\C:\..." and "\\.\C:\..." name files; "\\.\NAME" a device
        bool drivePath = p.size() >= 2 && p[1] == u':';
        if (!drivePath) {
            if (p.empty() || p.find_first_of(u"\\/") != std::u16string_view::npos)
                return ERROR_PATH_NOT_FOUND;
            out->device = p;
            return ERROR_SUCCESS;
        }
    } else if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
        return ERROR_BAD_NETPATH;
    }
    if (p.size() < 2 || p[1] != u':')
        return ERROR_PATH_NOT_FOUND;  // relative to a current folder this process does not have
    char16_t drive = UpperChar(p[0]);
    if (drive < u'A' || drive > u'Z')
        return ERROR_INVALID_NAME;
    out->drive = drive;
    p.remove_prefix(2);

    bool trailingSeparator = !p.empty() && IsSeparator(p.back());
    size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && IsSeparator(p[i]))
            ++i;
        size_t end = i;
        while (end < p.size() && !IsSeparator(p[end]))
            ++end;
        std::u16string_view part = p.substr(i, end - i);
        i = end;
        if (part.empty() || part == u".")
            continue;
        if (part == u"..") {
            if (!out->parts.empty())
                out->parts.pop_back();
            continue;
        }
        out->parts.emplace_back(part);
    }
    if (!out->parts.empty() && !trailingSeparator) {
        std::u16string& last = out->parts.back();
        while (!last.empty() && (last.back() == u'.' || last.back() == u' '))
            last.pop_back();
        if (last.empty())
            out->parts.pop_back();
    }
    for (const std::u16string& part : out->parts)
        for (char16_t c : part)
            if (IsInvalidNameChar(c))
                return ERROR_INVALID_NAME;
    return ERROR_SUCCESS;
}

std::string ExactHostPath(const Machine& machine, const WindowsPath& path)
{
    std::string host = DriveFolder(machine, path.drive);
    for (const std::u16string& part : path.parts) {
        host += '/';
        host += ToUtf8(part);
    }
    return host;
}

DWORD ResolveHostPath(const Machine& machine, const WindowsPath& path, std::string* host, bool* exists)
{
    std::string current = DriveFolder(machine, path.drive);
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;  // a drive is a folder of the machine, never a link
    // A link on the way may lead anywhere within the drive, never out of it.
    std::string root;
    auto leaves = [&](const std::string& entry) {
        if (lstat(entry.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return false;
        if (root.empty())
            root = RealPath(DriveFolder(machine, path.drive));
        std::string target = RealPath(entry);
        return root.empty() || (!target.empty() && !Beneath(target, root)) ||
               (target.empty() && !Beneath(RealPath(entry.substr(0, entry.rfind('/'))), root));
    };
    for (size_t i = 0; i < path.parts.size(); ++i) {
        bool last = i + 1 == path.parts.size();
        std::string name = ToUtf8(path.parts[i]);
        std::string candidate = current + "/" + name;
        bool found = stat(candidate.c_str(), &st) == 0;
        if (!found && FindNoCase(current, path.parts[i], &name)) {
            candidate = current + "/" + name;
            found = stat(candidate.c_str(), &st) == 0;
        }
        if (leaves(candidate))
            return ERROR_ACCESS_DENIED;
        if (!found) {
            if (!last)
                return ERROR_PATH_NOT_FOUND;
            *host = std::move(candidate);
            *exists = false;
            return ERROR_SUCCESS;
        }
        if (!last && !S_ISDIR(st.st_mode))
            return ERROR_PATH_NOT_FOUND;
        current = std::move(candidate);
    }
    *host = std::move(current);
    *exists = true;
    return ERROR_SUCCESS;
}

namespace {

// The printable ASCII characters a name may hold, by code.
constexpr auto kPlainNameChar = [] {
    std::array<bool, 0x7F> table{};
    for (char16_t c = 0x20; c < 0x7F; ++c)
        table[c] = !IsInvalidNameChar(c) && !IsSeparator(c);
    return table;
}();

}  // namespace

bool QuickRelativePath(std::u16string_view text, char16_t* drive, std::string* relative)
{
    if (text.size() < 4 || !IsSeparator(text[2]) || text[1] != u':')
        return false;
    char16_t letter = text[0];
    if (letter >= u'a' && letter <= u'z')
        letter = static_cast<char16_t>(letter - u'a' + u'A');
    if (letter < u'A' || letter > u'Z')
        return false;
    relative->resize(text.size() - 3);  // the relative path is never longer
    char* const begin = relative->data();
    char* out = begin;
    // "." and ".." and a part ending in a dot or a blank are normalised by the full parse.
    auto plainEnd = [&] { return out[-1] != '.' && out[-1] != ' '; };
    for (size_t i = 3; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsSeparator(c)) {
            if (out != begin && out[-1] != '/') {
                if (!plainEnd())
                    return false;
                *out++ = '/';
            }
            continue;
        }
        if (c >= 0x7F || !kPlainNameChar[c])
            return false;  // beyond ASCII the full parse converts; invalid names it refuses
        *out++ = static_cast<char>(c);
    }
    if (out != begin && out[-1] == '/')
        --out;  // a trailing separator
    if (out == begin || !plainEnd())
        return false;  // the drive's root, or a last part to normalise
    relative->resize(static_cast<size_t>(out - begin));
    *drive = letter;
    return true;
}

namespace {

// The machine's drive folders, held open (O_PATH) for the machine's life, so that an open
// beneath one looks up nothing but the path inside the drive. A folder is checked when first
// used and again whenever an open beneath it fails (a folder removed, made again or replaced by
// a link shows there). A descriptor that is replaced stays open until the machine goes, as
// another thread may be using it.
class DriveFolders {
public:
    explicit DriveFolders(Machine& machine) : machine_(machine)
    {
        for (std::atomic<int>& fd : fds_)
            fd.store(-1, std::memory_order_relaxed);
    }
    ~DriveFolders()
    {
        for (std::atomic<int>& fd : fds_)
            if (int d = fd.load(std::memory_order_relaxed); d >= 0)
                close(d);
        for (int d : retired_)
            close(d);
    }
    DriveFolders(const DriveFolders&) = delete;
    DriveFolders& operator=(const DriveFolders&) = delete;

    // The folder's descriptor (not to be closed), or -1 with errno (EXDEV: the drive is a link).
    // `check`: look at the folder on the host again rather than trust the one held.
    int Fd(char16_t drive, bool check)
    {
        const unsigned index = static_cast<unsigned>(drive - u'A');
        if (index >= 26) {
            errno = ENOENT;
            return -1;
        }
        if (!check)
            if (int fd = fds_[index].load(std::memory_order_acquire); fd >= 0)
                return fd;
        std::lock_guard lock(lock_);
        const std::string root = DriveFolder(machine_, drive);
        for (int attempt = 0; attempt < 3; ++attempt) {
            struct stat st;
            if (lstat(root.c_str(), &st) != 0)
                return -1;
            if (!S_ISDIR(st.st_mode)) {
                errno = S_ISLNK(st.st_mode) ? EXDEV : ENOTDIR;  // a drive is a folder, never a link
                return -1;
            }
            int current = fds_[index].load(std::memory_order_relaxed);
            if (current >= 0 && ids_[index].dev == st.st_dev && ids_[index].ino == st.st_ino)
                return current;
            int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return -1;
            struct stat opened;
            if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
                close(fd);  // replaced meanwhile: look again
                continue;
            }
            if (current >= 0)
                retired_.push_back(current);
            ids_[index] = {st.st_dev, st.st_ino};
            fds_[index].store(fd, std::memory_order_release);
            return fd;
        }
        errno = EAGAIN;
        return -1;
    }

private:
    struct Id {
        dev_t dev;
        ino_t ino;
    };
    Machine& machine_;
    std::mutex lock_;
    std::atomic<int> fds_[26];
    Id ids_[26] = {};
    std::vector<int> retired_;
};

int OpenAt(int rootFd, const char* relative, int flags, mode_t mode)
{
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        fd = static_cast<int>(syscall(SYS_openat2, rootFd, relative, &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return fd;
}

}  // namespace

int OpenInDrive(Machine& machine, char16_t drive, const std::string& relative, int flags, mode_t mode)
{
    DriveFolders& folders = machine.Service<DriveFolders>();
    int rootFd = folders.Fd(drive, false);
    if (rootFd < 0)
        return -1;
    int fd = OpenAt(rootFd, relative.c_str(), flags, mode);
    if (fd < 0 && errno != EXDEV && errno != ELOOP && errno != ENOSYS) {
        // The folder held may no longer be the drive's: look, and try once more in the new one.
        int error = errno;
        int now = folders.Fd(drive, true);
        if (now < 0)
            return -1;
        if (now == rootFd) {
            errno = error;
            return -1;
        }
        rootFd = now;
        fd = OpenAt(rootFd, relative.c_str(), flags, mode);
    }
    if (fd < 0 && errno == ENOSYS) {
        // No openat2: the walk's check of every link on the way, then an open that follows none
        // at its last part.
        const std::string root = DriveFolder(machine, drive);
        const std::string host = root + "/" + relative;
        std::string real = RealPath(root);
        std::string parent = RealPath(host.substr(0, host.rfind('/')));
        if (real.empty() || parent.empty() || !Beneath(parent, real)) {
            errno = EXDEV;
            return -1;
        }
        do {
            fd = openat(rootFd, relative.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
        } while (fd < 0 && errno == EINTR);
    }
    return fd;
}

int OpenBeneathDrive(Machine& machine, char16_t drive, const std::string& host, int flags, mode_t mode)
{
    std::string root = DriveFolder(machine, drive);
    if (host.size() <= root.size() + 1 || host.compare(0, root.size(), root) != 0 || host[root.size()] != '/') {
        errno = EXDEV;
        return -1;
    }
    return OpenInDrive(machine, drive, host.substr(root.size() + 1), flags, mode);
}

}  // namespace kxplat::detail
