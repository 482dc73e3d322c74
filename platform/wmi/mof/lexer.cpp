#include "wmi/mof/lexer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"
#include "core/utf.h"

namespace kxplat::wmi::mof {

using detail::HexDigit;
using detail::IsDigit;
using detail::IsIdentChar;
using detail::IsIdentStart;

namespace {

bool IsPunct(char16_t c)
{
    return std::u16string_view(u"{}[]();,:=#").find(c) != std::u16string_view::npos;
}

}  // namespace

std::string QuoteChar(char16_t c)
{
    if (c > 0x20 && c != 0x7F) {
        std::u16string one(1, c);
        return "'" + detail::ToUtf8(one) + "'";
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "U+";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(c >> shift) & 0xF];
    return out;
}

Lexer::Lexer(std::u16string_view text) : text_(text)
{
    if (!text_.empty() && text_[0] == u'\xFEFF')
        pos_ = lineStart_ = 1;
}

Position Lexer::PosOf(size_t offset) const
{
    return {line_, static_cast<uint32_t>(offset - lineStart_ + 1)};
}

Token Lexer::Fail(Position pos, std::string message)
{
    error_ = Token{};
    error_.kind = Token::Kind::Error;
    error_.error = std::move(message);
    error_.pos = pos;
    failed_ = true;
    return error_;
}

bool Lexer::SkipSpaceAndComments()
{
    for (;;) {
        char16_t c = At(pos_);
        if (c == u'\n') {
            ++line_;
            lineStart_ = ++pos_;
        } else if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\f' || c == u'\v') {
            ++pos_;
        } else if (c == u'/' && At(pos_ + 1) == u'/') {
            while (pos_ < text_.size() && text_[pos_] != u'\n')
                ++pos_;
        } else if (c == u'/' && At(pos_ + 1) == u'*') {
            Position start = PosOf(pos_);
            pos_ += 2;
            for (;;) {
                if (pos_ >= text_.size()) {
                    Fail(start, "unterminated comment");
                    return false;
                }
                if (text_[pos_] == u'*' && At(pos_ + 1) == u'/') {
                    pos_ += 2;
                    break;
                }
                if (text_[pos_] == u'\n') {
                    ++line_;
                    lineStart_ = pos_ + 1;
                }
                ++pos_;
            }
        } else {
            return true;
        }
    }
}

Token Lexer::Next()
{
    if (failed_)
        return error_;
    if (!SkipSpaceAndComments())
        return error_;

    Token t;
    t.pos = PosOf(pos_);
    if (pos_ >= text_.size())
        return t;  // End
    size_t start = pos_;
    char16_t c = text_[pos_];
    if (IsPunct(c)) {
        t.kind = Token::Kind::Punct;
        t.punct = c;
        ++pos_;
        return t;
    }
    if (IsIdentStart(c) || c == u'$') {
        bool alias = c == u'$';
        if (alias && !IsIdentStart(At(pos_ + 1)))
            return Fail(PosOf(start), "expected alias name after '$'");
        if (alias)
            ++pos_;
        size_t nameStart = pos_;
        while (pos_ < text_.size() && IsIdentChar(text_[pos_]))
            ++pos_;
        t.kind = alias ? Token::Kind::Alias : Token::Kind::Identifier;
        t.text.assign(text_.substr(nameStart, pos_ - nameStart));
        return t;
    }
    if (IsDigit(c) || ((c == u'.' || c == u'-' || c == u'+') && (IsDigit(At(pos_ + 1)) || (At(pos_ + 1) == u'.' && IsDigit(At(pos_ + 2))))))
        return Number(start);
    if (c == u'"' || c == u'\'')
        return Quoted(start);
    return Fail(PosOf(start), "unexpected character " + QuoteChar(c));
}

