// The stored form of class declarations and instances: a compact little-endian byte
// string, read back with every length checked, so that a damaged row is refused
// rather than read past its end.
#include <algorithm>
#include <cstring>

#include "wmi/repo/internal.h"

namespace kxplat::wmi::repo {

namespace {

constexpr uint8_t kClassFormat = 1;
constexpr uint8_t kInstanceFormat = 1;

bool IsTextType(CIMTYPE t) { return t == CIM_STRING || t == CIM_DATETIME || t == CIM_REFERENCE; }
bool IsRealType(CIMTYPE t) { return t == CIM_REAL32 || t == CIM_REAL64; }

class Writer {
public:
    void Byte(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void U32(uint32_t v) { Raw(&v, sizeof v); }
    void U64(uint64_t v) { Raw(&v, sizeof v); }
    void F64(double v) { Raw(&v, sizeof v); }
    void Text(std::u16string_view s)
    {
        U32(static_cast<uint32_t>(s.size()));
        Raw(s.data(), s.size() * sizeof(char16_t));
    }
    void Scalar(CIMTYPE type, const CimValue& v)
    {
        if (IsTextType(type))
            Text(v.text);
        else if (IsRealType(type))
            F64(v.real);
        else
            U64(v.bits);
    }
    void Value(const CimValue& v)
    {
        U32(static_cast<uint32_t>(v.type));
        Byte(v.isNull ? 1 : 0);
        if (v.isNull)
            return;
        if (!v.IsArray()) {
            Scalar(v.type, v);
            return;
        }
        U32(static_cast<uint32_t>(v.elements.size()));
        for (const CimValue& e : v.elements)
            Scalar(v.ElementType(), e);
    }
    void Qualifiers(const QualifierList& list)
    {
        U32(static_cast<uint32_t>(list.size()));
        for (const Qualifier& q : list) {
            Text(q.name);
            Value(q.value);
            U32(static_cast<uint32_t>(q.flavor));
        }
    }
    std::string Take() { return std::move(out_); }

private:
    void Raw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    bool Ok() const { return ok_; }
    bool AtEnd() const { return ok_ && at_ == in_.size(); }
    uint8_t Byte()
    {
        uint8_t v = 0;
        Raw(&v, 1);
        return v;
    }
    uint32_t U32()
    {
        uint32_t v = 0;
        Raw(&v, sizeof v);
        return v;
    }
    uint64_t U64()
    {
        uint64_t v = 0;
        Raw(&v, sizeof v);
        return v;
    }
    double F64()
    {
        double v = 0;
        Raw(&v, sizeof v);
        return v;
    }
    // A count of items that each take at least `unit` bytes, refused when the rest cannot hold them.
    uint32_t Count(size_t unit)
    {
        uint32_t n = U32();
        if (ok_ && n > (in_.size() - at_) / unit)
            ok_ = false;
        return ok_ ? n : 0;
    }
    // A text's bytes as stored, without a copy.
    std::string_view TextBytes()
    {
        uint32_t n = Count(sizeof(char16_t));
        if (!ok_)
            return {};
        std::string_view out = in_.substr(at_, n * sizeof(char16_t));
        at_ += out.size();
        return out;
    }
    std::u16string Text()
    {
        uint32_t n = Count(sizeof(char16_t));
        std::u16string s(n, u'\0');
        Raw(s.data(), n * sizeof(char16_t));
        return s;
    }
    void Scalar(CIMTYPE type, CimValue* v)
    {
        v->type = type;
        v->isNull = false;
        if (IsTextType(type))
            v->text = Text();
        else if (IsRealType(type))
            v->real = F64();
        else
            v->bits = U64();
    }
    CimValue Value()
    {
        CimValue v;
        v.type = static_cast<CIMTYPE>(U32());
        v.isNull = Byte() != 0;
        if (v.isNull || !ok_)
            return v;
        if (!v.IsArray()) {
            Scalar(v.type, &v);
            return v;
        }
        uint32_t n = Count(sizeof(uint32_t));
        v.elements.resize(n);
        for (CimValue& e : v.elements)
            Scalar(v.ElementType(), &e);
        return v;
    }
    QualifierList Qualifiers()
    {
        QualifierList list(Count(3 * sizeof(uint32_t)));
        for (Qualifier& q : list) {
            q.name = Text();
            q.value = Value();
            q.flavor = static_cast<LONG>(U32());
        }
        return list;
    }

private:
    void Raw(void* p, size_t n)
    {
        if (!ok_ || n > in_.size() - at_) {
            ok_ = false;
            return;
        }
        if (n)
            std::memcpy(p, in_.data() + at_, n);
        at_ += n;
    }
    std::string_view in_;
    size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace

std::u16string FromBytes(std::string_view bytes)
{
    std::u16string s(bytes.size() / sizeof(char16_t), u'\0');
    if (!s.empty())
        std::memcpy(s.data(), bytes.data(), s.size() * sizeof(char16_t));
    return s;
}

std::string EncodeClass(const ClassDecl& decl)
{
    Writer w;
    w.Byte(kClassFormat);
    w.Text(decl.name);
    w.Text(decl.superclass);
    w.Qualifiers(decl.qualifiers);
    w.U32(static_cast<uint32_t>(decl.properties.size()));
    for (const PropertyDef& p : decl.properties) {
        w.Text(p.name);
        w.U32(static_cast<uint32_t>(p.type));
        w.Text(p.refClass);
        w.Value(p.defaultValue);
        w.Qualifiers(p.qualifiers);
    }
    return w.Take();
}

bool DecodeClass(std::string_view bytes, ClassDecl* decl)
{
    Reader r(bytes);
    if (r.Byte() != kClassFormat)
        return false;
    decl->name = r.Text();
    decl->superclass = r.Text();
    decl->qualifiers = r.Qualifiers();
    decl->properties.resize(r.Count(4 * sizeof(uint32_t)));
    for (PropertyDef& p : decl->properties) {
        p.name = r.Text();
        p.type = static_cast<CIMTYPE>(r.U32());
        p.refClass = r.Text();
        p.defaultValue = r.Value();
        p.qualifiers = r.Qualifiers();
    }
    return r.AtEnd();
}

bool PeekClass(std::string_view bytes, std::u16string* name, std::u16string* superclass)
{
    Reader r(bytes);
    if (r.Byte() != kClassFormat)
        return false;
    *name = r.Text();
    *superclass = r.Text();
    return r.Ok();
}

std::string EncodeInstance(const InstanceData& data)
{
    Writer w;
    w.Byte(kInstanceFormat);
    w.U32(static_cast<uint32_t>(data.cls->properties.size()));
    for (size_t i = 0; i < data.cls->properties.size(); ++i) {
        w.Text(data.cls->properties[i].name);
        w.Value(data.Value(i));
    }
    return w.Take();
}

bool DecodeInstance(std::string_view bytes, const ClassPtr& cls, InstanceData* data)
{
    Reader r(bytes);
    if (r.Byte() != kInstanceFormat)
        return false;
    const std::vector<PropertyDef>& properties = cls->properties;
    std::vector<std::pair<size_t, CimValue>> values;
    std::vector<int32_t> given(properties.size(), -1);  // per property: its place in `values`
    uint32_t n = r.Count(2 * sizeof(uint32_t));
    values.reserve(std::min<size_t>(n, properties.size()));
    for (uint32_t i = 0; i < n && r.Ok(); ++i) {
        // Values are stored in the order of the class they were put with: while that is this
        // one, the name at the same place is the property, and needs no look-up.
        std::string_view name = r.TextBytes();
        int at = -1;
        if (i < properties.size() && properties[i].name.size() * sizeof(char16_t) == name.size() &&
            std::memcmp(properties[i].name.data(), name.data(), name.size()) == 0)
            at = static_cast<int>(i);
        else if (r.Ok())
            at = cls->FindProperty(FromBytes(name));
        CimValue v = r.Value();
        // A value whose property has gone or changed type is dropped (only a forced class change does that).
        // What the class gives anyway takes no slot of the instance.
        if (at < 0 || properties[at].type != v.type)
            continue;
        const PropertyDef& p = properties[at];
        int32_t& place = given[at];
        bool same = place >= 0 ? v == values[place].second : p.defaultValue.isNull ? v.isNull : v == p.defaultValue;
        if (same)
            continue;
        if (place >= 0) {
            values[place].second = std::move(v);
        } else {
            place = static_cast<int32_t>(values.size());
            values.emplace_back(static_cast<size_t>(at), std::move(v));
        }
    }
    *data = InstanceData::FromValues(cls, std::move(values));
    return r.AtEnd();
}

}  // namespace kxplat::wmi::repo
