// The MOF compiler's back end: a parsed file applied to the repository in file order,
// as a MOF compiler does it through the WMI service - pragmas set the namespace and the
// put flags, classes are put over their superclasses, instances are converted to their
// properties' types and put, and an alias in a reference stands for the relative path
// of the instance it names.
#include <optional>

#include "core/text.h"
#include "kxplat/utf8.h"
#include "wmi/path/object_path.h"
#include "wmi/repo/internal.h"

namespace kxplat::wmi::repo {

namespace {

using detail::EqualNoCase;
using detail::UpperCase;
using K = mof::Value::Kind;

CIMTYPE CimTypeOf(const mof::TypeRef& t)
{
    return static_cast<CIMTYPE>(t.type) | (t.isArray ? CIM_FLAG_ARRAY : 0);
}

mof::TypeRef TypeRefOf(const PropertyDef& p)
{
    mof::TypeRef t;
    t.type = static_cast<mof::CimType>(p.type & ~CIM_FLAG_ARRAY);
    t.isArray = (p.type & CIM_FLAG_ARRAY) != 0;
    t.refClass = p.refClass;
    return t;
}

// Flavors as written, over the flavor a qualifier has so far. Without any, a qualifier
// stays with the class that declares it (only Key reaches subclasses regardless).
LONG ApplyFlavors(LONG flavor, uint32_t bits)
{
    if (bits & mof::kToSubclass)
        flavor |= WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS;
    if (bits & (mof::kNotToSubclass | mof::kRestricted))
        flavor &= ~WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS;
    if (bits & mof::kToInstance)
        flavor |= WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE;
    if (bits & (mof::kNotToInstance | mof::kRestricted))
        flavor &= ~WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE;
    if (bits & mof::kDisableOverride)
        flavor |= WBEM_FLAVOR_NOT_OVERRIDABLE;
    if (bits & mof::kEnableOverride)
        flavor &= ~WBEM_FLAVOR_NOT_OVERRIDABLE;
    if (bits & mof::kAmended)
        flavor |= WBEM_FLAVOR_AMENDED;
    return flavor;
}

LONG PutFlags(uint32_t bits)
{
    LONG flags = 0;
    if (bits & mof::kCreateOnly)
        flags |= WBEM_FLAG_CREATE_ONLY;
    if (bits & mof::kUpdateOnly)
        flags |= WBEM_FLAG_UPDATE_ONLY;
    if (bits & mof::kSafeUpdate)
        flags |= kUpdateSafeMode;
    if (bits & mof::kForceUpdate)
        flags |= kUpdateForceMode;
    return flags;
}

// The type a qualifier value has when no qualifier type declares it: booleans, sint32
// (sint64 beyond), real64 and strings, and arrays of one of them.
std::optional<CIMTYPE> NaturalType(const mof::Value& v)
{
    switch (v.kind) {
    case K::Boolean: return CIM_BOOLEAN;
    case K::Integer:
        return v.magnitude <= (v.negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX}) ? CIM_SINT32
               : v.negative || v.magnitude <= uint64_t{INT64_MAX}                ? CIM_SINT64
                                                                                  : CIM_UINT64;
    case K::Real: return CIM_REAL64;
    case K::Char: return CIM_CHAR16;
    case K::String:
    case K::Null: return CIM_STRING;
    default: return std::nullopt;
    }
}

class Compiler {
public:
    Compiler(Session& session, const mof::Document& doc)
        : s_(session), doc_(doc), instanceNs_(doc.instances.size()), paths_(doc.instances.size()),
          targets_(doc.instances.size()), busy_(doc.instances.size(), false)
    {
    }

