// kxrc: compiles a resource script into a C++ source that defines the module's resource table
// (kxplat/resource.h). The script is UTF-8 text:
//
//   #include "ids.h"                  -- files of #define NAME NUMBER lines (other directives are ignored)
//   #define IDS_FAN 110
//   LANGUAGE LANG_GERMAN, SUBLANG_GERMAN   -- applies to what follows (default: --language, 0x409)
//   STRINGTABLE [LANGUAGE l, s] BEGIN  110 "Fan %d"  IDS_X, "x ""quoted"" \n"  END
//   101 REGISTRY "module.rgs"         -- a resource from a file: name, type, path (beside the script)
//   1 TYPELIB "module.tlb"
//
// Names and types are numbers, #defined names, or names (upper-cased); RCDATA, HTML and MANIFEST
// are the numbered types 10, 23 and 24. String id n goes to entry n % 16 of block n / 16 + 1.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kxplat/utf8.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& message)
{
    std::cerr << where << ": error: " << message << "\n";
    std::exit(1);
}

std::string ReadFile(const fs::path& path, const std::string& where)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail(where, "cannot open " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Token {
    enum Kind { End, Number, Name, String, Comma, Begin, Finish } kind = End;
    std::string text;        // a name, or the raw text of a string
    uint32_t number = 0;
    std::u16string string;   // a string's value
    fs::path file;           // where it was read
    std::string where;       // "file:line", for messages
};

// Tokens of the script and the files it includes, with #define and #include done on the way.
class Lexer {
public:
    explicit Lexer(const fs::path& script) { Push(script, "command line"); }

    const std::set<fs::path>& Inputs() const { return inputs_; }

    std::optional<uint32_t> Defined(const std::string& name) const
    {
        auto it = defines_.find(name);
        return it == defines_.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    }

    Token Next()
    {
        for (;;) {
            if (sources_.empty())
                return Token{};
            Source& s = sources_.back();
            SkipBlank(s);
            if (s.at >= s.text.size()) {
                sources_.pop_back();
                continue;
            }
            const char c = s.text[s.at];
            if (c == '#' && s.lineStart) {
                Directive(s);
                continue;
            }
            s.lineStart = false;
            Token t;
            t.file = s.path;
            t.where = Where(s);
            if (c == ',') {
                ++s.at;
                t.kind = Token::Comma;
                return t;
            }
            if (c == '{' || c == '}') {
                ++s.at;
                t.kind = c == '{' ? Token::Begin : Token::Finish;
                return t;
            }
            if (c == '"' || (c == 'L' && s.at + 1 < s.text.size() && s.text[s.at + 1] == '"')) {
                s.at += c == 'L' ? 2 : 1;
                t.kind = Token::String;
                t.string = ReadString(s, t.where, &t.text);
                return t;
            }
            if (std::isdigit(static_cast<unsigned char>(c))) {
                t.kind = Token::Number;
                t.number = ReadNumber(s, t.where);
                return t;
            }
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                size_t from = s.at;
                while (s.at < s.text.size() && (std::isalnum(static_cast<unsigned char>(s.text[s.at])) || s.text[s.at] == '_'))
                    ++s.at;
                t.text = s.text.substr(from, s.at - from);
                t.kind = t.text == "BEGIN" ? Token::Begin : t.text == "END" ? Token::Finish : Token::Name;
                return t;
            }
            Fail(t.where, std::string("unexpected character '") + c + "'");
        }
    }

private:
    struct Source {
        fs::path path;
        std::string text;
        size_t at = 0;
        int line = 1;
        bool lineStart = true;
    };

    static std::string Where(const Source& s) { return s.path.string() + ":" + std::to_string(s.line); }

    void Push(const fs::path& path, const std::string& where)
    {
        if (sources_.size() > 32)
            Fail(where, "includes nest too deeply");
        Source s;
        s.path = path;
        s.text = ReadFile(path, where);
        inputs_.insert(fs::absolute(path));
        sources_.push_back(std::move(s));
    }

    static void SkipBlank(Source& s)
    {
        while (s.at < s.text.size()) {
            const char c = s.text[s.at];
            if (c == '\n') {
                ++s.line;
                ++s.at;
                s.lineStart = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++s.at;
            } else if (s.text.compare(s.at, 2, "//") == 0) {
                while (s.at < s.text.size() && s.text[s.at] != '\n')
                    ++s.at;
            } else if (s.text.compare(s.at, 2, "/*") == 0) {
                size_t end = s.text.find("*/", s.at + 2);
                if (end == std::string::npos)
                    Fail(Where(s), "unterminated comment");
                s.line += static_cast<int>(std::count(s.text.begin() + static_cast<long>(s.at), s.text.begin() + static_cast<long>(end), '\n'));
                s.at = end + 2;
            } else {
                return;
            }
        }
    }

    static uint32_t ReadNumber(Source& s, const std::string& where)
    {
        size_t from = s.at;
        int base = 10;
        if (s.text.compare(s.at, 2, "0x") == 0 || s.text.compare(s.at, 2, "0X") == 0) {
            base = 16;
            s.at += 2;
        }
        uint64_t value = 0;
        size_t digits = 0;
        for (; s.at < s.text.size(); ++s.at, ++digits) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s.text[s.at])));
            int d = c >= '0' && c <= '9' ? c - '0' : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            if (d < 0)
                break;
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
            if (value > 0xFFFFFFFFu)
                Fail(where, "number too large");
        }
        while (s.at < s.text.size() && (s.text[s.at] == 'L' || s.text[s.at] == 'l' || s.text[s.at] == 'U' || s.text[s.at] == 'u'))
            ++s.at;
        if (digits == 0 || (s.at < s.text.size() && (std::isalnum(static_cast<unsigned char>(s.text[s.at])) || s.text[s.at] == '_')))
            Fail(where, "bad number '" + s.text.substr(from, s.at - from + 1) + "'");
        return static_cast<uint32_t>(value);
    }

    // The text after the opening quote: "" is a quote; \n \r \t \a \\ \" \0 and \xHHHH escape.
    static std::u16string ReadString(Source& s, const std::string& where, std::string* raw)
    {
        std::string utf8;
        std::u16string out;
        auto flush = [&] {
            out += kxplat::FromUtf8(utf8);
            utf8.clear();
        };
        for (;;) {
            if (s.at >= s.text.size() || s.text[s.at] == '\n')
                Fail(where, "unterminated string");
            char c = s.text[s.at++];
            if (c == '"') {
                if (s.at < s.text.size() && s.text[s.at] == '"') {
                    ++s.at;
                    utf8 += '"';
                    continue;
                }
                break;
            }
            if (c != '\\') {
                utf8 += c;
                continue;
            }
            if (s.at >= s.text.size())
                Fail(where, "unterminated string");
            c = s.text[s.at++];
            switch (c) {
            case 'n': utf8 += '\n'; break;
            case 'r': utf8 += '\r'; break;
            case 't': utf8 += '\t'; break;
            case 'a': utf8 += '\a'; break;
            case '\\': utf8 += '\\'; break;
            case '"': utf8 += '"'; break;
            case '0': flush(); out += u'\0'; break;
            case 'x':
            case 'X': {
                uint32_t value = 0;
                int digits = 0;
                while (digits < 4 && s.at < s.text.size() && std::isxdigit(static_cast<unsigned char>(s.text[s.at]))) {
                    const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(s.text[s.at++])));
                    value = value * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
                    ++digits;
                }
                if (digits == 0)
                    Fail(where, "\\x without hex digits");
                flush();
                out += static_cast<char16_t>(value);
                break;
            }
            default:
                Fail(where, std::string("unknown escape \\") + c);
            }
        }
        flush();
        *raw = kxplat::ToUtf8(out);
        return out;
    }

    void Directive(Source& s)
    {
        const std::string where = Where(s);
        size_t end = s.text.find('\n', s.at);
        std::string line = s.text.substr(s.at + 1, end == std::string::npos ? std::string::npos : end - s.at - 1);
        s.at = end == std::string::npos ? s.text.size() : end;
        std::istringstream words(line);
        std::string directive;
        words >> directive;
        if (directive == "define") {
            std::string name, value;
            words >> name >> value;
            value.erase(std::remove(value.begin(), value.end(), '('), value.end());
            value.erase(std::remove(value.begin(), value.end(), ')'), value.end());
            if (name.empty() || value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])))
                return;  // a guard or a macro that is no number: nothing a script can use
            Source number{s.path, value};
            defines_[name] = ReadNumber(number, where);
        } else if (directive == "include") {
            std::string rest;
            std::getline(words, rest);
            size_t open = rest.find_first_of("\"<");
            size_t close = open == std::string::npos ? open : rest.find_first_of("\">", open + 1);
            if (close == std::string::npos)
                Fail(where, "bad #include");
            fs::path file = s.path.parent_path() / rest.substr(open + 1, close - open - 1);
            Push(file, where);  // `s` is not used past this point: the stack may move
        }
    }

    std::vector<Source> sources_;
    std::map<std::string, uint32_t> defines_;
    std::set<fs::path> inputs_;
};

