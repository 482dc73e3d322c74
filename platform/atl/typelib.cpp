// Type libraries: the description a module carries as resource TYPELIB (kxplat/oaidl.h), read
// into memory whole, served through ITypeLib and ITypeInfo, and registered under HKCR\TypeLib.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "atl/common.h"
#include "core/text.h"
#include "kxplat/atl/atlbase.h"
#include "kxplat/comptr.h"
#include "kxplat/oaidl.h"
#include "kxplat/utf8.h"

namespace kxatl {
namespace {

using kxplat::ComPtr;
using kxplat::detail::EqualNoCase;

struct LibData;

struct ImplType {
    std::shared_ptr<const LibData> lib;  // the library that describes the interface
    size_t index;
    INT flags;
};

struct TypeData {
    TYPEKIND kind = TKIND_COCLASS;
    std::u16string name;
    std::u16string doc;
    GUID guid{};
    bool hasGuid = false;
    WORD major = 0;
    WORD minor = 0;
    WORD flags = 0;
    std::vector<ImplType> impls;
};

struct LibData {
    std::u16string name;
    std::u16string doc;
    GUID guid{};
    bool hasGuid = false;
    LCID lcid = 0;
    SYSKIND syskind = SYS_WIN64;
    WORD major = 0;
    WORD minor = 0;
    WORD flags = 0;
    std::vector<TypeData> types;
};

// stdole2.tlb as far as coclasses need it: IUnknown.
std::shared_ptr<const LibData> Stdole()
{
    static const std::shared_ptr<const LibData>* lib = [] {
        auto data = std::make_shared<LibData>();
        data->name = u"stdole";
        data->doc = u"OLE Automation";
        data->guid = LIBID_STDOLE;
        data->hasGuid = true;
        data->major = 2;
        TypeData unknown;
        unknown.kind = TKIND_INTERFACE;
        unknown.name = u"IUnknown";
        unknown.guid = IID_IUnknown;
        unknown.hasGuid = true;
        unknown.flags = TYPEFLAG_FHIDDEN;
        data->types.push_back(std::move(unknown));
        return new std::shared_ptr<const LibData>(std::move(data));  // kept for the process
    }();
    return *lib;
}

// ---------------------------------------------------------------------------------------------
// Reading a description

struct Flag {
    std::u16string_view word;
    WORD value;
};
constexpr Flag kTypeFlags[] = {
    {u"appobject", TYPEFLAG_FAPPOBJECT}, {u"cancreate", TYPEFLAG_FCANCREATE},   {u"licensed", TYPEFLAG_FLICENSED},
    {u"predeclid", TYPEFLAG_FPREDECLID}, {u"hidden", TYPEFLAG_FHIDDEN},         {u"control", TYPEFLAG_FCONTROL},
    {u"restricted", TYPEFLAG_FRESTRICTED}, {u"aggregatable", TYPEFLAG_FAGGREGATABLE},
};
constexpr Flag kLibFlags[] = {
    {u"restricted", LIBFLAG_FRESTRICTED}, {u"control", LIBFLAG_FCONTROL}, {u"hidden", LIBFLAG_FHIDDEN},
};
constexpr Flag kImplFlags[] = {
    {u"default", IMPLTYPEFLAG_FDEFAULT}, {u"source", IMPLTYPEFLAG_FSOURCE}, {u"restricted", IMPLTYPEFLAG_FRESTRICTED},
};

std::u16string_view Trim(std::u16string_view s)
{
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t' || s.front() == u'\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r'))
        s.remove_suffix(1);
    return s;
}

// The next white-space separated word of `rest`.
std::u16string_view Word(std::u16string_view& rest)
{
    rest = Trim(rest);
    size_t end = 0;
    while (end < rest.size() && rest[end] != u' ' && rest[end] != u'\t')
        ++end;
    std::u16string_view word = rest.substr(0, end);
    rest = Trim(rest.substr(end));
    return word;
}

template <size_t N>
bool Flags(std::u16string_view rest, const Flag (&table)[N], WORD* out)
{
    for (std::u16string_view w = Word(rest); !w.empty(); w = Word(rest)) {
        bool known = false;
        for (const Flag& f : table)
            if (w == f.word) {
                *out = static_cast<WORD>(*out | f.value);
                known = true;
            }
        if (!known)
            return false;
    }
    return true;
}

bool Number(std::u16string_view text, DWORD* out)
{
    const bool hex = text.size() > 2 && text[0] == u'0' && (text[1] | 0x20) == u'x';
    if (hex)
        text.remove_prefix(2);
    if (text.empty() || text.size() > 8 + (hex ? 0 : 2))
        return false;
    uint64_t v = 0;
    for (char16_t c : text) {
        int d = kxplat::detail::HexValue(c);
        if (d < 0 || (!hex && d > 9))
            return false;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    }
    if (v > 0xFFFFFFFFu)
        return false;
    *out = static_cast<DWORD>(v);
    return true;
}

bool Version(std::u16string_view text, WORD* major, WORD* minor)
{
    const size_t dot = text.find(u'.');
    DWORD a = 0, b = 0;
    if (dot == std::u16string_view::npos || !Number(text.substr(0, dot), &a) || !Number(text.substr(dot + 1), &b) ||
        a > 0xFFFF || b > 0xFFFF)
        return false;
    *major = static_cast<WORD>(a);
    *minor = static_cast<WORD>(b);
    return true;
}

bool Guid(std::u16string_view text, GUID* out)
{
    if (text.size() == 38 && text.front() == u'{' && text.back() == u'}')
        text = text.substr(1, 36);
    return text.size() == 36 && kxplat::detail::ParseGuidDigits(text.data(), *out);
}

// "text" with "" for a quote, and nothing after it.
bool Quoted(std::u16string_view text, std::u16string* out)
{
    if (text.size() < 2 || text.front() != u'"' || text.back() != u'"')
        return false;
    text = text.substr(1, text.size() - 2);
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'"') {
            if (i + 1 == text.size() || text[i + 1] != u'"')
                return false;
            ++i;
        }
        out->push_back(text[i]);
    }
    return true;
}

