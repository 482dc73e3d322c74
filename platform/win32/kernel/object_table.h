// Named kernel objects of one machine, shared by every process that uses it: a table in a file
// of the machine's volatile folder, mapped into each process. Its lock and each mutex are robust,
// process-shared pthread mutexes, so a process that dies holding one leaves it recoverable.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "body.h"

namespace kxplat::detail {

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
        Ref(std::shared_ptr<ObjectTable> table, uint32_t slot);
        ~Ref();
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        ObjectBody* Body() const;

    private:
        std::shared_ptr<ObjectTable> table_;
        uint32_t slot_ = 0;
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

private:
    struct Layout;
    struct Slot;
    struct Holder;
    explicit ObjectTable(Layout* layout) : layout_(layout) {}
    void Lock();
    void Unlock();
    void Release(uint32_t slot, pid_t pid);
    bool Reap(Slot& slot);
    void Free(Slot& slot);
    bool Reusable(Slot& slot);
    DWORD AddHolder(Slot& slot, pid_t pid);
    Holder* Entry(uint32_t link);
    void FreeEntry(uint32_t link);
    template <class Drop>
    bool Prune(Slot& slot, Drop drop);

    Layout* layout_;
};

}  // namespace kxplat::detail
