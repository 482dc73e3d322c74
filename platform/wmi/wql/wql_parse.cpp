// WQL text -> WqlQuery: a hand-written lexer and recursive-descent parser.
// AND / OR chains become one n-ary node each, so only parentheses and NOT add
// depth, and that depth is bounded.
#include <charconv>
#include <cmath>
#include <limits>

#include "core/boundary.h"
#include "core/fault.h"
#include "core/text.h"
#include "wql.h"

namespace kxplat::wmi {

using detail::EqualNoCase;
using detail::HexDigit;
using detail::IsDigit;

namespace {

// The system properties every object has; any other "__" name is refused.
constexpr std::u16string_view kSystemProperties[] = {
    u"__CLASS", u"__DERIVATION", u"__DYNASTY", u"__GENUS", u"__NAMESPACE",
    u"__PATH", u"__PROPERTY_COUNT", u"__RELPATH", u"__SERVER", u"__SUPERCLASS",
};
constexpr std::u16string_view kThis = u"__THIS";

bool IsSystemName(std::u16string_view name)
{
    return name.size() >= 2 && name[0] == u'_' && name[1] == u'_';
}

bool IsKnownSystemProperty(std::u16string_view name)
{
    for (std::u16string_view p : kSystemProperties)
        if (EqualNoCase(name, p))
            return true;
    return false;
}

bool IsNameStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 0x80; }
bool IsNameChar(char16_t c) { return IsNameStart(c) || IsDigit(c); }

enum class Keyword { None, Select, From, Where, And, Or, Not, Is, Null, Like, IsA, True, False };

Keyword KeywordOf(std::u16string_view name)
{
    static constexpr struct {
        std::u16string_view text;
        Keyword keyword;
    } kKeywords[] = {
        {u"SELECT", Keyword::Select}, {u"FROM", Keyword::From}, {u"WHERE", Keyword::Where},
        {u"AND", Keyword::And},       {u"OR", Keyword::Or},     {u"NOT", Keyword::Not},
        {u"IS", Keyword::Is},         {u"NULL", Keyword::Null}, {u"LIKE", Keyword::Like},
        {u"ISA", Keyword::IsA},       {u"TRUE", Keyword::True}, {u"FALSE", Keyword::False},
    };
    if (name.size() > 6)
        return Keyword::None;
    for (const auto& k : kKeywords)
        if (EqualNoCase(name, k.text))
            return k.keyword;
    return Keyword::None;
}

}  // namespace

class WqlParser {
public:
    using Number = WqlQuery::Number;
    using Constant = WqlQuery::Constant;
    using Condition = WqlQuery::Condition;
    using Node = WqlQuery::Node;
    using Test = WqlQuery::Test;

    WqlParser(std::u16string_view text, WqlQuery& q) : text_(text), q_(q) {}

    bool Parse()
    {
        if (!Advance())
            return false;
        if (!ExpectKeyword(Keyword::Select, "expected SELECT"))
            return false;
        if (tok_.kind == Tok::Star) {
            q_.selectAll_ = true;
            if (!Advance())
                return false;
        } else {
            for (;;) {
                std::u16string_view name;
                std::size_t at = tok_.pos;
                if (!ExpectPropertyName(&name, "expected * or a property name"))
                    return false;
                if (EqualNoCase(name, kThis))
                    return Fail(at, "__THIS stands only before ISA");
                q_.selected_.emplace_back(name);
                Use(name, at);
                if (tok_.kind != Tok::Comma)
                    break;
                if (!Advance())
                    return false;
            }
        }
        if (!ExpectKeyword(Keyword::From, "expected FROM"))
            return false;
        std::size_t classAt = tok_.pos;
        if (tok_.kind != Tok::Name || tok_.keyword != Keyword::None)
            return Fail(tok_.pos, "expected a class name");
        q_.className_.assign(tok_.text);
        q_.schema_ = EqualNoCase(tok_.text, u"meta_class");
        if (q_.schema_ && !q_.selectAll_)
            return Fail(classAt, "schema queries select only *");
        if (!Advance())
            return false;
        if (tok_.kind == Tok::Name && tok_.keyword == Keyword::Where) {
            if (!Advance())
                return false;
            std::uint32_t root;
            if (!ParseOr(0, &root))
                return false;
            q_.root_ = root;
        }
        if (tok_.kind != Tok::End)
            return Fail(tok_.pos, "unexpected text after the query");

        if (q_.schema_ && q_.root_ != WqlQuery::kNone) {
            const Node& n = q_.nodes_[q_.root_];
            if (n.kind == Node::Kind::Leaf) {
                const Condition& c = q_.conditions_[n.index];
                if (c.test == Test::Equal && c.constant.kind == Constant::Kind::String && EqualNoCase(c.property, u"__CLASS"))
                    q_.definitionOf_ = c.constant.text;
            }
        }
        return true;
    }

