// WMI object paths: the one parser and the one formatter that the service, the
// path-parser COM object and every caller of __PATH / __RELPATH share.
//
//   \\SERVER\root\ZEL:Class.K1="a",K2=5     absolute instance path
//   //SERVER/root/ZEL:Class                 the same with forward slashes
//   root\ZEL:Class=@                        namespace-relative singleton
//   \\SERVER\root\ZEL                       namespace only
//   Class="v"                               the single, unnamed (implied) key
//
// No white space is allowed outside quoted values; quoted values take '"' or
// '\'' and the escapes \\ \" \'; unquoted values are decimal integers and
// TRUE / FALSE. Formatting is canonical: backslash separators, keys in
// case-blind alphabetical order, strings double-quoted with only '"' and '\'
// escaped, so that formatting a parsed canonical path gives back its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kxplat/types.h"
#include "kxplat/wbemcli.h"

namespace kxplat::wmi {

// The apparent type of a key value: the CIM type numbers.
enum class KeyType : std::uint32_t {
    SInt32 = 3,
    String = 8,   // every quoted value, an embedded object path included
    Boolean = 11,
    SInt64 = 20,
    UInt64 = 21,
};

struct KXPLAT_INTERNAL PathKey {
    std::u16string name;   // empty for the implied key of "Class=value"
    KeyType type = KeyType::String;
    std::u16string value;  // strings unescaped; numbers in decimal; "TRUE" / "FALSE"
    std::int64_t number = 0;  // SInt32 / SInt64; 1 / 0 for booleans; UInt64 as its bits

    // The only ways to make a key, so that type, value and number agree.
    static PathKey String(std::u16string name, std::u16string value);
    static PathKey Integer(std::u16string name, std::int64_t value);  // SInt32 when it fits
    static PathKey Unsigned(std::u16string name, std::uint64_t value);  // SInt32 / SInt64 when it fits
    static PathKey Boolean(std::u16string name, bool value);

    bool operator==(const PathKey&) const = default;
};

struct ObjectPath {
    std::u16string server;                  // empty: none given; "." is the local machine
    std::vector<std::u16string> namespaces; // "root", "ZEL", spelled as given
    std::u16string className;               // empty: a server / namespace path
    std::vector<PathKey> keys;              // in the order written
    bool singleton = false;                 // "Class=@"

    bool IsEmpty() const { return server.empty() && namespaces.empty() && className.empty(); }
    bool IsInstance() const { return !className.empty() && (singleton || !keys.empty()); }

    bool operator==(const ObjectPath&) const = default;
};

// Path information bits (the numbers the path parser's GetInfo reports).
inline constexpr ULONGLONG kPathInfoAnonLocalMachine = 0x1;
inline constexpr ULONGLONG kPathInfoHasMachineName = 0x2;
inline constexpr ULONGLONG kPathInfoIsClassRef = 0x4;
inline constexpr ULONGLONG kPathInfoIsInstRef = 0x8;
inline constexpr ULONGLONG kPathInfoIsCompound = 0x20;
inline constexpr ULONGLONG kPathInfoHasImpliedKey = 0x80;
inline constexpr ULONGLONG kPathInfoContainsSingleton = 0x100;
inline constexpr ULONGLONG kPathInfoV1Compliant = 0x200;
inline constexpr ULONGLONG kPathInfoIsSingleton = 0x1000;
inline constexpr ULONGLONG kPathInfoServerNamespaceOnly = 0x4000;
inline constexpr ULONGLONG kPathInfoPathHadServer = 0x20000;

// Parses `text` into *out. The empty text is the empty path. Gives S_OK,
// WBEM_E_INVALID_OBJECT_PATH for malformed text (*out untouched) or
// WBEM_E_OUT_OF_MEMORY. Fault-injection name: "ParseObjectPath".
KXPLAT_API HRESULT ParseObjectPath(std::u16string_view text, ObjectPath* out) noexcept;

// The GetInfo bits of a path (all but the parser object's own NATIVE_PATH).
KXPLAT_API ULONGLONG PathInfo(const ObjectPath& path);

// The key of that name (case ignored); the last one when a path repeats it.
KXPLAT_API const PathKey* FindKey(const ObjectPath& path, std::u16string_view name);

// Formatting allocates and may throw std::bad_alloc; COM-facing callers catch it.
// A value as written in a path: strings quoted and escaped.
KXPLAT_API std::u16string FormatValue(const PathKey& key);
// What follows the class name and its '.' or '=': "K1=\"a\",K2=5" in key order,
// "\"v\"" for an implied key, "@" for a singleton, empty for a class.
KXPLAT_API std::u16string FormatKeys(const ObjectPath& path);
// "Class", "Class=@", "Class=\"v\"", "Class.K1=\"a\",K2=5" (__RELPATH); empty without a class.
KXPLAT_API std::u16string FormatRelative(const ObjectPath& path);
// "root\\ZEL": the namespaces joined with backslashes.
KXPLAT_API std::u16string FormatNamespace(const ObjectPath& path);
// Every part the path has: "\\\\SERVER\\root\\ZEL:Class.K=1" (__PATH), or less.
KXPLAT_API std::u16string FormatPath(const ObjectPath& path);

}  // namespace kxplat::wmi
