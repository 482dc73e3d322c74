// A picture of a store's committed state that the processes of one boot share, so that a process
// that only reads need not open the database at all (each open maps, locks and parses three
// files, and reads every row it keeps).
//
// The picture is a file in the boot's volatile folder, written whole under another name and
// renamed into place, then only mapped and read. It records the store's change count when it was
// taken (see ChangeSignal: nothing was committed while that count stays settled) and the stamp of
// the store's files it was taken from, so that a store that is gone, replaced or changed by
// anything but the platform is read from the database again; a checksum, so that a damaged
// picture is none. A picture is taken by the first read of a process that finds none for the
// current count: one full read of the store, once per change.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kxplat::detail {

// A file as the file system tells it.
struct StoreStamp {
    uint64_t device = 0, inode = 0, size = 0, modified = 0, changed = 0;  // times in ns
    bool operator==(const StoreStamp&) const = default;
};
std::optional<StoreStamp> StampOf(const std::filesystem::path& file);

// Which store a picture belongs to: its file, and its write-ahead log, where a change that
// another SQLite made stays until it is copied into the file. The log's change time is left
// out: SQLite running as root gives the log its store's owner each time a connection opens it,
// which moves that time and nothing else.
struct StoreStamps {
    StoreStamp store;
    StoreStamp log;
    uint64_t hasLog = 0;
    bool operator==(const StoreStamps&) const = default;
};
// Those of the SQLite store `store`; none when the store file itself cannot be looked at.
std::optional<StoreStamps> StampsOf(const std::filesystem::path& store);

class StoreImage {
public:
    // The picture in `file` of kind `kind`, when it was taken at change count `tag` of the store
    // stamped `stamps` and is whole (its payload's checksum holds); null otherwise (none,
    // another count or store, damaged).
    static std::shared_ptr<const StoreImage> Map(const std::filesystem::path& file, uint32_t kind, uint64_t tag,
                                                 const StoreStamps& stamps);
    // Writes a picture in place of the one in `file`; false when it could not (nothing is left).
    static bool Publish(const std::filesystem::path& file, uint32_t kind, uint64_t tag, const StoreStamps& stamps,
                        std::string_view payload);

    StoreImage(const void* map, size_t mapSize, std::string_view payload, uint64_t tag)
        : map_(map), mapSize_(mapSize), payload_(payload), tag_(tag)
    {
    }
    ~StoreImage();
    StoreImage(const StoreImage&) = delete;
    StoreImage& operator=(const StoreImage&) = delete;

    std::string_view Payload() const { return payload_; }
    uint64_t Tag() const { return tag_; }

private:
    const void* map_;
    size_t mapSize_;
    std::string_view payload_;
    uint64_t tag_;
};

// Writing and reading a picture's payload: fixed-width numbers in the machine's order, and byte
// strings with their length. A reader that runs past the end (a damaged picture) fails from then on.
class ImageWriter {
public:
    void U32(uint32_t v) { Raw(&v, sizeof v); }
    void I64(int64_t v) { Raw(&v, sizeof v); }
    void Bytes(std::string_view b)
    {
        U32(static_cast<uint32_t>(b.size()));
        out_.append(b);
    }
    void Raw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
    size_t Size() const { return out_.size(); }
    std::string& Out() { return out_; }

private:
    std::string out_;
};

class ImageReader {
public:
    explicit ImageReader(std::string_view in, size_t at = 0) : in_(in), at_(at) {}
    bool Ok() const { return ok_; }
    size_t At() const { return at_; }
    uint32_t U32() { return Fixed<uint32_t>(); }
    int64_t I64() { return Fixed<int64_t>(); }
    // The next byte string, as a place in the payload.
    std::string_view Bytes()
    {
        uint32_t n = U32();
        if (!ok_ || n > in_.size() - at_)
            return Fail();
        std::string_view b = in_.substr(at_, n);
        at_ += n;
        return b;
    }

private:
    template <class T>
    T Fixed()
    {
        T v{};
        if (!ok_ || sizeof v > in_.size() - at_) {
            Fail();
            return v;
        }
        std::memcpy(&v, in_.data() + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    std::string_view Fail()
    {
        ok_ = false;
        at_ = in_.size();
        return {};
    }
    std::string_view in_;
    size_t at_;
    bool ok_ = true;
};

}  // namespace kxplat::detail
