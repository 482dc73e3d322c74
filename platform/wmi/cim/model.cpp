#include "wmi/cim/model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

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

// Open addressing over a power of two of slots, each a property's index + 1 (0: empty).
struct PropertyIndex::Table {
    size_t count = 0;  // the size of the property list it was built from
    std::vector<uint32_t> slots;
    Table* retired = nullptr;  // the table it replaced

    static uint32_t Hash(std::u16string_view name)
    {
        uint32_t h = 2166136261u;
        for (char16_t c : name)
            h = (h ^ detail::UpperChar(c)) * 16777619u;
        return h;
    }
};

void PropertyIndex::Clear() noexcept
{
    for (Table* t = table_.exchange(nullptr); t;) {
        Table* next = t->retired;
        delete t;
        t = next;
    }
}

int PropertyIndex::Find(const std::vector<PropertyDef>& properties, std::u16string_view name) const
{
    Table* table = table_.load(std::memory_order_acquire);
    if (!table || table->count != properties.size()) {
        auto fresh = std::make_unique<Table>();
        fresh->count = properties.size();
        size_t size = 4;
        while (size < 2 * properties.size())
            size *= 2;
        fresh->slots.assign(size, 0);
        for (size_t i = 0; i < properties.size(); ++i) {
            size_t at = Table::Hash(properties[i].name) & (size - 1);
            while (fresh->slots[at] != 0)
                at = (at + 1) & (size - 1);
            fresh->slots[at] = static_cast<uint32_t>(i + 1);
        }
        fresh->retired = table;
        if (table_.compare_exchange_strong(table, fresh.get(), std::memory_order_acq_rel))
            table = fresh.release();
        // else another reader built one first: `table` is now that one
    }
    const size_t mask = table->slots.size() - 1;
    for (size_t at = Table::Hash(name) & mask;; at = (at + 1) & mask) {
        const uint32_t slot = table->slots[at];
        if (slot == 0)
            return -1;
        const std::u16string& candidate = properties[slot - 1].name;
        if (candidate.size() == name.size() && EqualNoCase(candidate, name))
            return static_cast<int>(slot - 1);
    }
}

