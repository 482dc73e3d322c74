#include "wmi/cim/model.h"

#include "core/text.h"
#include "wmi/cim/internal.h"
#include "wmi/path/object_path.h"

namespace kxplat::wmi {

using kxplat::detail::EqualNoCase;

CimValue CimValue::Null(CIMTYPE type)
{
    CimValue v;
    v.type = type;
    return v;
}

CimValue CimValue::Boolean(bool b)
{
    CimValue v;
    v.type = CIM_BOOLEAN;
    v.isNull = false;
    v.bits = b ? 1 : 0;
    return v;
}

CimValue CimValue::Signed(CIMTYPE type, int64_t s)
{
    CimValue v;
    v.type = type;
    v.isNull = false;
    v.bits = static_cast<uint64_t>(s);
    return v;
}

CimValue CimValue::Unsigned(CIMTYPE type, uint64_t u)
{
    CimValue v;
    v.type = type;
    v.isNull = false;
    v.bits = u;
    return v;
}

CimValue CimValue::Real(CIMTYPE type, double d)
{
    CimValue v;
    v.type = type;
    v.isNull = false;
    v.real = type == CIM_REAL32 ? static_cast<double>(static_cast<float>(d)) : d;
    return v;
}

CimValue CimValue::Text(CIMTYPE type, std::u16string t)
{
    CimValue v;
    v.type = type;
    v.isNull = false;
    v.text = std::move(t);
    return v;
}

CimValue CimValue::Array(CIMTYPE elementType, std::vector<CimValue> elements)
{
    CimValue v;
    v.type = elementType | CIM_FLAG_ARRAY;
    v.isNull = false;
    v.elements = std::move(elements);
    return v;
}

bool CimValue::operator==(const CimValue& other) const
{
    if (type != other.type || isNull != other.isNull)
        return false;
    if (isNull)
        return true;
    if (IsArray())
        return elements == other.elements;
    switch (type) {
    case CIM_REAL32: case CIM_REAL64:
        return real == other.real;
    case CIM_STRING: case CIM_DATETIME: case CIM_REFERENCE:
        return text == other.text;
    default:
        return bits == other.bits;
    }
}

const Qualifier* FindQualifier(const QualifierList& list, std::u16string_view name)
{
    for (const Qualifier& q : list)
        if (EqualNoCase(q.name, name))
            return &q;
    return nullptr;
}

bool HasTrueQualifier(const QualifierList& list, std::u16string_view name)
{
    const Qualifier* q = FindQualifier(list, name);
    return q && !q->value.isNull && q->value.type == CIM_BOOLEAN && q->value.bits != 0;
}

bool PropertyDef::IsKey() const { return HasTrueQualifier(qualifiers, u"key"); }

int ClassDef::FindProperty(std::u16string_view property) const
{
    // The length check first: Put and Get look up by name on every call.
    for (size_t i = 0; i < properties.size(); ++i)
        if (properties[i].name.size() == property.size() && EqualNoCase(properties[i].name, property))
            return static_cast<int>(i);
    return -1;
}

std::vector<std::u16string> ClassDef::Derivation() const
{
    std::vector<std::u16string> chain;
    for (const ClassDef* c = superclass.get(); c; c = c->superclass.get())
        chain.push_back(c->name);
    return chain;
}

const std::u16string& ClassDef::Dynasty() const
{
    const ClassDef* c = this;
    while (c->superclass)
        c = c->superclass.get();
    return c->name;
}

bool ClassDef::InheritsFrom(std::u16string_view ancestor) const
{
    for (const ClassDef* c = this; c; c = c->superclass.get())
        if (EqualNoCase(c->name, ancestor))
            return true;
    return false;
}

bool ClassDef::IsAssociation() const { return HasTrueQualifier(qualifiers, u"association"); }
bool ClassDef::IsAbstract() const { return HasTrueQualifier(qualifiers, u"abstract"); }
bool ClassDef::IsDynamic() const { return HasTrueQualifier(qualifiers, u"dynamic"); }

std::u16string ClassDef::Provider() const
{
    const Qualifier* q = FindQualifier(qualifiers, u"provider");
    return q && !q->value.isNull && q->value.type == CIM_STRING ? q->value.text : std::u16string();
}

std::vector<int> ClassDef::Keys() const
{
    std::vector<int> keys;
    for (size_t i = 0; i < properties.size(); ++i)
        if (properties[i].IsKey())
            keys.push_back(static_cast<int>(i));
    return keys;
}

namespace {

// Key qualifiers reach subclasses whatever their flavour: a subclass has its parent's keys.
QualifierList Inherited(const QualifierList& list)
{
    QualifierList out;
    for (const Qualifier& q : list)
        if ((q.flavor & WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS) || EqualNoCase(q.name, u"key")) {
            out.push_back(q);
            out.back().flavor = (q.flavor & ~WBEM_FLAVOR_MASK_ORIGIN) | WBEM_FLAVOR_ORIGIN_PROPAGATED;
        }
    return out;
}

}  // namespace

ClassDef DeriveClass(const ClassPtr& superclass)
{
    ClassDef c;
    c.superclass = superclass;
    c.qualifiers = Inherited(superclass->qualifiers);
    c.properties.reserve(superclass->properties.size());
    for (const PropertyDef& p : superclass->properties) {
        c.properties.push_back(p);
        c.properties.back().qualifiers = Inherited(p.qualifiers);
    }
    return c;
}

std::u16string CimTypeName(CIMTYPE type, std::u16string_view refClass)
{
    switch (type & ~CIM_FLAG_ARRAY) {
    case CIM_SINT8: return u"sint8";
    case CIM_UINT8: return u"uint8";
    case CIM_SINT16: return u"sint16";
    case CIM_UINT16: return u"uint16";
    case CIM_SINT32: return u"sint32";
    case CIM_UINT32: return u"uint32";
    case CIM_SINT64: return u"sint64";
    case CIM_UINT64: return u"uint64";
    case CIM_REAL32: return u"real32";
    case CIM_REAL64: return u"real64";
    case CIM_BOOLEAN: return u"boolean";
    case CIM_STRING: return u"string";
    case CIM_DATETIME: return u"datetime";
    case CIM_CHAR16: return u"char16";
    case CIM_OBJECT: return u"object";
    case CIM_REFERENCE: return refClass.empty() ? std::u16string(u"ref") : u"ref:" + std::u16string(refClass);
    default: return u"";
    }
}

namespace {

// Digits in [at, at + n), or all '*'; *value gets the number, -1 for a wildcard field.
bool Field(std::u16string_view t, size_t at, size_t n, int* value)
{
    bool star = t[at] == u'*';
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (star ? t[i] != u'*' : (t[i] < u'0' || t[i] > u'9'))
            return false;
        v = v * 10 + (t[i] - u'0');
    }
    *value = star ? -1 : v;
    return true;
}

bool InRange(int v, int lo, int hi) { return v < 0 || (v >= lo && v <= hi); }

}  // namespace

