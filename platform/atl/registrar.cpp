// The registrar: registry scripts are expanded, read whole into a tree of entries, then run
// against the registry for registration or removal.
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "atl/common.h"
#include "core/text.h"
#include "kxplat/atl/atlbase.h"
#include "kxplat/utf8.h"

namespace ATL {
namespace {

using kxplat::detail::EqualNoCase;

struct Replacement {
    std::u16string key;
    std::u16string item;
};
using Replacements = std::vector<Replacement>;

// %NAME% replaced by its item (the latest of that name), %% by '%'.
HRESULT Expand(std::u16string_view script, const Replacements& map, std::u16string* out)
{
    out->reserve(script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] != u'%') {
            out->push_back(script[i]);
            continue;
        }
        const size_t end = script.find(u'%', i + 1);
        if (end == std::u16string_view::npos)
            return DISP_E_EXCEPTION;
        const std::u16string_view name = script.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out->push_back(u'%');
        } else {
            const Replacement* found = nullptr;
            for (const Replacement& r : map)
                if (EqualNoCase(r.key, name))
                    found = &r;
            if (!found)
                return DISP_E_EXCEPTION;
            out->append(found->item);
        }
        i = end;
    }
    return S_OK;
}

struct Token {
    std::u16string text;
    bool quoted = false;
    bool Is(std::u16string_view word) const { return !quoted && EqualNoCase(text, word); }
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// White-space separated words; 'quoted text' is one token, '' standing for a quote.
HRESULT Tokenize(std::u16string_view text, std::vector<Token>* out)
{
    size_t i = 0;
    for (;;) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i == text.size())
            return S_OK;
        Token t;
        if (text[i] == u'\'') {
            t.quoted = true;
            for (++i;; ++i) {
                if (i == text.size())
                    return DISP_E_EXCEPTION;
                if (text[i] == u'\'') {
                    if (i + 1 < text.size() && text[i + 1] == u'\'') {
                        t.text.push_back(u'\'');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text.push_back(text[i]);
            }
        } else {
            while (i < text.size() && !IsBlank(text[i]))
                t.text.push_back(text[i++]);
        }
        out->push_back(std::move(t));
    }
}

enum class Kind { Key, ForceRemove, NoRemove, Delete, Value };

struct Entry {
    Kind kind = Kind::Key;
    std::u16string name;
    bool hasData = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    std::vector<Entry> children;
};

struct Root {
    HKEY key;
    std::vector<Entry> children;
};

HKEY RootKey(const Token& t)
{
    if (t.Is(u"HKCR") || t.Is(u"HKEY_CLASSES_ROOT"))
        return HKEY_CLASSES_ROOT;
    if (t.Is(u"HKLM") || t.Is(u"HKEY_LOCAL_MACHINE"))
        return HKEY_LOCAL_MACHINE;
    if (t.Is(u"HKCU") || t.Is(u"HKEY_CURRENT_USER"))
        return HKEY_CURRENT_USER;
    return nullptr;
}

void AppendText(std::vector<BYTE>& data, std::u16string_view text)
{
    for (char16_t c : text) {
        data.push_back(static_cast<BYTE>(c & 0xFF));
        data.push_back(static_cast<BYTE>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
}

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// s 'text', d 'decimal or 0xhex', m 'a\0b' (strings split at "\0"), b 'hex bytes'.
bool ParseData(const Token& type, const std::u16string& text, Entry* e)
{
    if (type.quoted || type.text.size() != 1)
        return false;
    switch (type.text[0] | 0x20) {
    case u's':
        e->type = REG_SZ;
        AppendText(e->data, text);
        return true;
    case u'd': {
        const bool hex = text.size() > 2 && text[0] == u'0' && (text[1] | 0x20) == u'x';
        const int base = hex ? 16 : 10;
        uint64_t v = 0;
        if (text.size() == (hex ? 2u : 0u))
            return false;
        for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
            const int d = HexDigit(text[i]);
            if (d < 0 || d >= base || (v = v * base + static_cast<uint64_t>(d)) > 0xFFFFFFFFu)
                return false;
        }
        e->type = REG_DWORD;
        for (int i = 0; i < 4; ++i)
            e->data.push_back(static_cast<BYTE>(v >> (8 * i)));
        return true;
    }
    case u'm': {
        e->type = REG_MULTI_SZ;
        std::u16string_view rest = text;
        while (!rest.empty()) {
            const size_t at = rest.find(u"\\0");
            AppendText(e->data, rest.substr(0, at));
            rest = at == std::u16string_view::npos ? std::u16string_view() : rest.substr(at + 2);
        }
        e->data.push_back(0);
        e->data.push_back(0);
        return true;
    }
    case u'b':
        if (text.size() % 2)
            return false;
        e->type = REG_BINARY;
        for (size_t i = 0; i < text.size(); i += 2) {
            const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            e->data.push_back(static_cast<BYTE>(hi * 16 + lo));
        }
        return true;
    default:
        return false;
    }
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    bool Script(std::vector<Root>* roots)
    {
        while (at_ < tokens_.size()) {
            Root root{RootKey(tokens_[at_++]), {}};
            if (!root.key || !Take(u"{") || !Keys(&root.children))
                return false;
            roots->push_back(std::move(root));
        }
        return true;
    }

private:
    bool Take(std::u16string_view word)
    {
        if (at_ < tokens_.size() && tokens_[at_].Is(word)) {
            ++at_;
            return true;
        }
        return false;
    }
    // A name: any quoted token, or a word that is no brace or '='.
    bool Name(std::u16string* out)
    {
        if (at_ == tokens_.size())
            return false;
        const Token& t = tokens_[at_];
        if (t.Is(u"{") || t.Is(u"}") || t.Is(u"="))
            return false;
        *out = t.text;
        ++at_;
        return true;
    }

    // Entries up to and including the closing brace.
    bool Keys(std::vector<Entry>* out)
    {
        for (;;) {
            if (at_ == tokens_.size())
                return false;
            if (Take(u"}"))
                return true;
            Entry e;
            if (Take(u"ForceRemove"))
                e.kind = Kind::ForceRemove;
            else if (Take(u"NoRemove"))
                e.kind = Kind::NoRemove;
            else if (Take(u"Delete"))
                e.kind = Kind::Delete;
            else if (Take(u"val"))
                e.kind = Kind::Value;
            if (!Name(&e.name))
                return false;
            if (Take(u"=")) {
                if (at_ + 2 > tokens_.size())
                    return false;
                const Token& type = tokens_[at_++];
                if (!ParseData(type, tokens_[at_++].text, &e))
                    return false;
                e.hasData = true;
            }
            if (e.kind == Kind::Value) {
                if (!e.hasData || (at_ < tokens_.size() && tokens_[at_].Is(u"{")))
                    return false;
            } else if (Take(u"{") && !Keys(&e.children)) {
                return false;
            }
            out->push_back(std::move(e));
        }
    }

    std::vector<Token> tokens_;
    size_t at_ = 0;
};

HRESULT Fail(LSTATUS s) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(s)); }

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