    WqlError error;

private:
    // Reads a number at text[i]: [-] (0x hex | digits [. digits] [e [+-] digits] | . digits ...).
    // Integers are exact (refused when out of 64 bits); anything with a point or an
    // exponent is a real. On success i is past the number.
    static bool ScanNumber(std::u16string_view text, std::size_t& i, Number* out)
    {
        std::size_t p = i;
        bool negative = p < text.size() && text[p] == u'-';
        if (negative)
            ++p;
        auto finishInteger = [&](std::uint64_t magnitude) {
            constexpr std::uint64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();
            if (negative) {
                if (magnitude > kMaxSigned + 1)
                    return false;
                out->kind = Number::Kind::Signed;
                out->sint = magnitude == kMaxSigned + 1 ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(magnitude);
            } else if (magnitude <= kMaxSigned) {
                out->kind = Number::Kind::Signed;
                out->sint = static_cast<std::int64_t>(magnitude);
            } else {
                out->kind = Number::Kind::Unsigned;
                out->uint = magnitude;
            }
            return true;
        };

        if (p + 1 < text.size() && text[p] == u'0' && (text[p + 1] == u'x' || text[p + 1] == u'X')) {
            p += 2;
            std::size_t start = p;
            std::uint64_t v = 0;
            for (; p < text.size() && HexDigit(text[p]) >= 0; ++p) {
                if (v >> 60)
                    return false;
                v = (v << 4) | static_cast<std::uint64_t>(HexDigit(text[p]));
            }
            if (p == start || !finishInteger(v))
                return false;
            i = p;
            return true;
        }

        std::size_t start = p, digits = 0;
        bool real = false;
        for (; p < text.size() && IsDigit(text[p]); ++p)
            ++digits;
        if (p < text.size() && text[p] == u'.') {
            real = true;
            for (++p; p < text.size() && IsDigit(text[p]); ++p)
                ++digits;
        }
        if (digits == 0)
            return false;
        if (p < text.size() && (text[p] == u'e' || text[p] == u'E')) {
            real = true;
            ++p;
            if (p < text.size() && (text[p] == u'+' || text[p] == u'-'))
                ++p;
            std::size_t expStart = p;
            for (; p < text.size() && IsDigit(text[p]); ++p) {
            }
            if (p == expStart)
                return false;
        }

        if (!real) {
            std::uint64_t v = 0;
            for (std::size_t k = start; k < p; ++k) {
                std::uint64_t d = static_cast<std::uint64_t>(text[k] - u'0');
                if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                    return false;
                v = v * 10 + d;
            }
            if (!finishInteger(v))
                return false;
            i = p;
            return true;
        }

        // Only ASCII reaches here; from_chars is exact and ignores the locale.
        std::string ascii;
        ascii.reserve(p - i);
        for (std::size_t k = i; k < p; ++k)
            ascii.push_back(static_cast<char>(text[k]));
        double v = 0;
        auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
        if (ec != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(v))
            return false;
        out->kind = Number::Kind::Real;
        out->real = v;
        i = p;
        return true;
    }

    enum class Tok { End, Name, Constant, Star, Comma, LParen, RParen, Compare };

    struct Token {
        Tok kind = Tok::End;
        std::size_t pos = 0;
        std::u16string_view text;     // Name
        Keyword keyword = Keyword::None;
        Test compare = Test::Equal;   // Compare
        Constant constant;            // Constant
    };

    bool Fail(std::size_t pos, const char* message)
    {
        error.position = pos;
        error.message = message;
        return false;
    }

    bool ExpectKeyword(Keyword k, const char* message)
    {
        if (tok_.kind != Tok::Name || tok_.keyword != k)
            return Fail(tok_.pos, message);
        return Advance();
    }

