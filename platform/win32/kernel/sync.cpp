#include <mutex>
#include <vector>

#include "body.h"
#include "boundary.h"
#include "core/fault.h"
#include "core/machine.h"
#include "kxplat/synchapi.h"
#include "object_table.h"
#include "waitable.h"

namespace kxplat::detail {

namespace {

// The machine's table of named objects, mapped on first use.
class NamedObjects {
public:
    explicit NamedObjects(Machine& machine) : machine_(machine) {}

    DWORD Table(std::shared_ptr<ObjectTable>* table)
    {
        std::lock_guard lock(lock_);
        if (!table_)
            if (DWORD err = ObjectTable::Open(machine_.VolatileDir(), &table_))
                return err;
        *table = table_;
        return ERROR_SUCCESS;
    }

private:
    Machine& machine_;
    std::mutex lock_;
    std::shared_ptr<ObjectTable> table_;
};

}  // namespace

DWORD MachineObjects(Machine& machine, std::shared_ptr<ObjectTable>* table)
{
    return machine.Service<NamedObjects>().Table(table);
}

namespace {

// A mutex or semaphore handle's object: its body on the heap (unnamed) or in the table (named).
class SyncObject : public WaitableObject {
public:
    SyncObject(ObjectKind kind, std::unique_ptr<ObjectBody> own, std::unique_ptr<ObjectTable::Ref> ref)
        : kind_(kind), own_(std::move(own)), ref_(std::move(ref)), body_(own_ ? own_.get() : ref_->Body())
    {
    }

    ~SyncObject() override
    {
        // A thread's robust list may still lead into an unnamed mutex that another thread owns:
        // such a body stays, unreachable but never reused. Named bodies are the table's concern.
        if (own_ && kind_ == ObjectKind::Mutex && !DisownMutex(own_.get())) {
            static std::mutex orphansLock;
            static auto* orphans = new std::vector<std::unique_ptr<ObjectBody>>();
            std::lock_guard lock(orphansLock);
            orphans->push_back(std::move(own_));
        }
    }

    DWORD Wait(DWORD milliseconds, DWORD* error) override
    {
        return kind_ == ObjectKind::Mutex ? WaitMutex(body_, milliseconds, error)
                                          : WaitSemaphore(body_, Shared(), milliseconds, error);
    }

