// WQL: the query language of the WMI service, as a parser and an evaluator that
// know nothing of COM. The service parses the text once, validates it against
// the class it names, then asks Matches() of every candidate object and keeps
// the properties Selects() names.
//
//   SELECT * | SELECT name[, name...] FROM class [WHERE condition]
//
//   condition:  name op constant | constant op name     op: = <> != < > <= >=
//               name IS [NOT] NULL | name LIKE "pattern" | name ISA "class"
//               NOT c | c AND c | c OR c | ( c )         (NOT binds tighter than AND, AND than OR)
//   constant:   "text" or 'text' (escapes \\ \" \'), 12, -12, 0x1F, 1.5, -2e3, TRUE, FALSE, NULL
//
// Keywords and names compare without regard to case. Names beginning "__" must
// be system properties (__CLASS, __PATH, __RELPATH, ...); __THIS may stand only
// before ISA. "FROM meta_class" is a schema query: it selects only *, its
// conditions name only system properties, and
// "SELECT * FROM meta_class WHERE __CLASS = "X"" asks for the definition of X.
//
// Evaluation (WMI's rules):
//   - strings compare without regard to case; integers and reals compare by
//     their exact numeric value whatever their signedness or width;
//   - a constant meets a property of another type by conversion: a numeric
//     string or TRUE/FALSE (1/0) against a number, a number's decimal text
//     against a string, TRUE/FALSE, a number (non-zero is TRUE) or the text
//     "TRUE"/"FALSE" against a boolean; a constant that does not convert never
//     matches; booleans take only = and <> / !=;
//   - a comparison (=, <> included) or LIKE with NULL, or with a property that
//     has no value, is false: only IS NULL matches such a property;
//   - the logic is two-valued: NOT of a false comparison is true, so
//     "NOT Name = 'x'" matches an object whose Name is NULL while
//     "Name <> 'x'" does not;
//   - LIKE: % any run, _ any one character, [abc] [a-f] [^a-f] one character of
//     (or not of) a set; "[" without its "]" is an ordinary character; the
//     comparison ignores case.
//
// Conditions nest at most kMaxWqlNesting deep (parentheses and NOT together);
// deeper queries are refused rather than risk the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kxplat/types.h"
#include "kxplat/wbemcli.h"

namespace kxplat::wmi {

inline constexpr int kMaxWqlNesting = 100;

// A property's value as a condition sees it. The string is a view: it must stay
// valid while Matches() runs.
struct WqlValue {
    enum class Kind : std::uint8_t {
        Absent,    // the object has no such property
        Null,      // the property has no value
        Boolean,
        Signed,    // sint8 .. sint64
        Unsigned,  // uint8 .. uint64, char16
        Real,      // real32, real64
        String,    // string, datetime, reference
        Other,     // a value no condition compares (arrays, embedded objects): only IS [NOT] NULL sees it
    };

    Kind kind = Kind::Absent;
    union {
        bool boolean;
        std::int64_t sint;
        std::uint64_t uint;
        double real;
    };
    std::u16string_view string;

    WqlValue() : sint(0) {}
    static WqlValue Absent() { return WqlValue(); }
    static WqlValue Null() { return Make(Kind::Null); }
    static WqlValue Other() { return Make(Kind::Other); }
    static WqlValue Bool(bool v) { WqlValue x = Make(Kind::Boolean); x.boolean = v; return x; }
    static WqlValue Signed(std::int64_t v) { WqlValue x = Make(Kind::Signed); x.sint = v; return x; }
    static WqlValue Unsigned(std::uint64_t v) { WqlValue x = Make(Kind::Unsigned); x.uint = v; return x; }
    static WqlValue Real(double v) { WqlValue x = Make(Kind::Real); x.real = v; return x; }
    static WqlValue String(std::u16string_view v) { WqlValue x = Make(Kind::String); x.string = v; return x; }

private:
    static WqlValue Make(Kind k) { WqlValue x; x.kind = k; return x; }
};

// The object (instance or class definition) a query is evaluated against.
// Implementations must not throw.
class KXPLAT_INTERNAL WqlObject {
public:
    // The named property (any case), system properties included.
    virtual WqlValue Get(std::u16string_view name) const = 0;
    // "name ISA className": for __THIS the object's own class derives from (or
    // is) className; for a property, its embedded object does. Default: never.
    virtual bool IsA(std::u16string_view name, std::u16string_view className) const;

protected:
    ~WqlObject() = default;
};

// Where and why a query was refused; position counts UTF-16 units from 0.
struct WqlError {
    std::size_t position = 0;
    const char* message = "";
};

class KXPLAT_INTERNAL WqlQuery {
public:
    // The class after FROM, spelled as written ("meta_class" for schema queries).
    const std::u16string& ClassName() const { return className_; }
    bool IsSchemaQuery() const { return schema_; }
    // For "SELECT * FROM meta_class WHERE __CLASS = "X"" (the whole condition,
    // either side of "=", any case): X as written. Empty otherwise.
    std::u16string_view DefinitionOf() const { return definitionOf_; }

