// Recursive descent over the MOF subset the schema files use. The first error
// ends the compile: the parser throws SyntaxError, which never leaves Parse.
// The grammar nests only through array values, one level deep, so the depth
// of the C++ stack is fixed whatever the input.
#include <cfloat>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "core/fault.h"
#include "core/text.h"
#include "core/utf.h"
#include "kxplat/winerror.h"
#include "wmi/mof/lexer.h"
#include "wmi/mof/mof.h"

namespace kxplat::wmi::mof {

namespace {

using detail::EqualNoCase;
using detail::ToUtf8;
using detail::UpperCase;

struct SyntaxError {
    Position pos;
    std::string message;
};

struct TypeWord {
    std::u16string_view word;
    CimType type;
};

constexpr TypeWord kTypes[] = {
    {u"sint8", CimType::SInt8},       {u"uint8", CimType::UInt8},       {u"sint16", CimType::SInt16},
    {u"uint16", CimType::UInt16},     {u"sint32", CimType::SInt32},     {u"uint32", CimType::UInt32},
    {u"sint64", CimType::SInt64},     {u"uint64", CimType::UInt64},     {u"real32", CimType::Real32},
    {u"real64", CimType::Real64},     {u"boolean", CimType::Boolean},   {u"string", CimType::String},
    {u"datetime", CimType::DateTime}, {u"char16", CimType::Char16},     {u"object", CimType::Object},
    {u"void", CimType::Empty},
};

struct NamedBit {
    std::u16string_view word;
    uint32_t bit;
};

constexpr NamedBit kFlavors[] = {
    {u"ToInstance", kToInstance},       {u"ToSubclass", kToSubclass},   {u"DisableOverride", kDisableOverride},
    {u"EnableOverride", kEnableOverride}, {u"Restricted", kRestricted}, {u"Amended", kAmended},
    {u"Translatable", kTranslatable},   {u"NotToInstance", kNotToInstance}, {u"NotToSubclass", kNotToSubclass},
};

// Pairs of flavors that contradict each other.
constexpr uint32_t kFlavorConflicts[][2] = {
    {kToSubclass, kRestricted},
    {kToSubclass, kNotToSubclass},
    {kToInstance, kNotToInstance},
    {kEnableOverride, kDisableOverride},
};

constexpr NamedBit kScopes[] = {
    {u"Schema", kScopeSchema},       {u"Class", kScopeClass},         {u"Association", kScopeAssociation},
    {u"Indication", kScopeIndication}, {u"Qualifier", kScopeQualifier}, {u"Property", kScopeProperty},
    {u"Reference", kScopeReference}, {u"Method", kScopeMethod},       {u"Parameter", kScopeParameter},
    {u"Any", kScopeAny},
};

constexpr NamedBit kClassFlags[] = {
    {u"createonly", kCreateOnly}, {u"updateonly", kUpdateOnly}, {u"safeupdate", kSafeUpdate}, {u"forceupdate", kForceUpdate},
};

template <class Entry, size_t N>
const Entry* Lookup(const Entry (&table)[N], std::u16string_view word)
{
    for (const Entry& entry : table)
        if (EqualNoCase(entry.word, word))
            return &entry;
    return nullptr;
}

std::string Quote(std::u16string_view name) { return "'" + ToUtf8(name) + "'"; }

bool IsDateTime(std::u16string_view s)
{
    if (s.size() != 25 || s[14] != u'.')
        return false;
    for (size_t i = 0; i < 21; ++i)
        if (i != 14 && !(s[i] == u'*' || (s[i] >= u'0' && s[i] <= u'9')))
            return false;
    for (size_t i = 22; i < 25; ++i)
        if (!(s[i] >= u'0' && s[i] <= u'9'))
            return false;
    // A point in time carries its UTC offset; an interval has ":000" there.
    return s[21] == u'+' || s[21] == u'-' || (s[21] == u':' && s.substr(22) == u"000");
}

struct IntRange {
    uint64_t maxNegative;  // largest magnitude of a negative value
    uint64_t maxPositive;
};

std::optional<IntRange> IntegerRange(CimType type)
{
    switch (type) {
    case CimType::SInt8: return IntRange{128, 127};
    case CimType::UInt8: return IntRange{0, UINT8_MAX};
    case CimType::SInt16: return IntRange{32768, 32767};
    case CimType::UInt16: return IntRange{0, UINT16_MAX};
    case CimType::SInt32: return IntRange{uint64_t{1} << 31, INT32_MAX};
    case CimType::UInt32: return IntRange{0, UINT32_MAX};
    case CimType::SInt64: return IntRange{uint64_t{1} << 63, INT64_MAX};
    case CimType::UInt64: return IntRange{0, UINT64_MAX};
    case CimType::Char16: return IntRange{0, UINT16_MAX};
    default: return std::nullopt;
    }
}

std::optional<ValueMismatch> CheckScalar(const Value& v, CimType type)
{
    using K = Value::Kind;
    const ValueMismatch incompatible{"incompatible value", v.pos};
    const ValueMismatch outOfRange{"value out of range", v.pos};
    if (auto range = IntegerRange(type)) {
        if (type == CimType::Char16 && v.kind == K::Char)
            return std::nullopt;
        if (v.kind != K::Integer)
            return incompatible;
        if (v.magnitude > (v.negative ? range->maxNegative : range->maxPositive))
            return outOfRange;
        return std::nullopt;
    }
    switch (type) {
    case CimType::Real32:
    case CimType::Real64:
        if (v.kind == K::Integer)
            return std::nullopt;
        if (v.kind != K::Real)
            return incompatible;
        if (type == CimType::Real32 && std::fabs(v.real) > FLT_MAX)
            return outOfRange;
        return std::nullopt;
    case CimType::Boolean:
        return v.kind == K::Boolean ? std::nullopt : std::optional(incompatible);
    case CimType::String:
        return v.kind == K::String ? std::nullopt : std::optional(incompatible);
    case CimType::DateTime:
        if (v.kind != K::String)
            return incompatible;
        return IsDateTime(v.text) ? std::nullopt : std::optional(ValueMismatch{"invalid datetime value", v.pos});
    case CimType::Reference:
        return v.kind == K::String || v.kind == K::Alias ? std::nullopt : std::optional(incompatible);
    default:  // object (only NULL: embedded instances are not supported) and void
        return incompatible;
    }
}

class Parser {
public:
    Parser(std::u16string_view text, Document* doc) : lexer_(text), doc_(*doc) {}

