// The class rules of the repository: how a class is built over its superclass
// (properties and propagating qualifiers inherited, overrides in place, keys kept),
// and the system classes every namespace holds.
#include <algorithm>

#include "core/text.h"
#include "kxplat/utf8.h"
#include "wmi/repo/internal.h"

namespace kxplat::wmi::repo {

using detail::EqualNoCase;
using detail::UpperCase;

HRESULT Refuse(Problem* problem, HRESULT hr, std::string message, std::u16string_view property,
               std::u16string_view qualifier)
{
    if (problem) {
        problem->message = std::move(message);
        problem->property = property;
        problem->qualifier = qualifier;
    }
    return hr;
}

std::string Quoted(std::u16string_view name) { return "'" + ToUtf8(name) + "'"; }

namespace {

// Key qualifiers always reach subclasses: a subclass of a keyed class has the same keys.
bool Propagates(const Qualifier& q)
{
    return (q.flavor & WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS) != 0 || EqualNoCase(q.name, u"key");
}

QualifierList Inherit(const QualifierList& list)
{
    QualifierList out;
    for (const Qualifier& q : list)
        if (Propagates(q)) {
            out.push_back(q);
            out.back().flavor = (q.flavor & ~WBEM_FLAVOR_MASK_ORIGIN) | WBEM_FLAVOR_ORIGIN_PROPAGATED;
        }
    return out;
}

QualifierList Local(const QualifierList& list)
{
    QualifierList out;
    for (const Qualifier& q : list)
        if ((q.flavor & WBEM_FLAVOR_MASK_ORIGIN) == WBEM_FLAVOR_ORIGIN_LOCAL)
            out.push_back(q);
    return out;
}

// Own qualifiers over the inherited ones: a new name is added, an inherited one is
// overridden in place unless its flavor forbids a different value.
HRESULT Merge(QualifierList* into, const QualifierList& own, std::u16string_view property, Problem* problem)
{
    for (const Qualifier& q : own) {
        if (q.name.empty())
            return Refuse(problem, WBEM_E_INVALID_PARAMETER, "qualifier without a name", property);
        Qualifier local = q;
        local.flavor &= ~WBEM_FLAVOR_MASK_ORIGIN;
        auto it = std::find_if(into->begin(), into->end(), [&](const Qualifier& have) { return EqualNoCase(have.name, q.name); });
        if (it == into->end()) {
            into->push_back(std::move(local));
        } else if (it->flavor & WBEM_FLAVOR_NOT_OVERRIDABLE) {
            if (!(it->value == q.value))
                return Refuse(problem, WBEM_E_OVERRIDE_NOT_ALLOWED, "qualifier " + Quoted(q.name) + " cannot be overridden",
                              property, q.name);
            // Restating the same value keeps the inherited, still unchangeable qualifier.
        } else {
            *it = std::move(local);
        }
    }
    return S_OK;
}

bool CanBeKey(CIMTYPE type)
{
    return !(type & CIM_FLAG_ARRAY) && type != CIM_REAL32 && type != CIM_REAL64 && type != CIM_OBJECT;
}

}  // namespace

HRESULT BuildClass(const ClassDecl& decl, const ClassPtr& super, ClassPtr* out, Problem* problem)
{
    if (decl.name.empty())
        return Refuse(problem, WBEM_E_INVALID_PARAMETER, "class without a name");
    auto c = std::make_shared<ClassDef>();
    c->name = decl.name;
    c->superclass = super;
    size_t inherited = 0;
    // Room for the class's own properties too, so that adding them moves nothing.
    c->properties.reserve((super ? super->properties.size() : 0) + decl.properties.size());
    if (super) {
        c->qualifiers = Inherit(super->qualifiers);
        c->properties.assign(super->properties.begin(), super->properties.end());
        for (PropertyDef& p : c->properties)
            p.qualifiers = Inherit(p.qualifiers);
        inherited = c->properties.size();
    }
    if (HRESULT hr = Merge(&c->qualifiers, decl.qualifiers, {}, problem); FAILED(hr))
        return hr;

    for (const PropertyDef& d : decl.properties) {
        if (d.name.empty() || IsSystemName(d.name))
            return Refuse(problem, WBEM_E_INVALID_PROPERTY, "invalid property name " + Quoted(d.name), d.name);
        if (!d.defaultValue.isNull && d.defaultValue.type != d.type)
            return Refuse(problem, WBEM_E_TYPE_MISMATCH, "default value does not match the type of property " + Quoted(d.name),
                          d.name);
        // A scan while the list grows: the class's own index is built once it is complete.
        int at = -1;
        for (size_t i = 0; i < c->properties.size() && at < 0; ++i)
            if (EqualNoCase(c->properties[i].name, d.name))
                at = static_cast<int>(i);
        if (at >= 0 && static_cast<size_t>(at) >= inherited)
            return Refuse(problem, WBEM_E_INVALID_PARAMETER, "duplicate property " + Quoted(d.name), d.name);
        if (at < 0) {
            PropertyDef p = d;
            p.originClass = decl.name;
            p.qualifiers.clear();
            if (HRESULT hr = Merge(&p.qualifiers, d.qualifiers, d.name, problem); FAILED(hr))
                return hr;
            if (p.defaultValue.isNull)
                p.defaultValue = CimValue::Null(p.type);
            c->properties.push_back(std::move(p));
            continue;
        }
        PropertyDef& p = c->properties[at];
        if (d.type != p.type)
            return Refuse(problem, WBEM_E_TYPE_MISMATCH,
                          "property " + Quoted(d.name) + " overrides an inherited property of type " + ToUtf8(CimTypeName(p.type, p.refClass)) +
                              (p.type & CIM_FLAG_ARRAY ? "[]" : ""),
                          d.name);
        if (!d.refClass.empty())
            p.refClass = d.refClass;
        if (HRESULT hr = Merge(&p.qualifiers, d.qualifiers, d.name, problem); FAILED(hr))
            return hr;
        if (!d.defaultValue.isNull)
            p.defaultValue = d.defaultValue;
    }

    std::vector<int> keys = c->Keys();
    for (int k : keys)
        if (!CanBeKey(c->properties[k].type))
            return Refuse(problem, WBEM_E_CANNOT_BE_KEY, "property " + Quoted(c->properties[k].name) + " cannot be a key",
                          c->properties[k].name, u"key");
    if (super) {
        std::vector<int> superKeys = super->Keys();
        if (!superKeys.empty() && keys != superKeys) {
            size_t i = 0;
            while (i < keys.size() && i < superKeys.size() && keys[i] == superKeys[i])
                ++i;
            const PropertyDef& p = c->properties[i < keys.size() ? keys[i] : superKeys[i]];
            return Refuse(problem, WBEM_E_CANNOT_CHANGE_KEY_INHERITANCE,
                          "class " + Quoted(decl.name) + " cannot change the keys of its superclass", p.name, u"key");
        }
    }
    *out = std::move(c);
    return S_OK;
}

ClassDecl DeclOf(const ClassDef& cls, const ClassDef* super)
{
    ClassDecl d;
    d.name = cls.name;
    if (super)
        d.superclass = super->name;
    d.qualifiers = Local(cls.qualifiers);
    for (const PropertyDef& p : cls.properties) {
        PropertyDef own = p;
        own.qualifiers = Local(p.qualifiers);
        int at = super ? super->FindProperty(p.name) : -1;
        if (at < 0) {
            d.properties.push_back(std::move(own));
            continue;
        }
        // An inherited property is the class's own business only where it differs.
        const PropertyDef& base = super->properties[at];
        bool newDefault = !(p.defaultValue.isNull && base.defaultValue.isNull) && !(p.defaultValue == base.defaultValue);
        if (own.type != base.type || !own.qualifiers.empty() || newDefault || !EqualNoCase(own.refClass, base.refClass)) {
            if (!newDefault)
                own.defaultValue = CimValue::Null(own.type);
            d.properties.push_back(std::move(own));
        }
    }
    return d;
}

bool SameShape(const ClassDef& a, const ClassDef& b)
{
    if (!EqualNoCase(a.superclass ? a.superclass->name : u"", b.superclass ? b.superclass->name : u"") ||
        a.properties.size() != b.properties.size())
        return false;
    for (size_t i = 0; i < a.properties.size(); ++i) {
        const PropertyDef& p = a.properties[i];
        const PropertyDef& q = b.properties[i];
        if (!EqualNoCase(p.name, q.name) || p.type != q.type || p.IsKey() != q.IsKey())
            return false;
    }
    return true;
}

bool IsSystemName(std::u16string_view name) { return name.size() >= 2 && name[0] == u'_' && name[1] == u'_'; }

namespace {

Qualifier Flag(std::u16string name)
{
    return Qualifier{std::move(name), CimValue::Boolean(true), WBEM_FLAVOR_DONT_PROPAGATE};
}

PropertyDef Prop(std::u16string name, CIMTYPE type, CimValue def = {}, bool key = false, std::u16string refClass = {})
{
    PropertyDef p;
    p.name = std::move(name);
    p.type = type;
    p.refClass = std::move(refClass);
    p.defaultValue = def.isNull ? CimValue::Null(type) : std::move(def);
    if (key)
        p.qualifiers.push_back(Qualifier{u"key", CimValue::Boolean(true),
                                         WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE | WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS});
    return p;
}

std::vector<ClassPtr> BuildSystemClasses()
{
    const CimValue no = CimValue::Boolean(false), yes = CimValue::Boolean(true);
    const Qualifier abstract = Flag(u"abstract");
    // As the platform documents them; the registration classes carry their documented defaults.
    const ClassDecl decls[] = {
        {u"__SystemClass", u"", {abstract}, {}},
        {u"__NAMESPACE", u"__SystemClass", {}, {Prop(u"Name", CIM_STRING, {}, true)}},
        {u"__Provider", u"__SystemClass", {abstract}, {Prop(u"Name", CIM_STRING, {}, true)}},
        {u"__Win32Provider", u"__Provider", {},
         {Prop(u"ClientLoadableCLSID", CIM_STRING), Prop(u"CLSID", CIM_STRING), Prop(u"Concurrency", CIM_SINT32),
          Prop(u"DefaultMachineName", CIM_STRING), Prop(u"Enabled", CIM_BOOLEAN), Prop(u"HostingModel", CIM_STRING),
          Prop(u"ImpersonationLevel", CIM_SINT32, CimValue::Signed(CIM_SINT32, 0)),
          Prop(u"InitializationReentrancy", CIM_SINT32), Prop(u"InitializationTimeoutInterval", CIM_DATETIME),
          Prop(u"InitializeAsAdminFirst", CIM_BOOLEAN), Prop(u"OperationTimeoutInterval", CIM_DATETIME),
          Prop(u"PerLocaleInitialization", CIM_BOOLEAN, no), Prop(u"PerUserInitialization", CIM_BOOLEAN, no),
          Prop(u"Pure", CIM_BOOLEAN, yes), Prop(u"SecurityDescriptor", CIM_STRING),
          Prop(u"SupportsExplicitShutdown", CIM_BOOLEAN), Prop(u"SupportsExtendedStatus", CIM_BOOLEAN),
          Prop(u"SupportsQuotas", CIM_BOOLEAN), Prop(u"SupportsSendStatus", CIM_BOOLEAN),
          Prop(u"SupportsShutdown", CIM_BOOLEAN), Prop(u"SupportsThrottling", CIM_BOOLEAN),
          Prop(u"UnloadTimeout", CIM_DATETIME), Prop(u"Version", CIM_UINT32)}},
        {u"__ProviderRegistration", u"__SystemClass", {abstract},
         {Prop(u"provider", CIM_REFERENCE, {}, true, u"__Provider")}},
        {u"__ObjectProviderRegistration", u"__ProviderRegistration", {abstract},
         {Prop(u"InteractionType", CIM_SINT32, CimValue::Signed(CIM_SINT32, 0)),
          Prop(u"QuerySupportLevels", CIM_STRING | CIM_FLAG_ARRAY), Prop(u"SupportsBatching", CIM_BOOLEAN),
          Prop(u"SupportsDelete", CIM_BOOLEAN, no), Prop(u"SupportsEnumeration", CIM_BOOLEAN, yes),
          Prop(u"SupportsGet", CIM_BOOLEAN, no), Prop(u"SupportsPut", CIM_BOOLEAN, no),
          Prop(u"SupportsTransactions", CIM_BOOLEAN)}},
        {u"__InstanceProviderRegistration", u"__ObjectProviderRegistration", {}, {}},
        {u"__ClassProviderRegistration", u"__ObjectProviderRegistration", {}, {}},
        {u"__MethodProviderRegistration", u"__ProviderRegistration", {}, {}},
        {u"__EventProviderRegistration", u"__ProviderRegistration", {},
         {Prop(u"EventQueryList", CIM_STRING | CIM_FLAG_ARRAY)}},
    };
    std::vector<ClassPtr> out;
    for (const ClassDecl& d : decls) {
        ClassPtr super;
        for (const ClassPtr& c : out)
            if (c->name == d.superclass)
                super = c;
        ClassPtr built;
        BuildClass(d, super, &built, nullptr);
        out.push_back(std::move(built));
    }
    return out;
}

}  // namespace

const std::vector<ClassPtr>& SystemClasses()
{
    static const std::vector<ClassPtr> classes = BuildSystemClasses();
    return classes;
}

}  // namespace kxplat::wmi::repo
