// The channels results travel through inside the WMI service: what an operation hands its
// objects to (ObjectOut), the client's enumerator, and the sinks given to providers.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "kxplat/comptr.h"
#include "kxplat/wbemcli.h"
#include "wmi/cim/model.h"

namespace kxplat::wmi {

// Where an operation puts the objects it produces, in batches.
class ObjectOut {
public:
    virtual HRESULT Put(IWbemClassObject** objects, LONG count) = 0;

protected:
    ~ObjectOut() = default;
};

HRESULT PutAll(ObjectOut& out, const std::vector<ComPtr<IWbemClassObject>>& objects);

// Hands the objects to a sink's Indicate.
class SinkOut final : public ObjectOut {
public:
    explicit SinkOut(IWbemObjectSink* sink) : sink_(sink) {}
    HRESULT Put(IWbemClassObject** objects, LONG count) override
    {
        return count ? sink_->Indicate(count, objects) : WBEM_S_NO_ERROR;
    }

private:
    IWbemObjectSink* sink_;
};

// Drops what it gets (operations whose objects nobody reads).
class NullOut final : public ObjectOut {
public:
    HRESULT Put(IWbemClassObject**, LONG) override { return WBEM_S_NO_ERROR; }
};

// A status reported once and waited for: the first SetStatus counts, later ones are ignored.
class Completion {
public:
    void Set(HRESULT status);
    bool IsSet();
    HRESULT Wait();

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool set_ = false;
    HRESULT status_ = WBEM_S_NO_ERROR;
};

// The semi-synchronous enumerator of a request: the request fills it as an IWbemObjectSink
// (Indicate, then SetStatus once; later calls are ignored), the client drains it with Next.
// A request may be held by the enumerator until the client first asks for objects: it then
// runs on the client's thread when the client waits without a time-out, or on a worker when
// the time-out is finite, so that it can expire.
class Enumerator final : public ComObject<IEnumWbemClassObject, IWbemObjectSink> {
public:
    // Starts a held request: `here` runs it to its end on the calling thread, else it is
    // handed on and the call returns. May throw std::bad_alloc.
    using Starter = std::function<void(bool here)>;

    explicit Enumerator(bool forwardOnly) : forwardOnly_(forwardOnly) {}

    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override;
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG count, IWbemObjectSink* sink) override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** copy) override;
    HRESULT STDMETHODCALLTYPE Skip(LONG timeout, ULONG count) override;

    HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject** objects) override;
    HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR param, IWbemClassObject* error) override;

    // Holds the request that will fill the enumerator until a Next, Skip or Wait.
    void Hold(Starter start);
    // Waits for the end of the request (running a held one here) and gives its result.
    HRESULT Wait();

private:
    // Next without its checks; null `objects` releases what it takes (Skip).
    HRESULT Take(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned);
    // Starts the held request, if any; called without the lock.
    void StartHeld(bool here);

    std::mutex lock_;
    std::condition_variable changed_;
    Starter held_;
    std::vector<ComPtr<IWbemClassObject>> objects_;
    size_t next_ = 0;
    std::multiset<size_t> waiting_;  // how many objects each waiting Next needs
    bool forwardOnly_;
    bool done_ = false;
    HRESULT result_ = WBEM_S_NO_ERROR;
};

// The sink the service gives a provider for one call: it decorates each object the provider
// indicates (ObjectScope: __SERVER, __NAMESPACE, __PATH as WMI gives them, and a copy of the
// provider's own object) and passes it on. What comes after the provider's SetStatus, or
// after the call is finished, is ignored; the sink itself lives as long as anyone holds it.
class ProviderSink final : public ComObject<IWbemObjectSink> {
public:
    ProviderSink(const ObjectScope& scope, ObjectOut* out) : scope_(scope), out_(out) {}

    HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject** objects) override;
    HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR param, IWbemClassObject* error) override;

    // After the provider's method returned `callResult`: waits for its SetStatus when the call
    // succeeded, then closes the sink; gives the call's result. `delivered` counts the objects.
    HRESULT Finish(HRESULT callResult, LONG* delivered);

private:
    const ObjectScope& scope_;
    ObjectOut* out_;
    Completion status_;
    std::mutex lock_;
    std::condition_variable idle_;
    bool closed_ = false;
    int inFlight_ = 0;  // Indicate calls passing objects on
    LONG delivered_ = 0;
};

// The object as the service hands it on: a copy of the provider's object in `scope`.
// Objects of other implementations pass unchanged.
ComPtr<IWbemClassObject> Decorate(IWbemClassObject* object, const ObjectScope& scope);

}  // namespace kxplat::wmi
