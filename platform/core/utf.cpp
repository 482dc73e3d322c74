#include "utf.h"

namespace kxplat {

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// Decodes as the standard says: a sequence that is over-long, encodes a surrogate, lies beyond
// U+10FFFF or is cut short is malformed. Each malformed sequence becomes one U+FFFD and makes
// the result false.
bool Decode(std::string_view text, std::u16string* out)
{
    out->clear();
    out->reserve(text.size());
    bool wellFormed = true;
    size_t i = 0;
    auto bad = [&](size_t skip) {
        *out += u'\xFFFD';
        wellFormed = false;
        i += skip;
    };
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        char32_t c;
        size_t n;
        char32_t least;
        if (b < 0x80) {
            *out += static_cast<char16_t>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            n = 2;
            least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            n = 3;
            least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            n = 4;
            least = 0x10000;
        } else {
            bad(1);
            continue;
        }
        size_t k = 1;
        for (; k < n && i + k < text.size(); ++k) {
            auto cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80)
                break;
            c = (c << 6) | (cb & 0x3F);
        }
        if (k < n) {  // cut short: the bytes read so far are one malformed sequence
            bad(k);
            continue;
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            bad(n);
            continue;
        }
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            *out += static_cast<char16_t>(0xD800 + (c >> 10));
            *out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *out += static_cast<char16_t>(c);
        }
    }
    return wellFormed;
}

}  // namespace

std::u16string FromUtf8(std::string_view text)
{
    std::u16string out;
    Decode(text, &out);
    return out;
}

bool FromUtf8Strict(std::string_view text, std::u16string* out)
{
    return Decode(text, out);
}

}  // namespace kxplat