bool IsCimDateTime(std::u16string_view t)
{
    if (t.size() != 25 || t[14] != u'.')
        return false;
    int days, hour, minute, second, micro;
    if (!Field(t, 8, 2, &hour) || !Field(t, 10, 2, &minute) || !Field(t, 12, 2, &second) ||
        !Field(t, 15, 6, &micro) || !InRange(hour, 0, 23) || !InRange(minute, 0, 59) || !InRange(second, 0, 59))
        return false;
    if (t[21] == u':')  // interval: ddddddddHHMMSS.mmmmmm:000
        return Field(t, 0, 8, &days) && t.substr(22) == u"000";
    int year, month, day, offset;
    return (t[21] == u'+' || t[21] == u'-') && Field(t, 0, 4, &year) && Field(t, 4, 2, &month) &&
           Field(t, 6, 2, &day) && Field(t, 22, 3, &offset) && InRange(month, 1, 12) && InRange(day, 1, 31);
}

bool internal::InstancePathOf(const InstanceData& data, ObjectPath* path)
{
    path->className = data.cls->name;
    std::vector<int> keys = data.cls->Keys();
    if (keys.empty()) {
        path->singleton = true;
        return true;
    }
    for (int k : keys) {
        const PropertyDef& p = data.cls->properties[k];
        const CimValue& v = data.values[k];
        if (v.isNull || v.IsArray())
            return false;
        switch (v.type) {
        case CIM_SINT8: case CIM_SINT16: case CIM_SINT32: case CIM_SINT64:
            path->keys.push_back(PathKey::Integer(p.name, v.AsSigned()));
            break;
        case CIM_UINT8: case CIM_UINT16: case CIM_UINT32: case CIM_UINT64: case CIM_CHAR16:
            path->keys.push_back(PathKey::Unsigned(p.name, v.bits));
            break;
        case CIM_BOOLEAN:
            path->keys.push_back(PathKey::Boolean(p.name, v.bits != 0));
            break;
        case CIM_STRING: case CIM_DATETIME: case CIM_REFERENCE:
            path->keys.push_back(PathKey::String(p.name, v.text));
            break;
        default:  // reals and objects cannot be keys
            return false;
        }
    }
    return true;
}

InstanceData InstanceData::Spawn(const ClassPtr& cls)
{
    InstanceData data;
    data.cls = cls;
    data.values.reserve(cls->properties.size());
    for (const PropertyDef& p : cls->properties)
        data.values.push_back(p.defaultValue.isNull ? CimValue::Null(p.type) : p.defaultValue);
    return data;
}

std::u16string InstanceData::RelativePath() const
{
    ObjectPath path;
    if (cls->name.empty() || !internal::InstancePathOf(*this, &path))
        return {};
    return FormatRelative(path);
}

}  // namespace kxplat::wmi