    void Run()
    {
        for (;;) {
            const Token& t = Peek();
            if (t.kind == Token::Kind::End)
                break;
            if (IsPunct(t, u'#')) {
                ParsePragma();
                continue;
            }
            std::vector<Qualifier> qualifiers;
            if (IsPunct(t, u'['))
                qualifiers = ParseQualifiers();
            const Token& k = Peek();
            if (IsWord(k, u"class"))
                ParseClass(std::move(qualifiers));
            else if (IsWord(k, u"instance"))
                ParseInstance(std::move(qualifiers));
            else if (qualifiers.empty() && IsWord(k, u"qualifier"))
                ParseQualifierType();
            else
                Fail(k, qualifiers.empty() ? "expected class, instance, qualifier or #pragma" : "expected class or instance");
        }
        ResolveAliases();
    }

private:
    // ---- tokens

    const Token& Peek(size_t k = 0)
    {
        while (ahead_.size() <= k)
            ahead_.push_back(lexer_.Next());
        return ahead_[k];
    }

    Token Take()
    {
        Peek();
        Token t = std::move(ahead_.front());
        ahead_.pop_front();
        return t;
    }

    // A malformed token reports its own error wherever the parser meets it.
    [[noreturn]] static void Fail(const Token& at, std::string message)
    {
        if (at.kind == Token::Kind::Error)
            throw SyntaxError{at.pos, at.error};
        throw SyntaxError{at.pos, std::move(message)};
    }

    [[noreturn]] static void Fail(Position pos, std::string message) { throw SyntaxError{pos, std::move(message)}; }