int ClassDef::FindProperty(std::u16string_view property) const
{
    return index.Find(properties, property);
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
        const CimValue v = data.Value(static_cast<size_t>(k));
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

// ---- InstanceData's slots ----
//
// One entry per property with a value of its own, in property order, each pointing at its
// bytes in one payload: nothing for a null, the real for real32 and real64, the length and
// characters for string, datetime and reference (one byte each when every one is below 256,
// else UTF-16 units), the bits for every other scalar; an array is its element count and
// then its elements so. What CimValue's equality compares of each type is what is kept.
struct InstanceData::Slots {
    struct Entry {
        uint16_t index;
        uint16_t type;    // the CIMTYPE, with kNullBit for a null
        uint32_t offset;  // into payload; an entry's bytes end where the next one's begin
        bool IsNull() const { return (type & kNullBit) != 0; }
        CIMTYPE Type() const { return static_cast<CIMTYPE>(type & ~kNullBit); }
    };
    static constexpr uint16_t kNullBit = 0x8000;
    std::vector<Entry> entries;
    std::string payload;

    size_t End(size_t k) const { return k + 1 < entries.size() ? entries[k + 1].offset : payload.size(); }
    // The entry of property `i`, or the place where it would go.
    size_t Lower(size_t i) const
    {
        size_t lo = 0, hi = entries.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (entries[mid].index < i)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    const Entry* Find(size_t i) const
    {
        size_t k = Lower(i);
        return k < entries.size() && entries[k].index == i ? &entries[k] : nullptr;
    }
};

namespace {

constexpr uint32_t kNarrowText = 0x80000000u;  // in a text's length: one byte a character

bool IsRealType(CIMTYPE t) { return t == CIM_REAL32 || t == CIM_REAL64; }
bool IsTextType(CIMTYPE t) { return t == CIM_STRING || t == CIM_DATETIME || t == CIM_REFERENCE; }

template <class T>
void PutRaw(std::string& out, const T& v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T>
T GetRaw(const char*& at)
{
    T v;
    std::memcpy(&v, at, sizeof v);
    at += sizeof v;
    return v;
}

void EncodeScalar(std::string& out, CIMTYPE type, const CimValue& v)
{
    if (IsRealType(type)) {
        PutRaw(out, v.real);
    } else if (IsTextType(type)) {
        bool narrow = true;
        for (char16_t c : v.text)
            narrow = narrow && c < 0x100;
        PutRaw(out, static_cast<uint32_t>(v.text.size()) | (narrow ? kNarrowText : 0));
        if (narrow)
            for (char16_t c : v.text)
                out.push_back(static_cast<char>(static_cast<unsigned char>(c)));
        else
            out.append(reinterpret_cast<const char*>(v.text.data()), v.text.size() * sizeof(char16_t));
    } else {
        PutRaw(out, v.bits);
    }
}

void DecodeScalar(const char*& at, CIMTYPE type, CimValue* v)
{
    v->type = type;
    v->isNull = false;
    if (IsRealType(type)) {
        v->real = GetRaw<double>(at);
    } else if (IsTextType(type)) {
        const uint32_t length = GetRaw<uint32_t>(at);
        const uint32_t n = length & ~kNarrowText;
        v->text.resize(n);
        if (length & kNarrowText) {
            for (uint32_t k = 0; k < n; ++k)
                v->text[k] = static_cast<unsigned char>(at[k]);
            at += n;
        } else {
            std::memcpy(v->text.data(), at, n * sizeof(char16_t));
            at += n * sizeof(char16_t);
        }
    } else {
        v->bits = GetRaw<uint64_t>(at);
    }
}

void Encode(std::string& out, const CimValue& v)
{
    if (v.isNull)
        return;
    if (!v.IsArray()) {
        EncodeScalar(out, v.type, v);
        return;
    }
    PutRaw(out, static_cast<uint32_t>(v.elements.size()));
    for (const CimValue& e : v.elements)
        EncodeScalar(out, v.ElementType(), e);
}

CimValue Decode(const InstanceData::Slots& slots, const InstanceData::Slots::Entry& entry)
{
    const CIMTYPE type = entry.Type();
    if (entry.IsNull())
        return CimValue::Null(type);
    const char* at = slots.payload.data() + entry.offset;
    if (!(type & CIM_FLAG_ARRAY)) {
        CimValue v;
        DecodeScalar(at, type, &v);
        return v;
    }
    const uint32_t n = GetRaw<uint32_t>(at);
    std::vector<CimValue> elements(n);
    for (CimValue& e : elements)
        DecodeScalar(at, type & ~CIM_FLAG_ARRAY, &e);
    return CimValue::Array(type & ~CIM_FLAG_ARRAY, std::move(elements));
}

CimValue ClassDefault(const ClassDef& cls, size_t i)
{
    const PropertyDef& p = cls.properties[i];
    return p.defaultValue.isNull ? CimValue::Null(p.type) : p.defaultValue;
}

}  // namespace

InstanceData InstanceData::Spawn(const ClassPtr& cls)
{
    InstanceData data;
    data.cls = cls;
    return data;
}

InstanceData InstanceData::FromValues(const ClassPtr& cls, std::vector<std::pair<size_t, CimValue>> values)
{
    auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(values.begin(), values.end(), byIndex))
        std::stable_sort(values.begin(), values.end(), byIndex);
    InstanceData data = Spawn(cls);
    auto fresh = std::make_shared<Slots>();
    fresh->entries.reserve(values.size());
    for (size_t k = 0; k < values.size(); ++k) {
        const auto& [i, value] = values[k];
        if (k + 1 < values.size() && values[k + 1].first == i)
            continue;  // a later value of the same property
        const PropertyDef& p = cls->properties[i];
        if (value.isNull && p.defaultValue.isNull && value.type == p.type)
            continue;  // what the class gives anyway
        if (i > 0xFFFF)
            throw std::length_error("a class of more properties than an instance can hold");
        fresh->entries.push_back(Slots::Entry{static_cast<uint16_t>(i),
                                              static_cast<uint16_t>(value.type | (value.isNull ? Slots::kNullBit : 0)),
                                              static_cast<uint32_t>(fresh->payload.size())});
        Encode(fresh->payload, value);
    }
    if (!fresh->entries.empty())
        data.slots_ = std::move(fresh);
    return data;
}

CimValue InstanceData::Value(size_t i) const
{
    if (slots_)
        if (const Slots::Entry* entry = slots_->Find(i))
            return Decode(*slots_, *entry);
    return ClassDefault(*cls, i);
}

bool InstanceData::IsNull(size_t i) const
{
    if (slots_)
        if (const Slots::Entry* entry = slots_->Find(i))
            return entry->IsNull();
    return cls->properties[i].defaultValue.isNull;
}

size_t InstanceData::SlotCount() const { return slots_ ? slots_->entries.size() : 0; }

// The slots rebuilt with entry `k` (of property `i`) replaced, inserted (`replace` false) or,
// with no value, removed: the other entries' bytes are copied as they are.
void InstanceData::Set(size_t i, CimValue value)
{
    const PropertyDef& p = cls->properties[i];
    if (value.isNull && p.defaultValue.isNull && value.type == p.type) {
        Reset(i);  // what the class gives anyway
        return;
    }
    if (i > 0xFFFF)
        throw std::length_error("a class of more properties than an instance can hold");
    const Slots empty;
    const Slots& old = slots_ ? *slots_ : empty;
    const size_t k = old.Lower(i);
    const bool replace = k < old.entries.size() && old.entries[k].index == i;
    std::string encoded;
    Encode(encoded, value);
    auto fresh = std::make_shared<Slots>();
    fresh->entries.reserve(old.entries.size() + (replace ? 0 : 1));
    fresh->payload.reserve(old.payload.size() - (replace ? old.End(k) - old.entries[k].offset : 0) + encoded.size());
    auto copy = [&](size_t from, size_t to) {
        for (size_t j = from; j < to; ++j) {
            Slots::Entry e = old.entries[j];
            const size_t begin = e.offset, end = old.End(j);
            e.offset = static_cast<uint32_t>(fresh->payload.size());
            fresh->payload.append(old.payload, begin, end - begin);
            fresh->entries.push_back(e);
        }
    };
    copy(0, k);
    fresh->entries.push_back(Slots::Entry{static_cast<uint16_t>(i),
                                          static_cast<uint16_t>(value.type | (value.isNull ? Slots::kNullBit : 0)),
                                          static_cast<uint32_t>(fresh->payload.size())});
    fresh->payload += encoded;
    copy(replace ? k + 1 : k, old.entries.size());
    slots_ = std::move(fresh);
}

void InstanceData::Reset(size_t i)
{
    if (!slots_ || !slots_->Find(i))
        return;
    auto fresh = std::make_shared<Slots>();
    for (size_t j = 0; j < slots_->entries.size(); ++j) {
        Slots::Entry e = slots_->entries[j];
        if (e.index == i)
            continue;
        const size_t begin = e.offset, end = slots_->End(j);
        e.offset = static_cast<uint32_t>(fresh->payload.size());
        fresh->payload.append(slots_->payload, begin, end - begin);
        fresh->entries.push_back(e);
    }
    slots_ = fresh->entries.empty() ? nullptr : std::move(fresh);
}

std::u16string InstanceData::RelativePath() const
{
    ObjectPath path;
    if (cls->name.empty() || !internal::InstancePathOf(*this, &path))
        return {};
    return FormatRelative(path);
}

}  // namespace kxplat::wmi
