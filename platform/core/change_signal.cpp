#include "core/change_signal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kxplat/testing.h"

namespace kxplat::detail {

namespace {

constexpr off_t kSize = 2 * sizeof(uint64_t);

}  // namespace

std::atomic<int> ChangeSignal::g_endAfterCommit{-1};

void ChangeSignal::EndForTest()
{
    _exit(g_endAfterCommit.load());
}

ChangeSignal::ChangeSignal(const std::filesystem::path& file)
{
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_size >= kSize || ftruncate(fd, kSize) == 0)) {
        void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED)
            words_ = static_cast<uint64_t*>(p);
    }
    close(fd);
}

void ChangeSignal::RetireAll(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".signal" || !entry.is_regular_file(ec) || entry.is_symlink(ec))
            continue;
        ChangeSignal signal(entry.path());
        signal.Starting();
    }
}

ChangeSignal::~ChangeSignal()
{
    if (words_)
        munmap(words_, kSize);
}

}  // namespace kxplat::detail

namespace kxplat::testing {

void EndProcessAfterNextCommit(int exitCode)
{
    detail::ChangeSignal::g_endAfterCommit.store(exitCode < 0 ? 0 : exitCode);
}

}  // namespace kxplat::testing