    static bool IsPunct(const Token& t, char16_t c) { return t.kind == Token::Kind::Punct && t.punct == c; }
    static bool IsWord(const Token& t, std::u16string_view word)
    {
        return t.kind == Token::Kind::Identifier && EqualNoCase(t.text, word);
    }

    bool Accept(char16_t c)
    {
        if (!IsPunct(Peek(), c))
            return false;
        Take();
        return true;
    }

    void Expect(char16_t c)
    {
        if (!Accept(c))
            Fail(Peek(), std::string("expected '") + static_cast<char>(c) + "'");
    }

    void ExpectWord(std::u16string_view word)
    {
        if (!IsWord(Peek(), word))
            Fail(Peek(), "expected " + Quote(word));
        Take();
    }

    Token ExpectIdentifier(const char* what)
    {
        if (Peek().kind != Token::Kind::Identifier)
            Fail(Peek(), std::string("expected ") + what);
        return Take();
    }

    // Adjacent string literals form one string.
    Value ExpectString()
    {
        if (Peek().kind != Token::Kind::String)
            Fail(Peek(), "expected string");
        Value v;
        v.kind = Value::Kind::String;
        v.pos = Peek().pos;
        while (Peek().kind == Token::Kind::String)
            v.text += Take().text;
        return v;
    }

    // ---- values and types

    Value ParseValue(bool allowAlias, bool allowArray = true)
    {
        using K = Value::Kind;
        const Token& t = Peek();
        if (t.kind == Token::Kind::String)
            return ExpectString();
        Value v;
        v.pos = t.pos;
        switch (t.kind) {
        case Token::Kind::Integer:
            v.kind = K::Integer;
            v.negative = t.negative;
            v.magnitude = t.magnitude;
            break;
        case Token::Kind::Real:
            v.kind = K::Real;
            v.real = t.real;
            break;
        case Token::Kind::Char:
            v.kind = K::Char;
            v.text = t.text;
            break;
        case Token::Kind::Alias:
            if (!allowAlias)
                Fail(t, "alias not allowed here");
            v.kind = K::Alias;
            v.text = t.text;
            break;
        case Token::Kind::Identifier:
            if (IsWord(t, u"true") || IsWord(t, u"false")) {
                v.kind = K::Boolean;
                v.boolean = IsWord(t, u"true");
            } else if (IsWord(t, u"null")) {
                v.kind = K::Null;
            } else if (IsWord(t, u"instance")) {
                Fail(t, "embedded instances are not supported");
            } else {
                Fail(t, "expected value");
            }
            break;
        default:
            if (!allowArray || !IsPunct(t, u'{'))
                Fail(t, "expected value");
            Take();
            v.kind = K::Array;
            if (Accept(u'}'))
                return v;
            do
                v.elements.push_back(ParseValue(allowAlias, false));
            while (Accept(u','));
            Expect(u'}');
            return v;
        }
        Take();
        return v;
    }

    // The type word of a property, parameter, method or qualifier type; the
    // caller refuses void where it has no place.
    TypeRef ParseType(Token* word)
    {
        *word = ExpectIdentifier("type");
        TypeRef type;
        if (IsWord(Peek(), u"ref") && Peek(1).kind == Token::Kind::Identifier) {
            Take();
            type.type = CimType::Reference;
            if (!EqualNoCase(word->text, u"object"))
                type.refClass = word->text;
            return type;
        }
        const auto* known = Lookup(kTypes, word->text);
        if (!known)
            Fail(*word, "unknown type " + Quote(word->text));
        type.type = known->type;
        return type;
    }

    static void RefuseVoid(const TypeRef& type, const Token& word)
    {
        if (type.type == CimType::Empty)
            Fail(word, "'void' is only valid as the return type of a method");
    }

    void ParseArraySuffix(TypeRef* type)
    {
        if (!Accept(u'['))
            return;
        type->isArray = true;
        if (Peek().kind == Token::Kind::Integer) {
            Token size = Take();
            if (size.negative || size.magnitude == 0 || size.magnitude > UINT32_MAX)
                Fail(size, "invalid array size");
            type->arraySize = static_cast<uint32_t>(size.magnitude);
        }
        Expect(u']');
    }