    HRESULT Run(std::u16string_view defaultNamespace, MofError* error)
    {
        if (!Start(defaultNamespace))
            return Report(error);
        PlaceInstances();
        for (const mof::Declaration& d : doc_.order) {
            bool ok = true;
            switch (d.kind) {
            case mof::Declaration::Kind::Pragma: ok = ApplyPragma(doc_.pragmas[d.index]); break;
            case mof::Declaration::Kind::Class: ok = ApplyClass(doc_.classes[d.index]); break;
            case mof::Declaration::Kind::QualifierType:
                qualifierTypes_[UpperCase(doc_.qualifierTypes[d.index].name)] = &doc_.qualifierTypes[d.index];
                break;
            case mof::Declaration::Kind::Instance: ok = ApplyInstance(d.index); break;
            }
            if (!ok)
                return Report(error);
        }
        return S_OK;
    }

private:
    bool Fail(HRESULT hr, mof::Position pos, std::string message)
    {
        hr_ = hr;
        pos_ = pos;
        message_ = std::move(message);
        return false;
    }

    HRESULT Report(MofError* error) const
    {
        mof::Diagnostic d;
        d.file = doc_.file;
        d.pos = pos_;
        d.message = message_;
        error->text = d.ToString();
        return hr_;
    }

    // ---- namespaces

    // The namespace a pragma names from `current`: "\\\\server\\root\\X" (this computer only)
    // and "root\\X" are absolute, anything else is below `current`.
    bool Resolve(std::u16string_view current, std::u16string_view text, std::u16string* out, std::string* why) const
    {
        std::u16string t(text);
        for (char16_t& c : t)
            if (c == u'/')
                c = u'\\';
        bool absolute = false;
        if (t.size() >= 2 && t[0] == u'\\' && t[1] == u'\\') {
            size_t end = t.find(u'\\', 2);
            std::u16string_view server = std::u16string_view(t).substr(2, end == std::u16string::npos ? t.size() - 2 : end - 2);
            if (!s_.IsLocalServer(server)) {
                *why = "namespace " + Quoted(text) + " is on another computer";
                return false;
            }
            t = end == std::u16string::npos ? std::u16string() : t.substr(end + 1);
            absolute = true;
        } else {
            absolute = EqualNoCase(std::u16string_view(t).substr(0, t.find(u'\\')), u"root");
        }
        std::u16string full = absolute ? t : std::u16string(current) + u"\\" + t;
        bool valid = !t.empty() && full.front() != u'\\' && full.back() != u'\\' && full.find(u"\\\\") == std::u16string::npos;
        if (!valid) {
            *why = "invalid namespace " + Quoted(text);
            return false;
        }
        *out = std::move(full);
        return true;
    }

    bool Start(std::u16string_view defaultNamespace)
    {
        current_ = u"root\\default";
        std::string why;
        if (!defaultNamespace.empty() && !Resolve(u"root\\default", defaultNamespace, &current_, &why))
            return Fail(WBEM_E_INVALID_NAMESPACE, {}, why);
        if (const NamespaceState* ns = s_.Namespace(current_))
            current_ = ns->name;
        return true;
    }

    // The namespace each instance is declared in, so an alias can be followed before its
    // instance is reached.
    void PlaceInstances()
    {
        std::u16string current = current_;
        for (const mof::Declaration& d : doc_.order) {
            std::string why;
            if (d.kind == mof::Declaration::Kind::Pragma && doc_.pragmas[d.index].kind == mof::PragmaKind::Namespace)
                Resolve(current, doc_.pragmas[d.index].text, &current, &why);
            else if (d.kind == mof::Declaration::Kind::Instance)
                instanceNs_[d.index] = current;
        }
    }

