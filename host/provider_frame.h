// The frame every provider of the library is built on, written once: Initialize, the
// refusals, enumeration through an instance cache, retrieval by object path, and the log
// lines and lock order that go with them. A provider is
//
//   class CKXFanProv : public CKXProviderFrame<CKXFanProv, CKXFanProvDescription> {};
//
// over a description that gives only what is its own (ProviderDescription below): its row
// of the class table (provider class, CIM class, mutex name, CLSID), its record list, and
// its properties in the order it puts them (provider_properties.h).
#pragma once

#include <array>
#include <cassert>
#include <concepts>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "class_table.h"
#include "common_log.h"
#include "kx_values.h"
#include "kxplat/atl/atlbase.h"
#include "kxplat/atl/atlcom.h"
#include "kxplat/atl/wbemprov.h"
#include "kxplat/objbase.h"
#include "mutex.h"
#include "object_paths.h"
#include "provider_properties.h"

// What a provider's description must give:
//   static constexpr ClassRow kRow;              its row: ClassRowOf(u"CKXFanProv")
//   using List = ...;                            its record list (record_list.h)
//   static constexpr auto kProperties = tuple{}  its properties in Put order
// and may give:
//   static List& Shared();                       the process-wide list it serves (else it
//                                                holds a list of its own)
//   static constexpr bool kComputerNameByPath;   retrieval by path needs the computer name
//                                                even though no key holds it
//   static HRESULT PutInstance(CMutex& providerMutex, List&, IWbemClassObject*, LONG flags,
//                              IWbemContext*, IWbemObjectSink*);   the one writable operation
template <class D>
concept ProviderDescription = requires {
    { D::kRow } -> std::convertible_to<const ClassRow&>;
    typename D::List;
    D::kProperties;
    PropertySet<D::kProperties>::kKeyCount;
};

// A provider's CLSID as an object of its own: a template argument may point at a whole
// object, not at a member of one (clang holds to that).
template <ProviderDescription D>
inline constexpr CLSID kProviderClsid = D::kRow.clsid;

template <class T, ProviderDescription D>
class CKXProviderFrame : public ATL::IWbemInstProviderImpl<T>,
                         public ATL::CComCoClass<T, &kProviderClsid<D>>,
                         public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                         public ATL::IProvideClassInfoImpl<&kProviderClsid<D>, &kLibId, 1, 0> {
public:
    using Description = D;
    using List = typename D::List;
    using Record = std::remove_cvref_t<decltype(std::declval<List&>().GetAt(0))>;
    using Properties = PropertySet<D::kProperties>;

    static constexpr bool kSharedList = requires { D::Shared(); };
    static constexpr bool kComputerName = [] {
        if constexpr (requires { D::kComputerNameByPath; })
            return D::kComputerNameByPath || Properties::kKeysNeedComputer;
        else
            return Properties::kKeysNeedComputer;
    }();
    // The providers whose lock is private to each object write no result lines for a path.
    static constexpr bool kLogsByPath = D::kRow.mutexName != nullptr;
    static constexpr bool kWritable = requires(CMutex& m, List& l) {
        { D::PutInstance(m, l, nullptr, LONG{}, nullptr, nullptr) } -> std::same_as<HRESULT>;
    };

    // The operations that log, each under "Class::Method".
    enum Method { kInitialize, kPutInstanceAsync, kDeleteInstanceAsync, kExecQueryAsync, kFillInstance,
                  kGetInstanceByPath, kGetObjectAsync, kCreateInstanceEnumAsync, kMethodCount };

    BEGIN_COM_MAP(CKXProviderFrame)
        COM_INTERFACE_ENTRY(IWbemServices)
        COM_INTERFACE_ENTRY(IWbemProviderInit)
        COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    CKXProviderFrame()
    {
        if (D::kRow.mutexName)
            m_mutex.SetName(D::kRow.mutexName);
    }
    // The path checker goes first; the members follow in reverse order.
    ~CKXProviderFrame() { m_pathChecker.reset(); }

    HRESULT STDMETHODCALLTYPE Initialize(LPWSTR, LONG, LPWSTR, LPWSTR, IWbemServices* ns, IWbemContext* ctx,
                                         IWbemProviderInitSink* initSink) override
    {
        Log(kInitialize);
        if (!ns || !initSink)
            return WBEM_E_INVALID_PARAMETER;
        m_namespace = ns;
        ATL::CComBSTR className(D::kRow.cimClass);
        ATL::CComPtr<IWbemClassObject> definition;
        if (!className || FAILED(ns->GetObject(className, 0, ctx, &definition, nullptr)) || !definition)
            return WBEM_E_FAILED;
        m_class = std::move(definition);
        m_pathParsers.Release();
        if (FAILED(CoGetClassObject(CLSID_WbemDefPath, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                    reinterpret_cast<void**>(&m_pathParsers))))
            return WBEM_E_FAILED;
        m_pathChecker.reset(new (std::nothrow) ATL::CInstanceProviderHelper(ns, ctx));
        if (!m_pathChecker)
            return WBEM_E_OUT_OF_MEMORY;
        initSink->SetStatus(WBEM_S_INITIALIZED, 0);
        return WBEM_S_NO_ERROR;
    }

    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject* instance, LONG flags, IWbemContext* ctx,
                                               IWbemObjectSink* sink) override
    {
        Log(kPutInstanceAsync);
        if constexpr (kWritable)
            return D::PutInstance(m_mutex, TheList(), instance, flags, ctx, sink);
        else
            return WBEM_E_PROVIDER_NOT_CAPABLE;
    }

    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override
    {
        Log(kDeleteInstanceAsync);
        return WBEM_E_PROVIDER_NOT_CAPABLE;
    }

    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override
    {
        Log(kExecQueryAsync);
        return WBEM_E_NOT_SUPPORTED;
    }

    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext* ctx,
                                                      IWbemObjectSink* sink) override
    {
        Log(kCreateInstanceEnumAsync);
        if (!sink)
            return WBEM_E_INVALID_PARAMETER;
        const HRESULT result = Enumerate(ctx, sink);
        sink->SetStatus(WBEM_STATUS_COMPLETE, result, nullptr, nullptr);
        return result;
    }

    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR path, LONG, IWbemContext*, IWbemObjectSink* sink) override
    {
        Log(kGetObjectAsync);
        if (!sink)
            return WBEM_E_INVALID_PARAMETER;
        ATL::CComPtr<IWbemClassObject> instance;
        const HRESULT hr = GetInstanceByPath(path ? path : u"", instance);
        if (FAILED(hr))
            return hr;
        IWbemClassObject* handed = instance;
        sink->Indicate(1, &handed);
        sink->SetStatus(WBEM_STATUS_COMPLETE, WBEM_S_NO_ERROR, nullptr, nullptr);
        return WBEM_S_NO_ERROR;
    }