    static void Check(const Value& value, const TypeRef& type, const char* what, std::u16string_view name)
    {
        if (auto m = CheckValue(value, type))
            Fail(m->pos, std::string(m->reason) + " for " + TypeName(type) + " " + what + " " + Quote(name));
    }

    // ---- qualifiers

    void AddFlavor(uint32_t* flavors, const Token& word)
    {
        const auto* flavor = Lookup(kFlavors, word.text);
        if (!flavor)
            Fail(word, "unknown flavor " + Quote(word.text));
        for (const auto& pair : kFlavorConflicts)
            if ((flavor->bit == pair[0] && (*flavors & pair[1])) || (flavor->bit == pair[1] && (*flavors & pair[0])))
                Fail(word, "conflicting flavor " + Quote(word.text));
        *flavors |= flavor->bit;
    }

    std::vector<Qualifier> ParseQualifiers()
    {
        Expect(u'[');
        std::vector<Qualifier> list;
        std::unordered_set<std::u16string> seen;
        do {
            Token name = ExpectIdentifier("qualifier name");
            Qualifier q;
            q.name = name.text;
            q.pos = name.pos;
            if (Accept(u'(')) {
                q.value = ParseValue(false);
                Expect(u')');
            } else if (IsPunct(Peek(), u'{')) {
                q.value = ParseValue(false);
            } else {
                q.value.kind = Value::Kind::Boolean;
                q.value.boolean = true;
                q.value.pos = name.pos;
            }
            if (Accept(u':')) {
                do
                    AddFlavor(&q.flavors, ExpectIdentifier("flavor"));
                while (Peek().kind == Token::Kind::Identifier);
            }
            if (!seen.insert(UpperCase(q.name)).second)
                Fail(name, "duplicate qualifier " + Quote(q.name));
            auto declared = qualifierTypes_.find(UpperCase(q.name));
            if (declared != qualifierTypes_.end())
                Check(q.value, doc_.qualifierTypes[declared->second].type, "qualifier", q.name);
            list.push_back(std::move(q));
        } while (Accept(u','));
        Expect(u']');
        return list;
    }

    void ParseQualifierType()
    {
        ExpectWord(u"qualifier");
        Token name = ExpectIdentifier("qualifier name");
        QualifierType q;
        q.name = name.text;
        q.pos = name.pos;
        Expect(u':');
        Token word;
        q.type = ParseType(&word);
        if (q.type.type == CimType::Empty || q.type.type == CimType::Reference || q.type.type == CimType::Object)
            Fail(word, "invalid qualifier type " + Quote(word.text));
        ParseArraySuffix(&q.type);
        if (Accept(u'=')) {
            q.defaultValue = ParseValue(false);
            Check(*q.defaultValue, q.type, "qualifier", q.name);
        }
        Expect(u',');
        ExpectWord(u"scope");
        Expect(u'(');
        do {
            Token element = ExpectIdentifier("scope");
            const auto* scope = Lookup(kScopes, element.text);
            if (!scope)
                Fail(element, "unknown scope " + Quote(element.text));
            q.scopes |= scope->bit;
        } while (Accept(u','));
        Expect(u')');
        if (Accept(u',')) {
            ExpectWord(u"flavor");
            Expect(u'(');
            do
                AddFlavor(&q.flavors, ExpectIdentifier("flavor"));
            while (Accept(u','));
            Expect(u')');
        }
        Expect(u';');
        qualifierTypes_[UpperCase(q.name)] = doc_.qualifierTypes.size();
        Add(Declaration::Kind::QualifierType, doc_.qualifierTypes, std::move(q));
    }

    // ---- declarations

    template <class T>
    void Add(Declaration::Kind kind, std::vector<T>& list, T item)
    {
        doc_.order.push_back({kind, list.size()});
        list.push_back(std::move(item));
    }