// A resource type or name: a number, or an upper-case name.
struct Id {
    uint16_t number = 0;
    std::u16string name;
    bool operator<(const Id& o) const
    {
        // Numbered ones first, as the platform's resource compiler orders them.
        if (name.empty() != o.name.empty())
            return name.empty();
        return name.empty() ? number < o.number : name < o.name;
    }
};

struct Resource {
    Id type, name;
    uint16_t language = 0;
    std::vector<uint8_t> bytes;
    bool text = false;  // a string-table block: emitted as 16-bit units
};

constexpr uint16_t kString = 6;

class Compiler {
public:
    Compiler(const fs::path& script, uint16_t language) : script_(script), lexer_(script), language_(language) {}

    std::vector<Resource> Run()
    {
        for (Token t = lexer_.Next(); t.kind != Token::End; t = lexer_.Next()) {
            if (t.kind == Token::Name && t.text == "LANGUAGE")
                language_ = Language();
            else if (t.kind == Token::Name && t.text == "STRINGTABLE")
                StringTable();
            else
                FileResource(t);
        }
        std::vector<Resource> out = std::move(files_);
        for (auto& [key, entries] : strings_) {
            Resource r;
            r.type.number = kString;
            r.name.number = key.second;
            r.language = key.first;
            r.text = true;
            for (const auto& entry : entries) {
                const std::u16string text = entry.value_or(std::u16string());
                for (char16_t unit : std::u16string(1, static_cast<char16_t>(text.size())) + text) {
                    r.bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
                    r.bytes.push_back(static_cast<uint8_t>(unit >> 8));
                }
            }
            out.push_back(std::move(r));
        }
        std::stable_sort(out.begin(), out.end(), [](const Resource& a, const Resource& b) {
            if (a.type < b.type || b.type < a.type)
                return a.type < b.type;
            if (a.name < b.name || b.name < a.name)
                return a.name < b.name;
            return a.language < b.language;
        });
        for (size_t i = 1; i < out.size(); ++i) {
            const Resource& a = out[i - 1];
            const Resource& b = out[i];
            if (!(a.type < b.type) && !(a.name < b.name) && a.language == b.language)
                Fail(script_.string(), "resource " + Describe(b.name) + " of type " + Describe(b.type) + " in language " +
                                           std::to_string(b.language) + " defined twice");
        }
        return out;
    }

