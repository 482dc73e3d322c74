// The frame every provider of the library is built on, written once: Initialize, the
// refusals, enumeration through an instance cache, retrieval by object path, and the
// log lines and lock order that go with them. A provider class derives from
// CKXProviderFrame<itself, its description> and gives only what is its own:
//
//   struct Description {
//       static constexpr LPCWSTR kProviderClass;   // "CKXFanProv": the log sources' class name
//       static constexpr LPCWSTR kCimClass;        // "KX_WinFan"
//       static constexpr LPCWSTR kMutexName;       // "KXFanProv", or nullptr for an unnamed lock
//       static constexpr LPCWSTR kKeys[];          // the key properties, in the order KeyMatches reads them
//       static constexpr bool kComputerName;       // GetInstanceByPath needs the computer name
//       static constexpr bool kLogsByPath;         // GetInstanceByPath writes its result lines
//       using List = ...;                          // the record list type
//       static constexpr bool kSharedList;         // the provider serves a process-wide list ...
//       static List& Shared();                     // ... this one (only when kSharedList)
//       static HRESULT FillInstance(IWbemClassObject*, const Record&);   // puts, in order
//       static bool KeyMatches(const std::u16string keys[], const Record&, const std::u16string& computer);
//   };
#pragma once

#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common_log.h"
#include "kxplat/atl/atlbase.h"
#include "kxplat/atl/atlcom.h"
#include "kxplat/atl/wbemprov.h"
#include "kxplat/comptr.h"
#include "kxplat/objbase.h"
#include "mutex.h"
#include "object_paths.h"

template <class T, class D>
class CKXProviderFrame : public ATL::IWbemInstProviderImpl<T>,
                         public ATL::CComObjectRootEx<ATL::CComMultiThreadModel> {
public:
    using List = typename D::List;
    using Record = std::remove_cvref_t<decltype(std::declval<List&>().GetAt(0))>;
    static constexpr size_t kKeyCount = std::size(D::kKeys);

    // The operations that log, each under "Class::Method".
    enum Method { kInitialize, kPutInstanceAsync, kDeleteInstanceAsync, kExecQueryAsync, kFillInstance,
                  kGetInstanceByPath, kGetObjectAsync, kCreateInstanceEnumAsync, kMethodCount };

    CKXProviderFrame()
    {
        if (D::kMutexName)
            m_mutex.SetName(D::kMutexName);
    }

    ~CKXProviderFrame()
    {
        delete m_pathChecker;
        m_pathChecker = nullptr;
        for (IWbemClassObject* instance : m_cache)
            instance->Release();
    }

    HRESULT STDMETHODCALLTYPE Initialize(LPWSTR, LONG, LPWSTR, LPWSTR, IWbemServices* ns, IWbemContext* ctx,
                                         IWbemProviderInitSink* initSink) override
    {
        Log(kInitialize);
        if (!ns || !initSink)
            return WBEM_E_INVALID_PARAMETER;
        m_namespace = ns;
        BSTR className = SysAllocString(D::kCimClass);
        IWbemClassObject* definition = nullptr;
        HRESULT hr = className ? ns->GetObject(className, 0, ctx, &definition, nullptr) : WBEM_E_OUT_OF_MEMORY;
        SysFreeString(className);
        if (FAILED(hr) || !definition)
            return WBEM_E_FAILED;
        m_class.Attach(definition);
        IClassFactory* parsers = nullptr;
        if (FAILED(CoGetClassObject(CLSID_WbemDefPath, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                    reinterpret_cast<void**>(&parsers))))
            return WBEM_E_FAILED;
        m_pathParsers.Attach(parsers);
        delete m_pathChecker;
        m_pathChecker = new (std::nothrow) ATL::CInstanceProviderHelper(ns, ctx);
        if (!m_pathChecker)
            return WBEM_E_OUT_OF_MEMORY;
        initSink->SetStatus(WBEM_S_INITIALIZED, 0);
        return WBEM_S_NO_ERROR;
    }

    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override
    {
        Log(kPutInstanceAsync);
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
        LPCWSTR source = Source(kCreateInstanceEnumAsync);
        KxLogVerbose(source, u"Entering");
        if (!sink)
            return WBEM_E_INVALID_PARAMETER;

        HRESULT result = WBEM_E_FAILED;
        Locks locks(*this);
        if (locks.Held()) {
            result = WBEM_S_NO_ERROR;
            if (TheList().IsChanged(ctx, m_cachedGeneration))
                result = RebuildCache();
            if (m_cachedGeneration != 0) {
                if (FAILED(result)) {
                    KxLogError(source, u"Cannot return instances");
                    m_cachedGeneration = 0;
                } else {
                    KxLogInformation(source, u"Returning %d instances", static_cast<int>(m_cache.size()));
                    result = WBEM_S_NO_ERROR;
                    if (!m_cache.empty())
                        result = sink->Indicate(static_cast<LONG>(m_cache.size()), m_cache.data());
                }
            } else {
                result = WBEM_E_FAILED;
                KxLogError(source, u"Cannot return instances");
            }
        } else {
            KxLogError(source, u"Cannot return instances");
        }
        locks.Release();
        sink->SetStatus(WBEM_STATUS_COMPLETE, result, nullptr, nullptr);
        return result;
    }

    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR path, LONG, IWbemContext*, IWbemObjectSink* sink) override
    {
        Log(kGetObjectAsync);
        if (!sink)
            return WBEM_E_INVALID_PARAMETER;
        IWbemClassObject* instance = nullptr;
        HRESULT hr = GetInstanceByPath(std::u16string(path ? path : u""), &instance);
        if (FAILED(hr))
            return hr;
        sink->Indicate(1, &instance);
        sink->SetStatus(WBEM_STATUS_COMPLETE, WBEM_S_NO_ERROR, nullptr, nullptr);
        instance->Release();
        return WBEM_S_NO_ERROR;
    }