    ObjectKind Kind() const { return kind_; }
    ObjectBody* Body() const { return body_; }
    bool Shared() const { return ref_ != nullptr; }

private:
    ObjectKind kind_;
    std::unique_ptr<ObjectBody> own_;
    std::unique_ptr<ObjectTable::Ref> ref_;
    ObjectBody* body_;
};

// Splits "Global\x", "Local\x" or "x"; an empty name means an unnamed object.
DWORD ParseName(LPCWSTR text, bool* named, ObjectName* name)
{
    *named = text && *text;
    if (!*named)
        return ERROR_SUCCESS;
    std::u16string_view s(text);
    if (s.size() > MAX_PATH)
        return ERROR_FILENAME_EXCED_RANGE;
    if (s.starts_with(u"Global\\")) {
        name->global = true;
        s.remove_prefix(7);
    } else if (s.starts_with(u"Local\\")) {
        s.remove_prefix(6);
    }
    if (s.empty())
        return ERROR_INVALID_NAME;
    if (s.find(u'\\') != std::u16string_view::npos)
        return ERROR_BAD_PATHNAME;
    name->text = s;
    return ERROR_SUCCESS;
}

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

// CreateMutexW, CreateSemaphoreW (create set) and their Open forms (create null).
HANDLE MakeObject(ObjectKind kind, LPCWSTR text, const ObjectTable::Create* create)
{
    bool named;
    ObjectName name;
    if (DWORD err = ParseName(text, &named, &name))
        return Fail(err);
    if (!named) {
        if (!create)
            return Fail(ERROR_INVALID_PARAMETER);
        auto body = std::make_unique<ObjectBody>();
        InitBody(body.get(), kind, false, create->owned, create->count, create->maximum);
        HANDLE h = HandleTable::Insert(std::make_shared<SyncObject>(kind, std::move(body), nullptr));
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    std::shared_ptr<Machine> machine = CurrentMachine();
    if (!machine)
        return Fail(ERROR_NOT_READY);
    std::shared_ptr<ObjectTable> table;
    if (DWORD err = MachineObjects(*machine, &table))
        return Fail(err);
    std::unique_ptr<ObjectTable::Ref> ref;
    bool existed = false;
    if (DWORD err = table->Acquire(kind, name, create, &ref, &existed))
        return Fail(err);
    HANDLE h = HandleTable::Insert(std::make_shared<SyncObject>(kind, nullptr, std::move(ref)));
    if (create)
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

std::shared_ptr<SyncObject> SyncOf(HANDLE handle, ObjectKind kind)
{
    auto object = HandleTable::Get<SyncObject>(handle);
    if (!object || object->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

}  // namespace

}  // namespace kxplat::detail

using namespace kxplat::detail;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name)
{
    return Boundary<HANDLE>(nullptr, [&] {
        DWORD err;
        if (InjectedFault("CreateMutexW", &err))
            return Fail(err);
        ObjectTable::Create create{initialOwner != FALSE, 0, 0};
        return MakeObject(ObjectKind::Mutex, name, &create);
    });
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name)
{
    return Boundary<HANDLE>(nullptr, [&] {
        DWORD err;
        if (InjectedFault("OpenMutexW", &err))
            return Fail(err);
        return MakeObject(ObjectKind::Mutex, name, nullptr);
    });
}

BOOL ReleaseMutex(HANDLE mutex)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("ReleaseMutex"))
            return FALSE;
        std::shared_ptr<SyncObject> object = SyncOf(mutex, ObjectKind::Mutex);
        if (!object)
            return FALSE;
        if (DWORD err = ReleaseMutexBody(object->Body())) {
            SetLastError(err);
            return FALSE;
        }
        return TRUE;
    });
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name)
{
    return Boundary<HANDLE>(nullptr, [&] {
        DWORD err;
        if (InjectedFault("CreateSemaphoreW", &err))
            return Fail(err);
        if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount)
            return Fail(ERROR_INVALID_PARAMETER);
        ObjectTable::Create create{false, static_cast<uint32_t>(initialCount), static_cast<uint32_t>(maximumCount)};
        return MakeObject(ObjectKind::Semaphore, name, &create);
    });
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR name)
{
    return Boundary<HANDLE>(nullptr, [&] {
        DWORD err;
        if (InjectedFault("OpenSemaphoreW", &err))
            return Fail(err);
        return MakeObject(ObjectKind::Semaphore, name, nullptr);
    });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount)
{
    return Boundary<BOOL>(FALSE, [&]() -> BOOL {
        if (InjectedLastError("ReleaseSemaphore"))
            return FALSE;
        std::shared_ptr<SyncObject> object = SyncOf(semaphore, ObjectKind::Semaphore);
        if (!object)
            return FALSE;
        if (releaseCount <= 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        uint32_t previous = 0;
        if (DWORD err = ReleaseSemaphoreBody(object->Body(), object->Shared(), static_cast<uint32_t>(releaseCount),
                                             &previous)) {
            SetLastError(err);
            return FALSE;
        }
        if (previousCount)
            *previousCount = static_cast<LONG>(previous);
        return TRUE;
    });
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return Boundary<DWORD>(WAIT_FAILED, [&]() -> DWORD {
        if (InjectedLastError("WaitForSingleObject"))
            return WAIT_FAILED;
        // The object stays alive for the whole wait, even when another thread closes the handle.
        auto object = HandleTable::Get<WaitableObject>(handle);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        DWORD err = ERROR_SUCCESS;
        DWORD result = object->Wait(milliseconds, &err);
        if (result == WAIT_FAILED)
            SetLastError(err);
        return result;
    });
}