    bool ApplyPragma(const mof::Pragma& p)
    {
        Problem problem;
        switch (p.kind) {
        case mof::PragmaKind::Namespace: {
            std::u16string full;
            std::string why;
            if (!Resolve(current_, p.text, &full, &why))
                return Fail(WBEM_E_INVALID_NAMESPACE, p.pos, why);
            const NamespaceState* ns = s_.Namespace(full);
            if (!ns)
                return Fail(WBEM_E_INVALID_NAMESPACE, p.pos, "namespace " + Quoted(full) + " does not exist");
            current_ = ns->name;
            return true;
        }
        case mof::PragmaKind::ClassFlags:
            classFlags_ = PutFlags(p.flags);
            return true;
        case mof::PragmaKind::InstanceFlags:
            instanceFlags_ = PutFlags(p.flags);
            return true;
        case mof::PragmaKind::DeleteClass: {
            HRESULT hr = s_.DeleteClass(current_, p.text, &problem);
            if (FAILED(hr) && (hr != WBEM_E_NOT_FOUND || p.fail))
                return Fail(hr, p.pos, problem.message);
            return true;
        }
        case mof::PragmaKind::DeleteInstance: {
            ObjectPath path;
            if (FAILED(ParseObjectPath(p.text, &path)) || !path.IsInstance())
                return Fail(WBEM_E_INVALID_OBJECT_PATH, p.pos, "invalid instance path " + Quoted(p.text));
            std::u16string ns = path.namespaces.empty() ? current_ : FormatNamespace(path);
            path.server.clear();
            path.namespaces.clear();
            HRESULT hr = s_.DeleteInstance(ns, FormatRelative(path), &problem);
            if (FAILED(hr) && (hr != WBEM_E_NOT_FOUND || p.fail))
                return Fail(hr, p.pos, problem.message);
            return true;
        }
        case mof::PragmaKind::Locale:
        case mof::PragmaKind::AutoRecover:
            return true;  // nothing of the repository's
        }
        return true;
    }

    // ---- values

    bool Scalar(const mof::Value& v, CIMTYPE type, std::u16string_view refClass, CimValue* out)
    {
        switch (type) {
        case CIM_SINT8: case CIM_SINT16: case CIM_SINT32: case CIM_SINT64:
            *out = CimValue::Signed(type, v.Signed());
            return true;
        case CIM_UINT8: case CIM_UINT16: case CIM_UINT32: case CIM_UINT64:
            *out = CimValue::Unsigned(type, v.magnitude);
            return true;
        case CIM_CHAR16:
            *out = CimValue::Unsigned(type, v.kind == K::Char ? (v.text.empty() ? 0 : v.text[0]) : v.magnitude);
            return true;
        case CIM_REAL32: case CIM_REAL64: {
            double magnitude = static_cast<double>(v.magnitude);
            *out = CimValue::Real(type, v.kind == K::Integer ? (v.negative ? -magnitude : magnitude) : v.real);
            return true;
        }
        case CIM_BOOLEAN:
            *out = CimValue::Boolean(v.boolean);
            return true;
        case CIM_REFERENCE:
            if (v.kind == K::Alias) {
                std::u16string path;
                if (!AliasPath(v, refClass, &path))
                    return false;
                *out = CimValue::Text(type, std::move(path));
                return true;
            }
            [[fallthrough]];
        default:
            *out = CimValue::Text(type, v.text);
            return true;
        }
    }

    // `v` as a value of `type`, by the front end's rules for what fits.
    bool Convert(const mof::Value& v, const mof::TypeRef& type, CimValue* out)
    {
        if (auto m = mof::CheckValue(v, type))
            return Fail(WBEM_E_TYPE_MISMATCH, m->pos, std::string(m->reason) + " for " + mof::TypeName(type));
        CIMTYPE element = static_cast<CIMTYPE>(type.type);
        if (v.kind == K::Null) {
            *out = CimValue::Null(CimTypeOf(type));
            return true;
        }
        if (!type.isArray)
            return Scalar(v, element, type.refClass, out);
        std::vector<CimValue> elements(v.elements.size());
        for (size_t i = 0; i < elements.size(); ++i)
            if (!Scalar(v.elements[i], element, type.refClass, &elements[i]))
                return false;
        *out = CimValue::Array(element, std::move(elements));
        return true;
    }