    void ParsePragma()
    {
        Position at = Take().pos;  // '#'
        ExpectWord(u"pragma");
        Token name = ExpectIdentifier("pragma name");
        Pragma p;
        p.pos = at;
        const std::u16string_view word = name.text;
        if (EqualNoCase(word, u"namespace") || EqualNoCase(word, u"locale")) {
            p.kind = EqualNoCase(word, u"namespace") ? PragmaKind::Namespace : PragmaKind::Locale;
            Expect(u'(');
            p.text = ExpectString().text;
            Expect(u')');
        } else if (EqualNoCase(word, u"classflags") || EqualNoCase(word, u"instanceflags")) {
            bool forClasses = EqualNoCase(word, u"classflags");
            p.kind = forClasses ? PragmaKind::ClassFlags : PragmaKind::InstanceFlags;
            Expect(u'(');
            if (!IsPunct(Peek(), u')')) {
                do {
                    Value flag = ExpectString();
                    const auto* bit = Lookup(kClassFlags, flag.text);
                    if (!flag.text.empty() && (!bit || (!forClasses && bit->bit > kUpdateOnly)))
                        Fail(flag.pos, std::string(forClasses ? "unknown class flag " : "unknown instance flag ") + Quote(flag.text));
                    p.flags |= bit ? bit->bit : 0;
                } while (Accept(u','));
            }
            Expect(u')');
        } else if (EqualNoCase(word, u"deleteclass") || EqualNoCase(word, u"deleteinstance")) {
            p.kind = EqualNoCase(word, u"deleteclass") ? PragmaKind::DeleteClass : PragmaKind::DeleteInstance;
            Expect(u'(');
            p.text = ExpectString().text;
            Expect(u',');
            if (!IsWord(Peek(), u"fail") && !IsWord(Peek(), u"nofail"))
                Fail(Peek(), "expected FAIL or NOFAIL");
            p.fail = IsWord(Take(), u"fail");
            Expect(u')');
        } else if (EqualNoCase(word, u"autorecover")) {
            p.kind = PragmaKind::AutoRecover;
        } else if (EqualNoCase(word, u"include")) {
            Fail(name, "#pragma include is not supported");
        } else {
            Fail(name, "unknown pragma " + Quote(word));
        }

        // Declarations checked against what this file declared earlier stop
        // at a namespace change, and a deleted class is no longer there.
        if (p.kind == PragmaKind::Namespace) {
            classes_.clear();
            qualifierTypes_.clear();
        } else if (p.kind == PragmaKind::DeleteClass) {
            classes_.erase(UpperCase(p.text));
        }
        Add(Declaration::Kind::Pragma, doc_.pragmas, std::move(p));
    }

    void ParseClass(std::vector<Qualifier> qualifiers)
    {
        ExpectWord(u"class");
        Token name = ExpectIdentifier("class name");
        Class c;
        c.qualifiers = std::move(qualifiers);
        c.name = name.text;
        c.pos = name.pos;
        if (Accept(u':'))
            c.superclass = ExpectIdentifier("superclass name").text;
        Expect(u'{');
        std::unordered_set<std::u16string> features;
        while (!Accept(u'}')) {
            if (Peek().kind == Token::Kind::End)
                Fail(Peek(), "expected '}'");
            std::vector<Qualifier> featureQualifiers;
            if (IsPunct(Peek(), u'['))
                featureQualifiers = ParseQualifiers();
            Token word;
            TypeRef type = ParseType(&word);
            Token featureName = ExpectIdentifier("property name");
            bool isMethod = IsPunct(Peek(), u'(');
            if (!features.insert(UpperCase(featureName.text)).second)
                Fail(featureName, std::string(isMethod ? "duplicate method " : "duplicate property ") + Quote(featureName.text));
            if (isMethod) {
                c.methods.push_back(ParseMethod(std::move(featureQualifiers), std::move(type), featureName));
                continue;
            }
            RefuseVoid(type, word);
            Property p;
            p.qualifiers = std::move(featureQualifiers);
            p.type = std::move(type);
            p.name = featureName.text;
            p.pos = featureName.pos;
            ParseArraySuffix(&p.type);
            if (Accept(u'=')) {
                p.defaultValue = ParseValue(false);
                Check(*p.defaultValue, p.type, "property", p.name);
            }
            Expect(u';');
            c.properties.push_back(std::move(p));
        }
        Expect(u';');
        classes_[UpperCase(c.name)] = doc_.classes.size();
        Add(Declaration::Kind::Class, doc_.classes, std::move(c));
    }