Token Lexer::Number(size_t start)
{
    Token t;
    t.pos = PosOf(start);
    size_t i = start;
    bool negative = false;
    if (text_[i] == u'-' || text_[i] == u'+')
        negative = text_[i++] == u'-';
    size_t digits = i;

    // Integers: 0x hex, binary with a b suffix, octal with a leading 0, decimal.
    int base = 10;
    size_t end = i;
    if (At(i) == u'0' && (At(i + 1) == u'x' || At(i + 1) == u'X')) {
        base = 16;
        digits = end = i + 2;
        while (HexDigit(At(end)) >= 0)
            ++end;
        if (end == digits)
            return Fail(PosOf(start), "invalid hexadecimal number");
    } else {
        while (IsDigit(At(end)))
            ++end;
        char16_t after = At(end);
        if (after == u'.' || after == u'e' || after == u'E') {
            // A real: digits, optional fraction, optional exponent.
            if (after == u'.') {
                ++end;
                if (!IsDigit(At(end)))
                    return Fail(PosOf(start), "invalid real number");
                while (IsDigit(At(end)))
                    ++end;
            }
            if (At(end) == u'e' || At(end) == u'E') {
                ++end;
                if (At(end) == u'+' || At(end) == u'-')
                    ++end;
                if (!IsDigit(At(end)))
                    return Fail(PosOf(start), "invalid real number");
                while (IsDigit(At(end)))
                    ++end;
            }
            if (IsIdentChar(At(end)) || At(end) == u'.')
                return Fail(PosOf(start), "invalid number");
            std::string ascii(text_.begin() + static_cast<ptrdiff_t>(i), text_.begin() + static_cast<ptrdiff_t>(end));
            double value = 0;
            auto [p, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
            if (ec != std::errc() || p != ascii.data() + ascii.size() || !std::isfinite(value))
                return Fail(PosOf(start), "real number out of range");
            t.kind = Token::Kind::Real;
            t.real = negative ? -value : value;
            pos_ = end;
            return t;
        }
        if ((after == u'b' || after == u'B') && !IsIdentChar(At(end + 1))) {
            base = 2;
            for (size_t k = i; k < end; ++k)
                if (text_[k] > u'1')
                    return Fail(PosOf(start), "invalid binary number");
            ++end;  // the suffix
        } else if (At(i) == u'0' && end - i > 1) {
            base = 8;
            digits = i + 1;
            for (size_t k = digits; k < end; ++k)
                if (text_[k] > u'7')
                    return Fail(PosOf(start), "invalid octal number");
        }
    }
    if (IsIdentChar(At(end)) || At(end) == u'.')
        return Fail(PosOf(start), "invalid number");

    size_t last = base == 2 ? end - 1 : end;
    uint64_t value = 0;
    for (size_t k = digits; k < last; ++k) {
        auto d = static_cast<uint64_t>(HexDigit(text_[k]));
        if (value > (UINT64_MAX - d) / static_cast<uint64_t>(base))
            return Fail(PosOf(start), "integer out of range");
        value = value * static_cast<uint64_t>(base) + d;
    }
    if (negative && value > (uint64_t{1} << 63))
        return Fail(PosOf(start), "integer out of range");
    t.kind = Token::Kind::Integer;
    t.negative = negative && value != 0;
    t.magnitude = value;
    pos_ = end;
    return t;
}

bool Lexer::Escape(size_t* i, char16_t* out)
{
    char16_t c = At(*i);
    ++*i;
    switch (c) {
    case u'b': *out = u'\b'; return true;
    case u't': *out = u'\t'; return true;
    case u'n': *out = u'\n'; return true;
    case u'f': *out = u'\f'; return true;
    case u'r': *out = u'\r'; return true;
    case u'"': *out = u'"'; return true;
    case u'\'': *out = u'\''; return true;
    case u'\\': *out = u'\\'; return true;
    case u'x':
    case u'X': {
        uint32_t value = 0;
        int n = 0;
        for (; n < 4 && HexDigit(At(*i)) >= 0; ++n, ++*i)
            value = value * 16 + static_cast<uint32_t>(HexDigit(At(*i)));
        *out = static_cast<char16_t>(value);
        return n > 0;
    }
    default:
        return false;
    }
}

Token Lexer::Quoted(size_t start)
{
    char16_t quote = text_[start];
    bool isChar = quote == u'\'';
    Token t;
    t.pos = PosOf(start);
    t.kind = isChar ? Token::Kind::Char : Token::Kind::String;
    size_t i = start + 1;
    for (;;) {
        char16_t c = At(i);
        if (i >= text_.size() || c == u'\n' || c == u'\r')
            return Fail(PosOf(start), isChar ? "unterminated character literal" : "unterminated string");
        if (c == quote)
            break;
        size_t at = i++;
        if (c == u'\\' && !Escape(&i, &c)) {
            std::u16string seq(text_.substr(at, std::min<size_t>(i - at, 2)));
            return Fail(PosOf(at), "invalid escape sequence '" + detail::ToUtf8(seq) + "'");
        }
        if (c == 0)
            return Fail(PosOf(at), "null character in string");
        t.text += c;
    }
    if (isChar && t.text.size() != 1)
        return Fail(PosOf(start), t.text.empty() ? "empty character literal" : "character literal has more than one character");
    pos_ = i + 1;
    return t;
}

}  // namespace kxplat::wmi::mof