    // A qualifier value of its declared type, or of the type its value suggests.
    bool QualifierValue(const mof::Qualifier& q, const mof::QualifierType* declared, CimValue* out)
    {
        if (declared)
            return Convert(q.value, declared->type, out);
        mof::TypeRef type;
        std::optional<CIMTYPE> natural;
        if (q.value.kind != K::Array) {
            natural = NaturalType(q.value);
        } else {
            // One type for all elements: numbers widen to the widest among them.
            auto numeric = [](CIMTYPE t) { return t == CIM_SINT32 || t == CIM_SINT64 || t == CIM_UINT64 || t == CIM_REAL64; };
            type.isArray = true;
            natural = CIM_STRING;  // the type of an empty array
            for (size_t i = 0; i < q.value.elements.size(); ++i) {
                std::optional<CIMTYPE> e = NaturalType(q.value.elements[i]);
                if (i == 0 || (e && *e == *natural)) {
                    natural = e;
                } else if (e && numeric(*e) && numeric(*natural)) {
                    natural = *e == CIM_REAL64 || *natural == CIM_REAL64   ? CIM_REAL64
                              : *e == CIM_UINT64 || *natural == CIM_UINT64 ? CIM_UINT64
                                                                           : CIM_SINT64;
                } else {
                    return Fail(WBEM_E_TYPE_MISMATCH, q.value.elements[i].pos,
                                "incompatible values in qualifier " + Quoted(q.name));
                }
                if (!natural)
                    break;
            }
        }
        if (!natural)
            return Fail(WBEM_E_TYPE_MISMATCH, q.value.pos, "invalid value for qualifier " + Quoted(q.name));
        type.type = static_cast<mof::CimType>(*natural);
        return Convert(q.value, type, out);
    }

    bool Qualifiers(const std::vector<mof::Qualifier>& list, QualifierList* out)
    {
        for (const mof::Qualifier& q : list) {
            auto declared = qualifierTypes_.find(UpperCase(q.name));
            const mof::QualifierType* type = declared == qualifierTypes_.end() ? nullptr : declared->second;
            Qualifier made;
            made.name = q.name;
            if (!QualifierValue(q, type, &made.value))
                return false;
            made.flavor = ApplyFlavors(type ? ApplyFlavors(0, type->flavors) : 0, q.flavors);
            out->push_back(std::move(made));
        }
        return true;
    }

    // ---- classes

    static mof::Position PositionOf(const mof::Class& c, const Problem& problem)
    {
        auto qualifierIn = [&](const std::vector<mof::Qualifier>& list, mof::Position fallback) {
            for (const mof::Qualifier& q : list)
                if (!problem.qualifier.empty() && EqualNoCase(q.name, problem.qualifier))
                    return q.pos;
            return fallback;
        };
        if (!problem.property.empty()) {
            for (const mof::Property& p : c.properties)
                if (EqualNoCase(p.name, problem.property))
                    return qualifierIn(p.qualifiers, p.pos);
            return c.pos;
        }
        return qualifierIn(c.qualifiers, c.pos);
    }

    bool ApplyClass(const mof::Class& c)
    {
        ClassDecl decl;
        decl.name = c.name;
        decl.superclass = c.superclass;
        if (!Qualifiers(c.qualifiers, &decl.qualifiers))
            return false;
        for (const mof::Property& p : c.properties) {
            PropertyDef def;
            def.name = p.name;
            def.type = CimTypeOf(p.type);
            def.refClass = p.type.refClass;
            def.defaultValue = CimValue::Null(def.type);
            if (!Qualifiers(p.qualifiers, &def.qualifiers) || (p.defaultValue && !Convert(*p.defaultValue, p.type, &def.defaultValue)))
                return false;
            decl.properties.push_back(std::move(def));
        }
        Problem problem;
        if (HRESULT hr = s_.PutClass(current_, decl, classFlags_, &problem); FAILED(hr))
            return Fail(hr, PositionOf(c, problem), problem.message);
        return true;
    }

    // ---- instances

