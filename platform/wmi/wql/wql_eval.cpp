// Evaluating a parsed WQL query against one object. Nothing here allocates:
// constants were read into every form they may be compared in when parsed.
#include <cmath>

#include "core/text.h"
#include "wql.h"

namespace kxplat::wmi {

using detail::CompareNoCase;
using detail::EqualNoCase;
using detail::UpperChar;

bool WqlObject::IsA(std::u16string_view, std::u16string_view) const
{
    return false;
}

namespace {

constexpr int kUnordered = 2;

// Exact three-way comparisons of numbers of mixed kinds: -1, 0, 1, or kUnordered (NaN).
int Sign(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

int CompareSignedReal(std::int64_t i, double d)
{
    if (std::isnan(d))
        return kUnordered;
    if (d >= 9223372036854775808.0)
        return -1;
    if (d < -9223372036854775808.0)
        return 1;
    double whole = std::trunc(d);
    auto t = static_cast<std::int64_t>(whole);
    if (i != t)
        return Sign(i < t, i > t);
    return Sign(d > whole, d < whole);
}

int CompareUnsignedReal(std::uint64_t u, double d)
{
    if (std::isnan(d))
        return kUnordered;
    if (d < 0)
        return 1;
    if (d >= 18446744073709551616.0)
        return -1;
    double whole = std::trunc(d);
    auto t = static_cast<std::uint64_t>(whole);
    if (u != t)
        return Sign(u < t, u > t);
    return Sign(d > whole, false);
}

struct Num {
    enum Kind { Signed, Unsigned, Real } kind;
    std::int64_t sint;
    std::uint64_t uint;
    double real;
};

int CompareNumbers(const Num& a, const Num& b)
{
    switch (a.kind) {
    case Num::Signed:
        switch (b.kind) {
        case Num::Signed: return Sign(a.sint < b.sint, a.sint > b.sint);
        case Num::Unsigned: return a.sint < 0 ? -1 : Sign(static_cast<std::uint64_t>(a.sint) < b.uint, static_cast<std::uint64_t>(a.sint) > b.uint);
        case Num::Real: return CompareSignedReal(a.sint, b.real);
        }
        break;
    case Num::Unsigned:
        switch (b.kind) {
        case Num::Signed: return b.sint < 0 ? 1 : Sign(a.uint < static_cast<std::uint64_t>(b.sint), a.uint > static_cast<std::uint64_t>(b.sint));
        case Num::Unsigned: return Sign(a.uint < b.uint, a.uint > b.uint);
        case Num::Real: return CompareUnsignedReal(a.uint, b.real);
        }
        break;
    case Num::Real:
        switch (b.kind) {
        case Num::Signed: { int r = CompareSignedReal(b.sint, a.real); return r == kUnordered ? r : -r; }
        case Num::Unsigned: { int r = CompareUnsignedReal(b.uint, a.real); return r == kUnordered ? r : -r; }
        case Num::Real:
            if (std::isnan(a.real) || std::isnan(b.real))
                return kUnordered;
            return Sign(a.real < b.real, a.real > b.real);
        }
        break;
    }
    return kUnordered;
}

// One pattern element of LIKE at pattern[p] against c (both upper-cased by the
// caller's rule); *next is the element after it.
bool MatchElement(std::u16string_view pattern, std::size_t p, char16_t c, std::size_t* next)
{
    char16_t first = pattern[p];
    if (first == u'_') {
        *next = p + 1;
        return true;
    }
    if (first == u'[') {
        std::size_t i = p + 1;
        bool negate = i < pattern.size() && pattern[i] == u'^';
        if (negate)
            ++i;
        // The set's first character is itself even when it is ']'.
        std::size_t close = i < pattern.size() ? pattern.find(u']', i + 1) : std::u16string_view::npos;
        if (close != std::u16string_view::npos) {
            char16_t u = UpperChar(c);
            bool in = false;
            for (std::size_t k = i; k < close && !in; ++k) {
                char16_t lo = UpperChar(pattern[k]);
                if (k + 2 < close && (pattern[k + 1] == u'-' || pattern[k + 1] == u'=')) {
                    char16_t hi = UpperChar(pattern[k + 2]);
                    in = lo <= u && u <= hi;
                    k += 2;
                } else {
                    in = lo == u;
                }
            }
            *next = close + 1;
            return in != negate;
        }
        // No closing bracket: an ordinary '['.
    }
    *next = p + 1;
    return first == c || UpperChar(first) == UpperChar(c);
}

}  // namespace

bool WqlLike(std::u16string_view text, std::u16string_view pattern)
{
    // Every element but % takes exactly one character, so on a mismatch it is
    // enough to let the last % take one character more.
    std::size_t t = 0, p = 0;
    std::size_t starP = std::u16string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'%') {
            starP = ++p;
            starT = t;
            continue;
        }
        std::size_t next;
        if (p < pattern.size() && MatchElement(pattern, p, text[t], &next)) {
            p = next;
            ++t;
            continue;
        }
        if (starP == std::u16string_view::npos)
            return false;
        p = starP;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == u'%')
        ++p;
    return p == pattern.size();
}

