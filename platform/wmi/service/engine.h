// The WMI service of one machine: its operations over the repository and the providers it
// hosts, its worker threads, and the services objects (IWbemServices) clients and providers
// call. The service holds no lock of its own across a call into a provider.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "wmi/cim/model.h"
#include "wmi/service/sinks.h"
#include "wmi/service/workers.h"

namespace kxplat::wmi {

class Engine;

// What every operation runs with.
struct Request {
    std::shared_ptr<Engine> engine;
    ObjectScope scope;  // the machine's name and the namespace as created
    ComPtr<IWbemContext> context;
};

// The provider objects of a service, one per class, activated on first use and kept until
// the service shuts down.
class ProviderHost {
public:
    struct Hosted {
        ComPtr<IWbemServices> provider;
        bool querying = false;  // its registration lists QuerySupportLevels
    };

    // The provider serving `cls` (a dynamic class) in the request's namespace: its
    // __Win32Provider registration names the CLSID, which is created (CoCreateInstance) and
    // initialised (IWbemProviderInit).
    HRESULT Get(const Request& request, const ClassDef& cls, Hosted* out);
    // Gives up every provider held (they are released by the caller, outside any lock).
    std::vector<ComPtr<IWbemServices>> TakeAll();

private:
    struct Entry {
        enum class State { Empty, Loading, Ready } state = State::Empty;
        std::thread::id loader;
        Hosted hosted;
    };

    std::mutex lock_;
    std::condition_variable loaded_;
    std::map<std::u16string, Entry> entries_;  // by upper-cased "namespace:class"
};

class Engine {
public:
    // The service of the current machine (started on first use); null without a machine.
    static std::shared_ptr<Engine> Current();

    WorkerPool& Workers() { return workers_; }
    ProviderHost& Providers() { return providers_; }

    // Marks a request that runs on a client's thread while it lives.
    class Busy {
    public:
        explicit Busy(Engine& engine) : engine_(engine) { engine_.busy_.fetch_add(1); }
        ~Busy()
        {
            if (engine_.busy_.fetch_sub(1) == 1)
                engine_.busy_.notify_all();
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        Engine& engine_;
    };

    // Waits for the requests under way (on the workers and on clients' threads), releases the
    // providers and frees the modules that can go. Ignored on a service thread.
    void Shutdown();
    // Shutdown for good, when the machine goes: later requests get WBEM_E_SHUTTING_DOWN.
    void Close();
    bool Closed() const { return closed_.load(); }

private:
    WorkerPool workers_;
    ProviderHost providers_;
    std::atomic<bool> closed_{false};
    std::atomic<int> busy_{0};  // requests running on clients' threads
};

// A request in the namespace `ns` (as created) of `engine`.
Request MakeRequest(std::shared_ptr<Engine> engine, std::u16string ns, IWbemContext* context);

// Whether a server name in a path or a connection names this machine: ".", "localhost", its
// NetBIOS name, DNS host name or fully qualified DNS name, in any case.
bool IsLocalServer(std::u16string_view server);

// The services object of a namespace (as created).
ComPtr<IWbemServices> NewServices(std::shared_ptr<Engine> engine, std::u16string ns);

// The operations. Each runs on the calling thread, hands its objects to `out` and gives the
// request's result.
HRESULT GetObjectOp(const Request& request, std::u16string_view path, ObjectOut& out);
HRESULT EnumInstancesOp(const Request& request, std::u16string_view className, LONG flags, ObjectOut& out);
HRESULT EnumClassesOp(const Request& request, std::u16string_view superclass, LONG flags, ObjectOut& out);
HRESULT ExecQueryOp(const Request& request, std::u16string_view language, std::u16string_view query,
                    ObjectOut& out);
HRESULT PutInstanceOp(const Request& request, IWbemClassObject* instance, LONG flags);
HRESULT DeleteInstanceOp(const Request& request, std::u16string_view path);

// The instances of `cls` and, when deep, of every subclass: static ones from the repository,
// dynamic ones from each class's provider. With `query` (WQL text), a provider whose
// registration lists QuerySupportLevels is asked ExecQueryAsync first; a refusal falls back
// on its enumeration. The caller filters.
HRESULT InstancesOf(const Request& request, const ClassPtr& cls, bool deep, std::u16string_view query,
                    ObjectOut& out);

// A BSTR for a call into a provider.
class Bstr {
public:
    explicit Bstr(std::u16string_view text);
    ~Bstr() { SysFreeString(p_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return p_; }

private:
    BSTR p_;
};

// Calls a provider's asynchronous method `call(sink)` with a sink of the service (objects
// decorated for the request's scope, then passed to `out`) and waits for its SetStatus.
template <class Call>
HRESULT CallProvider(const Request& request, ObjectOut& out, Call&& call, LONG* delivered = nullptr)
{
    auto sink = ComPtr<ProviderSink>::Adopt(new ProviderSink(request.scope, &out));
    ServiceThreadScope inProvider;
    HRESULT hr = call(static_cast<IWbemObjectSink*>(sink.Get()));
    return sink->Finish(hr, delivered);
}

}  // namespace kxplat::wmi