    Method ParseMethod(std::vector<Qualifier> qualifiers, TypeRef returnType, const Token& name)
    {
        Method m;
        m.qualifiers = std::move(qualifiers);
        m.returnType = std::move(returnType);
        m.name = name.text;
        m.pos = name.pos;
        Expect(u'(');
        std::unordered_set<std::u16string> names;
        if (!IsPunct(Peek(), u')')) {
            do {
                Parameter p;
                if (IsPunct(Peek(), u'['))
                    p.qualifiers = ParseQualifiers();
                Token word;
                p.type = ParseType(&word);
                RefuseVoid(p.type, word);
                Token paramName = ExpectIdentifier("parameter name");
                p.name = paramName.text;
                p.pos = paramName.pos;
                ParseArraySuffix(&p.type);
                if (!names.insert(UpperCase(p.name)).second)
                    Fail(paramName, "duplicate parameter " + Quote(p.name));
                m.parameters.push_back(std::move(p));
            } while (Accept(u','));
        }
        Expect(u')');
        Expect(u';');
        return m;
    }

    // The declaration of `name` in `c` or the superclasses this file declared.
    // *known is false when the chain leaves the file, so absence proves nothing.
    const Property* FindProperty(const Class& c, std::u16string_view name, bool* known) const
    {
        const Class* at = &c;
        for (size_t steps = 0; steps <= doc_.classes.size(); ++steps) {
            for (const Property& p : at->properties)
                if (EqualNoCase(p.name, name))
                    return &p;
            if (at->superclass.empty()) {
                *known = true;
                return nullptr;
            }
            auto super = classes_.find(UpperCase(at->superclass));
            if (super == classes_.end())
                break;
            at = &doc_.classes[super->second];
        }
        *known = false;  // outside the file, or a superclass cycle
        return nullptr;
    }

    void ParseInstance(std::vector<Qualifier> qualifiers)
    {
        Position at = Peek().pos;
        ExpectWord(u"instance");
        ExpectWord(u"of");
        Instance inst;
        inst.qualifiers = std::move(qualifiers);
        inst.className = ExpectIdentifier("class name").text;
        inst.pos = at;
        if (IsWord(Peek(), u"as")) {
            Take();
            if (Peek().kind != Token::Kind::Alias)
                Fail(Peek(), "expected alias");
            Token alias = Take();
            if (!aliases_.emplace(UpperCase(alias.text), doc_.instances.size()).second)
                Fail(alias, "duplicate alias " + Quote(u"$" + alias.text));
            inst.alias = alias.text;
        }
        auto declared = classes_.find(UpperCase(inst.className));
        const Class* cls = declared == classes_.end() ? nullptr : &doc_.classes[declared->second];

        Expect(u'{');
        std::unordered_set<std::u16string> assigned;
        while (!Accept(u'}')) {
            if (Peek().kind == Token::Kind::End)
                Fail(Peek(), "expected '}'");
            PropertyValue pv;
            if (IsPunct(Peek(), u'['))
                pv.qualifiers = ParseQualifiers();
            Token name = ExpectIdentifier("property name");
            pv.name = name.text;
            pv.pos = name.pos;
            if (!assigned.insert(UpperCase(pv.name)).second)
                Fail(name, "duplicate property " + Quote(pv.name));
            Expect(u'=');
            pv.value = ParseValue(true);
            Expect(u';');
            if (cls) {
                bool known = false;
                if (const Property* p = FindProperty(*cls, pv.name, &known))
                    Check(pv.value, p->type, "property", pv.name);
                else if (known)
                    Fail(name, "class " + Quote(cls->name) + " has no property " + Quote(pv.name));
            }
            inst.properties.push_back(std::move(pv));
        }
        Expect(u';');
        Add(Declaration::Kind::Instance, doc_.instances, std::move(inst));
    }

