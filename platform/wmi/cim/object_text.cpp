// GetObjectText: a class or an instance in MOF syntax, for people and the client to read.
#include <charconv>

#include "wmi/cim/model.h"

namespace kxplat::wmi {

namespace {

void Append(std::u16string& out, std::string_view ascii) { out.append(ascii.begin(), ascii.end()); }

void AppendQuoted(std::u16string& out, const std::u16string& text)
{
    out += u'"';
    for (char16_t c : text) {
        switch (c) {
        case u'"': out += u"\\\""; break;
        case u'\\': out += u"\\\\"; break;
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        case u'\t': out += u"\\t"; break;
        default: out += c;
        }
    }
    out += u'"';
}

void AppendScalar(std::u16string& out, const CimValue& v, CIMTYPE type)
{
    char buf[40];
    std::to_chars_result r{buf, {}};
    switch (type) {
    case CIM_STRING: case CIM_DATETIME: case CIM_REFERENCE:
        AppendQuoted(out, v.text);
        return;
    case CIM_BOOLEAN:
        out += v.bits ? u"TRUE" : u"FALSE";
        return;
    case CIM_REAL32:
        r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v.real));
        break;
    case CIM_REAL64:
        r = std::to_chars(buf, buf + sizeof buf, v.real);
        break;
    case CIM_SINT8: case CIM_SINT16: case CIM_SINT32: case CIM_SINT64:
        r = std::to_chars(buf, buf + sizeof buf, v.AsSigned());
        break;
    default:
        r = std::to_chars(buf, buf + sizeof buf, v.bits);
        break;
    }
    Append(out, std::string_view(buf, r.ptr - buf));
}

void AppendValue(std::u16string& out, const CimValue& v)
{
    if (v.isNull) {
        out += u"NULL";
    } else if (v.IsArray()) {
        out += u'{';
        for (size_t i = 0; i < v.elements.size(); ++i) {
            if (i)
                out += u", ";
            AppendScalar(out, v.elements[i], v.ElementType());
        }
        out += u'}';
    } else {
        AppendScalar(out, v, v.type);
    }
}

// "[key, Description(\"x\")]" and a space, with the qualifiers the object itself gives.
void AppendQualifiers(std::u16string& out, const QualifierList& list)
{
    bool any = false;
    for (const Qualifier& q : list) {
        if ((q.flavor & WBEM_FLAVOR_MASK_ORIGIN) != WBEM_FLAVOR_ORIGIN_LOCAL)
            continue;
        out += any ? u", " : u"[";
        any = true;
        out += q.name;
        bool plainTrue = q.value.type == CIM_BOOLEAN && !q.value.isNull && q.value.bits;
        if (!plainTrue) {
            out += u'(';
            AppendValue(out, q.value);
            out += u')';
        }
    }
    if (any)
        out += u"] ";
}

void AppendType(std::u16string& out, const PropertyDef& p)
{
    if ((p.type & ~CIM_FLAG_ARRAY) == CIM_REFERENCE)
        out += (p.refClass.empty() ? u"object" : p.refClass) + u" ref";
    else
        out += CimTypeName(p.type);
}

}  // namespace

std::u16string ObjectText(const ObjectData& data)
{
    const ClassDef& c = *data.cls;
    std::u16string out;
    if (data.isClass) {
        AppendQualifiers(out, c.qualifiers);
        out += u"class " + c.name;
        if (c.superclass)
            out += u" : " + c.superclass->name;
        out += u"\n{\n";
        for (const PropertyDef& p : c.properties) {
            // Inherited properties appear only where this class overrides their default.
            int inherited = c.superclass ? c.superclass->FindProperty(p.name) : -1;
            if (inherited >= 0 && c.superclass->properties[inherited].defaultValue == p.defaultValue)
                continue;
            out += u'\t';
            AppendQualifiers(out, p.qualifiers);
            AppendType(out, p);
            out += u' ' + p.name;
            if (p.type & CIM_FLAG_ARRAY)
                out += u"[]";
            if (!p.defaultValue.isNull) {
                out += u" = ";
                AppendValue(out, p.defaultValue);
            }
            out += u";\n";
        }
    } else {
        if (!data.ownQualifiers.empty())
            AppendQualifiers(out, data.ownQualifiers[0]);
        out += u"instance of " + c.name + u"\n{\n";
        for (size_t i = 0; i < c.properties.size(); ++i) {
            if (data.instance.IsNull(i))
                continue;
            out += u'\t' + c.properties[i].name + u" = ";
            AppendValue(out, data.instance.Value(i));
            out += u";\n";
        }
    }
    out += u"};\n";
    return out;
}

}  // namespace kxplat::wmi
