// IWbemServices of one namespace, for clients and for providers. Every request runs as a job
// of the service's workers (inline on a service thread) and reports to a sink: the client's
// own for the ...Async forms, else an Enumerator, returned at once (semi-synchronous,
// WBEM_FLAG_RETURN_IMMEDIATELY) or once the request is done (synchronous).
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
            auto channel = ComPtr<Enumerator>::Adopt(new Enumerator(true));
            HRESULT hr = Start(ctx, channel.Get(), GetObjectJob(path));
            if (SUCCEEDED(hr))
                hr = channel->Wait();
            if (SUCCEEDED(hr) && !(*object = channel->First().Detach()))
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

    // Runs `op` as a job that ends with SetStatus on `sink`.
    HRESULT Start(IWbemContext* ctx, ComPtr<IWbemObjectSink> sink, Op op) const
    {
        if (engine_->Closed())
            return WBEM_E_SHUTTING_DOWN;
        engine_->Workers().Run(
            [request = MakeRequest(engine_, ns_, ctx), sink = std::move(sink), op = std::move(op)] {
                SinkOut out(sink);
                HRESULT hr = Guarded([&] { return op(request, out); });
                sink->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
            });
        return WBEM_S_NO_ERROR;
    }
    HRESULT Start(IWbemContext* ctx, Enumerator* channel, Op op) const
    {
        return Start(ctx, ComPtr<IWbemObjectSink>(static_cast<IWbemObjectSink*>(channel)), std::move(op));
    }

    HRESULT Enumerate(IWbemContext* ctx, LONG flags, IEnumWbemClassObject** result, Op op) const
    {
        if (!result)
            return WBEM_E_INVALID_PARAMETER;
        *result = nullptr;
        auto channel = ComPtr<Enumerator>::Adopt(new Enumerator((flags & WBEM_FLAG_FORWARD_ONLY) != 0));
        HRESULT hr = Start(ctx, channel.Get(), std::move(op));
        if (SUCCEEDED(hr) && !(flags & WBEM_FLAG_RETURN_IMMEDIATELY))
            hr = channel->Wait();
        if (SUCCEEDED(hr))
            *result = channel.Detach();
        return FAILED(hr) ? hr : WBEM_S_NO_ERROR;
    }

    // A synchronous request that gives no objects.
    HRESULT Complete(IWbemContext* ctx, Op op) const
    {
        auto channel = ComPtr<Enumerator>::Adopt(new Enumerator(true));
        HRESULT hr = Start(ctx, channel.Get(), std::move(op));
        return SUCCEEDED(hr) ? channel->Wait() : hr;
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