    // Every file read: the script, what it includes, the resources' files.
    std::set<fs::path> Inputs() const
    {
        std::set<fs::path> all = lexer_.Inputs();
        all.insert(inputs_.begin(), inputs_.end());
        return all;
    }

private:
    Token Expect(Token::Kind kind, const char* what)
    {
        Token t = lexer_.Next();
        if (t.kind != kind)
            Fail(t.where.empty() ? "end of script" : t.where, std::string("expected ") + what);
        return t;
    }

    uint32_t Value(const Token& t)
    {
        static const std::map<std::string, uint32_t> kLanguageNames = {
            {"LANG_NEUTRAL", 0x00}, {"LANG_ENGLISH", 0x09}, {"LANG_GERMAN", 0x07}, {"LANG_FRENCH", 0x0C},
            {"LANG_ITALIAN", 0x10}, {"LANG_SPANISH", 0x0A}, {"LANG_JAPANESE", 0x11},
            {"SUBLANG_NEUTRAL", 0x00}, {"SUBLANG_DEFAULT", 0x01}, {"SUBLANG_SYS_DEFAULT", 0x02},
            {"SUBLANG_ENGLISH_US", 0x01}, {"SUBLANG_ENGLISH_UK", 0x02}, {"SUBLANG_GERMAN", 0x01},
            {"SUBLANG_FRENCH", 0x01}, {"SUBLANG_ITALIAN", 0x01}, {"SUBLANG_SPANISH", 0x01},
            {"SUBLANG_JAPANESE_JAPAN", 0x01},
        };
        if (t.kind == Token::Number)
            return t.number;
        if (t.kind == Token::Name) {
            if (auto v = lexer_.Defined(t.text))
                return *v;
            if (auto it = kLanguageNames.find(t.text); it != kLanguageNames.end())
                return it->second;
        }
        Fail(t.where, "expected a number, not '" + t.text + "'");
    }