private:
    HKEY h_ = nullptr;
};

HRESULT SetData(HKEY key, LPCWSTR name, const Entry& e)
{
    LSTATUS s = RegSetValueExW(key, name, 0, e.type, e.data.data(), static_cast<DWORD>(e.data.size()));
    return s ? Fail(s) : S_OK;
}

HRESULT Register(HKEY parent, const std::vector<Entry>& entries)
{
    for (const Entry& e : entries) {
        LSTATUS s = ERROR_SUCCESS;
        if (e.kind == Kind::Value) {
            if (HRESULT hr = SetData(parent, e.name.c_str(), e); FAILED(hr))
                return hr;
            continue;
        }
        if (e.kind == Kind::Delete || e.kind == Kind::ForceRemove) {
            s = RegDeleteTreeW(parent, e.name.c_str());
            if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND)
                return Fail(s);
            if (e.kind == Kind::Delete)
                continue;
        }
        Key key;
        if ((s = RegCreateKeyExW(parent, e.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                 key.Out(), nullptr)))
            return Fail(s);
        if (e.hasData)
            if (HRESULT hr = SetData(key.Get(), nullptr, e); FAILED(hr))
                return hr;
        if (HRESULT hr = Register(key.Get(), e.children); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT Unregister(HKEY parent, const std::vector<Entry>& entries)
{
    for (const Entry& e : entries) {
        LSTATUS s = ERROR_SUCCESS;
        switch (e.kind) {
        case Kind::Delete:
            continue;
        case Kind::Value:
            s = RegDeleteValueW(parent, e.name.c_str());
            break;
        case Kind::ForceRemove:
            s = RegDeleteTreeW(parent, e.name.c_str());
            break;
        case Kind::Key:
        case Kind::NoRemove: {
            DWORD subkeys = 0;
            {
                Key key;
                s = RegOpenKeyExW(parent, e.name.c_str(), 0, KEY_ALL_ACCESS, key.Out());
                if (s == ERROR_FILE_NOT_FOUND)
                    continue;
                if (s)
                    return Fail(s);
                if (HRESULT hr = Unregister(key.Get(), e.children); FAILED(hr))
                    return hr;
                if ((s = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr)))
                    return Fail(s);
            }
            // A key something else still keeps a subkey under stays.
            if (e.kind == Kind::NoRemove || subkeys != 0)
                continue;
            s = RegDeleteKeyW(parent, e.name.c_str());
            break;
        }
        }
        if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND)
            return Fail(s);
    }
    return S_OK;
}