    bool SelectsAll() const { return selectAll_; }
    // The names after SELECT as written, in order (empty for *).
    const std::vector<std::u16string>& SelectList() const { return selected_; }
    // Whether a result keeps this property (any case).
    bool Selects(std::u16string_view name) const;

    bool HasCondition() const { return root_ != kNone; }
    // Every property the query names, selected or tested, once each (the first
    // spelling), in order of appearance; __THIS is not a property.
    const std::vector<std::u16string>& PropertiesUsed() const { return used_; }

    // WBEM_E_INVALID_QUERY when the query names a property the class does not
    // have (its Get gives Absent); system properties are always there.
    HRESULT Validate(const WqlObject& classDefinition, WqlError* error = nullptr) const;

    // Whether the object passes the WHERE condition (always, without one).
    bool Matches(const WqlObject& object) const;

private:
    friend class WqlParser;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    enum class Test : std::uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Like, IsA, IsNull, IsNotNull };

    // A number written in the query, or read from a string constant.
    struct Number {
        enum class Kind : std::uint8_t { None, Signed, Unsigned, Real } kind = Kind::None;
        std::int64_t sint = 0;
        std::uint64_t uint = 0;
        double real = 0;
    };

    struct Constant {
        enum class Kind : std::uint8_t { Null, Boolean, Number, String } kind = Kind::Null;
        bool boolean = false;
        Number number;         // Number; for String, its numeric reading if it has one
        std::int8_t asBool = -1;  // the constant read as a boolean: 0, 1, or -1 when it does not convert
        bool hasText = false;  // String, or an integer (its decimal text)
        std::u16string text;   // String (unescaped; the pattern of LIKE, the class of ISA), integer text
    };

    struct Condition {
        Test test = Test::Equal;
        std::u16string property;
        Constant constant;
    };

    // Leaf: conditions_[index]. Not: nodes_[index]. And / Or: nodes_[children_[index .. index+count)].
    struct Node {
        enum class Kind : std::uint8_t { Leaf, Not, And, Or } kind = Kind::Leaf;
        std::uint32_t index = 0;
        std::uint32_t count = 0;
    };

    bool Eval(std::uint32_t node, const WqlObject& object) const;
    bool EvalCondition(const Condition& c, const WqlObject& object) const;

    std::u16string className_;
    bool schema_ = false;
    bool selectAll_ = false;
    std::vector<std::u16string> selected_;
    std::u16string definitionOf_;
    std::vector<std::u16string> used_;
    std::vector<std::uint32_t> usedAt_;  // where each of used_ is first written
    std::vector<Condition> conditions_;
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> children_;
    std::uint32_t root_ = kNone;
};

// Parses WQL text. S_OK; WBEM_E_INVALID_QUERY (with *error) for text that is
// not a query this service runs; WBEM_E_OUT_OF_MEMORY. *query is replaced only
// on success.
KXPLAT_INTERNAL HRESULT ParseWql(std::u16string_view text, WqlQuery* query, WqlError* error = nullptr);

// LIKE's match of text against a pattern (ignoring case).
KXPLAT_INTERNAL bool WqlLike(std::u16string_view text, std::u16string_view pattern);

}  // namespace kxplat::wmi
