// The CIM data model of the WMI service: values, qualifiers, class definitions and
// instance data, as plain C++ shared by the repository, the MOF compiler, the WQL
// engine, the service and the IWbemClassObject implementation.
//
// Classes are immutable once built (shared as ClassPtr); an instance is a vector of
// values parallel to its class's property list. Name lookups ignore case.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kxplat/comptr.h"
#include "kxplat/wbemcli.h"

namespace kxplat::wmi {

// One CIM value: null, a scalar, or an array of scalars, of one CIM type.
struct KXPLAT_INTERNAL CimValue {
    CIMTYPE type = CIM_EMPTY;  // with CIM_FLAG_ARRAY for arrays; a null value keeps its type
    bool isNull = true;
    // Scalars: integers and char16 in `bits` (signed types sign-extended), booleans 0 or 1;
    // reals in `real`; string, datetime and reference in `text`.
    uint64_t bits = 0;
    double real = 0;
    std::u16string text;
    std::vector<CimValue> elements;  // arrays: non-null scalars of type & ~CIM_FLAG_ARRAY

    static CimValue Null(CIMTYPE type = CIM_EMPTY);
    static CimValue Boolean(bool v);
    static CimValue Signed(CIMTYPE type, int64_t v);
    static CimValue Unsigned(CIMTYPE type, uint64_t v);
    static CimValue Real(CIMTYPE type, double v);
    static CimValue Text(CIMTYPE type, std::u16string v);  // string, datetime, reference
    static CimValue Array(CIMTYPE elementType, std::vector<CimValue> elements);

    bool IsArray() const { return (type & CIM_FLAG_ARRAY) != 0; }
    CIMTYPE ElementType() const { return type & ~CIM_FLAG_ARRAY; }
    int64_t AsSigned() const { return static_cast<int64_t>(bits); }
    bool operator==(const CimValue& other) const;
};

// A qualifier a class inherited carries WBEM_FLAVOR_ORIGIN_PROPAGATED in `flavor`; one
// of its own has origin local (0). Instances see the class's qualifiers that propagate to
// instances, as propagated ones.
struct Qualifier {
    std::u16string name;
    CimValue value;
    LONG flavor = WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE | WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS;
};

using QualifierList = std::vector<Qualifier>;
KXPLAT_INTERNAL const Qualifier* FindQualifier(const QualifierList& list, std::u16string_view name);
// True when the list has the boolean qualifier `name` set to true ("key", "abstract", ...).
KXPLAT_INTERNAL bool HasTrueQualifier(const QualifierList& list, std::u16string_view name);

struct KXPLAT_INTERNAL PropertyDef {
    std::u16string name;
    CIMTYPE type = CIM_EMPTY;      // with CIM_FLAG_ARRAY for arrays
    std::u16string refClass;       // reference properties: the class named by "ref", empty for any
    CimValue defaultValue;         // null unless the class gives one
    QualifierList qualifiers;      // own and propagated from the superclass's property
    std::u16string originClass;    // the class that declared it first

    bool IsKey() const;
};

struct ClassDef;
using ClassPtr = std::shared_ptr<const ClassDef>;

// A class's properties by name, ignoring case, in constant time: a hash table built on the
// first lookup. A copy of the class builds its own. A table built before the property list
// grew or shrank is replaced (and kept until the class goes, for a reader that may still
// hold it); a class is not changed once it is shared.
class KXPLAT_INTERNAL PropertyIndex {
public:
    PropertyIndex() = default;
    PropertyIndex(const PropertyIndex&) noexcept {}
    PropertyIndex& operator=(const PropertyIndex&) noexcept
    {
        Clear();
        return *this;
    }
    ~PropertyIndex() { Clear(); }

    int Find(const std::vector<PropertyDef>& properties, std::u16string_view name) const;

private:
    struct Table;
    void Clear() noexcept;
    mutable std::atomic<Table*> table_{nullptr};
};

struct KXPLAT_INTERNAL ClassDef {
    std::u16string name;
    ClassPtr superclass;           // null for a root class
    QualifierList qualifiers;      // own and propagated
    std::vector<PropertyDef> properties;  // inherited ones first, in their classes' order
    PropertyIndex index;                  // FindProperty's table over `properties`

    // Index of a property by name (ignoring case), or -1.
    int FindProperty(std::u16string_view property) const;
    // The superclass chain, nearest first (__DERIVATION).
    std::vector<std::u16string> Derivation() const;
    // The root of the chain (__DYNASTY).
    const std::u16string& Dynasty() const;
    bool InheritsFrom(std::u16string_view ancestor) const;  // itself included
    bool IsAssociation() const;
    bool IsAbstract() const;
    bool IsDynamic() const;
    // The Provider qualifier's value, or empty.
    std::u16string Provider() const;
    // Indices of the key properties, in property order.
    std::vector<int> Keys() const;
};

// A new, unnamed class derived from `superclass`: its properties with their defaults and
// the qualifiers that propagate to derived classes (and "key" always), marked propagated
// (SpawnDerivedClass).
KXPLAT_INTERNAL ClassDef DeriveClass(const ClassPtr& superclass);

// The MOF spelling of a CIM type: "uint32", "string", "ref:Class" ("ref" for any class);
// arrays as their element type (the CIMTYPE qualifier's form).
KXPLAT_INTERNAL std::u16string CimTypeName(CIMTYPE type, std::u16string_view refClass = {});

// A CIM datetime: "yyyymmddHHMMSS.mmmmmmsUUU" (s '+' or '-') or the interval form
// "ddddddddHHMMSS.mmmmmm:000"; a field may be all '*' (not significant).
KXPLAT_INTERNAL bool IsCimDateTime(std::u16string_view text);

// Where an object lives: the values of __SERVER and __NAMESPACE (the namespace as it
// was created, e.g. "root\ZEL").
struct ObjectScope {
    std::u16string server;
    std::u16string ns;
};

// Instance data: the values put into an instance of `cls`, one compact slot per property
// that has one; a property without a slot has the class's default (or a null of its type).
// Copies share their slots until one of them changes (copy on write), so the copy of an
// instance handed to a client costs no copy of its values. A const InstanceData may be read
// from any number of threads; a change needs the caller's exclusion.
struct KXPLAT_INTERNAL InstanceData {
    ClassPtr cls;