Replacements& MapOf(void*& slot)
{
    if (!slot)
        slot = new Replacements;
    return *static_cast<Replacements*>(slot);
}

// A script resource as text: UTF-16LE when it starts with its byte-order mark, else UTF-8.
std::u16string ScriptText(const BYTE* data, DWORD size)
{
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        std::u16string text;
        for (DWORD i = 2; i + 1 < size; i += 2)
            text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
        return text;
    }
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    return kxplat::FromUtf8(bytes);
}

}  // namespace

CRegObject::CRegObject() noexcept : m_replacements(nullptr) {}

CRegObject::~CRegObject()
{
    delete static_cast<Replacements*>(m_replacements);
}

HRESULT CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item) noexcept
{
    if (HRESULT hr; kxatl::Injected("CRegObject::AddReplacement", &hr))
        return hr;
    if (!key || !item)
        return E_INVALIDARG;
    return kxatl::ComBoundary([&] {
        MapOf(m_replacements).push_back({key, item});
        return S_OK;
    });
}

HRESULT CRegObject::ClearReplacements() noexcept
{
    if (m_replacements)
        static_cast<Replacements*>(m_replacements)->clear();
    return S_OK;
}

HRESULT CRegObject::Run(LPCOLESTR script, bool doRegister) noexcept
{
    if (!script)
        return E_INVALIDARG;
    return kxatl::ComBoundary([&] {
        std::u16string text;
        static const Replacements kNone;
        if (HRESULT hr = Expand(script, m_replacements ? *static_cast<Replacements*>(m_replacements) : kNone, &text);
            FAILED(hr))
            return hr;
        std::vector<Token> tokens;
        if (HRESULT hr = Tokenize(text, &tokens); FAILED(hr))
            return hr;
        std::vector<Root> roots;
        if (!Parser(std::move(tokens)).Script(&roots))
            return DISP_E_EXCEPTION;
        for (const Root& root : roots)
            if (HRESULT hr = doRegister ? Register(root.key, root.children) : Unregister(root.key, root.children); FAILED(hr))
                return hr;
        return S_OK;
    });
}

HRESULT CRegObject::StringRegister(LPCOLESTR bstrData) noexcept
{
    if (HRESULT hr; kxatl::Injected("CRegObject::StringRegister", &hr))
        return hr;
    return Run(bstrData, true);
}

HRESULT CRegObject::StringUnregister(LPCOLESTR bstrData) noexcept
{
    if (HRESULT hr; kxatl::Injected("CRegObject::StringUnregister", &hr))
        return hr;
    return Run(bstrData, false);
}

HRESULT CRegObject::ModuleResourceRun(HMODULE module, LPCOLESTR szID, LPCOLESTR szType, BOOL bRegister) noexcept
{
    if (HRESULT hr; kxatl::Injected("CRegObject::ModuleResourceRun", &hr))
        return hr;
    HRSRC found = FindResourceW(module, szID, szType);
    if (!found)
        return kxatl::LastError();
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return kxatl::LastError();
    const DWORD size = SizeofResource(module, found);
    return kxatl::ComBoundary([&] {
        const std::u16string script = ScriptText(static_cast<const BYTE*>(data), size);
        return Run(script.c_str(), bRegister != FALSE);
    });
}

HRESULT CRegObject::FileResourceRun(LPCOLESTR szFileName, LPCOLESTR szID, LPCOLESTR szType, bool doRegister) noexcept
{
    if (!szFileName)
        return E_INVALIDARG;
    HMODULE module = LoadLibraryExW(szFileName, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return kxatl::LastError();
    HRESULT hr = ModuleResourceRun(module, szID, szType, doRegister);
    FreeLibrary(module);
    return hr;
}

HRESULT CRegObject::ResourceRegisterSz(LPCOLESTR szFileName, LPCOLESTR szID, LPCOLESTR szType) noexcept
{
    if (HRESULT hr; kxatl::Injected("CRegObject::ResourceRegister", &hr))
        return hr;
    return FileResourceRun(szFileName, szID, szType, true);
}

HRESULT CRegObject::ResourceUnregisterSz(LPCOLESTR szFileName, LPCOLESTR szID, LPCOLESTR szType) noexcept
{
    if (HRESULT hr; kxatl::Injected("CRegObject::ResourceUnregister", &hr))
        return hr;
    return FileResourceRun(szFileName, szID, szType, false);
}

HRESULT CRegObject::ResourceRegister(LPCOLESTR szFileName, UINT nID, LPCOLESTR szType) noexcept
{
    return ResourceRegisterSz(szFileName, MAKEINTRESOURCEW(nID), szType);
}

HRESULT CRegObject::ResourceUnregister(LPCOLESTR szFileName, UINT nID, LPCOLESTR szType) noexcept
{
    return ResourceUnregisterSz(szFileName, MAKEINTRESOURCEW(nID), szType);
}

}  // namespace ATL