// The library a description describes; TYPE_E_UNSUPFORMAT for another format, TYPE_E_INVDATAREAD
// for a statement that cannot be read or a library or coclass without its identifier.
HRESULT ReadDescription(std::u16string_view text, std::shared_ptr<const LibData>* out)
{
    auto lib = std::make_shared<LibData>();
    std::vector<std::shared_ptr<const LibData>> imports;
    bool sawFormat = false, sawLibrary = false;
    TypeData* type = nullptr;
    while (!text.empty()) {
        const size_t eol = text.find(u'\n');
        std::u16string_view line = Trim(text.substr(0, eol));
        text = eol == std::u16string_view::npos ? std::u16string_view() : text.substr(eol + 1);
        if (line.empty() || line.front() == u'#')
            continue;
        std::u16string_view rest = line;
        const std::u16string_view keyword = Word(rest);
        if (!sawFormat) {
            if (keyword != u"kxtypelib")
                return TYPE_E_UNSUPFORMAT;
            if (rest != u"1")
                return TYPE_E_UNSUPFORMAT;
            sawFormat = true;
            continue;
        }
        if (!sawLibrary) {
            if (keyword != u"library" || rest.empty())
                return TYPE_E_INVDATAREAD;
            lib->name = rest;
            sawLibrary = true;
            continue;
        }
        bool ok = true;
        WORD* flags = type ? &type->flags : &lib->flags;
        if (keyword == u"uuid") {
            ok = Guid(rest, type ? &type->guid : &lib->guid);
            (type ? type->hasGuid : lib->hasGuid) = ok;
        } else if (keyword == u"version") {
            ok = type ? Version(rest, &type->major, &type->minor) : Version(rest, &lib->major, &lib->minor);
        } else if (keyword == u"helpstring") {
            ok = Quoted(rest, type ? &type->doc : &lib->doc);
        } else if (keyword == u"flags") {
            ok = type ? Flags(rest, kTypeFlags, flags) : Flags(rest, kLibFlags, flags);
        } else if (keyword == u"lcid" && !type) {
            ok = Number(rest, &lib->lcid);
        } else if (keyword == u"syskind" && !type) {
            ok = rest == u"win64" || rest == u"win32";
            lib->syskind = rest == u"win32" ? SYS_WIN32 : SYS_WIN64;
        } else if (keyword == u"importlib" && !type) {
            ok = EqualNoCase(rest, u"stdole2.tlb");
            imports.push_back(Stdole());
        } else if (keyword == u"coclass" && !rest.empty()) {
            if (type && !type->hasGuid)
                return TYPE_E_INVDATAREAD;
            lib->types.emplace_back();
            type = &lib->types.back();
            type->name = rest;
        } else if (keyword == u"implements" && type) {
            const std::u16string_view name = Word(rest);
            WORD implFlags = 0;
            ok = Flags(rest, kImplFlags, &implFlags);
            bool found = false;
            for (const auto& import : imports)
                for (size_t i = 0; !found && i < import->types.size(); ++i)
                    if (import->types[i].kind == TKIND_INTERFACE && EqualNoCase(import->types[i].name, name)) {
                        type->impls.push_back({import, i, implFlags});
                        found = true;
                    }
            ok = ok && found;
        } else {
            ok = false;
        }
        if (!ok)
            return TYPE_E_INVDATAREAD;
    }
    if (!sawLibrary || !lib->hasGuid || (type && !type->hasGuid))
        return sawFormat ? TYPE_E_INVDATAREAD : TYPE_E_UNSUPFORMAT;
    *out = std::move(lib);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The objects

HRESULT Text(BSTR* out, const std::u16string& text)
{
    if (!out)
        return S_OK;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Documentation(const std::u16string& name, const std::u16string& doc, BSTR* pName, BSTR* pDoc, DWORD* pContext,
                      BSTR* pFile)
{
    if (pName)
        *pName = nullptr;
    if (pDoc)
        *pDoc = nullptr;
    if (pFile)
        *pFile = nullptr;
    if (pContext)
        *pContext = 0;
    if (FAILED(Text(pName, name)) || FAILED(Text(pDoc, doc))) {
        if (pName)
            SysFreeString(*pName), *pName = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

class TypeLib final : public kxplat::ComObject<ITypeLib> {
public:
    explicit TypeLib(std::shared_ptr<const LibData> data) : data_(std::move(data)) {}
    const LibData& Data() const { return *data_; }
    const std::shared_ptr<const LibData>& Shared() const { return data_; }

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return static_cast<UINT>(data_->types.size()); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override
    {
        if (!pTKind)
            return E_INVALIDARG;
        if (index >= data_->types.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *pTKind = data_->types[index].kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override
    {
        if (!ppTinfo)
            return E_INVALIDARG;
        *ppTinfo = nullptr;
        for (size_t i = 0; i < data_->types.size(); ++i)
            if (data_->types[i].guid == guid)
                return GetTypeInfo(static_cast<UINT>(i), ppTinfo);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override
    {
        if (!ppTLibAttr)
            return E_INVALIDARG;
        *ppTLibAttr = new (std::nothrow) TLIBATTR{data_->guid, data_->lcid, data_->syskind, data_->major, data_->minor,
                                                 data_->flags};
        return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override
    {
        if (ppTComp)
            *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pName, BSTR* pDoc, DWORD* pContext, BSTR* pFile) override
    {
        if (index == -1)
            return Documentation(data_->name, data_->doc, pName, pDoc, pContext, pFile);
        if (index < 0 || static_cast<size_t>(index) >= data_->types.size())
            return TYPE_E_ELEMENTNOTFOUND;
        const TypeData& t = data_->types[static_cast<size_t>(index)];
        return Documentation(t.name, t.doc, pName, pDoc, pContext, pFile);
    }
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override
    {
        if (!szNameBuf || !pfName)
            return E_INVALIDARG;
        *pfName = FALSE;
        for (const TypeData& t : data_->types)
            if (EqualNoCase(t.name, szNameBuf))
                *pfName = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }

private:
    std::shared_ptr<const LibData> data_;
};

HRESULT NewTypeLib(std::shared_ptr<const LibData> data, TypeLib** out)
{
    *out = new (std::nothrow) TypeLib(std::move(data));
    return *out ? S_OK : E_OUTOFMEMORY;
}

class TypeInfo final : public kxplat::ComObject<ITypeInfo> {
public:
    TypeInfo(ComPtr<TypeLib> lib, size_t index) : lib_(std::move(lib)), index_(index) {}

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override
    {
        if (!ppTypeAttr)
            return E_INVALIDARG;
        const TypeData& t = Type();
        auto* attr = new (std::nothrow) TYPEATTR{};
        if (!attr) {
            *ppTypeAttr = nullptr;
            return E_OUTOFMEMORY;
        }
        attr->guid = t.guid;
        attr->lcid = lib_->Data().lcid;
        attr->memidConstructor = MEMBERID_NIL;
        attr->memidDestructor = MEMBERID_NIL;
        attr->cbSizeInstance = sizeof(void*);
        attr->typekind = t.kind;
        attr->cImplTypes = static_cast<WORD>(t.impls.size());
        attr->cbAlignment = alignof(void*);
        attr->wTypeFlags = t.flags;
        attr->wMajorVerNum = t.major;
        attr->wMinorVerNum = t.minor;
        attr->tdescAlias.vt = VT_EMPTY;
        *ppTypeAttr = attr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override
    {
        if (ppTComp)
            *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    // Nothing describes members.
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT, FUNCDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID, BSTR*, UINT, UINT*) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override
    {
        if (!pRefType)
            return E_INVALIDARG;
        if (index >= Type().impls.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *pRefType = index;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override
    {
        if (!pImplTypeFlags)
            return E_INVALIDARG;
        if (index >= Type().impls.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *pImplTypeFlags = Type().impls[index].flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pName, BSTR* pDoc, DWORD* pContext,
                                               BSTR* pFile) override
    {
        if (memid != MEMBERID_NIL)
            return TYPE_E_ELEMENTNOTFOUND;
        return Documentation(Type().name, Type().doc, pName, pDoc, pContext, pFile);
    }
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_INVALIDARG;
        *ppTInfo = nullptr;
        if (hRefType >= Type().impls.size())
            return TYPE_E_ELEMENTNOTFOUND;
        const ImplType& impl = Type().impls[hRefType];
        TypeLib* lib = nullptr;
        if (HRESULT hr = NewTypeLib(impl.lib, &lib); FAILED(hr))
            return hr;
        HRESULT hr = lib->GetTypeInfo(static_cast<UINT>(impl.index), ppTInfo);
        lib->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID* ppvObj) override
    {
        if (ppvObj)
            *ppvObj = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override
    {
        if (!ppTLib)
            return E_INVALIDARG;
        *ppTLib = lib_.Get();
        lib_->AddRef();
        if (pIndex)
            *pIndex = static_cast<UINT>(index_);
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC*) override {}
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}

private:
    const TypeData& Type() const { return lib_->Data().types[index_]; }

    ComPtr<TypeLib> lib_;
    size_t index_;
};

HRESULT TypeLib::GetTypeInfo(UINT index, ITypeInfo** ppTInfo)
{
    if (!ppTInfo)
        return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (index >= data_->types.size())
        return TYPE_E_ELEMENTNOTFOUND;
    *ppTInfo = new (std::nothrow) TypeInfo(ComPtr<TypeLib>(this), index);
    return *ppTInfo ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------------------------
// Loading and the registry

// "path\N": the module at path, resource TYPELIB N. A path without the suffix is resource 1.
HRESULT LoadFromModule(LPCOLESTR file, std::shared_ptr<const LibData>* out)
{
    std::u16string path = file;
    WORD index = 1;
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        const size_t slash = path.rfind(u'\\');
        DWORD n = 0;
        if (slash == std::u16string::npos || !Number(std::u16string_view(path).substr(slash + 1), &n) || n == 0 ||
            n > 0xFFFF)
            return TYPE_E_CANTLOADLIBRARY;
        index = static_cast<WORD>(n);
        path.resize(slash);
        if (!(module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)))
            return TYPE_E_CANTLOADLIBRARY;
    }
    HRESULT hr = TYPE_E_CANTLOADLIBRARY;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(index), u"TYPELIB")) {
        HGLOBAL loaded = LoadResource(module, found);
        if (const void* data = loaded ? LockResource(loaded) : nullptr) {
            std::string_view bytes(static_cast<const char*>(data), SizeofResource(module, found));
            if (bytes.starts_with("\xEF\xBB\xBF"))
                bytes.remove_prefix(3);
            hr = ReadDescription(kxplat::FromUtf8(bytes), out);
        }
    }
    FreeLibrary(module);
    return hr;
}

std::u16string GuidText(REFGUID guid)
{
    WCHAR text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

std::u16string Hex(DWORD v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
    return kxplat::FromUtf8(text);
}

std::u16string VersionText(WORD major, WORD minor) { return Hex(major) + u"." + Hex(minor); }

const char16_t* SyskindName(SYSKIND syskind) { return syskind == SYS_WIN32 ? u"win32" : u"win64"; }

class Key {
public:
    Key() = default;
    ~Key()
    {
        if (h_)
            RegCloseKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* Out() { return &h_; }
    HKEY Get() const { return h_; }
    LSTATUS Open(HKEY parent, const std::u16string& name, REGSAM access)
    {
        return RegOpenKeyExW(parent, name.c_str(), 0, access, &h_);
    }
    LSTATUS Create(HKEY parent, const std::u16string& name)
    {
        return RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h_,
                               nullptr);
    }

private:
    HKEY h_ = nullptr;
};

LSTATUS SetDefault(HKEY parent, const std::u16string& subkey, std::u16string_view value)
{
    Key key;
    LSTATUS s = subkey.empty() ? ERROR_SUCCESS : key.Create(parent, subkey);
    if (s)
        return s;
    const std::u16string text(value);
    return RegSetValueExW(subkey.empty() ? parent : key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// The default string value of parent\subkey, if there is one.
bool ReadDefault(HKEY parent, const std::u16string& subkey, std::u16string* out)
{
    Key key;
    if (key.Open(parent, subkey, KEY_READ))
        return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.Get(), nullptr, nullptr, &type, nullptr, &size) || type != REG_SZ || size < 2)
        return false;
    std::u16string text(size / 2, u'\0');
    if (RegQueryValueExW(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size))
        return false;
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    *out = std::move(text);
    return true;
}

std::vector<std::u16string> Subkeys(HKEY key)
{
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr))
            return names;
        names.emplace_back(name, length);
    }
}

bool ParseVersion(std::u16string_view text, WORD* major, WORD* minor)
{
    const size_t dot = text.find(u'.');
    if (dot == std::u16string_view::npos)
        return false;
    return Version(u"0x" + std::u16string(text.substr(0, dot)) + u".0x" + std::u16string(text.substr(dot + 1)), major,
                   minor);
}

}  // namespace
}  // namespace kxatl

using namespace kxatl;

HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib)
{
    if (HRESULT hr; Injected("LoadTypeLibEx", &hr))
        return hr;
    if (!szFile || !pptlib)
        return E_INVALIDARG;
    *pptlib = nullptr;
    return ComBoundary([&] {
        std::shared_ptr<const LibData> data;
        TypeLib* lib = nullptr;
        HRESULT hr = LoadFromModule(szFile, &data);
        if (SUCCEEDED(hr))
            hr = NewTypeLib(std::move(data), &lib);
        if (SUCCEEDED(hr) && regkind == REGKIND_REGISTER)
            if (FAILED(hr = RegisterTypeLib(lib, szFile, nullptr)))
                lib->Release();
        if (SUCCEEDED(hr))
            *pptlib = lib;
        return hr;
    });
}

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib)
{
    return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib);
}

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib)
{
    if (HRESULT hr; Injected("LoadRegTypeLib", &hr))
        return hr;
    if (!pptlib)
        return E_INVALIDARG;
    *pptlib = nullptr;
    return ComBoundary([&] {
        Key lib;
        if (lib.Open(HKEY_CLASSES_ROOT, u"TypeLib\\" + GuidText(rguid), KEY_READ))
            return TYPE_E_LIBNOTREGISTERED;
        std::u16string version;
        WORD bestMinor = 0;
        for (const std::u16string& name : Subkeys(lib.Get())) {
            WORD major = 0, minor = 0;
            if (ParseVersion(name, &major, &minor) && major == wVerMajor && minor >= wVerMinor &&
                (version.empty() || minor > bestMinor)) {
                version = name;
                bestMinor = minor;
            }
        }
        if (version.empty())
            return TYPE_E_LIBNOTREGISTERED;
        const LCID primary = MAKELCID(MAKELANGID(PRIMARYLANGID(LANGIDFROMLCID(lcid)), SUBLANG_NEUTRAL), SORT_DEFAULT);
        std::u16string path;
        for (LCID tryLcid : {lcid, primary, LCID{0}})
            for (const char16_t* syskind : {u"win64", u"win32"})
                if (path.empty())
                    ReadDefault(lib.Get(), version + u"\\" + Hex(tryLcid) + u"\\" + syskind, &path);
        if (path.empty())
            return TYPE_E_LIBNOTREGISTERED;
        return LoadTypeLib(path.c_str(), pptlib);
    });
}

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir)
{
    if (HRESULT hr; Injected("RegisterTypeLib", &hr))
        return hr;
    if (!ptlib || !szFullPath)
        return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    if (HRESULT hr = ptlib->GetLibAttr(&attr); FAILED(hr))
        return hr;
    const TLIBATTR a = *attr;
    ptlib->ReleaseTLibAttr(attr);
    BSTR name = nullptr, doc = nullptr;
    if (HRESULT hr = ptlib->GetDocumentation(-1, &name, &doc, nullptr, nullptr); FAILED(hr))
        return hr;
    const HRESULT hr = ComBoundary([&] {
        Key version;
        const std::u16string title = SysStringLen(doc) ? std::u16string(doc, SysStringLen(doc))
                                                       : std::u16string(name ? name : u"", SysStringLen(name));
        LSTATUS s = version.Create(HKEY_CLASSES_ROOT, u"TypeLib\\" + GuidText(a.guid) + u"\\" + VersionText(a.wMajorVerNum, a.wMinorVerNum));
        if (!s)
            s = SetDefault(version.Get(), {}, title);
        if (!s)
            s = SetDefault(version.Get(), u"FLAGS", kxplat::FromUtf8(std::to_string(a.wLibFlags)));
        if (!s && szHelpDir)
            s = SetDefault(version.Get(), u"HELPDIR", szHelpDir);
        if (!s)
            s = SetDefault(version.Get(), Hex(a.lcid) + u"\\" + SyskindName(a.syskind), szFullPath);
        return s ? TYPE_E_REGISTRYACCESS : S_OK;
    });
    SysFreeString(name);
    SysFreeString(doc);
    return hr;
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind)
{
    if (HRESULT hr; Injected("UnRegisterTypeLib", &hr))
        return hr;
    return ComBoundary([&] {
        const std::u16string libKey = u"TypeLib\\" + GuidText(libID);
        const std::u16string versionName = VersionText(wVerMajor, wVerMinor);
        Key lib, version;
        if (lib.Open(HKEY_CLASSES_ROOT, libKey, KEY_ALL_ACCESS) || version.Open(lib.Get(), versionName, KEY_ALL_ACCESS))
            return TYPE_E_REGISTRYACCESS;
        const std::u16string locale = Hex(lcid);
        LSTATUS s = RegDeleteTreeW(version.Get(), (locale + u"\\" + SyskindName(syskind)).c_str());
        if (s && s != ERROR_FILE_NOT_FOUND)
            return TYPE_E_REGISTRYACCESS;
        {
            Key localeKey;
            if (!localeKey.Open(version.Get(), locale, KEY_READ) && Subkeys(localeKey.Get()).empty())
                s = RegDeleteKeyW(version.Get(), locale.c_str());
        }
        bool localesLeft = false;
        for (const std::u16string& name : Subkeys(version.Get()))
            localesLeft = localesLeft || !(EqualNoCase(name, u"FLAGS") || EqualNoCase(name, u"HELPDIR"));
        if (!localesLeft && RegDeleteTreeW(lib.Get(), versionName.c_str()))
            return TYPE_E_REGISTRYACCESS;
        if (Subkeys(lib.Get()).empty() && RegDeleteKeyW(HKEY_CLASSES_ROOT, libKey.c_str()))
            return TYPE_E_REGISTRYACCESS;
        return S_OK;
    });
}

