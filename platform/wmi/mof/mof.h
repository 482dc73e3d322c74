// The MOF front end: text -> a checked syntax tree of one file.
//
// The tree keeps everything a repository needs to apply the file: the
// declarations in file order (pragmas change how what follows is applied),
// classes with their properties and methods, qualifier type declarations and
// instances, each with its position. It is plain data; no COM types.
//
// What the front end checks and what it leaves to the consumer:
// - syntax, literals and their ranges, pragma arguments, qualifier flavors;
// - duplicate qualifiers, properties, methods, parameters, assignments, aliases;
// - every alias used in the file is defined in the file (forward uses are
//   allowed, as a file is resolved as a whole); Value::target names the instance;
// - a value against its declared type wherever that declaration is in the
//   file: class defaults, qualifiers with a qualifier type declared earlier,
//   and instance assignments to a class declared earlier (walking superclasses
//   declared earlier). A class or qualifier from elsewhere is the consumer's to
//   check, with CheckValue; so are superclass existence and override rules,
//   the class a reference names and the class of an alias target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kxplat/types.h"

namespace kxplat::wmi::mof {

// 1-based; the column counts UTF-16 code units. Classes, properties, methods,
// parameters and qualifiers carry the position of their name; instances and
// pragmas of their first word; values of their first token.
struct Position {
    uint32_t line = 0;
    uint32_t column = 0;
};

// The platform's CIM type numbers (CIM_EMPTY .. CIM_CHAR16), so a consumer can
// cast. Empty is a method's void.
enum class CimType : uint16_t {
    Empty = 0,
    SInt16 = 2,
    SInt32 = 3,
    Real32 = 4,
    Real64 = 5,
    String = 8,
    Boolean = 11,
    Object = 13,
    SInt8 = 16,
    UInt8 = 17,
    UInt16 = 18,
    UInt32 = 19,
    SInt64 = 20,
    UInt64 = 21,
    DateTime = 101,
    Reference = 102,
    Char16 = 103,
};

struct TypeRef {
    CimType type = CimType::Empty;
    bool isArray = false;
    uint32_t arraySize = 0;   // "[5]"; 0 for "[]" and for scalars
    std::u16string refClass;  // Reference: the class before "ref"; empty for "object ref"
};

struct Value {
    enum class Kind : uint8_t { Null, Boolean, Integer, Real, String, Char, Alias, Array };
    static constexpr size_t kNoTarget = static_cast<size_t>(-1);

    Kind kind = Kind::Null;
    bool boolean = false;
    bool negative = false;     // Integer: written with '-'; the value is -magnitude
    uint64_t magnitude = 0;    // Integer: |value|, at most 2^63 when negative
    double real = 0;
    std::u16string text;       // String (escapes resolved, pieces joined), Char (one unit), Alias (without '$')
    std::vector<Value> elements;  // Array: scalars only
    size_t target = kNoTarget;    // Alias: index into Document::instances
    Position pos;

    int64_t Signed() const { return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude); }
};

// Flavors as written after ':' (the consumer maps them to stored flavors).
enum Flavor : uint32_t {
    kToInstance = 0x1,
    kToSubclass = 0x2,
    kDisableOverride = 0x4,
    kEnableOverride = 0x8,
    kRestricted = 0x10,
    kAmended = 0x20,
    kTranslatable = 0x40,
    kNotToInstance = 0x80,
    kNotToSubclass = 0x100,
};

// Scopes of a qualifier type declaration.
enum Scope : uint32_t {
    kScopeSchema = 0x1,
    kScopeClass = 0x2,
    kScopeAssociation = 0x4,
    kScopeIndication = 0x8,
    kScopeQualifier = 0x10,
    kScopeProperty = 0x20,
    kScopeReference = 0x40,
    kScopeMethod = 0x80,
    kScopeParameter = 0x100,
    kScopeAny = 0x200,
};

struct Qualifier {
    std::u16string name;
    Value value;               // a qualifier written without a value is boolean TRUE
    uint32_t flavors = 0;      // Flavor bits
    Position pos;
};

