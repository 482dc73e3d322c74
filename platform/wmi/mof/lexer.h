// Tokens of MOF text. Literals come out decoded (escapes resolved, numbers
// converted with their sign); a malformed one gives an Error token, which
// stays the lexer's answer from then on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wmi/mof/mof.h"

namespace kxplat::wmi::mof {

struct Token {
    enum class Kind : uint8_t { End, Error, Identifier, Alias, Integer, Real, String, Char, Punct };

    Kind kind = Kind::End;
    char16_t punct = 0;        // Punct: one of { } [ ] ( ) ; , : = #
    bool negative = false;     // Integer
    uint64_t magnitude = 0;    // Integer
    double real = 0;           // Real
    std::u16string text;       // Identifier, Alias (without '$'), String, Char
    std::string error;         // Error: the message
    Position pos;
};

class Lexer {
public:
    explicit Lexer(std::u16string_view text);
    Token Next();

private:
    char16_t At(size_t i) const { return i < text_.size() ? text_[i] : u'\0'; }
    Position PosOf(size_t offset) const;
    bool SkipSpaceAndComments();  // false on an unterminated comment
    Token Number(size_t start);
    Token Quoted(size_t start);
    bool Escape(size_t* i, char16_t* out);
    Token Fail(Position pos, std::string message);

    std::u16string_view text_;
    size_t pos_ = 0;
    uint32_t line_ = 1;
    size_t lineStart_ = 0;
    bool failed_ = false;
    Token error_;
};

// "'x'" for a printable character, "U+0001" otherwise: how messages quote one.
std::string QuoteChar(char16_t c);

}  // namespace kxplat::wmi::mof