    // Instance `i` with its values converted; only its keys when `keysOnly` (all a path needs).
    bool Build(size_t i, bool keysOnly, InstanceData* out)
    {
        const mof::Instance& inst = doc_.instances[i];
        const NamespaceState* ns = s_.Namespace(instanceNs_[i]);
        if (!ns)
            return Fail(WBEM_E_INVALID_NAMESPACE, inst.pos, "namespace " + Quoted(instanceNs_[i]) + " does not exist");
        const ClassSlot* slot = ns->Find(inst.className);
        if (!slot)
            return Fail(WBEM_E_INVALID_CLASS, inst.pos, "class " + Quoted(inst.className) + " is not defined");
        *out = InstanceData::Spawn(slot->cls);
        for (const mof::PropertyValue& pv : inst.properties) {
            int at = slot->cls->FindProperty(pv.name);
            if (at < 0)
                return Fail(WBEM_E_NOT_FOUND, pv.pos,
                            "property " + Quoted(pv.name) + " is not defined in class " + Quoted(slot->cls->name));
            const PropertyDef& p = slot->cls->properties[at];
            if (keysOnly && !p.IsKey())
                continue;
            CimValue v = out->Value(static_cast<size_t>(at));
            if (!Convert(pv.value, TypeRefOf(p), &v))
                return false;
            out->Set(static_cast<size_t>(at), std::move(v));
        }
        return true;
    }

    // The relative path of the instance an alias names, checked against the class a
    // reference property asks for.
    bool AliasPath(const mof::Value& alias, std::u16string_view refClass, std::u16string* path)
    {
        size_t t = alias.target;
        if (t >= doc_.instances.size())
            return Fail(WBEM_E_INVALID_PARAMETER, alias.pos, "undefined alias " + Quoted(u"$" + alias.text));
        if (!paths_[t]) {
            if (busy_[t])
                return Fail(WBEM_E_INVALID_PARAMETER, alias.pos,
                            "alias " + Quoted(u"$" + alias.text) + " is needed for its own key");
            busy_[t] = true;
            InstanceData keys;
            bool ok = Build(t, true, &keys);
            busy_[t] = false;
            if (!ok)
                return false;
            std::u16string p = keys.RelativePath();
            if (p.empty())
                return Fail(WBEM_E_ILLEGAL_NULL, doc_.instances[t].pos,
                            "instance " + Quoted(u"$" + alias.text) + " has no value for a key");
            paths_[t] = std::move(p);
            targets_[t] = keys.cls;
        }
        if (!refClass.empty() && !targets_[t]->InheritsFrom(refClass))
            return Fail(WBEM_E_TYPE_MISMATCH, alias.pos,
                        "alias " + Quoted(u"$" + alias.text) + " is an instance of " + Quoted(targets_[t]->name) + ", not of " +
                            Quoted(refClass));
        *path = *paths_[t];
        return true;
    }

    bool ApplyInstance(size_t i)
    {
        InstanceData data;
        if (!Build(i, false, &data))
            return false;
        Problem problem;
        if (HRESULT hr = s_.PutInstance(current_, data, instanceFlags_, &problem); FAILED(hr))
            return Fail(hr, doc_.instances[i].pos, problem.message);
        return true;
    }

    Session& s_;
    const mof::Document& doc_;
    std::u16string current_;
    LONG classFlags_ = 0;
    LONG instanceFlags_ = 0;
    std::unordered_map<std::u16string, const mof::QualifierType*> qualifierTypes_;  // upper-cased name
    std::vector<std::u16string> instanceNs_;
    std::vector<std::optional<std::u16string>> paths_;  // of aliased instances, once needed
    std::vector<ClassPtr> targets_;
    std::vector<bool> busy_;
    HRESULT hr_ = S_OK;
    mof::Position pos_;
    std::string message_;
};

}  // namespace

HRESULT ApplyMof(Session& session, const mof::Document& doc, std::u16string_view defaultNamespace, MofError* error)
{
    return Compiler(session, doc).Run(defaultNamespace, error);
}

}  // namespace kxplat::wmi::repo