    // A property name (not a keyword); "__" names must be system properties or __THIS.
    bool ExpectPropertyName(std::u16string_view* name, const char* message)
    {
        if (tok_.kind != Tok::Name || tok_.keyword != Keyword::None)
            return Fail(tok_.pos, message);
        *name = tok_.text;
        if (IsSystemName(*name)) {
            if (!IsKnownSystemProperty(*name) && !EqualNoCase(*name, kThis))
                return Fail(tok_.pos, "no such system property");
        } else if (q_.schema_) {
            return Fail(tok_.pos, "schema queries test only system properties");
        }
        return Advance();
    }

    void Use(std::u16string_view name, std::size_t at)
    {
        if (EqualNoCase(name, kThis))
            return;
        for (const std::u16string& u : q_.used_)
            if (EqualNoCase(u, name))
                return;
        q_.used_.emplace_back(name);
        q_.usedAt_.push_back(static_cast<std::uint32_t>(at));
    }

    std::uint32_t AddNode(Node::Kind kind, std::uint32_t index, std::uint32_t count)
    {
        q_.nodes_.push_back(Node{kind, index, count});
        return static_cast<std::uint32_t>(q_.nodes_.size() - 1);
    }

    // or := and (OR and)* ; and := unary (AND unary)*
    bool ParseOr(int depth, std::uint32_t* out) { return ParseChain(depth, Keyword::Or, out); }

    bool ParseChain(int depth, Keyword joiner, std::uint32_t* out)
    {
        std::vector<std::uint32_t> items(1);
        auto parseItem = [&](std::uint32_t* item) {
            return joiner == Keyword::Or ? ParseChain(depth, Keyword::And, item) : ParseUnary(depth, item);
        };
        if (!parseItem(&items[0]))
            return false;
        while (tok_.kind == Tok::Name && tok_.keyword == joiner) {
            if (!Advance())
                return false;
            items.emplace_back();
            if (!parseItem(&items.back()))
                return false;
        }
        if (items.size() == 1) {
            *out = items[0];
            return true;
        }
        auto first = static_cast<std::uint32_t>(q_.children_.size());
        q_.children_.insert(q_.children_.end(), items.begin(), items.end());
        *out = AddNode(joiner == Keyword::Or ? Node::Kind::Or : Node::Kind::And, first,
                       static_cast<std::uint32_t>(items.size()));
        return true;
    }

    bool ParseUnary(int depth, std::uint32_t* out)
    {
        bool isNot = tok_.kind == Tok::Name && tok_.keyword == Keyword::Not;
        if (isNot || tok_.kind == Tok::LParen) {
            if (depth >= kMaxWqlNesting)
                return Fail(tok_.pos, "conditions nest too deeply");
            std::size_t open = tok_.pos;
            if (!Advance())
                return false;
            std::uint32_t inner;
            if (isNot) {
                if (!ParseUnary(depth + 1, &inner))
                    return false;
                *out = AddNode(Node::Kind::Not, inner, 0);
                return true;
            }
            if (!ParseOr(depth + 1, &inner))
                return false;
            if (tok_.kind != Tok::RParen)
                return Fail(tok_.kind == Tok::End ? open : tok_.pos, tok_.kind == Tok::End ? "unbalanced parenthesis" : "expected )");
            *out = inner;
            return Advance();
        }
        return ParseCondition(out);
    }

