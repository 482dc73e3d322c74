#include "wmi/service/sinks.h"

#include <algorithm>
#include <chrono>

#include "wmi/service/guard.h"
#include "wmi/service/workers.h"

namespace kxplat::wmi {

HRESULT PutAll(ObjectOut& out, const std::vector<ComPtr<IWbemClassObject>>& objects)
{
    std::vector<IWbemClassObject*> raw;
    raw.reserve(objects.size());
    for (const auto& o : objects)
        raw.push_back(o.Get());
    return out.Put(raw.data(), static_cast<LONG>(raw.size()));
}

void Completion::Set(HRESULT status)
{
    std::lock_guard lock(lock_);
    if (set_)
        return;
    set_ = true;
    status_ = status;
    done_.notify_all();
}

bool Completion::IsSet()
{
    std::lock_guard lock(lock_);
    return set_;
}

HRESULT Completion::Wait()
{
    std::unique_lock lock(lock_);
    done_.wait(lock, [&] { return set_; });
    return status_;
}

// ---- Enumerator ----

HRESULT Enumerator::Reset()
{
    if (forwardOnly_)
        return WBEM_E_INVALID_OPERATION;
    std::lock_guard lock(lock_);
    next_ = 0;
    return WBEM_S_NO_ERROR;
}

HRESULT Enumerator::Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned)
{
    if (returned)
        *returned = 0;
    if (!objects || !returned || (timeout < 0 && timeout != static_cast<LONG>(WBEM_INFINITE)))
        return WBEM_E_INVALID_PARAMETER;
    HRESULT hr;
    if (Faulted("IEnumWbemClassObject::Next", &hr))
        return hr;
    return Guarded([&] { return Take(timeout, count, objects, returned); });
}

HRESULT Enumerator::Skip(LONG timeout, ULONG count)
{
    if (timeout < 0 && timeout != static_cast<LONG>(WBEM_INFINITE))
        return WBEM_E_INVALID_PARAMETER;
    ULONG skipped = 0;
    return Guarded([&] { return Take(timeout, count, nullptr, &skipped); });
}

void Enumerator::Hold(Starter start)
{
    std::lock_guard lock(lock_);
    held_ = std::move(start);
}

void Enumerator::StartHeld(bool here)
{
    Starter start;
    {
        std::lock_guard lock(lock_);
        if (!held_)
            return;  // started already, or never held
        start.swap(held_);
    }
    HRESULT hr = Guarded([&] {
        start(here);
        return WBEM_S_NO_ERROR;
    });
    if (FAILED(hr))  // it could not be handed on
        SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
}

HRESULT Enumerator::Take(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned)
{
    const bool infinite = timeout == static_cast<LONG>(WBEM_INFINITE);
    // On a thread of the service (inside a provider) the request runs here whatever the
    // time-out: a worker might wait for a lock this thread holds.
    StartHeld(infinite || WorkerPool::OnServiceThread());
    std::unique_lock lock(lock_);
    auto ready = [&] { return done_ || objects_.size() - next_ >= count; };
    if (!ready()) {
        // Indicate wakes this Next only once the batch is complete.
        auto mine = waiting_.insert(count);
        if (infinite)
            changed_.wait(lock, ready);
        else
            (void)changed_.wait_for(lock, std::chrono::milliseconds(timeout), ready);  // then what is there
        waiting_.erase(mine);
    }
    const ULONG n = static_cast<ULONG>(std::min<size_t>(count, objects_.size() - next_));
    for (ULONG i = 0; i < n; ++i, ++next_) {
        if (objects)
            objects[i] = forwardOnly_ ? objects_[next_].Detach() : ComPtr(objects_[next_]).Detach();
        else if (forwardOnly_)
            objects_[next_].Reset();
    }
    if (forwardOnly_ && next_ == objects_.size()) {
        objects_.clear();
        next_ = 0;
    }
    *returned = n;
    if (n == count)
        return WBEM_S_NO_ERROR;
    if (!done_)
        return WBEM_S_TIMEDOUT;
    // A failed request: what it delivered comes first, its error with the call after.
    if (FAILED(result_))
        return n ? WBEM_S_NO_ERROR : result_;
    return WBEM_S_FALSE;
}