struct Property {
    std::vector<Qualifier> qualifiers;
    TypeRef type;
    std::u16string name;
    std::optional<Value> defaultValue;
    Position pos;
};

struct Parameter {
    std::vector<Qualifier> qualifiers;
    TypeRef type;
    std::u16string name;
    Position pos;
};

struct Method {
    std::vector<Qualifier> qualifiers;
    TypeRef returnType;        // CimType::Empty for void
    std::u16string name;
    std::vector<Parameter> parameters;
    Position pos;
};

struct Class {
    std::vector<Qualifier> qualifiers;
    std::u16string name;
    std::u16string superclass;  // empty for a root class
    std::vector<Property> properties;
    std::vector<Method> methods;
    Position pos;
};

struct QualifierType {
    std::u16string name;
    TypeRef type;
    std::optional<Value> defaultValue;
    uint32_t scopes = 0;       // Scope bits
    uint32_t flavors = 0;      // Flavor bits
    Position pos;
};

struct PropertyValue {
    std::vector<Qualifier> qualifiers;
    std::u16string name;
    Value value;
    Position pos;
};

struct Instance {
    std::vector<Qualifier> qualifiers;
    std::u16string className;
    std::u16string alias;      // without '$'; empty when none
    std::vector<PropertyValue> properties;
    Position pos;
};

enum class PragmaKind : uint8_t { Namespace, ClassFlags, InstanceFlags, DeleteClass, DeleteInstance, Locale, AutoRecover };

enum ClassFlag : uint32_t {  // #pragma classflags / instanceflags
    kCreateOnly = 0x1,
    kUpdateOnly = 0x2,
    kSafeUpdate = 0x4,         // classflags only
    kForceUpdate = 0x8,        // classflags only
};

struct Pragma {
    PragmaKind kind = PragmaKind::Namespace;
    std::u16string text;       // namespace path, class name, instance path or locale, escapes resolved
    uint32_t flags = 0;        // ClassFlag bits of classflags / instanceflags
    bool fail = false;         // deleteclass / deleteinstance: FAIL (not NOFAIL)
    Position pos;
};

struct Declaration {
    enum class Kind : uint8_t { Pragma, Class, QualifierType, Instance };
    Kind kind;
    size_t index;              // into the vector of that kind
};

struct Document {
    std::string file;
    std::vector<Declaration> order;  // every declaration, in file order
    std::vector<Pragma> pragmas;
    std::vector<Class> classes;
    std::vector<QualifierType> qualifierTypes;
    std::vector<Instance> instances;
};

struct KXPLAT_INTERNAL Diagnostic {
    std::string file;
    Position pos;              // 0:0 when the error is not in the text
    std::string message;       // UTF-8, e.g. "expected ';'"
    DWORD systemError = 0;     // 0 for an error in the text; else what stopped the compile (out of memory)

    std::string ToString() const;  // "file:line:column: message"
};

// Compiles one file. True with `doc` filled, or false with the first error in
// `error` (and `doc` left empty). A leading byte-order mark is skipped.
// Tests can make it fail as "mof::Parse" (the error becomes systemError).
KXPLAT_API bool Parse(std::u16string_view text, std::string_view file, Document* doc, Diagnostic* error);
// The same over a file's bytes: UTF-16 (LE or BE) when they start with that
// byte-order mark, otherwise UTF-8.
KXPLAT_API bool ParseBytes(std::string_view bytes, std::string_view file, Document* doc, Diagnostic* error);

struct ValueMismatch {
    const char* reason;        // "incompatible value", "value out of range", ...
    Position pos;              // of the offending value or array element
};

// Whether `value` can be stored in a property or qualifier of `type`, by the
// rules the front end applies to declarations in the same file.
KXPLAT_API std::optional<ValueMismatch> CheckValue(const Value& value, const TypeRef& type);

// "uint16", "string[]", "KX_WinFan ref" - the spelling used in messages.
KXPLAT_API std::string TypeName(const TypeRef& type);

}  // namespace kxplat::wmi::mof