    bool ParseCondition(std::uint32_t* out)
    {
        Condition c;
        std::size_t propertyAt = tok_.pos;
        if (tok_.kind == Tok::Constant) {
            // constant op property: turned round to property op constant.
            c.constant = std::move(tok_.constant);
            if (!Advance())
                return false;
            if (tok_.kind != Tok::Compare)
                return Fail(tok_.pos, "expected a comparison operator");
            c.test = Mirror(tok_.compare);
            if (!Advance())
                return false;
            propertyAt = tok_.pos;
            std::u16string_view name;
            if (!ExpectPropertyName(&name, "a condition compares a property with a constant"))
                return false;
            if (EqualNoCase(name, kThis))
                return Fail(propertyAt, "__THIS stands only before ISA");
            c.property.assign(name);
        } else {
            std::u16string_view name;
            if (!ExpectPropertyName(&name, "expected a condition"))
                return false;
            c.property.assign(name);
            bool isThis = EqualNoCase(name, kThis);
            if (isThis && !(tok_.kind == Tok::Name && tok_.keyword == Keyword::IsA))
                return Fail(propertyAt, "__THIS stands only before ISA");
            if (tok_.kind == Tok::Compare) {
                c.test = tok_.compare;
                if (!Advance())
                    return false;
                if (tok_.kind != Tok::Constant)
                    return Fail(tok_.pos, "a condition compares a property with a constant");
                c.constant = std::move(tok_.constant);
            } else if (tok_.kind == Tok::Name && tok_.keyword == Keyword::Is) {
                if (!Advance())
                    return false;
                c.test = Test::IsNull;
                if (tok_.kind == Tok::Name && tok_.keyword == Keyword::Not) {
                    c.test = Test::IsNotNull;
                    if (!Advance())
                        return false;
                }
                if (tok_.kind != Tok::Constant || tok_.constant.kind != Constant::Kind::Null)
                    return Fail(tok_.pos, "IS and IS NOT take only NULL");
            } else if (tok_.kind == Tok::Name && (tok_.keyword == Keyword::Like || tok_.keyword == Keyword::IsA)) {
                c.test = tok_.keyword == Keyword::Like ? Test::Like : Test::IsA;
                if (!Advance())
                    return false;
                if (tok_.kind != Tok::Constant || tok_.constant.kind != Constant::Kind::String)
                    return Fail(tok_.pos, c.test == Test::Like ? "LIKE takes a string pattern" : "ISA takes a class name in quotes");
                c.constant = std::move(tok_.constant);
            } else {
                return Fail(tok_.pos, "expected an operator");
            }
            if (!Advance())
                return false;
        }
        Use(c.property, propertyAt);
        q_.conditions_.push_back(std::move(c));
        *out = AddNode(Node::Kind::Leaf, static_cast<std::uint32_t>(q_.conditions_.size() - 1), 0);
        return true;
    }

    static Test Mirror(Test t)
    {
        switch (t) {
        case Test::Less: return Test::Greater;
        case Test::LessEqual: return Test::GreaterEqual;
        case Test::Greater: return Test::Less;
        case Test::GreaterEqual: return Test::LessEqual;
        default: return t;
        }
    }

    // The lexer: one token ahead, in tok_.
    bool Advance()
    {
        while (pos_ < text_.size() && (text_[pos_] == u' ' || (text_[pos_] >= u'\t' && text_[pos_] <= u'\r')))
            ++pos_;
        tok_ = Token();
        tok_.pos = pos_;
        if (pos_ == text_.size())
            return true;
        char16_t c = text_[pos_];
        char16_t next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : 0;
        auto single = [&](Tok kind) {
            tok_.kind = kind;
            ++pos_;
            return true;
        };
        auto compare = [&](Test t, std::size_t length) {
            tok_.kind = Tok::Compare;
            tok_.compare = t;
            pos_ += length;
            return true;
        };
        switch (c) {
        case u'*': return single(Tok::Star);
        case u',': return single(Tok::Comma);
        case u'(': return single(Tok::LParen);
        case u')': return single(Tok::RParen);
        case u'=': return compare(Test::Equal, 1);
        case u'<':
            if (next == u'>')
                return compare(Test::NotEqual, 2);
            return next == u'=' ? compare(Test::LessEqual, 2) : compare(Test::Less, 1);
        case u'>': return next == u'=' ? compare(Test::GreaterEqual, 2) : compare(Test::Greater, 1);
        case u'!':
            if (next == u'=')
                return compare(Test::NotEqual, 2);
            return Fail(pos_, "unexpected character");
        case u'"':
        case u'\'':
            return LexString(c);
        default:
            break;
        }
        char16_t afterNext = pos_ + 2 < text_.size() ? text_[pos_ + 2] : 0;
        if (IsDigit(c) || (c == u'.' && IsDigit(next)) || (c == u'-' && (IsDigit(next) || (next == u'.' && IsDigit(afterNext)))))
            return LexNumber();
        if (IsNameStart(c)) {
            std::size_t start = pos_;
            while (pos_ < text_.size() && IsNameChar(text_[pos_]))
                ++pos_;
            tok_.text = text_.substr(start, pos_ - start);
            tok_.keyword = KeywordOf(tok_.text);
            tok_.kind = Tok::Name;
            switch (tok_.keyword) {
            case Keyword::Null: SetConstant(Constant::Kind::Null); break;
            case Keyword::True: SetConstant(Constant::Kind::Boolean, true); break;
            case Keyword::False: SetConstant(Constant::Kind::Boolean, false); break;
            default: break;
            }
            return true;
        }
        return Fail(pos_, "unexpected character");
    }

