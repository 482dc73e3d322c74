// The compiled pieces of the class library's module support: critical sections, a module's
// own path for its registry scripts, and the instance-path checker of WMI providers.
#include <mutex>
#include <new>
#include <string>

#include "atl/common.h"
#include "core/text.h"
#include "kxplat/atl/atlbase.h"
#include "kxplat/atl/wbemprov.h"

namespace ATL {

HRESULT CComCriticalSection::Init() noexcept
{
    if (HRESULT hr; kxatl::Injected("CComCriticalSection::Init", &hr))
        return hr;
    if (!m_sec)
        m_sec = new (std::nothrow) std::recursive_mutex;
    return m_sec ? S_OK : E_OUTOFMEMORY;
}

HRESULT CComCriticalSection::Term() noexcept
{
    delete static_cast<std::recursive_mutex*>(m_sec);
    m_sec = nullptr;
    return S_OK;
}

HRESULT CComCriticalSection::Lock() noexcept
{
    if (m_sec)
        static_cast<std::recursive_mutex*>(m_sec)->lock();
    return S_OK;
}

HRESULT CComCriticalSection::Unlock() noexcept
{
    if (m_sec)
        static_cast<std::recursive_mutex*>(m_sec)->unlock();
    return S_OK;
}

HINSTANCE AtlModuleOfAddress(const void* address) noexcept
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}

HRESULT AtlAddModuleReplacements(HMODULE module, IRegistrarBase* pRegistrar) noexcept
{
    if (!pRegistrar)
        return E_INVALIDARG;
    WCHAR path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0)
        return kxatl::LastError();
    if (length >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return kxatl::ComBoundary([&] {
        std::u16string escaped;
        for (DWORD i = 0; i < length; ++i) {
            escaped.push_back(path[i]);
            if (path[i] == u'\'')
                escaped.push_back(u'\'');
        }
        HRESULT hr = pRegistrar->AddReplacement(u"Module", escaped.c_str());
        return SUCCEEDED(hr) ? pRegistrar->AddReplacement(u"Module_Raw", path) : hr;
    });
}

CInstanceProviderHelper::CInstanceProviderHelper(IWbemServices* pNamespace, IWbemContext* pCtx) noexcept
    : m_pNamespace(pNamespace), m_pCtx(pCtx)
{
    if (m_pNamespace)
        m_pNamespace->AddRef();
    if (m_pCtx)
        m_pCtx->AddRef();
}

CInstanceProviderHelper::~CInstanceProviderHelper()
{
    if (m_pCtx)
        m_pCtx->Release();
    if (m_pNamespace)
        m_pNamespace->Release();
}

HRESULT CInstanceProviderHelper::CheckInstancePath(IClassFactory* pParser, BSTR ObjectPath, BSTR ClassName,
                                                   ULONGLONG ullTest) noexcept
{
    if (HRESULT hr; kxatl::Injected("CInstanceProviderHelper::CheckInstancePath", &hr))
        return hr;
    if (!pParser || !ObjectPath || !ClassName)
        return WBEM_E_INVALID_PARAMETER;
    CComPtr<IWbemPath> path;
    HRESULT hr = pParser->CreateInstance(nullptr, IID_IWbemPath, reinterpret_cast<void**>(&path));
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = path->SetText(WBEMPATH_CREATE_ACCEPT_ALL, ObjectPath)))
        return hr;
    return kxatl::ComBoundary([&] {
        ULONG length = 0;
        HRESULT hr = path->GetClassName(&length, nullptr);
        if (FAILED(hr))
            return hr;
        std::u16string name(length, u'\0');
        if (FAILED(hr = path->GetClassName(&length, name.data())))
            return hr;
        name.resize(std::char_traits<char16_t>::length(name.c_str()));
        if (!kxplat::detail::EqualNoCase(name, std::u16string_view(ClassName)))
            return WBEM_E_INVALID_PARAMETER;
        ULONGLONG info = 0;
        if (FAILED(hr = path->GetInfo(0, &info)))
            return hr;
        return (info & ullTest) ? S_OK : WBEM_E_INVALID_OBJECT_PATH;
    });
}

}  // namespace ATL
