// IWbemServices of one namespace, for clients and for providers. A synchronous request runs on
// the caller's thread; an asynchronous one runs as a job of the service's workers and reports
// to the client's sink; a semi-synchronous one (WBEM_FLAG_RETURN_IMMEDIATELY) is held by its
// Enumerator until the client's first Next. A request made on a service thread (inside a
// provider) runs inline at once, whatever its form, so that it never waits for a worker or
// for a lock its own thread holds.
#include <functional>

#include "wmi/repo/repository.h"
#include "wmi/service/engine.h"
#include "wmi/service/guard.h"

namespace kxplat::wmi {
namespace {

using Op = std::function<HRESULT(const Request&, ObjectOut&)>;

// All of the BSTR, so that a name with a NUL inside is refused whole, not read up to the NUL.
std::u16string Text(const BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

class Services final : public ComObject<IWbemServices> {
public:
    Services(std::shared_ptr<Engine> engine, std::u16string ns) : engine_(std::move(engine)), ns_(std::move(ns)) {}

    HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR ns, LONG, IWbemContext*, IWbemServices** services,
                                            IWbemCallResult** result) override
    {
        if (result)
            *result = nullptr;
        if (!services || !ns)
            return WBEM_E_INVALID_PARAMETER;
        *services = nullptr;
        return Guarded([&] {
            std::u16string spelled;
            if (!TheRepository().FindNamespace(ns_ + u"\\" + Text(ns), &spelled))
                return WBEM_E_INVALID_NAMESPACE;
            *services = NewServices(engine_, std::move(spelled)).Detach();
            return WBEM_S_NO_ERROR;
        });
    }
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink** sink) override
    {
        if (sink)
            *sink = nullptr;
        return WBEM_E_NOT_SUPPORTED;
    }