    // A new instance with the class's defaults.
    static InstanceData Spawn(const ClassPtr& cls);
    // An instance given all its own values at once, (property index, value) in any order, as
    // Set on each in turn would leave it: a later value for the same property wins, and a null
    // that the class's default gives anyway takes no slot. Cheaper than Set per value, which
    // rebuilds the slots each time.
    static InstanceData FromValues(const ClassPtr& cls, std::vector<std::pair<size_t, CimValue>> values);

    // The value of property `i` (an index into cls->properties).
    CimValue Value(size_t i) const;
    bool IsNull(size_t i) const;
    // Gives property `i` its own value.
    void Set(size_t i, CimValue value);
    // Gives property `i` back its class's default.
    void Reset(size_t i);
    // How many properties have a value of their own.
    size_t SlotCount() const;
    // Whether the two share their slots (neither changed since one was copied from the other).
    bool SharesSlotsWith(const InstanceData& other) const { return slots_ && slots_ == other.slots_; }

    // __RELPATH: "Class.Key1=\"v\",Key2=5" with keys in alphabetical order, "Class=@" for
    // a class without keys. Empty when a key has no value.
    std::u16string RelativePath() const;

    struct Slots;  // the encoded values, immutable while shared

private:
    std::shared_ptr<Slots> slots_;  // null: no slot at all
};

// Conversions between CIM values and VARIANTs, with WMI's rules:
// - ToVariant gives the canonical VARIANT of the CIM type, as IWbemClassObject::Get does:
//   sint8 and sint16 VT_I2, uint8 VT_UI1, uint16, sint32 and uint32 VT_I4 (uint32 with the
//   same bits), sint64 and uint64 VT_BSTR in decimal, real32 VT_R4, real64 VT_R8, boolean
//   VT_BOOL, char16 VT_I2, string, datetime and reference VT_BSTR, arrays as one-dimensional
//   SAFEARRAYs of those element types (VT_ARRAY | ...); VT_NULL for a null value.
// - FromVariant converts what a client Puts (CIM type 0) into the property's CIM type:
//   WBEM_E_TYPE_MISMATCH for a VARIANT that cannot stand for that type; VT_NULL and
//   VT_EMPTY give a null value. What stands for a type:
//     8- to 32-bit integers, char16: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT,
//       VT_UINT whose value fits the type; VT_I4 also gives a uint32 its bits (-1 is
//       4294967295) and VT_I2 a char16;
//     sint64, uint64: decimal text in a VT_BSTR ("-" for sint64 only), or those integers;
//     real32, real64: VT_R4, VT_R8 (within the range of a real32) and those integers;
//     boolean: VT_BOOL; string, reference: VT_BSTR; datetime: VT_BSTR in a datetime form;
//     arrays: a one-dimensional SAFEARRAY of such elements, or of VARIANTs holding them,
//       empty ones included; a scalar never stands for an array nor an array for a scalar.
//   Embedded objects (CIM_OBJECT) are not carried. A refused value leaves `out` alone.
KXPLAT_INTERNAL HRESULT ToVariant(const CimValue& value, VARIANT* out);
KXPLAT_INTERNAL HRESULT FromVariant(const VARIANT& in, CIMTYPE target, CimValue& out);

// IWbemClassObject over a class definition or an instance (null when memory runs out).
// The objects are this platform's own; DataOf finds their content again (null for a
// foreign object). Put on a class object sets the property's default, or adds the
// property; "__CLASS" names a class made by SpawnDerivedClass.
KXPLAT_INTERNAL ComPtr<IWbemClassObject> NewClassObject(const ClassPtr& cls, const ObjectScope& scope);
KXPLAT_INTERNAL ComPtr<IWbemClassObject> NewInstanceObject(InstanceData data, const ObjectScope& scope);
// The same over a scope already shared (no copy of it).
KXPLAT_INTERNAL ComPtr<IWbemClassObject> NewInstanceObjectInScope(InstanceData data,
                                                                  std::shared_ptr<const ObjectScope> scope);

struct ObjectData {
    bool isClass = false;
    ClassPtr cls;
    InstanceData instance;  // instances only
    std::shared_ptr<const ObjectScope> scope;  // never null; shared by the objects of one scope
    // Instances only: qualifiers put through the instance's own qualifier sets, the
    // object's at 0 and property i's at 1 + i; empty until one is put.
    std::vector<QualifierList> ownQualifiers;
};
KXPLAT_INTERNAL const ObjectData* DataOf(IWbemClassObject* object);

// The object as MOF-like text ("class X : Y {...};" or "instance of X {...};"), as
// GetObjectText gives it.
KXPLAT_INTERNAL std::u16string ObjectText(const ObjectData& data);

// A new, empty IWbemContext (the object behind CLSID_WbemContext).
KXPLAT_INTERNAL ComPtr<IWbemContext> NewContext();

}  // namespace kxplat::wmi