    void SetConstant(Constant::Kind kind, bool value = false)
    {
        tok_.kind = Tok::Constant;
        tok_.constant.kind = kind;
        tok_.constant.boolean = value;
        if (kind == Constant::Kind::Boolean)
            tok_.constant.asBool = value ? 1 : 0;
    }

    bool LexString(char16_t quote)
    {
        std::size_t start = pos_++;
        Constant& k = tok_.constant;
        for (;;) {
            if (pos_ >= text_.size())
                return Fail(start, "unterminated string");
            char16_t c = text_[pos_];
            if (c == quote)
                break;
            if (c == u'\\') {
                char16_t e = pos_ + 1 < text_.size() ? text_[pos_ + 1] : 0;
                if (pos_ + 1 >= text_.size())
                    return Fail(start, "unterminated string");
                if (e != u'\\' && e != u'"' && e != u'\'')
                    return Fail(pos_, "unknown escape in a string");
                c = e;
                ++pos_;
            }
            k.text.push_back(c);
            ++pos_;
        }
        ++pos_;
        tok_.kind = Tok::Constant;
        k.kind = Constant::Kind::String;
        k.hasText = true;
        // What the text means against a numeric or boolean property.
        std::size_t i = 0;
        if (!ScanNumber(k.text, i, &k.number) || i != k.text.size())
            k.number = Number();
        if (EqualNoCase(k.text, u"TRUE"))
            k.asBool = 1;
        else if (EqualNoCase(k.text, u"FALSE"))
            k.asBool = 0;
        else if (k.number.kind != Number::Kind::None)
            k.asBool = NonZero(k.number) ? 1 : 0;
        return true;
    }

    bool LexNumber()
    {
        std::size_t start = pos_;
        Constant& k = tok_.constant;
        if (!ScanNumber(text_, pos_, &k.number) || (pos_ < text_.size() && (IsNameChar(text_[pos_]) || text_[pos_] == u'.')))
            return Fail(start, "malformed or out-of-range number");
        tok_.kind = Tok::Constant;
        k.kind = Constant::Kind::Number;
        k.asBool = NonZero(k.number) ? 1 : 0;
        if (k.number.kind != Number::Kind::Real) {
            // The decimal text, for comparing with a string property.
            char buf[24];
            auto r = k.number.kind == Number::Kind::Signed ? std::to_chars(buf, buf + sizeof buf, k.number.sint)
                                                           : std::to_chars(buf, buf + sizeof buf, k.number.uint);
            k.text.assign(buf, r.ptr);
            k.hasText = true;
        }
        return true;
    }

    static bool NonZero(const Number& n)
    {
        switch (n.kind) {
        case Number::Kind::Signed: return n.sint != 0;
        case Number::Kind::Unsigned: return n.uint != 0;
        case Number::Kind::Real: return n.real != 0;
        default: return false;
        }
    }

    std::u16string_view text_;
    WqlQuery& q_;
    std::size_t pos_ = 0;
    Token tok_;
};

HRESULT ParseWql(std::u16string_view text, WqlQuery* query, WqlError* error)
{
    DWORD e;
    if (detail::InjectedFault("ParseWql", &e))
        return static_cast<HRESULT>(e);
    return detail::ErrorBoundary<HRESULT>(WBEM_E_OUT_OF_MEMORY, WBEM_E_FAILED, [&]() -> HRESULT {
        WqlQuery q;
        WqlParser parser(text, q);
        if (!parser.Parse()) {
            if (error)
                *error = parser.error;
            return WBEM_E_INVALID_QUERY;
        }
        *query = std::move(q);
        return S_OK;
    });
}

}  // namespace kxplat::wmi