protected:
    // The record list the provider serves from: the process-wide one, or its own.
    List& TheList()
    {
        if constexpr (D::kSharedList)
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
            if constexpr (D::kSharedList)
                list_ = mutex_ && D::Shared().Lock();
        }
        ~Locks() { Release(); }
        bool Held() const { return mutex_ && (list_ || !D::kSharedList); }
        void Release()
        {
            if constexpr (D::kSharedList)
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

    static LPCWSTR Source(Method method)
    {
        static const std::array<std::u16string, kMethodCount> sources = [] {
            constexpr LPCWSTR kNames[kMethodCount] = {u"Initialize",        u"PutInstanceAsync", u"DeleteInstanceAsync",
                                                      u"ExecQueryAsync",    u"FillInstance",     u"GetInstanceByPath",
                                                      u"GetObjectAsync",    u"CreateInstanceEnumAsync"};
            std::array<std::u16string, kMethodCount> built;
            for (size_t i = 0; i < kMethodCount; ++i)
                built[i] = std::u16string(D::kProviderClass) + u"::" + kNames[i];
            return built;
        }();
        return sources[method].c_str();
    }
    static void Log(Method method) { KxLogVerbose(Source(method), u"Entering"); }

    HRESULT Fill(IWbemClassObject* instance, const Record& record)
    {
        Log(kFillInstance);
        return D::FillInstance(instance, record);
    }

    // Spawns and fills one instance per record, in order; the first failure ends it and
    // keeps what was built before.
    HRESULT RebuildCache()
    {
        for (IWbemClassObject* instance : m_cache)
            instance->Release();
        m_cache.clear();
        List& list = TheList();
        for (size_t i = 0; i < static_cast<size_t>(list.GetCount()); ++i) {
            IWbemClassObject* instance = nullptr;
            // Without a class object (not initialised) there is nothing to spawn from.
            HRESULT hr = m_class ? m_class->SpawnInstance(0, &instance) : WBEM_E_FAILED;
            if (FAILED(hr))
                return hr;
            hr = Fill(instance, list.GetAt(i));
            if (FAILED(hr)) {
                instance->Release();
                return hr;
            }
            m_cache.push_back(instance);
        }
        return WBEM_S_NO_ERROR;
    }

    HRESULT GetInstanceByPath(std::u16string path, IWbemClassObject** out)
    {
        LPCWSTR source = Source(kGetInstanceByPath);
        KxLogVerbose(source, u"Entering");
        *out = nullptr;
        BSTR pathText = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
        BSTR className = SysAllocString(D::kCimClass);
        HRESULT checked = pathText && className && m_pathChecker
                              ? m_pathChecker->CheckInstancePath(m_pathParsers, pathText, className,
                                                                 WBEMPATH_INFO_IS_INST_REF | WBEMPATH_INFO_IS_COMPOUND)
                              : WBEM_E_INVALID_PARAMETER;
        SysFreeString(pathText);
        SysFreeString(className);
        if (FAILED(checked))
            return WBEM_E_INVALID_PARAMETER;

        std::array<std::u16string, kKeyCount> keys;
        if (HRESULT hr = ReadKeys(path, keys); FAILED(hr))
            return hr;
        std::u16string computer;
        if (D::kComputerName && QueryComputerName(computer) != ERROR_SUCCESS)
            return WBEM_E_FAILED;

        HRESULT result = WBEM_E_NOT_FOUND;
        Locks locks(*this);
        uint32_t generation = 0;
        if (!locks.Held() || !TheList().TryRefresh(nullptr, generation)) {
            // A lock could not be taken: nothing was read.
            locks.Release();
            return WBEM_E_FAILED;
        }
        {
            List& list = TheList();
            for (size_t i = 0; generation != 0 && i < static_cast<size_t>(list.GetCount()); ++i) {
                if (!D::KeyMatches(keys.data(), list.GetAt(i), computer))
                    continue;
                if (generation != m_cachedGeneration || i >= m_cache.size()) {
                    IWbemClassObject* fresh = nullptr;
                    if (SUCCEEDED(m_class->SpawnInstance(0, &fresh))) {
                        if (SUCCEEDED(Fill(fresh, list.GetAt(i))))
                            *out = fresh;
                        else
                            fresh->Release();
                    }
                } else {
                    *out = m_cache[i];
                    (*out)->AddRef();
                }
                if (*out) {
                    if (D::kLogsByPath)
                        KxLogInformation(source, u"Returning instance by path");
                    result = WBEM_S_NO_ERROR;
                }
                break;
            }
        }
        locks.Release();
        if (FAILED(result) && D::kLogsByPath)
            KxLogError(source, u"Cannot return instance by path");
        return result;
    }

    // The string values of the path's keys that name key properties (names compared
    // without regard to case); a key the path does not give stays empty.
    HRESULT ReadKeys(const std::u16string& path, std::array<std::u16string, kKeyCount>& keys)
    {
        IWbemPath* parser = nullptr;
        if (FAILED(m_pathParsers->CreateInstance(nullptr, IID_IWbemPath, reinterpret_cast<void**>(&parser))) ||
            !parser)
            return WBEM_E_FAILED;
        kxplat::ComPtr<IWbemPath> held = kxplat::ComPtr<IWbemPath>::Adopt(parser);
        HRESULT hr = parser->SetText(WBEMPATH_CREATE_ACCEPT_ALL, path.c_str());
        if (FAILED(hr))
            return hr;
        IWbemPathKeyList* keyList = nullptr;
        hr = parser->GetKeyList(&keyList);
        if (FAILED(hr))
            return hr;
        kxplat::ComPtr<IWbemPathKeyList> heldKeys = kxplat::ComPtr<IWbemPathKeyList>::Adopt(keyList);
        ULONG count = 0;
        hr = keyList->GetCount(&count);
        if (FAILED(hr))
            return hr;
        const ULONG bufferSize = static_cast<ULONG>(path.size() + 1);
        std::unique_ptr<WCHAR[]> name(new (std::nothrow) WCHAR[bufferSize]);
        if (!name)
            return WBEM_E_OUT_OF_MEMORY;
        for (ULONG k = 0; k < count; ++k) {
            ULONG size = bufferSize;
            VARIANT value;
            VariantInit(&value);
            ULONG type = 0;
            if (SUCCEEDED(keyList->GetKey2(k, 0, &size, name.get(), &value, &type)) && type == CIM_STRING &&
                value.vt == VT_BSTR) {
                for (size_t i = 0; i < kKeyCount; ++i)
                    if (lstrcmpiW(name.get(), D::kKeys[i]) == 0)
                        keys[i].assign(value.bstrVal, SysStringLen(value.bstrVal));
            }
            VariantClear(&value);
        }
        return WBEM_S_NO_ERROR;
    }

    ATL::CComPtr<IWbemServices> m_namespace;
    ATL::CComPtr<IWbemClassObject> m_class;
    ATL::CComPtr<IClassFactory> m_pathParsers;
    ATL::CInstanceProviderHelper* m_pathChecker = nullptr;
    CMutex m_mutex;
    struct NoList {};
    [[no_unique_address]] std::conditional_t<D::kSharedList, NoList, List> m_ownList;
    std::vector<IWbemClassObject*> m_cache;
    uint32_t m_cachedGeneration = 0;
};