    uint16_t Language()
    {
        uint32_t primary = Value(lexer_.Next());
        Expect(Token::Comma, "',' in LANGUAGE");
        uint32_t sub = Value(lexer_.Next());
        if (primary > 0x3FF || sub > 0x3F)
            Fail("LANGUAGE", "language out of range");
        return static_cast<uint16_t>((sub << 10) | primary);
    }

    static bool IsMemoryOption(const Token& t)
    {
        static const std::set<std::string> kOptions = {"PRELOAD", "LOADONCALL", "FIXED", "MOVEABLE", "DISCARDABLE", "PURE", "IMPURE", "SHARED", "NONSHARED"};
        return t.kind == Token::Name && kOptions.count(t.text);
    }

    void StringTable()
    {
        uint16_t language = language_;
        Token t = lexer_.Next();
        for (; t.kind == Token::Name; t = lexer_.Next()) {
            if (t.text == "LANGUAGE")
                language = Language();
            else if (t.text == "CHARACTERISTICS" || t.text == "VERSION")
                Value(lexer_.Next());
            else if (!IsMemoryOption(t))
                Fail(t.where, "unexpected '" + t.text + "' in STRINGTABLE");
        }
        if (t.kind != Token::Begin)
            Fail(t.where, "expected BEGIN");
        for (t = lexer_.Next(); t.kind != Token::Finish; t = lexer_.Next()) {
            if (t.kind == Token::End)
                Fail("end of script", "STRINGTABLE without END");
            const uint32_t id = Value(t);
            if (id > 0xFFFF)
                Fail(t.where, "string id above 65535");
            Token text = lexer_.Next();
            if (text.kind == Token::Comma)
                text = lexer_.Next();
            if (text.kind != Token::String)
                Fail(text.where, "expected the string of id " + std::to_string(id));
            if (text.string.size() > 0xFFFF)
                Fail(text.where, "string longer than 65535 characters");
            auto& slot = strings_[{language, static_cast<uint16_t>(id / 16 + 1)}][id % 16];
            if (slot)
                Fail(t.where, "string id " + std::to_string(id) + " defined twice");
            slot = text.string;
        }
    }

    Id MakeId(const Token& t)
    {
        Id id;
        if (t.kind == Token::Number || (t.kind == Token::Name && lexer_.Defined(t.text))) {
            uint32_t v = Value(t);
            if (v > 0xFFFF)
                Fail(t.where, "resource number above 65535");
            id.number = static_cast<uint16_t>(v);
            return id;
        }
        if (t.kind != Token::Name && t.kind != Token::String)
            Fail(t.where.empty() ? "end of script" : t.where, "expected a resource name or type");
        for (char16_t c : kxplat::FromUtf8(t.text))
            id.name += c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
        if (id.name.empty())
            Fail(t.where, "empty resource name");
        return id;
    }

    void FileResource(const Token& first)
    {
        Resource r;
        r.name = MakeId(first);
        Token type = lexer_.Next();
        if (type.kind == Token::Name && !lexer_.Defined(type.text)) {
            static const std::map<std::string, uint16_t> kTypes = {{"RCDATA", 10}, {"HTML", 23}, {"MANIFEST", 24}};
            if (auto it = kTypes.find(type.text); it != kTypes.end())
                r.type.number = it->second;
            else
                r.type = MakeId(type);
        } else {
            r.type = MakeId(type);
        }
        Token file = lexer_.Next();
        while (IsMemoryOption(file))
            file = lexer_.Next();
        if (file.kind != Token::String)
            Fail(file.where.empty() ? "end of script" : file.where, "expected the file of the resource");
        const fs::path path = file.file.parent_path() / file.text;
        const std::string data = ReadFile(path, file.where);
        inputs_.insert(fs::absolute(path));
        r.bytes.assign(data.begin(), data.end());
        r.language = language_;
        files_.push_back(std::move(r));
    }

    static std::string Describe(const Id& id) { return id.name.empty() ? std::to_string(id.number) : kxplat::ToUtf8(id.name); }

