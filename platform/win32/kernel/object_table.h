// Named kernel objects of one machine, shared by every process that uses it: a table in a file
// of the machine's volatile folder, mapped into each process. Its lock and each mutex are robust,
// process-shared pthread mutexes, so a process that dies holding one leaves it recoverable.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "body.h"

namespace kxplat::detail {

class Machine;

struct ObjectName {
    bool global = false;    // "Global\" rather than "Local\" or no prefix
    std::u16string_view text;  // after the prefix
};

class ObjectTable : public std::enable_shared_from_this<ObjectTable> {
public:
    // Maps (creating and laying out on first use) the table in `folder`.
    static DWORD Open(const std::filesystem::path& folder, std::shared_ptr<ObjectTable>* table);
    ~ObjectTable();
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    // A process's hold on one named object; the object goes when the last live holder lets go.
    class Ref {
    public:
        Ref() = default;
        Ref(std::shared_ptr<ObjectTable> table, uint32_t slot, uint32_t shares = 0);
        ~Ref();
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        ObjectBody* Body() const;
        ObjectTable& Table() const { return *table_; }

    private:
        std::shared_ptr<ObjectTable> table_;
        uint32_t slot_ = 0;
        uint32_t shares_ = 0;  // an open's share bits (FileShare)
        pid_t pid_ = 0;
    };

    struct Create {
        bool owned;
        uint32_t count;
        uint32_t maximum;
    };

    // Opens `name`, or makes it when `create` is given and the name is free. 0 with *ref (and
    // *existed); ERROR_FILE_NOT_FOUND when missing and not created; ERROR_INVALID_HANDLE when the
    // name belongs to an object of another kind; ERROR_NO_SYSTEM_RESOURCES when the table is full;
    // ERROR_FILE_CORRUPT when what the table holds cannot be what a process wrote there.
    DWORD Acquire(ObjectKind kind, const ObjectName& name, const Create* create, std::unique_ptr<Ref>* ref,
                  bool* existed);

    // Share modes of the machine's opens of one file (its device and inode), in every process:
    // an open records the kinds of access it has and the kinds it refuses to share
    // (ShareBits), held by *ref until it closes or its process dies. ERROR_SHARING_VIOLATION
    // when another open has what this one refuses or refuses what this one has.
    DWORD AcquireShare(uint64_t device, uint64_t inode, uint32_t shares, std::unique_ptr<Ref>* ref);

    // The machine's count of changes to files' data (writes, truncations) made through the
    // platform, by every process: bumped after each change, so that a file's size read after
    // a look at the count is current as long as the count has not moved. A program that writes
    // a machine's files without the platform is not counted.
    std::atomic_ref<uint32_t> FileWrites() const;

private:
    struct Layout;
    struct Slot;
    struct Holder;
    explicit ObjectTable(Layout* layout) : layout_(layout) {}
    void Lock();
    void Unlock();
    void Release(uint32_t slot, pid_t pid, uint32_t shares);
    // Under the lock: the slot of `name` (*existed), or, when `create`, a free one for it.
    DWORD Locate(ObjectKind kind, const ObjectName& name, bool create, Slot** slot, bool* existed);
    void Name(Slot& slot, ObjectKind kind, const ObjectName& name);
    bool Reap(Slot& slot);
    void Free(Slot& slot);
    bool Reusable(Slot& slot);
    DWORD AddHolder(Slot& slot, pid_t pid, Holder** added = nullptr);
    Holder* Entry(uint32_t link);
    void FreeEntry(uint32_t link);
    template <class Drop>
    bool Prune(Slot& slot, Drop drop);

    Layout* layout_;
};

// An open's share bits: the access it has (read, write, delete: bits 0-2) and the access it
// refuses to share (bits 3-5).
constexpr uint32_t ShareBits(unsigned access, unsigned deny)
{
    return (access & 7u) | ((deny & 7u) << 3);
}

// The machine's table of named objects, mapped on first use.
DWORD MachineObjects(Machine& machine, std::shared_ptr<ObjectTable>* table);

}  // namespace kxplat::detail