protected:
    // The record list the provider serves from: the process-wide one, or its own.
    List& TheList()
    {
        if constexpr (kSharedList)
            return D::Shared();
        else
            return m_ownList;
    }

private:
    // The provider's CMutex and, for a process-wide list, that list's lock; released in
    // reverse. A lock that cannot be taken leaves the request unguarded: it then fails.
    class Locks {
    public:
        explicit Locks(CKXProviderFrame& frame) : frame_(frame)
        {
            mutex_ = frame_.m_mutex.Lock();
            if constexpr (kSharedList)
                list_ = mutex_ && D::Shared().Lock();
        }
        ~Locks() { Release(); }
        Locks(const Locks&) = delete;
        Locks& operator=(const Locks&) = delete;
        bool Held() const { return mutex_ && (list_ || !kSharedList); }
        void Release()
        {
            if constexpr (kSharedList)
                if (list_)
                    D::Shared().Unlock();
            if (mutex_)
                frame_.m_mutex.Unlock();
            list_ = mutex_ = false;
        }

    private:
        CKXProviderFrame& frame_;
        bool mutex_ = false;
        bool list_ = false;
    };

    // One filled instance per record, in record order; holds a reference on each.
    class InstanceCache {
    public:
        InstanceCache() = default;
        ~InstanceCache() { Clear(); }
        InstanceCache(const InstanceCache&) = delete;
        InstanceCache& operator=(const InstanceCache&) = delete;

        void Clear()
        {
            for (IWbemClassObject* instance : instances_)
                instance->Release();
            instances_.clear();
        }
        void Add(ATL::CComPtr<IWbemClassObject>&& instance) { instances_.push_back(instance.Detach()); }
        size_t Size() const { return instances_.size(); }
        IWbemClassObject* At(size_t index) const
        {
            assert(index < instances_.size());
            return instances_[index];
        }
        HRESULT IndicateTo(IWbemObjectSink* sink) const
        {
            return instances_.empty() ? WBEM_S_NO_ERROR
                                      : sink->Indicate(static_cast<LONG>(instances_.size()),
                                                       const_cast<IWbemClassObject**>(instances_.data()));
        }

    private:
        std::vector<IWbemClassObject*> instances_;
    };

    static LPCWSTR Source(Method method)
    {
        static const std::array<std::u16string, kMethodCount> sources = [] {
            constexpr LPCWSTR kNames[kMethodCount] = {u"Initialize",        u"PutInstanceAsync", u"DeleteInstanceAsync",
                                                      u"ExecQueryAsync",    u"FillInstance",     u"GetInstanceByPath",
                                                      u"GetObjectAsync",    u"CreateInstanceEnumAsync"};
            std::array<std::u16string, kMethodCount> built;
            for (size_t i = 0; i < kMethodCount; ++i)
                built[i] = std::u16string(D::kRow.providerClass) + u"::" + kNames[i];
            return built;
        }();
        return sources[method].c_str();
    }
    static void Log(Method method) { KxLogVerbose(Source(method), u"Entering"); }

    // The cached instances when the list did not change, a new cache when it did; the
    // sink gets them under the locks.
    HRESULT Enumerate(IWbemContext* ctx, IWbemObjectSink* sink)
    {
        LPCWSTR source = Source(kCreateInstanceEnumAsync);
        Locks locks(*this);
        if (!locks.Held()) {
            KxLogError(source, u"Cannot return instances");
            return WBEM_E_FAILED;
        }
        HRESULT rebuilt = WBEM_S_NO_ERROR;
        if (TheList().IsChanged(ctx, m_cachedGeneration))
            rebuilt = RebuildCache();
        if (m_cachedGeneration == 0) {
            KxLogError(source, u"Cannot return instances");
            return WBEM_E_FAILED;
        }
        if (FAILED(rebuilt)) {
            KxLogError(source, u"Cannot return instances");
            m_cachedGeneration = 0;
            return rebuilt;
        }
        KxLogInformation(source, u"Returning %d instances", static_cast<int>(m_cache.Size()));
        return m_cache.IndicateTo(sink);
    }

    // A new instance of the served class filled from one record.
    HRESULT Spawn(const Record& record, ATL::CComPtr<IWbemClassObject>& instance)
    {
        // Without a class object (not initialised) there is nothing to spawn from.
        if (!m_class)
            return WBEM_E_FAILED;
        if (HRESULT hr = m_class->SpawnInstance(0, &instance); FAILED(hr))
            return hr;
        Log(kFillInstance);
        InstanceContext context;
        if (!Properties::template Resolve<false>(context))
            return WBEM_E_FAILED;
        return Properties::Fill(instance, record, context);
    }

    // Spawns and fills one instance per record, in order; the first failure ends it and
    // keeps what was built before.
    HRESULT RebuildCache()
    {
        m_cache.Clear();
        List& list = TheList();
        for (size_t i = 0; i < list.GetCount(); ++i) {
            ATL::CComPtr<IWbemClassObject> instance;
            if (HRESULT hr = Spawn(list.GetAt(i), instance); FAILED(hr))
                return hr;
            m_cache.Add(std::move(instance));
        }
        return WBEM_S_NO_ERROR;
    }

    HRESULT GetInstanceByPath(const std::u16string& path, ATL::CComPtr<IWbemClassObject>& out)
    {
        LPCWSTR source = Source(kGetInstanceByPath);
        KxLogVerbose(source, u"Entering");
        if (HRESULT hr = CheckPath(path); FAILED(hr))
            return hr;
        std::array<std::u16string, Properties::kKeyCount> keys;
        if (HRESULT hr = ReadKeys(path, keys); FAILED(hr))
            return hr;
        InstanceContext context;
        if (kComputerName && QueryComputerName(context.computer) != ERROR_SUCCESS)
            return WBEM_E_FAILED;

        Locks locks(*this);
        uint32_t generation = 0;
        // A lock that could not be taken: nothing was read.
        if (!locks.Held() || !TheList().TryRefresh(nullptr, generation))
            return WBEM_E_FAILED;
        if (generation != 0 && Find(keys.data(), context, generation, out)) {
            if (kLogsByPath)
                KxLogInformation(source, u"Returning instance by path");
            return WBEM_S_NO_ERROR;
        }
        locks.Release();
        if (kLogsByPath)
            KxLogError(source, u"Cannot return instance by path");
        return WBEM_E_NOT_FOUND;
    }

    // The first record whose keys match: the cached instance when the cache is of this
    // generation, a fresh one otherwise. False when none matches or the fresh one fails.
    bool Find(const std::u16string keys[], InstanceContext& context, uint32_t generation,
              ATL::CComPtr<IWbemClassObject>& out)
    {
        List& list = TheList();
        bool resolved = false;
        for (size_t i = 0; i < list.GetCount(); ++i) {
            if (!resolved && Properties::kKeysNeedSystemClass)
                GetComputerSystemClassName(context.systemClass);
            resolved = true;
            if (!Properties::KeysMatch(keys, list.GetAt(i), context))
                continue;
            if (generation == m_cachedGeneration && i < m_cache.Size()) {
                out = m_cache.At(i);
                return true;
            }
            ATL::CComPtr<IWbemClassObject> fresh;
            if (FAILED(Spawn(list.GetAt(i), fresh)))
                return false;
            out = std::move(fresh);
            return true;
        }
        return false;
    }

    HRESULT CheckPath(const std::u16string& path)
    {
        ATL::CComBSTR pathText(static_cast<int>(path.size()), path.data());
        ATL::CComBSTR className(D::kRow.cimClass);
        if (!pathText || !className || !m_pathChecker)
            return WBEM_E_INVALID_PARAMETER;
        if (FAILED(m_pathChecker->CheckInstancePath(m_pathParsers, pathText, className,
                                                    WBEMPATH_INFO_IS_INST_REF | WBEMPATH_INFO_IS_COMPOUND)))
            return WBEM_E_INVALID_PARAMETER;
        return WBEM_S_NO_ERROR;
    }

    // The string values of the path's keys that name key properties (names compared
    // without regard to case); a key the path does not give stays empty.
    HRESULT ReadKeys(const std::u16string& path, std::array<std::u16string, Properties::kKeyCount>& keys)
    {
        ATL::CComPtr<IWbemPath> parser;
        if (FAILED(m_pathParsers->CreateInstance(nullptr, IID_IWbemPath, reinterpret_cast<void**>(&parser))) ||
            !parser)
            return WBEM_E_FAILED;
        if (HRESULT hr = parser->SetText(WBEMPATH_CREATE_ACCEPT_ALL, path.c_str()); FAILED(hr))
            return hr;
        ATL::CComPtr<IWbemPathKeyList> keyList;
        if (HRESULT hr = parser->GetKeyList(&keyList); FAILED(hr))
            return hr;
        ULONG count = 0;
        if (HRESULT hr = keyList->GetCount(&count); FAILED(hr))
            return hr;
        const ULONG bufferSize = static_cast<ULONG>(path.size() + 1);
        std::unique_ptr<WCHAR[]> name(new (std::nothrow) WCHAR[bufferSize]);
        if (!name)
            return WBEM_E_OUT_OF_MEMORY;
        for (ULONG k = 0; k < count; ++k) {
            ULONG size = bufferSize;
            ATL::CComVariant value;
            ULONG type = 0;
            if (FAILED(keyList->GetKey2(k, 0, &size, name.get(), &value, &type)) || type != CIM_STRING ||
                value.vt != VT_BSTR)
                continue;
            for (size_t i = 0; i < Properties::kKeyCount; ++i)
                if (lstrcmpiW(name.get(), Properties::kKeys[i]) == 0)
                    keys[i].assign(value.bstrVal, SysStringLen(value.bstrVal));
        }
        return WBEM_S_NO_ERROR;
    }

    ATL::CComPtr<IWbemServices> m_namespace;
    ATL::CComPtr<IWbemClassObject> m_class;
    ATL::CComPtr<IClassFactory> m_pathParsers;
    std::unique_ptr<ATL::CInstanceProviderHelper> m_pathChecker;
    CMutex m_mutex;
    struct NoList {};
    [[no_unique_address]] std::conditional_t<kSharedList, NoList, List> m_ownList;
    InstanceCache m_cache;
    uint32_t m_cachedGeneration = 0;
};

// Sets a record's object path: the absolute path in root\ZEL of the instance it stands for,
// its keys as the provider declares them. False when the path comes back empty.
template <ProviderDescription D, class Record>
bool SetAbsolutePath(Record& record, const InstanceContext& context)
{
    record.SetObjectPath(MakeAbsolutePath(
        kZelNamespace, PropertySet<D::kProperties>::RelativePath(D::kRow.cimClass, record, context)));
    return !record.GetObjectPath().empty();
}

// SetAbsolutePath once the computer's name is read into the context: every record of the
// element lists names its computer, and a collection fails when the name cannot be had.
template <ProviderDescription D, class Record>
bool SetAbsolutePathOnThisComputer(Record& record, InstanceContext& context)
{
    return QueryComputerName(context.computer) == ERROR_SUCCESS && SetAbsolutePath<D>(record, context);
}