    // Aliases may be used before the instance that defines them.
    void Resolve(Value& v)
    {
        if (v.kind == Value::Kind::Array) {
            for (Value& e : v.elements)
                Resolve(e);
        } else if (v.kind == Value::Kind::Alias) {
            auto it = aliases_.find(UpperCase(v.text));
            if (it == aliases_.end())
                Fail(v.pos, "undefined alias " + Quote(u"$" + v.text));
            v.target = it->second;
        }
    }

    void ResolveAliases()
    {
        for (Instance& inst : doc_.instances)
            for (PropertyValue& pv : inst.properties)
                Resolve(pv.value);
    }

    Lexer lexer_;
    std::deque<Token> ahead_;
    Document& doc_;
    // Upper-cased names of what this file declared so far -> index in doc_.
    std::unordered_map<std::u16string, size_t> classes_;
    std::unordered_map<std::u16string, size_t> qualifierTypes_;
    std::unordered_map<std::u16string, size_t> aliases_;
};

std::u16string DecodeBytes(std::string_view bytes)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    bool le = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
    bool be = bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
    if (!le && !be)
        return detail::FromUtf8(bytes);  // Parse skips a UTF-8 mark as U+FEFF
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(le ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1));
    if (bytes.size() % 2)
        text += u'\xFFFD';
    return text;
}

}  // namespace

std::string Diagnostic::ToString() const
{
    return file + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": " + message;
}

std::string TypeName(const TypeRef& type)
{
    std::string name;
    if (type.type == CimType::Reference) {
        name = type.refClass.empty() ? "object ref" : ToUtf8(type.refClass) + " ref";
    } else {
        for (const TypeWord& t : kTypes)
            if (t.type == type.type)
                name = ToUtf8(t.word);
    }
    if (type.isArray)
        name += type.arraySize ? "[" + std::to_string(type.arraySize) + "]" : "[]";
    return name;
}

std::optional<ValueMismatch> CheckValue(const Value& value, const TypeRef& type)
{
    if (value.kind == Value::Kind::Null)
        return std::nullopt;
    if (!type.isArray)
        return value.kind == Value::Kind::Array ? std::optional(ValueMismatch{"unexpected array value", value.pos})
                                                : CheckScalar(value, type.type);
    if (value.kind != Value::Kind::Array)
        return ValueMismatch{"expected an array value", value.pos};
    if (type.arraySize && value.elements.size() > type.arraySize)
        return ValueMismatch{"too many elements", value.pos};
    for (const Value& e : value.elements)
        if (auto m = CheckScalar(e, type.type))
            return m;
    return std::nullopt;
}

bool Parse(std::u16string_view text, std::string_view file, Document* doc, Diagnostic* error)
{
    *doc = Document{};
    *error = Diagnostic{};
    try {
        error->file = file;
        DWORD e;
        if (detail::InjectedFault("mof::Parse", &e)) {
            error->systemError = e;
            error->message = "cannot compile: system error " + std::to_string(e);
            return false;
        }
        Document out;
        out.file = file;
        Parser(text, &out).Run();
        *doc = std::move(out);
        return true;
    } catch (SyntaxError& s) {
        error->pos = s.pos;
        error->message = std::move(s.message);
    } catch (const std::exception&) {  // only allocation can fail
        error->systemError = ERROR_NOT_ENOUGH_MEMORY;
        error->message = "out of memory";
    }
    return false;
}

bool ParseBytes(std::string_view bytes, std::string_view file, Document* doc, Diagnostic* error)
{
    std::u16string text;
    try {
        text = DecodeBytes(bytes);
    } catch (const std::exception&) {
        *doc = Document{};
        *error = Diagnostic{};
        error->systemError = ERROR_NOT_ENOUGH_MEMORY;
        error->message = "out of memory";
        return false;
    }
    return Parse(text, file, doc, error);
}

}  // namespace kxplat::wmi::mof