    HRESULT STDMETHODCALLTYPE GetObject(const BSTR path, LONG, IWbemContext* ctx, IWbemClassObject** object,
                                        IWbemCallResult** result) override
    {
        if (result)
            *result = nullptr;
        if (object)
            *object = nullptr;
        HRESULT hr;
        if (Faulted("IWbemServices::GetObject", &hr))
            return hr;
        if (!object || !path)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            FirstOut first;
            HRESULT hr = RunHere(ctx, first, GetObjectJob(path));
            if (SUCCEEDED(hr) && !(*object = first.object.Detach()))
                hr = WBEM_E_NOT_FOUND;
            return hr;
        });
    }
    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR path, LONG, IWbemContext* ctx, IWbemObjectSink* sink) override
    {
        HRESULT hr;
        if (Faulted("IWbemServices::GetObjectAsync", &hr))
            return hr;
        if (!path || !sink)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return Start(ctx, sink, GetObjectJob(path)); });
    }

    HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult** result) override
    {
        if (result)
            *result = nullptr;
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult** result) override
    {
        if (result)
            *result = nullptr;
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }

    HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR superclass, LONG flags, IWbemContext* ctx,
                                              IEnumWbemClassObject** classes) override
    {
        HRESULT hr;
        if (Faulted("IWbemServices::CreateClassEnum", &hr))
            return hr;
        return Guarded([&] { return Enumerate(ctx, flags, classes, ClassEnumJob(superclass, flags)); });
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR superclass, LONG flags, IWbemContext* ctx,
                                                   IWbemObjectSink* sink) override
    {
        HRESULT hr;
        if (Faulted("IWbemServices::CreateClassEnumAsync", &hr))
            return hr;
        if (!sink)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return Start(ctx, sink, ClassEnumJob(superclass, flags)); });
    }

    HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject* instance, LONG flags, IWbemContext* ctx,
                                          IWbemCallResult** result) override
    {
        if (result)
            *result = nullptr;
        HRESULT hr;
        if (Faulted("IWbemServices::PutInstance", &hr))
            return hr;
        if (!instance)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return Complete(ctx, PutJob(instance, flags)); });
    }
    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject* instance, LONG flags, IWbemContext* ctx,
                                               IWbemObjectSink* sink) override
    {
        HRESULT hr;
        if (Faulted("IWbemServices::PutInstanceAsync", &hr))
            return hr;
        if (!instance || !sink)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return Start(ctx, sink, PutJob(instance, flags)); });
    }

    HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR path, LONG, IWbemContext* ctx, IWbemCallResult** result) override
    {
        if (result)
            *result = nullptr;
        HRESULT hr;
        if (Faulted("IWbemServices::DeleteInstance", &hr))
            return hr;
        if (!path)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return Complete(ctx, DeleteJob(path)); });
    }
    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR path, LONG, IWbemContext* ctx,
                                                  IWbemObjectSink* sink) override
    {
        HRESULT hr;
        if (Faulted("IWbemServices::DeleteInstanceAsync", &hr))
            return hr;
        if (!path || !sink)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return Start(ctx, sink, DeleteJob(path)); });
    }

    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR className, LONG flags, IWbemContext* ctx,
                                                 IEnumWbemClassObject** instances) override
    {
        HRESULT hr;
        if (Faulted("IWbemServices::CreateInstanceEnum", &hr))
            return hr;
        if (!className)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return Enumerate(ctx, flags, instances, InstanceEnumJob(className, flags)); });
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR className, LONG flags, IWbemContext* ctx,
                                                      IWbemObjectSink* sink) override
    {
        HRESULT hr;
        if (Faulted("IWbemServices::CreateInstanceEnumAsync", &hr))
            return hr;
        if (!className || !sink)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return Start(ctx, sink, InstanceEnumJob(className, flags)); });
    }

    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                                        IEnumWbemClassObject** results) override
    {
        HRESULT hr;
        if (Faulted("IWbemServices::ExecQuery", &hr))
            return hr;
        if (!language || !query)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return Enumerate(ctx, flags, results, QueryJob(language, query)); });
    }
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR language, const BSTR query, LONG, IWbemContext* ctx,
                                             IWbemObjectSink* sink) override
    {
        HRESULT hr;
        if (Faulted("IWbemServices::ExecQueryAsync", &hr))
            return hr;
        if (!language || !query || !sink)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return Start(ctx, sink, QueryJob(language, query)); });
    }

    HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                    IEnumWbemClassObject** results) override
    {
        if (results)
            *results = nullptr;
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                         IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                         IWbemClassObject** outParams, IWbemCallResult** result) override
    {
        if (outParams)
            *outParams = nullptr;
        if (result)
            *result = nullptr;
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                              IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }

