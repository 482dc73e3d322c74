#include "wmi/path/object_path.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>

#include "core/fault.h"
#include "core/text.h"

namespace kxplat::wmi {

namespace {

using detail::IsDigit;
using detail::IsIdentChar;
using detail::IsIdentStart;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
// Host names, dotted addresses and "." for the local machine.
bool IsServerChar(char16_t c) { return IsIdentChar(c) || c == u'.' || c == u'-'; }

template <typename Int>
std::u16string Decimal(Int value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::u16string(digits, end);
}

// Recursive descent over the whole text; every rule either consumes what it
// names or fails the parse, which then leaves the caller's path untouched.
class Parser {
public:
    explicit Parser(std::u16string_view text) : text_(text) {}

    bool Path(ObjectPath& path)
    {
        if (text_.empty())
            return true;
        if (text_.size() >= 2 && IsSeparator(text_[0]) && IsSeparator(text_[1])) {
            pos_ = 2;
            size_t start = pos_;
            while (!AtEnd() && IsServerChar(text_[pos_]))
                ++pos_;
            if (pos_ == start)
                return false;
            path.server.assign(text_.substr(start, pos_ - start));
            if (AtEnd())
                return true;
            if (!IsSeparator(text_[pos_++]) || !Names(path.namespaces))
                return false;
            if (AtEnd())
                return true;
            return Take(u':') && Relative(path);
        }
        // Without a server: "root\ZEL:Class...", "root\ZEL", or a relative "Class...".
        std::vector<std::u16string> names;
        if (!Names(names))
            return false;
        if (Take(u':')) {
            path.namespaces = std::move(names);
            return Relative(path);
        }
        if (names.size() > 1) {
            path.namespaces = std::move(names);
            return AtEnd();
        }
        path.className = std::move(names[0]);
        return Keys(path);
    }

private:
    bool AtEnd() const { return pos_ == text_.size(); }
    bool Take(char16_t c)
    {
        if (AtEnd() || text_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    bool Identifier(std::u16string& out)
    {
        size_t start = pos_;
        if (AtEnd() || !IsIdentStart(text_[pos_]))
            return false;
        while (!AtEnd() && IsIdentChar(text_[pos_]))
            ++pos_;
        out.assign(text_.substr(start, pos_ - start));
        return true;
    }

    // ident (sep ident)*
    bool Names(std::vector<std::u16string>& names)
    {
        for (;;) {
            if (!Identifier(names.emplace_back()))
                return false;
            if (AtEnd() || !IsSeparator(text_[pos_]))
                return true;
            ++pos_;
        }
    }

    bool Relative(ObjectPath& path) { return Identifier(path.className) && Keys(path); }

    // Whatever follows the class name: nothing, "=@", "=value" or ".K=v,K=v".
    bool Keys(ObjectPath& path)
    {
        if (AtEnd())
            return true;
        if (Take(u'=')) {
            if (Take(u'@'))
                path.singleton = true;
            else if (!Value({}, path.keys))
                return false;
            return AtEnd();
        }
        if (!Take(u'.'))
            return false;
        path.keys.reserve(4);
        do {
            std::u16string name;
            if (!Identifier(name) || !Take(u'=') || !Value(std::move(name), path.keys))
                return false;
        } while (Take(u','));
        return AtEnd();
    }

    bool Value(std::u16string name, std::vector<PathKey>& keys)
    {
        if (AtEnd())
            return false;
        char16_t c = text_[pos_];
        if (c == u'"' || c == u'\'') {
            std::u16string value;
            if (!Quoted(value))
                return false;
            keys.push_back(PathKey::String(std::move(name), std::move(value)));
            return true;
        }
        if (c == u'-' || IsDigit(c))
            return Number(std::move(name), keys);
        std::u16string word;
        if (!Identifier(word))
            return false;
        bool yes = detail::EqualNoCase(word, u"TRUE");
        if (!yes && !detail::EqualNoCase(word, u"FALSE"))
            return false;
        keys.push_back(PathKey::Boolean(std::move(name), yes));
        return true;
    }

    // A first pass finds the closing quote and checks the escapes, so that the
    // value is built with one allocation.
    bool Quoted(std::u16string& out)
    {
        char16_t quote = text_[pos_++];
        size_t start = pos_, escapes = 0;
        for (;; ++pos_) {
            if (AtEnd())
                return false;  // unterminated
            char16_t c = text_[pos_];
            if (c == quote)
                break;
            if (c == u'\\') {
                if (++pos_ == text_.size())
                    return false;
                c = text_[pos_];
                if (c != u'\\' && c != u'"' && c != u'\'')
                    return false;
                ++escapes;
            }
        }
        std::u16string_view body = text_.substr(start, pos_++ - start);
        out.reserve(body.size() - escapes);
        for (size_t i = 0; i < body.size(); ++i)
            out.push_back(body[i] == u'\\' ? body[++i] : body[i]);
        return true;
    }

    // Decimal only, optionally negative, within 64 bits.
    bool Number(std::u16string name, std::vector<PathKey>& keys)
    {
        bool negative = Take(u'-');
        size_t start = pos_;
        std::uint64_t magnitude = 0;
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        while (!AtEnd() && IsDigit(text_[pos_])) {
            unsigned digit = text_[pos_++] - u'0';
            if (magnitude > (kMax - digit) / 10)
                return false;
            magnitude = magnitude * 10 + digit;
        }
        if (pos_ == start)
            return false;
        if (!negative) {
            keys.push_back(PathKey::Unsigned(std::move(name), magnitude));
            return true;
        }
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (magnitude > kMinMagnitude)
            return false;
        std::int64_t value = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(magnitude);
        keys.push_back(PathKey::Integer(std::move(name), value));
        return true;
    }

    std::u16string_view text_;
    size_t pos_ = 0;
};

void AppendValue(std::u16string& out, const PathKey& key)
{
    if (key.type != KeyType::String) {
        out += key.value;
        return;
    }
    out += u'"';
    const char16_t* run = key.value.data();
    const char16_t* end = run + key.value.size();
    for (const char16_t* p = run; p != end; ++p) {
        if (*p == u'"' || *p == u'\\') {
            out.append(run, p).push_back(u'\\');
            run = p;  // the escaped character starts the next run
        }
    }
    out.append(run, end);
    out += u'"';
}

bool ImpliedKey(const ObjectPath& path) { return path.keys.size() == 1 && path.keys[0].name.empty(); }

void AppendKeys(std::u16string& out, const ObjectPath& path)
{
    if (path.singleton) {
        out += u'@';
        return;
    }
    auto append = [&out](const PathKey& key, bool first) {
        if (!first)
            out += u',';
        if (!key.name.empty()) {
            out += key.name;
            out += u'=';
        }
        AppendValue(out, key);
    };
    auto byName = [](const PathKey& a, const PathKey& b) { return detail::CompareNoCase(a.name, b.name) < 0; };
    // Paths that this platform formatted come back sorted: no reordering then.
    if (std::is_sorted(path.keys.begin(), path.keys.end(), byName)) {
        for (const PathKey& key : path.keys)
            append(key, &key == &path.keys.front());
        return;
    }
    std::vector<const PathKey*> order;
    order.reserve(path.keys.size());
    for (const PathKey& key : path.keys)
        order.push_back(&key);
    std::stable_sort(order.begin(), order.end(), [&](const PathKey* a, const PathKey* b) { return byName(*a, *b); });
    for (const PathKey* key : order)
        append(*key, key == order.front());
}

void AppendRelative(std::u16string& out, const ObjectPath& path)
{
    if (path.className.empty())
        return;
    out += path.className;
    if (!path.singleton && path.keys.empty())
        return;
    out += (path.singleton || ImpliedKey(path)) ? u'=' : u'.';
    AppendKeys(out, path);
}

// Room for the whole text but escapes, so that formatting allocates once.
size_t TextSize(const ObjectPath& path)
{
    size_t size = path.server.size() + path.className.size() + 8;
    for (const std::u16string& name : path.namespaces)
        size += name.size() + 1;
    for (const PathKey& key : path.keys)
        size += key.name.size() + key.value.size() + 4;
    return size;
}

void AppendNamespace(std::u16string& out, const ObjectPath& path)
{
    for (const std::u16string& name : path.namespaces) {
        if (&name != &path.namespaces.front())
            out += u'\\';
        out += name;
    }
}

}  // namespace

PathKey PathKey::String(std::u16string name, std::u16string value)
{
    return PathKey{std::move(name), KeyType::String, std::move(value), 0};
}

PathKey PathKey::Integer(std::u16string name, std::int64_t value)
{
    bool fits32 = value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
    return PathKey{std::move(name), fits32 ? KeyType::SInt32 : KeyType::SInt64, Decimal(value), value};
}

PathKey PathKey::Unsigned(std::u16string name, std::uint64_t value)
{
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Integer(std::move(name), static_cast<std::int64_t>(value));
    return PathKey{std::move(name), KeyType::UInt64, Decimal(value), static_cast<std::int64_t>(value)};
}

PathKey PathKey::Boolean(std::u16string name, bool value)
{
    return PathKey{std::move(name), KeyType::Boolean, value ? u"TRUE" : u"FALSE", value ? 1 : 0};
}

HRESULT ParseObjectPath(std::u16string_view text, ObjectPath* out) noexcept
{
    DWORD e;
    if (detail::InjectedFault("ParseObjectPath", &e))
        return static_cast<HRESULT>(e);
    // A NUL is in no name: a path holding one would otherwise be read up to it by others.
    if (text.find(u'\0') != std::u16string_view::npos)
        return WBEM_E_INVALID_OBJECT_PATH;
    try {
        ObjectPath path;
        if (!Parser(text).Path(path))
            return WBEM_E_INVALID_OBJECT_PATH;
        *out = std::move(path);
        return S_OK;
    } catch (const std::exception&) {
        return WBEM_E_OUT_OF_MEMORY;
    }
}

ULONGLONG PathInfo(const ObjectPath& path)
{
    if (path.IsEmpty())
        return 0;
    ULONGLONG info = kPathInfoV1Compliant;
    if (path.server.empty() || path.server == u".")
        info |= kPathInfoAnonLocalMachine;
    else
        info |= kPathInfoHasMachineName;
    if (!path.server.empty())
        info |= kPathInfoPathHadServer;
    if (path.className.empty())
        return info | kPathInfoServerNamespaceOnly;
    if (!path.IsInstance())
        return info | kPathInfoIsClassRef;
    info |= kPathInfoIsInstRef;
    if (path.singleton)
        return info | kPathInfoIsSingleton | kPathInfoContainsSingleton;
    if (path.keys.size() > 1)
        info |= kPathInfoIsCompound;
    for (const PathKey& key : path.keys)
        if (key.name.empty())
            info |= kPathInfoHasImpliedKey;
    return info;
}

const PathKey* FindKey(const ObjectPath& path, std::u16string_view name)
{
    for (auto it = path.keys.rbegin(); it != path.keys.rend(); ++it)
        if (detail::EqualNoCase(it->name, name))
            return &*it;
    return nullptr;
}

std::u16string FormatValue(const PathKey& key)
{
    std::u16string out;
    AppendValue(out, key);
    return out;
}

std::u16string FormatKeys(const ObjectPath& path)
{
    std::u16string out;
    if (path.singleton || !path.keys.empty())
        AppendKeys(out, path);
    return out;
}

std::u16string FormatRelative(const ObjectPath& path)
{
    std::u16string out;
    out.reserve(TextSize(path));
    AppendRelative(out, path);
    return out;
}

std::u16string FormatNamespace(const ObjectPath& path)
{
    std::u16string out;
    AppendNamespace(out, path);
    return out;
}

std::u16string FormatPath(const ObjectPath& path)
{
    std::u16string out;
    out.reserve(TextSize(path));
    if (!path.server.empty()) {
        out += u"\\\\";
        out += path.server;
        if (!path.namespaces.empty())
            out += u'\\';
    }
    AppendNamespace(out, path);
    if (!path.className.empty()) {
        if (!out.empty())
            out += u':';
        AppendRelative(out, path);
    }
    return out;
}

}  // namespace kxplat::wmi
