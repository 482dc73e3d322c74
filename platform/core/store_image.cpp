#include "core/store_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kxplat::detail {

namespace {

constexpr char kMagic[8] = {'K', 'X', 'P', 'I', 'C', 'T', '0', '1'};

struct Header {
    char magic[8];
    uint32_t kind;
    uint32_t reserved;
    uint64_t tag;
    StoreStamps stamps;
    uint64_t checksum;  // of the payload
    uint64_t payloadSize;
};
static_assert(sizeof(Header) % 8 == 0);

uint64_t Nanoseconds(const timespec& t)
{
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

bool WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Four independent lanes, so that checking a picture of a few hundred kilobytes costs
// microseconds; each step is a bijection of its lane, so one changed word always shows.
uint64_t Checksum(std::string_view b)
{
    constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    uint64_t lane[4] = {1, 2, 3, 4};
    auto step = [](uint64_t x, uint64_t w) {
        x = (x ^ w) * kOdd;
        return x ^ (x >> 29);
    };
    size_t i = 0;
    for (; i + 32 <= b.size(); i += 32)
        for (int k = 0; k < 4; ++k) {
            uint64_t w;
            std::memcpy(&w, b.data() + i + 8 * k, 8);
            lane[k] = step(lane[k], w);
        }
    for (; i < b.size(); ++i)
        lane[0] = step(lane[0], static_cast<unsigned char>(b[i]));
    uint64_t h = b.size();
    for (uint64_t l : lane)
        h = step(h, l);
    return h;
}

}  // namespace

std::optional<StoreStamp> StampOf(const std::filesystem::path& file)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        return std::nullopt;
    return StoreStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

std::optional<StoreStamps> StampsOf(const std::filesystem::path& store)
{
    std::optional<StoreStamp> file = StampOf(store);
    if (!file)
        return std::nullopt;
    StoreStamps stamps{*file, {}, 0};
    std::filesystem::path log = store;
    log += "-wal";
    if (std::optional<StoreStamp> l = StampOf(log)) {
        stamps.log = *l;
        stamps.log.changed = 0;
        stamps.hasLog = 1;
    }
    return stamps;
}

std::shared_ptr<const StoreImage> StoreImage::Map(const std::filesystem::path& file, uint32_t kind, uint64_t tag,
                                                  const StoreStamps& stamps)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    struct stat st;
    void* map = MAP_FAILED;
    size_t size = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) >= sizeof(Header)) {
        size = static_cast<size_t>(st.st_size);
        map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    Header h;
    std::memcpy(&h, map, sizeof h);
    std::string_view payload(static_cast<const char*>(map) + sizeof(Header), size - sizeof(Header));
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.kind != kind || h.tag != tag || !(h.stamps == stamps) ||
        h.payloadSize != payload.size() || h.checksum != Checksum(payload)) {
        munmap(map, size);
        return nullptr;
    }
    return std::make_shared<const StoreImage>(map, size, payload, tag);
}

bool StoreImage::Publish(const std::filesystem::path& file, uint32_t kind, uint64_t tag, const StoreStamps& stamps,
                         std::string_view payload)
{
    static std::atomic<unsigned> serial{0};
    std::filesystem::path partial = file;
    partial += ".new-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.kind = kind;
    h.tag = tag;
    h.stamps = stamps;
    h.checksum = Checksum(payload);
    h.payloadSize = payload.size();
    bool ok = WriteAll(fd, reinterpret_cast<const char*>(&h), sizeof h) && WriteAll(fd, payload.data(), payload.size());
    ok = close(fd) == 0 && ok;
    // Another process may put its own picture of the same state in place at the same time:
    // either is right.
    if (ok && rename(partial.c_str(), file.c_str()) == 0)
        return true;
    unlink(partial.c_str());
    return false;
}

StoreImage::~StoreImage()
{
    munmap(const_cast<void*>(map_), mapSize_);
}

}  // namespace kxplat::detail