    fs::path script_;
    Lexer lexer_;
    uint16_t language_;
    std::map<std::pair<uint16_t, uint16_t>, std::array<std::optional<std::u16string>, 16>> strings_;
    std::vector<Resource> files_;
    std::set<fs::path> inputs_;
};

std::string UnitsLiteral(const std::u16string& name)
{
    std::string out = "{";
    for (char16_t c : name)
        out += std::to_string(static_cast<unsigned>(c)) + ", ";
    return out + "0}";
}

std::string Generate(const std::vector<Resource>& resources, const std::string& scriptName)
{
    std::ostringstream out;
    out << "// Generated by kxrc from " << scriptName << ". Do not edit.\n"
        << "#include \"kxplat/resource.h\"\n\nnamespace {\n\n";
    char hex[16];
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        if (r.text) {
            out << "alignas(4) constexpr char16_t kData" << i << "[] = {";
            for (size_t b = 0; b + 1 < r.bytes.size(); b += 2) {
                std::snprintf(hex, sizeof hex, "0x%04x,", r.bytes[b] | (r.bytes[b + 1] << 8));
                out << ((b / 2) % 12 == 0 ? "\n    " : " ") << hex;
            }
        } else {
            out << "alignas(16) constexpr unsigned char kData" << i << "[] = {";
            for (size_t b = 0; b < r.bytes.size(); ++b) {
                std::snprintf(hex, sizeof hex, "0x%02x,", r.bytes[b]);
                out << (b % 16 == 0 ? "\n    " : " ") << hex;
            }
            if (r.bytes.empty())
                out << "0";  // an empty file still needs an array
        }
        out << "\n};\n";
        if (!r.type.name.empty())
            out << "constexpr char16_t kType" << i << "[] = " << UnitsLiteral(r.type.name) << ";\n";
        if (!r.name.name.empty())
            out << "constexpr char16_t kName" << i << "[] = " << UnitsLiteral(r.name.name) << ";\n";
    }
    if (!resources.empty()) {
        out << "\nconstexpr KxResource kEntries[] = {\n";
        for (size_t i = 0; i < resources.size(); ++i) {
            const Resource& r = resources[i];
            out << "    {" << (r.type.name.empty() ? "nullptr" : "kType" + std::to_string(i)) << ", "
                << (r.name.name.empty() ? "nullptr" : "kName" + std::to_string(i)) << ", " << r.type.number << ", "
                << r.name.number << ", " << r.language << ", " << r.bytes.size() << ", kData" << i << "},\n";
        }
        out << "};\n";
    }
    out << "\n}  // namespace\n\n"
        << "extern \"C\" __attribute__((visibility(\"default\"))) const KxResourceDirectory kx_resources;\n"
        << "constinit const KxResourceDirectory kx_resources = {KX_RESOURCE_FORMAT, " << resources.size() << ", "
        << (resources.empty() ? "nullptr" : "kEntries") << "};\n";
    return out.str();
}

std::string DepPath(const fs::path& p)
{
    std::string out;
    for (char c : p.string()) {
        if (c == ' ' || c == '#')
            out += '\\';
        else if (c == '$')
            out += '$';
        out += c;
    }
    return out;
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        Fail(path.string(), "cannot write");
}

int Usage()
{
    std::cerr << "usage: kxrc [-o OUT.cpp] [--depfile OUT.d] [--language 0x409] SCRIPT.rc\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path output, depfile, script;
    uint32_t language = 0x409;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-o" || arg == "--depfile" || arg == "--language") && i + 1 < argc) {
            const char* value = argv[++i];
            if (arg == "-o")
                output = value;
            else if (arg == "--depfile")
                depfile = value;
            else
                language = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
        } else if (!arg.empty() && arg[0] != '-' && script.empty()) {
            script = arg;
        } else {
            return Usage();
        }
    }
    if (script.empty() || language > 0xFFFF)
        return Usage();
    Compiler compiler(script, static_cast<uint16_t>(language));
    const std::string source = Generate(compiler.Run(), script.filename().string());
    if (output.empty())
        std::cout << source;
    else
        WriteFile(output, source);
    if (!depfile.empty()) {
        std::string deps = DepPath(output.empty() ? fs::path("-") : fs::absolute(output)) + ":";
        for (const fs::path& p : compiler.Inputs())
            deps += " \\\n  " + DepPath(p);
        WriteFile(depfile, deps + "\n");
    }
    return 0;
}