HRESULT Enumerator::NextAsync(ULONG, IWbemObjectSink*) { return WBEM_E_NOT_SUPPORTED; }

HRESULT Enumerator::Clone(IEnumWbemClassObject** copy)
{
    if (copy)
        *copy = nullptr;
    return forwardOnly_ ? WBEM_E_INVALID_OPERATION : WBEM_E_NOT_SUPPORTED;
}

HRESULT Enumerator::Indicate(LONG count, IWbemClassObject** objects)
{
    if (count < 0 || (count > 0 && !objects))
        return WBEM_E_INVALID_PARAMETER;
    return Guarded([&] {
        std::lock_guard lock(lock_);
        if (done_)
            return WBEM_S_NO_ERROR;
        for (LONG i = 0; i < count; ++i)
            if (objects[i])
                objects_.emplace_back(objects[i]);
        if (!waiting_.empty() && objects_.size() - next_ >= *waiting_.begin())
            changed_.notify_all();
        return WBEM_S_NO_ERROR;
    });
}

HRESULT Enumerator::SetStatus(LONG flags, HRESULT result, BSTR, IWbemClassObject*)
{
    if (flags != WBEM_STATUS_COMPLETE)
        return WBEM_S_NO_ERROR;
    std::lock_guard lock(lock_);
    if (!done_) {
        done_ = true;
        result_ = result;
        changed_.notify_all();
    }
    return WBEM_S_NO_ERROR;
}

HRESULT Enumerator::Wait()
{
    StartHeld(true);
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return done_; });
    return result_;
}

// ---- ProviderSink ----

ComPtr<IWbemClassObject> Decorate(IWbemClassObject* object, const ObjectScope& scope)
{
    const ObjectData* data = DataOf(object);
    if (!data)
        return object;
    if (data->isClass)
        return NewClassObject(data->cls, scope);
    // The copy shares the provider's values, and its scope too when that is the request's
    // (a provider spawns its instances from a class object the service gave it).
    if (data->scope->server == scope.server && data->scope->ns == scope.ns)
        return NewInstanceObjectInScope(data->instance, data->scope);
    return NewInstanceObject(data->instance, scope);
}

HRESULT ProviderSink::Indicate(LONG count, IWbemClassObject** objects)
{
    if (count < 0 || (count > 0 && !objects))
        return WBEM_E_INVALID_PARAMETER;
    {
        std::lock_guard lock(lock_);
        if (closed_ || status_.IsSet())
            return WBEM_S_NO_ERROR;  // late: the call is complete
        ++inFlight_;
    }
    HRESULT hr = Guarded([&] {
        std::vector<ComPtr<IWbemClassObject>> decorated;
        decorated.reserve(static_cast<size_t>(count));
        for (LONG i = 0; i < count; ++i)
            if (objects[i])
                decorated.push_back(Decorate(objects[i], scope_));
        return PutAll(*out_, decorated);
    });
    std::lock_guard lock(lock_);
    if (SUCCEEDED(hr))
        delivered_ += count;
    if (--inFlight_ == 0)
        idle_.notify_all();
    return hr;
}

HRESULT ProviderSink::SetStatus(LONG flags, HRESULT result, BSTR, IWbemClassObject*)
{
    if (flags == WBEM_STATUS_COMPLETE)
        status_.Set(result);
    return WBEM_S_NO_ERROR;
}

HRESULT ProviderSink::Finish(HRESULT callResult, LONG* delivered)
{
    HRESULT result = callResult;
    if (SUCCEEDED(callResult))
        result = status_.Wait();
    else if (status_.IsSet() && FAILED(status_.Wait()))
        result = status_.Wait();  // the provider's own report of its failure
    std::unique_lock lock(lock_);
    closed_ = true;
    idle_.wait(lock, [&] { return inFlight_ == 0; });
    if (delivered)
        *delivered = delivered_;
    return result;
}

}  // namespace kxplat::wmi