private:
    static Op GetObjectJob(const BSTR path)
    {
        return [path = Text(path)](const Request& r, ObjectOut& out) { return GetObjectOp(r, path, out); };
    }
    static Op ClassEnumJob(const BSTR superclass, LONG flags)
    {
        return [superclass = Text(superclass), flags](const Request& r, ObjectOut& out) {
            return EnumClassesOp(r, superclass, flags, out);
        };
    }
    static Op InstanceEnumJob(const BSTR className, LONG flags)
    {
        return [className = Text(className), flags](const Request& r, ObjectOut& out) {
            return EnumInstancesOp(r, className, flags, out);
        };
    }
    static Op QueryJob(const BSTR language, const BSTR query)
    {
        return [language = Text(language), query = Text(query)](const Request& r, ObjectOut& out) {
            return ExecQueryOp(r, language, query, out);
        };
    }
    static Op PutJob(IWbemClassObject* instance, LONG flags)
    {
        return [instance = ComPtr(instance), flags](const Request& r, ObjectOut&) {
            return PutInstanceOp(r, instance, flags);
        };
    }
    static Op DeleteJob(const BSTR path)
    {
        return [path = Text(path)](const Request& r, ObjectOut&) { return DeleteInstanceOp(r, path); };
    }

    // Keeps the first object it gets (a synchronous GetObject).
    class FirstOut final : public ObjectOut {
    public:
        HRESULT Put(IWbemClassObject** objects, LONG count) override
        {
            for (LONG i = 0; i < count && !object; ++i)
                object = objects[i];
            return WBEM_S_NO_ERROR;
        }
        ComPtr<IWbemClassObject> object;
    };

    // Runs `op` on the calling thread as a worker would: as a thread of the service, so that
    // what a provider asks of WMI meanwhile runs inline too; Shutdown waits for it.
    template <class F>
    static HRESULT RunHere(const Request& request, ObjectOut& out, F&& op)
    {
        if (request.engine->Closed())
            return WBEM_E_SHUTTING_DOWN;
        Engine::Busy busy(*request.engine);
        ServiceThreadScope scope;
        return Guarded([&] { return op(request, out); });
    }
    template <class F>
    HRESULT RunHere(IWbemContext* ctx, ObjectOut& out, F&& op) const
    {
        return RunHere(MakeRequest(engine_, ns_, ctx), out, std::forward<F>(op));
    }
    // Runs `op` here and ends with SetStatus on `sink`.
    static void Report(const Request& request, IWbemObjectSink* sink, const Op& op)
    {
        SinkOut out(sink);
        HRESULT hr = RunHere(request, out, op);
        sink->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
    }

    // Runs `op` as a job of the workers that ends with SetStatus on `sink`.
    static HRESULT Start(Request request, ComPtr<IWbemObjectSink> sink, Op op)
    {
        if (request.engine->Closed())
            return WBEM_E_SHUTTING_DOWN;
        WorkerPool& workers = request.engine->Workers();
        workers.Run([request = std::move(request), sink = std::move(sink), op = std::move(op)] {
            Report(request, sink, op);
        });
        return WBEM_S_NO_ERROR;
    }
    HRESULT Start(IWbemContext* ctx, ComPtr<IWbemObjectSink> sink, Op op) const
    {
        return Start(MakeRequest(engine_, ns_, ctx), std::move(sink), std::move(op));
    }

    HRESULT Enumerate(IWbemContext* ctx, LONG flags, IEnumWbemClassObject** result, Op op) const
    {
        if (!result)
            return WBEM_E_INVALID_PARAMETER;
        *result = nullptr;
        if (engine_->Closed())
            return WBEM_E_SHUTTING_DOWN;
        auto channel = ComPtr<Enumerator>::Adopt(new Enumerator((flags & WBEM_FLAG_FORWARD_ONLY) != 0));
        Request request = MakeRequest(engine_, ns_, ctx);
        if (!(flags & WBEM_FLAG_RETURN_IMMEDIATELY) || WorkerPool::OnServiceThread()) {
            Report(request, channel.Get(), op);
            HRESULT hr = flags & WBEM_FLAG_RETURN_IMMEDIATELY ? WBEM_S_NO_ERROR : channel->Wait();
            if (FAILED(hr))
                return hr;
        } else {
            // The enumerator holds its request; the pointer it captures is the enumerator
            // itself, alive while it starts the request (a held request keeps nothing alive).
            Enumerator* self = channel.Get();
            channel->Hold([self, request = std::move(request), op = std::move(op)](bool here) {
                if (here)
                    Report(request, self, op);
                else if (HRESULT hr = Start(request, ComPtr<IWbemObjectSink>(self), op); FAILED(hr))
                    self->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
            });
        }
        *result = channel.Detach();
        return WBEM_S_NO_ERROR;
    }

    // A synchronous request that gives no objects.
    HRESULT Complete(IWbemContext* ctx, const Op& op) const
    {
        NullOut none;
        return RunHere(ctx, none, op);
    }

    std::shared_ptr<Engine> engine_;
    std::u16string ns_;  // as created
};

}  // namespace

ComPtr<IWbemServices> NewServices(std::shared_ptr<Engine> engine, std::u16string ns)
{
    return ComPtr<IWbemServices>::Adopt(new Services(std::move(engine), std::move(ns)));
}

}  // namespace kxplat::wmi