bool WqlQuery::Selects(std::u16string_view name) const
{
    if (selectAll_)
        return true;
    for (const std::u16string& s : selected_)
        if (EqualNoCase(s, name))
            return true;
    return false;
}

HRESULT WqlQuery::Validate(const WqlObject& classDefinition, WqlError* error) const
{
    for (std::size_t i = 0; i < used_.size(); ++i) {
        const std::u16string& name = used_[i];
        bool system = name.size() >= 2 && name[0] == u'_' && name[1] == u'_';  // checked when parsed
        if (!system && classDefinition.Get(name).kind == WqlValue::Kind::Absent) {
            if (error) {
                error->position = usedAt_[i];
                error->message = "the class has no such property";
            }
            return WBEM_E_INVALID_QUERY;
        }
    }
    return S_OK;
}

bool WqlQuery::Matches(const WqlObject& object) const
{
    return root_ == kNone || Eval(root_, object);
}

bool WqlQuery::Eval(std::uint32_t index, const WqlObject& object) const
{
    const Node& n = nodes_[index];
    switch (n.kind) {
    case Node::Kind::Leaf:
        return EvalCondition(conditions_[n.index], object);
    case Node::Kind::Not:
        return !Eval(n.index, object);
    case Node::Kind::And:
        for (std::uint32_t k = 0; k < n.count; ++k)
            if (!Eval(children_[n.index + k], object))
                return false;
        return true;
    case Node::Kind::Or:
        for (std::uint32_t k = 0; k < n.count; ++k)
            if (Eval(children_[n.index + k], object))
                return true;
        return false;
    }
    return false;
}

bool WqlQuery::EvalCondition(const Condition& c, const WqlObject& object) const
{
    if (c.test == Test::IsA)
        return object.IsA(c.property, c.constant.text);

    WqlValue v = object.Get(c.property);
    bool hasValue = v.kind != WqlValue::Kind::Absent && v.kind != WqlValue::Kind::Null;
    if (c.test == Test::IsNull)
        return !hasValue;
    if (c.test == Test::IsNotNull)
        return hasValue;
    if (!hasValue || v.kind == WqlValue::Kind::Other)
        return false;

    const Constant& k = c.constant;
    if (k.kind == Constant::Kind::Null)
        return false;
    if (c.test == Test::Like)
        return v.kind == WqlValue::Kind::String && WqlLike(v.string, k.text);

    int order = kUnordered;
    switch (v.kind) {
    case WqlValue::Kind::String:
        if (k.hasText)
            order = CompareNoCase(v.string, k.text);
        break;
    case WqlValue::Kind::Boolean:
        if (k.asBool < 0 || (c.test != Test::Equal && c.test != Test::NotEqual))
            return false;
        order = v.boolean == (k.asBool == 1) ? 0 : 1;
        break;
    case WqlValue::Kind::Signed:
    case WqlValue::Kind::Unsigned:
    case WqlValue::Kind::Real: {
        Num a{Num::Signed, v.sint, 0, 0};
        if (v.kind == WqlValue::Kind::Unsigned)
            a = Num{Num::Unsigned, 0, v.uint, 0};
        else if (v.kind == WqlValue::Kind::Real)
            a = Num{Num::Real, 0, 0, v.real};
        Num b{};
        if (k.kind == Constant::Kind::Boolean) {
            b = Num{Num::Signed, k.boolean ? 1 : 0, 0, 0};
        } else {
            switch (k.number.kind) {
            case Number::Kind::None: return false;
            case Number::Kind::Signed: b = Num{Num::Signed, k.number.sint, 0, 0}; break;
            case Number::Kind::Unsigned: b = Num{Num::Unsigned, 0, k.number.uint, 0}; break;
            case Number::Kind::Real: b = Num{Num::Real, 0, 0, k.number.real}; break;
            }
        }
        order = CompareNumbers(a, b);
        break;
    }
    default:
        return false;
    }
    if (order == kUnordered)
        return false;  // a constant that does not convert, or NaN: no test holds, <> included

    switch (c.test) {
    case Test::Equal: return order == 0;
    case Test::NotEqual: return order != 0;
    case Test::Less: return order == -1;
    case Test::LessEqual: return order == -1 || order == 0;
    case Test::Greater: return order == 1;
    case Test::GreaterEqual: return order == 1 || order == 0;
    default: return false;
    }
}

}  // namespace kxplat::wmi
