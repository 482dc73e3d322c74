#include "object_table.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "boundary.h"
#include "kxplat/winerror.h"

namespace kxplat::detail {

namespace {

constexpr uint64_t kMagic = 0x3145424F4B58ull;  // "KXOBE1"
constexpr uint32_t kVersion = 4;
constexpr uint32_t kSlots = 1024;
// Holds of all objects together (one per process and object); the pool is backed by memory
// only as far as it was ever used, so it costs nothing until that many processes come.
constexpr uint32_t kHolderPool = 1u << 20;
constexpr uint32_t kMaxName = MAX_PATH;


uint32_t HashName(const ObjectName& name)
{
    uint32_t h = name.global ? 2166136261u : 2166136261u ^ 0x5bd1e995u;
    for (char16_t c : name.text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// This process's id without a system call each time; a forked child asks again.
std::atomic<pid_t> g_self{0};
[[maybe_unused]] const int g_selfReset = pthread_atfork(nullptr, nullptr, [] { g_self.store(0, std::memory_order_relaxed); });

pid_t Self()
{
    pid_t pid = g_self.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        g_self.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

bool ProcessGone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

// One process's handles on one object, linked into its slot's list (or the free list).
// Links are index + 1 into the pool; 0 ends a list.
struct ObjectTable::Holder {
    int32_t pid;
    uint32_t handles;
    uint32_t next;
    uint32_t shares[6];  // of a FileShare object: this process's opens with each share bit
};

struct ObjectTable::Slot {
    uint32_t kind;     // ObjectKind; None = free
    uint32_t retired;  // free, but its mutex is still owned by a live thread: not reusable yet
    uint32_t global;
    uint32_t hash;
    uint32_t length;
    uint32_t holders;  // the first of its holders' list
    char16_t name[kMaxName];
    ObjectBody body;

    // The table is shared with every process of the machine: nothing read from it is trusted.
    bool Sound() const
    {
        return kind <= static_cast<uint32_t>(ObjectKind::FileShare) && retired <= 1 && global <= 1 &&
               length <= kMaxName;
    }
    bool Is(const ObjectName& n, uint32_t h) const
    {
        return kind != 0 && hash == h && global == n.global && length == n.text.size() &&
               length <= kMaxName && std::memcmp(name, n.text.data(), length * sizeof(char16_t)) == 0;
    }
};

struct ObjectTable::Layout {
    uint64_t magic;
    uint32_t version;
    uint32_t slotCount;
    uint32_t used;  // slots ever taken: only these are searched (and so backed by memory)
    uint32_t holdersUsed;  // pool entries ever taken
    uint32_t freeHolders;  // the free list of the pool
    // Moves after every change of a file's data made through the platform in any process: a
    // size learnt before it last moved may be stale. In what was padding before the lock, so
    // the layout (and its version) stay as they were.
    uint32_t fileWrites;
    pthread_mutex_t lock;
    Slot slots[kSlots];
    Holder holders[kHolderPool];
};

std::atomic_ref<uint32_t> ObjectTable::FileWrites() const
{
    static_assert(offsetof(Layout, fileWrites) + sizeof(uint32_t) <= offsetof(Layout, lock));
    return std::atomic_ref<uint32_t>(layout_->fileWrites);
}

DWORD ObjectTable::Open(const std::filesystem::path& folder, std::shared_ptr<ObjectTable>* table)
{
    // Named by its layout's version, so that a process of another build never maps this one.
    std::filesystem::path file = folder / ("kernel-objects-v" + std::to_string(kVersion));
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return ErrorFromErrno(errno);
    // The first process lays the table out; the others wait for it on the file's lock.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    DWORD err = ERROR_SUCCESS;
    void* map = MAP_FAILED;
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(sizeof(Layout)) && ftruncate(fd, sizeof(Layout)) != 0))
        err = ErrorFromErrno(errno);
    else if ((map = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)
        err = ErrorFromErrno(errno);
    if (!err) {
        auto* layout = static_cast<Layout*>(map);
        if (layout->magic != kMagic) {
            // Not a table (new, or damaged): lay it out afresh. Slots and pool entries are
            // cleared as they are first taken, so the header is all that needs resetting.
            std::memset(static_cast<void*>(layout), 0, offsetof(Layout, slots));
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
            pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
            pthread_mutex_init(&layout->lock, &attr);
            pthread_mutexattr_destroy(&attr);
            layout->version = kVersion;
            layout->slotCount = kSlots;
            std::atomic_ref<uint64_t>(layout->magic).store(kMagic, std::memory_order_release);
        } else if (layout->version != kVersion || layout->slotCount != kSlots) {
            err = ERROR_INVALID_DATA;
        } else if (layout->used > kSlots || layout->holdersUsed > kHolderPool) {
            // Live processes may be using it: refuse rather than rebuild under them.
            err = ERROR_FILE_CORRUPT;
        }
    }
    flock(fd, LOCK_UN);
    close(fd);  // the mapping keeps the file
    if (!err) {
        table->reset(new (std::nothrow) ObjectTable(static_cast<Layout*>(map)));
        if (!*table)
            err = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (err && map != MAP_FAILED)
        munmap(map, sizeof(Layout));
    return err;
}

ObjectTable::~ObjectTable()
{
    // A thread's robust list may still lead into a mutex it holds here (its handle closed while
    // it owned it): then the mapping must stay for the life of the process.
    for (const Slot& s : std::span<const Slot>(layout_->slots, std::min(layout_->used, kSlots)))
        if (OwnedInThisProcess(&s.body))
            return;
    munmap(layout_, sizeof(Layout));
}

void ObjectTable::Lock()
{
    // A process that died inside the table left at most one slot half-written; carry on.
    if (pthread_mutex_lock(&layout_->lock) == EOWNERDEAD)
        pthread_mutex_consistent(&layout_->lock);
}

void ObjectTable::Unlock()
{
    pthread_mutex_unlock(&layout_->lock);
}

ObjectTable::Holder* ObjectTable::Entry(uint32_t link)
{
    uint32_t used = std::min(layout_->holdersUsed, kHolderPool);
    return link >= 1 && link <= used ? &layout_->holders[link - 1] : nullptr;
}

void ObjectTable::FreeEntry(uint32_t link)
{
    Holder* h = Entry(link);
    *h = Holder{0, 0, layout_->freeHolders, {}};
    layout_->freeHolders = link;
}

// Walks a slot's holders, dropping those `drop` selects; false when the list is damaged (a
// link out of the pool, or a loop), in which case it is cut where the damage starts.
template <class Drop>
bool ObjectTable::Prune(Slot& slot, Drop drop)
{
    uint32_t* link = &slot.holders;
    uint32_t steps = 0;
    while (*link != 0) {
        Holder* h = Entry(*link);
        if (!h || ++steps > kHolderPool) {
            *link = 0;
            return false;
        }
        if (drop(*h)) {
            uint32_t gone = *link;
            *link = h->next;
            FreeEntry(gone);
        } else {
            link = &h->next;
        }
    }
    return true;
}

// Drops the holders that died without closing their handles; true when the slot is then free.
bool ObjectTable::Reap(Slot& slot)
{
    pid_t self = Self();
    Prune(slot, [&](const Holder& h) { return h.pid == 0 || (h.pid != self && ProcessGone(h.pid)); });
    if (slot.holders == 0)
        Free(slot);
    return slot.holders == 0;
}

void ObjectTable::Free(Slot& slot)
{
    Prune(slot, [](const Holder&) { return true; });
    bool mutex = slot.kind == static_cast<uint32_t>(ObjectKind::Mutex);
    slot.kind = 0;
    slot.retired = mutex && !DisownMutex(&slot.body);
}

bool ObjectTable::Reusable(Slot& slot)
{
    if (slot.kind != 0)
        return false;
    if (slot.retired && DisownMutex(&slot.body))
        slot.retired = 0;
    return !slot.retired;
}

DWORD ObjectTable::AddHolder(Slot& slot, pid_t pid, Holder** added)
{
    uint32_t steps = 0;
    for (uint32_t link = slot.holders; link != 0;) {
        Holder* h = Entry(link);
        if (!h || ++steps > kHolderPool)
            return ERROR_FILE_CORRUPT;
        if (h->pid == pid) {
            ++h->handles;
            if (added)
                *added = h;
            return ERROR_SUCCESS;
        }
        link = h->next;
    }
    uint32_t link = layout_->freeHolders;
    if (link != 0) {
        Holder* h = Entry(link);
        if (!h)
            return ERROR_FILE_CORRUPT;
        layout_->freeHolders = h->next;
    } else if (layout_->holdersUsed < kHolderPool) {
        link = ++layout_->holdersUsed;
    } else {
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    *Entry(link) = Holder{pid, 1, slot.holders, {}};
    slot.holders = link;
    if (added)
        *added = Entry(link);
    return ERROR_SUCCESS;
}

DWORD ObjectTable::Locate(ObjectKind kind, const ObjectName& name, bool create, Slot** slot, bool* existed)
{
    if (layout_->used > kSlots || layout_->holdersUsed > kHolderPool)
        return ERROR_FILE_CORRUPT;
    uint32_t hash = HashName(name);
    std::span<Slot> used(layout_->slots, layout_->used);
    Slot* found = nullptr;
    Slot* free = nullptr;
    for (Slot& s : used) {
        if (!s.Sound())
            return ERROR_FILE_CORRUPT;
        if (s.Is(name, hash)) {
            found = &s;
            break;
        }
        if (!free && Reusable(s))
            free = &s;
    }
    // An object whose every holder died is gone, as its handles would have closed.
    if (found && Reap(*found)) {
        if (!free && Reusable(*found))
            free = found;
        found = nullptr;
    }
    if (found) {
        if (found->kind != static_cast<uint32_t>(kind))
            return ERROR_INVALID_HANDLE;
        *slot = found;
        *existed = true;
        return ERROR_SUCCESS;
    }
    if (!create)
        return ERROR_FILE_NOT_FOUND;
    if (!free && layout_->used < kSlots) {
        free = &layout_->slots[layout_->used++];
        std::memset(static_cast<void*>(free), 0, sizeof *free);
    }
    if (!free) {
        for (Slot& s : used)
            if (s.kind != 0 && Reap(s) && !free && Reusable(s))
                free = &s;
    }
    if (!free)
        return ERROR_NO_SYSTEM_RESOURCES;
    free->holders = 0;
    *slot = free;
    *existed = false;
    return ERROR_SUCCESS;
}

void ObjectTable::Name(Slot& slot, ObjectKind kind, const ObjectName& name)
{
    slot.global = name.global;
    slot.hash = HashName(name);
    slot.length = static_cast<uint32_t>(name.text.size());
    std::memcpy(slot.name, name.text.data(), name.text.size() * sizeof(char16_t));
    slot.kind = static_cast<uint32_t>(kind);
}

DWORD ObjectTable::Acquire(ObjectKind kind, const ObjectName& name, const Create* create, std::unique_ptr<Ref>* ref,
                           bool* existed)
{
    if (name.text.size() > kMaxName)
        return ERROR_FILENAME_EXCED_RANGE;
    pid_t pid = Self();
    Lock();
    Slot* slot = nullptr;
    DWORD err = Locate(kind, name, create != nullptr, &slot, existed);
    if (!err)
        err = AddHolder(*slot, pid);
    if (!err && !*existed) {
        InitBody(&slot->body, kind, true, create->owned, create->count, create->maximum);
        Name(*slot, kind, name);
    }
    Unlock();
    if (err)
        return err;
    uint32_t index = static_cast<uint32_t>(slot - layout_->slots);
    ref->reset(new (std::nothrow) Ref(shared_from_this(), index));
    if (!*ref) {
        Release(index, pid, 0);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

DWORD ObjectTable::AcquireShare(uint64_t device, uint64_t inode, uint32_t shares, std::unique_ptr<Ref>* ref)
{
    // Named by the file's identity, after a NUL that no object name of a caller can hold.
    char16_t text[9] = {u'\0'};
    for (int i = 0; i < 4; ++i) {
        text[1 + i] = static_cast<char16_t>(device >> (16 * i));
        text[5 + i] = static_cast<char16_t>(inode >> (16 * i));
    }
    const ObjectName name{true, std::u16string_view(text, 9)};
    pid_t pid = Self();
    Lock();
    Slot* slot = nullptr;
    bool existed = false;
    DWORD err = Locate(ObjectKind::FileShare, name, true, &slot, &existed);
    // What another open has against what this one refuses, and the other way round.
    const uint32_t against = ((shares >> 3) & 7u) | ((shares & 7u) << 3);
    uint32_t steps = 0;
    for (uint32_t link = (err || !existed) ? 0 : slot->holders; link != 0;) {
        Holder* h = Entry(link);
        if (!h || ++steps > kHolderPool) {
            err = ERROR_FILE_CORRUPT;
            break;
        }
        for (int bit = 0; bit < 6 && !err; ++bit)
            if ((against & (1u << bit)) && h->shares[bit] != 0)
                err = ERROR_SHARING_VIOLATION;
        if (err)
            break;
        link = h->next;
    }
    Holder* mine = nullptr;
    if (!err)
        err = AddHolder(*slot, pid, &mine);
    if (!err) {
        for (int bit = 0; bit < 6; ++bit)
            if (shares & (1u << bit))
                ++mine->shares[bit];
        if (!existed) {
            InitBody(&slot->body, ObjectKind::FileShare, true, false, 0, 0);
            Name(*slot, ObjectKind::FileShare, name);
        }
    }
    Unlock();
    if (err)
        return err;
    uint32_t index = static_cast<uint32_t>(slot - layout_->slots);
    ref->reset(new (std::nothrow) Ref(shared_from_this(), index, shares));
    if (!*ref) {
        Release(index, pid, shares);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

void ObjectTable::Release(uint32_t index, pid_t pid, uint32_t shares)
{
    Lock();
    Slot& slot = layout_->slots[index];
    bool sound = Prune(slot, [&](Holder& h) {
        if (h.pid != pid || h.handles == 0)
            return false;
        for (int bit = 0; bit < 6; ++bit)
            if ((shares & (1u << bit)) && h.shares[bit] > 0)
                --h.shares[bit];
        return --h.handles == 0;
    });
    if (sound && slot.holders == 0)
        Free(slot);
    Unlock();
}

ObjectTable::Ref::Ref(std::shared_ptr<ObjectTable> table, uint32_t slot, uint32_t shares)
    : table_(std::move(table)), slot_(slot), shares_(shares), pid_(Self())
{
}

ObjectTable::Ref::~Ref()
{
    // A forked child inherits the parent's handles but holds none of them in the table.
    if (table_ && Self() == pid_)
        table_->Release(slot_, pid_, shares_);
}

ObjectBody* ObjectTable::Ref::Body() const
{
    return &table_->layout_->slots[slot_].body;
}

}  // namespace kxplat::detail