namespace ATL {

HRESULT AtlLoadTypeLib(HINSTANCE hInstTypeLib, LPCOLESTR lpszIndex, BSTR* pbstrPath, ITypeLib** ppTypeLib) noexcept
{
    if (!pbstrPath || !ppTypeLib)
        return E_POINTER;
    *pbstrPath = nullptr;
    *ppTypeLib = nullptr;
    WCHAR module[MAX_PATH];
    const DWORD length = GetModuleFileNameW(hInstTypeLib, module, MAX_PATH);
    if (length == 0)
        return kxatl::LastError();
    if (length >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return ComBoundary([&] {
        std::u16string path = module;
        if (lpszIndex && *lpszIndex)
            path += std::u16string(u"\\") + lpszIndex;
        HRESULT hr = LoadTypeLib(path.c_str(), ppTypeLib);
        if (SUCCEEDED(hr) && !(*pbstrPath = SysAllocString(path.c_str()))) {
            (*ppTypeLib)->Release();
            *ppTypeLib = nullptr;
            hr = E_OUTOFMEMORY;
        }
        return hr;
    });
}

HRESULT AtlRegisterTypeLib(HINSTANCE hInstTypeLib, LPCOLESTR lpszIndex) noexcept
{
    CComBSTR path;
    CComPtr<ITypeLib> lib;
    HRESULT hr = AtlLoadTypeLib(hInstTypeLib, lpszIndex, &path, &lib);
    if (FAILED(hr))
        return hr;
    return ComBoundary([&] {
        // The help directory is the module's folder.
        WCHAR module[MAX_PATH];
        std::u16string folder(module, GetModuleFileNameW(hInstTypeLib, module, MAX_PATH));
        const size_t cut = folder.find_last_of(u"/\\");
        folder.resize(cut == std::u16string::npos ? 0 : cut);
        return RegisterTypeLib(lib, path, folder.c_str());
    });
}

HRESULT AtlUnRegisterTypeLib(HINSTANCE hInstTypeLib, LPCOLESTR lpszIndex) noexcept
{
    CComBSTR path;
    CComPtr<ITypeLib> lib;
    HRESULT hr = AtlLoadTypeLib(hInstTypeLib, lpszIndex, &path, &lib);
    if (FAILED(hr))
        return hr;
    TLIBATTR* attr = nullptr;
    if (FAILED(hr = lib->GetLibAttr(&attr)))
        return hr;
    const TLIBATTR a = *attr;
    lib->ReleaseTLibAttr(attr);
    return UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind);
}

}  // namespace ATL
