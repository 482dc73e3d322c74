// IWbemClassObject and IWbemQualifierSet over this platform's CIM objects.
//
// An object owns its content (ObjectData). Class definitions are shared and immutable,
// so a change to a class object copies its definition first: instances already spawned
// keep the class they were made from. Reads never change the object, so any number of
// threads may Get from one object at once; writes need the caller's exclusion, as WMI's.
#include <algorithm>

#include "core/fault.h"
#include "core/text.h"
#include "wmi/cim/internal.h"
#include "wmi/cim/model.h"

namespace kxplat::wmi {

namespace {

using kxplat::detail::CompareNoCase;
using kxplat::detail::EqualNoCase;
using internal::Guarded;

// System properties in the order WMI lists them.
enum SystemProperty { kGenus, kClass, kSuperclass, kDynasty, kRelpath, kPropertyCount, kDerivation, kServer, kNamespace, kPath };
struct SystemDef {
    std::u16string_view name;
    CIMTYPE type;
};
constexpr SystemDef kSystem[] = {
    {u"__GENUS", CIM_SINT32},     {u"__CLASS", CIM_STRING},     {u"__SUPERCLASS", CIM_STRING},
    {u"__DYNASTY", CIM_STRING},   {u"__RELPATH", CIM_STRING},   {u"__PROPERTY_COUNT", CIM_SINT32},
    {u"__DERIVATION", CIM_STRING | CIM_FLAG_ARRAY}, {u"__SERVER", CIM_STRING}, {u"__NAMESPACE", CIM_STRING},
    {u"__PATH", CIM_STRING},
};
constexpr int kSystemCount = sizeof(kSystem) / sizeof(kSystem[0]);
constexpr std::u16string_view kSystemOrigin = u"___SYSTEM";

int FindSystem(std::u16string_view name)
{
    if (name.size() < 2 || name[0] != u'_' || name[1] != u'_')
        return -1;
    for (int i = 0; i < kSystemCount; ++i)
        if (EqualNoCase(kSystem[i].name, name))
            return i;
    return -1;
}

CimValue TextOrNull(const std::u16string& text)
{
    return text.empty() ? CimValue::Null(CIM_STRING) : CimValue::Text(CIM_STRING, text);
}

// The object's path: class name alone for a class, its keys for an instance; false
// without a name or a key value.
bool PathOf(const ObjectData& d, ObjectPath* path)
{
    if (d.cls->name.empty())
        return false;
    if (d.isClass) {
        path->className = d.cls->name;
        return true;
    }
    return internal::InstancePathOf(d.instance, path);
}

CimValue SystemValue(const ObjectData& d, int which)
{
    const ClassDef& c = *d.cls;
    switch (which) {
    case kGenus:
        return CimValue::Signed(CIM_SINT32, d.isClass ? WBEM_GENUS_CLASS : WBEM_GENUS_INSTANCE);
    case kClass:
        return TextOrNull(c.name);
    case kSuperclass:
        return c.superclass ? TextOrNull(c.superclass->name) : CimValue::Null(CIM_STRING);
    case kDynasty:
        return TextOrNull(c.Dynasty());
    case kPropertyCount:
        return CimValue::Signed(CIM_SINT32, static_cast<int64_t>(c.properties.size()));
    case kDerivation: {
        std::vector<CimValue> names;
        for (std::u16string& n : c.Derivation())
            names.push_back(CimValue::Text(CIM_STRING, std::move(n)));
        return CimValue::Array(CIM_STRING, std::move(names));
    }
    case kServer:
        return TextOrNull(d.scope->server);
    case kNamespace:
        return TextOrNull(d.scope->ns);
    default:
        break;
    }
    ObjectPath path;
    if (!PathOf(d, &path))
        return CimValue::Null(CIM_STRING);
    if (which == kRelpath)
        return CimValue::Text(CIM_STRING, FormatRelative(path));
    const ObjectScope& scope = *d.scope;
    if (scope.server.empty() || scope.ns.empty())
        return CimValue::Null(CIM_STRING);
    path.server = scope.server;
    for (size_t at = 0;;) {
        size_t slash = scope.ns.find(u'\\', at);
        path.namespaces.push_back(scope.ns.substr(at, slash - at));
        if (slash == std::u16string::npos)
            break;
        at = slash + 1;
    }
    return CimValue::Text(CIM_STRING, FormatPath(path));
}

bool IsLocal(const ClassDef& c, const PropertyDef& p) { return p.originClass.empty() || EqualNoCase(p.originClass, c.name); }

const QualifierList kNoQualifiers;

// The qualifiers of the object (prop < 0) or of one property as this object shows them:
// a class its own list, an instance what it was given plus what propagates to instances.
// Every property also has the CIMTYPE qualifier naming its type.
QualifierList EffectiveQualifiers(const ObjectData& d, int prop)
{
    const QualifierList& base = prop < 0 ? d.cls->qualifiers : d.cls->properties[prop].qualifiers;
    QualifierList out;
    if (d.isClass) {
        out = base;
    } else {
        size_t slot = static_cast<size_t>(prop + 1);
        out = slot < d.ownQualifiers.size() ? d.ownQualifiers[slot] : kNoQualifiers;
        for (const Qualifier& q : base)
            if ((q.flavor & WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE) && !FindQualifier(out, q.name)) {
                out.push_back(q);
                out.back().flavor = (q.flavor & ~WBEM_FLAVOR_MASK_ORIGIN) | WBEM_FLAVOR_ORIGIN_PROPAGATED;
            }
    }
    if (prop >= 0 && !FindQualifier(out, u"CIMTYPE")) {
        const PropertyDef& p = d.cls->properties[prop];
        LONG origin = d.isClass && IsLocal(*d.cls, p) ? WBEM_FLAVOR_ORIGIN_LOCAL : WBEM_FLAVOR_ORIGIN_PROPAGATED;
        out.push_back({u"CIMTYPE", CimValue::Text(CIM_STRING, CimTypeName(p.type, p.refClass)),
                       WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE | WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS | origin});
    }
    return out;
}

// A qualifier's value from a VARIANT: qualifiers hold sint32, real64, boolean and string
// values and arrays of them.
HRESULT QualifierValue(const VARIANT& v, CimValue* out)
{
    CIMTYPE type;
    switch (v.vt & ~VT_ARRAY) {
    case VT_I4: case VT_I2: case VT_UI1: type = CIM_SINT32; break;
    case VT_R8: case VT_R4: type = CIM_REAL64; break;
    case VT_BOOL: type = CIM_BOOLEAN; break;
    case VT_BSTR: type = CIM_STRING; break;
    default: return WBEM_E_INVALID_QUALIFIER_TYPE;
    }
    HRESULT hr = FromVariant(v, (v.vt & VT_ARRAY) ? type | CIM_FLAG_ARRAY : type, *out);
    return hr == WBEM_E_TYPE_MISMATCH ? WBEM_E_INVALID_QUALIFIER_TYPE : hr;
}

// The CIM type a new class property takes from the VARIANT put into it.
CIMTYPE TypeOfVariant(VARTYPE vt)
{
    CIMTYPE array = (vt & VT_ARRAY) ? CIM_FLAG_ARRAY : 0;
    switch (vt & ~VT_ARRAY) {
    case VT_I1: return CIM_SINT8 | array;
    case VT_UI1: return CIM_UINT8 | array;
    case VT_I2: return CIM_SINT16 | array;
    case VT_UI2: return CIM_UINT16 | array;
    case VT_I4: case VT_INT: return CIM_SINT32 | array;
    case VT_UI4: case VT_UINT: return CIM_UINT32 | array;
    case VT_R4: return CIM_REAL32 | array;
    case VT_R8: return CIM_REAL64 | array;
    case VT_BOOL: return CIM_BOOLEAN | array;
    case VT_BSTR: return CIM_STRING | array;
    default: return CIM_EMPTY;
    }
}

BSTR AllocBstr(std::u16string_view s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

HRESULT SetBstr(std::u16string_view s, BSTR* out)
{
    BSTR b = AllocBstr(s);
    if (!b)
        return WBEM_E_OUT_OF_MEMORY;
    *out = b;
    return S_OK;
}

HRESULT NameArray(const std::vector<std::u16string>& names, SAFEARRAY** out)
{
    CimValue array = CimValue::Array(CIM_STRING, {});
    array.elements.reserve(names.size());
    for (const std::u16string& n : names)
        array.elements.push_back(CimValue::Text(CIM_STRING, n));
    VARIANT v;
    HRESULT hr = ToVariant(array, &v);
    if (SUCCEEDED(hr))
        *out = v.parray;
    return hr;
}

bool OriginMatches(LONG origin, bool local)
{
    return origin == 0 || (origin == WBEM_FLAG_LOCAL_ONLY && local) || (origin == WBEM_FLAG_PROPAGATED_ONLY && !local);
}

class ObjectImpl;

class QualifierSetImpl final : public ComObject<IWbemQualifierSet> {
public:
    QualifierSetImpl(ObjectImpl* owner, std::u16string property);

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, LONG* flavor) override;
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, VARIANT* value, LONG flavor) override;
    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetNames(LONG flags, SAFEARRAY** names) override;
    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG flags) override;
    HRESULT STDMETHODCALLTYPE Next(LONG flags, BSTR* name, VARIANT* value, LONG* flavor) override;
    HRESULT STDMETHODCALLTYPE EndEnumeration() override;

private:
    // The property's index, -1 for the object's own set; WBEM_E_NOT_FOUND once the
    // property is gone from a class.
    HRESULT Target(int* prop) const;
    HRESULT Filtered(LONG flags, QualifierList* out) const;

    ComPtr<IWbemClassObject> keep_;
    ObjectImpl* owner_;
    std::u16string property_;
    QualifierList enum_;
    size_t enumAt_ = 0;
    bool enumerating_ = false;
};

class ObjectImpl final : public ComObject<IWbemClassObject> {
public:
    explicit ObjectImpl(ObjectData data) : data(std::move(data)) {}

    ObjectData data;

    // The class definition, copied first so that sharers of the old one keep it.
    ClassDef& MutableClass()
    {
        auto copy = std::make_shared<ClassDef>(*data.cls);
        data.cls = copy;
        return *copy;
    }

    HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet** qualifiers) override
    {
        if (!qualifiers)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            *qualifiers = new QualifierSetImpl(this, {});
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override
    {
        DWORD e;
        if (kxplat::detail::InjectedFault("IWbemClassObject::Get", &e))
            return static_cast<HRESULT>(e);
        if (!name)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return GetValue(name, value, type, flavor); });
    }

    HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, LONG, VARIANT* value, CIMTYPE type) override
    {
        DWORD e;
        if (kxplat::detail::InjectedFault("IWbemClassObject::Put", &e))
            return static_cast<HRESULT>(e);
        if (!name)
            return WBEM_E_INVALID_PARAMETER;
        VARIANT null;
        VariantInit(&null);
        null.vt = VT_NULL;
        return Guarded([&] { return PutValue(name, value ? *value : null, type); });
    }

    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR name) override
    {
        if (!name)
            return WBEM_E_INVALID_PARAMETER;
        if (FindSystem(name) >= 0)
            return WBEM_E_SYSTEM_PROPERTY;
        int i = data.cls->FindProperty(name);
        if (i < 0)
            return WBEM_E_NOT_FOUND;
        return Guarded([&]() -> HRESULT {
            if (!data.isClass) {
                data.instance.Reset(static_cast<size_t>(i));
                if (static_cast<size_t>(i) + 1 < data.ownQualifiers.size())
                    data.ownQualifiers[i + 1].clear();
                return WBEM_S_RESET_TO_DEFAULT;
            }
            const ClassDef* parent = data.cls->superclass.get();
            int inherited = parent ? parent->FindProperty(name) : -1;
            if (inherited < 0) {
                ClassDef& c = MutableClass();
                c.properties.erase(c.properties.begin() + i);
                return S_OK;
            }
            const CimValue& parentDefault = parent->properties[inherited].defaultValue;
            if (data.cls->properties[i].defaultValue == parentDefault)
                return WBEM_E_PROPAGATED_PROPERTY;
            MutableClass().properties[i].defaultValue = parentDefault;
            return WBEM_S_RESET_TO_DEFAULT;
        });
    }

    HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR qualifierName, LONG flags, VARIANT* qualifierValue,
                                       SAFEARRAY** names) override
    {
        if (!names)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            std::vector<std::u16string> list;
            HRESULT hr = CollectNames(qualifierName, flags, qualifierValue, &list);
            return SUCCEEDED(hr) ? NameArray(list, names) : hr;
        });
    }

    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG flags) override
    {
        if (flags & WBEM_MASK_PRIMARY_CONDITION)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            std::vector<std::u16string> list;
            HRESULT hr = CollectNames(nullptr, flags, nullptr, &list);
            if (SUCCEEDED(hr)) {
                enum_ = std::move(list);
                enumAt_ = 0;
                enumerating_ = true;
            }
            return hr;
        });
    }

    HRESULT STDMETHODCALLTYPE Next(LONG, BSTR* name, VARIANT* value, CIMTYPE* type, LONG* flavor) override
    {
        if (!enumerating_)
            return WBEM_E_UNEXPECTED;
        return Guarded([&]() -> HRESULT {
            while (enumAt_ < enum_.size()) {
                const std::u16string& n = enum_[enumAt_++];
                VARIANT v;
                VariantInit(&v);
                CIMTYPE t = 0;
                LONG f = 0;
                HRESULT hr = GetValue(n, value ? &v : nullptr, &t, &f);
                if (hr == WBEM_E_NOT_FOUND)
                    continue;  // deleted from a class since the enumeration began
                if (FAILED(hr))
                    return hr;
                if (name && FAILED(hr = SetBstr(n, name))) {
                    if (value)
                        VariantClear(&v);
                    return hr;
                }
                if (value)
                    *value = v;
                if (type)
                    *type = t;
                if (flavor)
                    *flavor = f;
                return S_OK;
            }
            return WBEM_S_NO_MORE_DATA;
        });
    }

    HRESULT STDMETHODCALLTYPE EndEnumeration() override
    {
        enumerating_ = false;
        enum_.clear();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR property, IWbemQualifierSet** qualifiers) override
    {
        if (!property || !qualifiers)
            return WBEM_E_INVALID_PARAMETER;
        if (FindSystem(property) >= 0)
            return WBEM_E_SYSTEM_PROPERTY;
        int i = data.cls->FindProperty(property);
        if (i < 0)
            return WBEM_E_NOT_FOUND;
        return Guarded([&] {
            *qualifiers = new QualifierSetImpl(this, data.cls->properties[i].name);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** copy) override
    {
        if (!copy)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] {
            *copy = new ObjectImpl(data);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR* text) override
    {
        if (!text)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return SetBstr(ObjectText(data), text); });
    }

    // What spawning a class or an instance asks: somewhere to put it, and a class with a name.
    HRESULT CanSpawn(IWbemClassObject** spawned) const
    {
        if (!spawned)
            return WBEM_E_INVALID_PARAMETER;
        if (!data.isClass)
            return WBEM_E_INVALID_OPERATION;
        return data.cls->name.empty() ? WBEM_E_INCOMPLETE_CLASS : S_OK;
    }

    HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject** newClass) override
    {
        if (HRESULT hr = CanSpawn(newClass); FAILED(hr))
            return hr;
        return Guarded([&] {
            *newClass = new ObjectImpl({true, std::make_shared<ClassDef>(DeriveClass(data.cls)), {}, data.scope, {}});
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject** newInstance) override
    {
        DWORD e;
        if (kxplat::detail::InjectedFault("IWbemClassObject::SpawnInstance", &e))
            return static_cast<HRESULT>(e);
        if (HRESULT hr = CanSpawn(newInstance); FAILED(hr))
            return hr;
        return Guarded([&] {
            *newInstance = new ObjectImpl({false, data.cls, InstanceData::Spawn(data.cls), data.scope, {}});
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE CompareTo(LONG flags, IWbemClassObject* other) override
    {
        const ObjectData* o = other ? DataOf(other) : nullptr;
        if (!o)
            return WBEM_E_INVALID_PARAMETER;
        return Guarded([&] { return Same(data, *o, flags) ? WBEM_S_SAME : WBEM_S_DIFFERENT; });
    }

    HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR name, BSTR* className) override
    {
        if (!name || !className)
            return WBEM_E_INVALID_PARAMETER;
        if (FindSystem(name) >= 0)
            return Guarded([&] { return SetBstr(kSystemOrigin, className); });
        int i = data.cls->FindProperty(name);
        if (i < 0)
            return WBEM_E_NOT_FOUND;
        const PropertyDef& p = data.cls->properties[i];
        return Guarded([&] { return SetBstr(p.originClass.empty() ? data.cls->name : p.originClass, className); });
    }

    // Whether the object derives from `ancestor`; its own class is not an ancestor.
    HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR ancestor) override
    {
        if (!ancestor)
            return WBEM_E_INVALID_PARAMETER;
        const ClassDef* parent = data.cls->superclass.get();
        return parent && parent->InheritsFrom(ancestor) ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }

    // The platform's classes declare no methods.
    HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject** in, IWbemClassObject** out) override
    {
        if (in)
            *in = nullptr;
        if (out)
            *out = nullptr;
        return WBEM_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return WBEM_E_NOT_FOUND; }
    HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override
    {
        methodEnumerating_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) override
    {
        return methodEnumerating_ ? WBEM_S_NO_MORE_DATA : WBEM_E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override
    {
        methodEnumerating_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet** qualifiers) override
    {
        if (qualifiers)
            *qualifiers = nullptr;
        return WBEM_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override { return WBEM_E_NOT_FOUND; }

private:
    HRESULT GetValue(std::u16string_view name, VARIANT* value, CIMTYPE* type, LONG* flavor) const
    {
        if (int sys = FindSystem(name); sys >= 0)
            return Deliver(SystemValue(data, sys), kSystem[sys].type, WBEM_FLAVOR_ORIGIN_SYSTEM, value, type, flavor);
        int i = data.cls->FindProperty(name);
        if (i < 0)
            return WBEM_E_NOT_FOUND;
        const PropertyDef& p = data.cls->properties[i];
        const LONG origin = IsLocal(*data.cls, p) ? WBEM_FLAVOR_ORIGIN_LOCAL : WBEM_FLAVOR_ORIGIN_PROPAGATED;
        if (data.isClass)
            return Deliver(p.defaultValue, p.type, origin, value, type, flavor);
        return Deliver(value ? data.instance.Value(static_cast<size_t>(i)) : CimValue(), p.type, origin, value, type,
                       flavor);
    }

    static HRESULT Deliver(const CimValue& v, CIMTYPE t, LONG f, VARIANT* value, CIMTYPE* type, LONG* flavor)
    {
        if (value) {
            HRESULT hr = ToVariant(v, value);
            if (FAILED(hr))
                return hr;
        }
        if (type)
            *type = t;
        if (flavor)
            *flavor = f;
        return S_OK;
    }

    HRESULT PutValue(std::u16string_view name, const VARIANT& value, CIMTYPE type)
    {
        int sys = FindSystem(name);
        if (sys >= 0)
            return data.isClass && sys == kClass ? Rename(value) : WBEM_E_READ_ONLY;
        int i = data.cls->FindProperty(name);
        if (i < 0)
            return data.isClass ? AddProperty(name, value, type) : WBEM_E_NOT_FOUND;
        const PropertyDef& p = data.cls->properties[i];
        if (type != 0 && type != p.type)
            return WBEM_E_TYPE_MISMATCH;
        CimValue v;
        HRESULT hr = FromVariant(value, p.type, v);  // a refused value changes nothing
        if (FAILED(hr))
            return hr;
        if (data.isClass)
            MutableClass().properties[i].defaultValue = std::move(v);
        else
            data.instance.Set(static_cast<size_t>(i), std::move(v));
        return hr;
    }

    // Writing __CLASS names a class (a new one made by SpawnDerivedClass).
    HRESULT Rename(const VARIANT& value)
    {
        if (value.vt != VT_BSTR)
            return WBEM_E_TYPE_MISMATCH;
        std::u16string name(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal));
        if (name.empty())
            return WBEM_E_INVALID_PARAMETER;
        ClassDef& c = MutableClass();
        for (PropertyDef& p : c.properties)
            if (IsLocal(c, p))
                p.originClass = name;
        c.name = std::move(name);
        return S_OK;
    }

    HRESULT AddProperty(std::u16string_view name, const VARIANT& value, CIMTYPE type)
    {
        if (name.empty() || name.front() == u'_' || name.back() == u'_')
            return WBEM_E_INVALID_PARAMETER;
        if (type == 0)
            type = TypeOfVariant(value.vt);
        if (CimTypeName(type).empty() || (type & ~CIM_FLAG_ARRAY) == CIM_OBJECT)
            return WBEM_E_INVALID_PROPERTY_TYPE;
        PropertyDef p;
        HRESULT hr = FromVariant(value, type, p.defaultValue);
        if (FAILED(hr))
            return hr;
        p.name = std::u16string(name);
        p.type = type;
        p.originClass = data.cls->name;
        MutableClass().properties.push_back(std::move(p));
        return S_OK;
    }

    HRESULT CollectNames(LPCWSTR qualifier, LONG flags, const VARIANT* qualifierValue,
                         std::vector<std::u16string>* names) const
    {
        LONG condition = flags & WBEM_MASK_PRIMARY_CONDITION;
        LONG origin = flags & WBEM_MASK_CONDITION_ORIGIN;
        if ((flags & ~(WBEM_MASK_PRIMARY_CONDITION | WBEM_MASK_CONDITION_ORIGIN | WBEM_FLAG_KEYS_ONLY | WBEM_FLAG_REFS_ONLY)) ||
            origin > WBEM_FLAG_NONSYSTEM_ONLY || (condition != WBEM_FLAG_ALWAYS && !qualifier) ||
            (condition == WBEM_FLAG_ONLY_IF_IDENTICAL && !qualifierValue))
            return WBEM_E_INVALID_PARAMETER;
        CimValue wanted;
        if (condition == WBEM_FLAG_ONLY_IF_IDENTICAL) {
            HRESULT hr = QualifierValue(*qualifierValue, &wanted);
            if (FAILED(hr))
                return hr == WBEM_E_INVALID_QUALIFIER_TYPE ? WBEM_E_INVALID_PARAMETER : hr;
        }
        // Whether a property with these qualifiers (null: a system property) meets the condition.
        auto meets = [&](const QualifierList* qualifiers) {
            if (condition == WBEM_FLAG_ALWAYS)
                return true;
            const Qualifier* q = qualifiers ? FindQualifier(*qualifiers, qualifier) : nullptr;
            if (condition == WBEM_FLAG_ONLY_IF_FALSE)
                return q == nullptr;
            return q && (condition == WBEM_FLAG_ONLY_IF_TRUE || q->value == wanted);
        };
        bool narrowed = (flags & (WBEM_FLAG_KEYS_ONLY | WBEM_FLAG_REFS_ONLY)) != 0;
        if ((origin == 0 || origin == WBEM_FLAG_SYSTEM_ONLY) && !narrowed && meets(nullptr))
            for (const SystemDef& s : kSystem)
                names->emplace_back(s.name);
        if (origin == WBEM_FLAG_SYSTEM_ONLY)
            return S_OK;
        const ClassDef& c = *data.cls;
        std::vector<int> order;
        for (int i = 0; i < static_cast<int>(c.properties.size()); ++i) {
            const PropertyDef& p = c.properties[i];
            if (origin != WBEM_FLAG_NONSYSTEM_ONLY && !OriginMatches(origin, IsLocal(c, p)))
                continue;
            if (((flags & WBEM_FLAG_KEYS_ONLY) && !p.IsKey()) || ((flags & WBEM_FLAG_REFS_ONLY) && p.type != CIM_REFERENCE))
                continue;
            if (condition != WBEM_FLAG_ALWAYS) {
                QualifierList qualifiers = EffectiveQualifiers(data, i);
                if (!meets(&qualifiers))
                    continue;
            }
            order.push_back(i);
        }
        // WMI lists the properties of an object in alphabetical order, not as declared.
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return CompareNoCase(c.properties[a].name, c.properties[b].name) < 0; });
        for (int i : order)
            names->push_back(c.properties[i].name);
        return S_OK;
    }

    static bool SameValue(const CimValue& a, const CimValue& b, bool ignoreCase)
    {
        if (!ignoreCase)
            return a == b;
        if (a.type != b.type || a.isNull != b.isNull || a.elements.size() != b.elements.size())
            return false;
        for (size_t i = 0; i < a.elements.size(); ++i)
            if (!SameValue(a.elements[i], b.elements[i], true))
                return false;
        bool textual = a.type == CIM_STRING || a.type == CIM_DATETIME || a.type == CIM_REFERENCE;
        return a.isNull || a.IsArray() || (textual ? EqualNoCase(a.text, b.text) : a == b);
    }

    static bool SameQualifiers(const QualifierList& a, const QualifierList& b, LONG flags)
    {
        if (a.size() != b.size())
            return false;
        for (const Qualifier& q : a) {
            const Qualifier* r = FindQualifier(b, q.name);
            if (!r || !SameValue(q.value, r->value, flags & WBEM_FLAG_IGNORE_CASE) ||
                (!(flags & WBEM_FLAG_IGNORE_FLAVOR) && q.flavor != r->flavor))
                return false;
        }
        return true;
    }

    static bool Same(const ObjectData& a, const ObjectData& b, LONG flags)
    {
        bool ignoreCase = flags & WBEM_FLAG_IGNORE_CASE;
        bool qualifiers = !(flags & WBEM_FLAG_IGNORE_QUALIFIERS);
        if (a.isClass != b.isClass || a.cls->properties.size() != b.cls->properties.size())
            return false;
        if (!(flags & WBEM_FLAG_IGNORE_CLASS) && !EqualNoCase(a.cls->name, b.cls->name))
            return false;
        if (!(flags & WBEM_FLAG_IGNORE_OBJECT_SOURCE) &&
            (!EqualNoCase(a.scope->server, b.scope->server) || !EqualNoCase(a.scope->ns, b.scope->ns)))
            return false;
        if (a.isClass && qualifiers && !SameQualifiers(a.cls->qualifiers, b.cls->qualifiers, flags))
            return false;
        for (size_t i = 0; i < a.cls->properties.size(); ++i) {
            const PropertyDef& p = a.cls->properties[i];
            int j = b.cls->FindProperty(p.name);
            if (j < 0 || b.cls->properties[j].type != p.type)
                return false;
            if (!a.isClass) {
                if (!SameValue(a.instance.Value(i), b.instance.Value(static_cast<size_t>(j)), ignoreCase))
                    return false;
                continue;
            }
            if (!(flags & WBEM_FLAG_IGNORE_DEFAULT_VALUES) &&
                !SameValue(p.defaultValue, b.cls->properties[j].defaultValue, ignoreCase))
                return false;
            if (qualifiers && !SameQualifiers(p.qualifiers, b.cls->properties[j].qualifiers, flags))
                return false;
        }
        if (!a.isClass && qualifiers) {
            for (int i = -1; i < static_cast<int>(a.cls->properties.size()); ++i) {
                int j = i < 0 ? -1 : b.cls->FindProperty(a.cls->properties[i].name);
                if (!SameQualifiers(EffectiveQualifiers(a, i), EffectiveQualifiers(b, j), flags))
                    return false;
            }
        }
        return true;
    }

    std::vector<std::u16string> enum_;
    size_t enumAt_ = 0;
    bool enumerating_ = false;
    bool methodEnumerating_ = false;
};

QualifierSetImpl::QualifierSetImpl(ObjectImpl* owner, std::u16string property)
    : keep_(owner), owner_(owner), property_(std::move(property))
{
}

HRESULT QualifierSetImpl::Target(int* prop) const
{
    *prop = -1;
    if (property_.empty())
        return S_OK;
    *prop = owner_->data.cls->FindProperty(property_);
    return *prop < 0 ? WBEM_E_NOT_FOUND : S_OK;
}

HRESULT QualifierSetImpl::Filtered(LONG flags, QualifierList* out) const
{
    if (flags != 0 && flags != WBEM_FLAG_LOCAL_ONLY && flags != WBEM_FLAG_PROPAGATED_ONLY)
        return WBEM_E_INVALID_PARAMETER;
    int prop;
    HRESULT hr = Target(&prop);
    if (FAILED(hr))
        return hr;
    for (Qualifier& q : EffectiveQualifiers(owner_->data, prop))
        if (OriginMatches(flags, (q.flavor & WBEM_FLAVOR_MASK_ORIGIN) == WBEM_FLAVOR_ORIGIN_LOCAL))
            out->push_back(std::move(q));
    return S_OK;
}

HRESULT QualifierSetImpl::Get(LPCWSTR name, LONG, VARIANT* value, LONG* flavor)
{
    if (!name)
        return WBEM_E_INVALID_PARAMETER;
    return Guarded([&] {
        QualifierList all;
        HRESULT hr = Filtered(0, &all);
        if (FAILED(hr))
            return hr;
        const Qualifier* q = FindQualifier(all, name);
        if (!q)
            return WBEM_E_NOT_FOUND;
        if (value && FAILED(hr = ToVariant(q->value, value)))
            return hr;
        if (flavor)
            *flavor = q->flavor;
        return S_OK;
    });
}

HRESULT QualifierSetImpl::Put(LPCWSTR name, VARIANT* value, LONG flavor)
{
    constexpr LONG kSettable = WBEM_FLAVOR_MASK_PROPAGATION | WBEM_FLAVOR_NOT_OVERRIDABLE | WBEM_FLAVOR_AMENDED;
    if (!name || !*name || !value || (flavor & ~(kSettable | WBEM_FLAVOR_MASK_ORIGIN)))
        return WBEM_E_INVALID_PARAMETER;
    return Guarded([&] {
        int prop;
        HRESULT hr = Target(&prop);
        if (FAILED(hr))
            return hr;
        Qualifier q{name, {}, flavor & kSettable};
        if (FAILED(hr = QualifierValue(*value, &q.value)))
            return hr;
        ObjectData& d = owner_->data;
        QualifierList seen = EffectiveQualifiers(d, prop);
        if (const Qualifier* old = FindQualifier(seen, name);
            old && (old->flavor & WBEM_FLAVOR_ORIGIN_PROPAGATED) && (old->flavor & WBEM_FLAVOR_NOT_OVERRIDABLE))
            return WBEM_E_OVERRIDE_NOT_ALLOWED;
        QualifierList* list;
        if (d.isClass) {
            ClassDef& c = owner_->MutableClass();
            list = prop < 0 ? &c.qualifiers : &c.properties[prop].qualifiers;
        } else {
            d.ownQualifiers.resize(std::max(d.ownQualifiers.size(), d.cls->properties.size() + 1));
            list = &d.ownQualifiers[prop + 1];
        }
        auto it = std::find_if(list->begin(), list->end(), [&](const Qualifier& e) { return EqualNoCase(e.name, q.name); });
        if (it != list->end())
            *it = std::move(q);
        else
            list->push_back(std::move(q));
        return S_OK;
    });
}

HRESULT QualifierSetImpl::Delete(LPCWSTR name)
{
    if (!name)
        return WBEM_E_INVALID_PARAMETER;
    return Guarded([&]() -> HRESULT {
        int prop;
        HRESULT hr = Target(&prop);
        if (FAILED(hr))
            return hr;
        ObjectData& d = owner_->data;
        QualifierList seen = EffectiveQualifiers(d, prop);
        const Qualifier* q = FindQualifier(seen, name);
        if (!q)
            return WBEM_E_NOT_FOUND;
        if (q->flavor & WBEM_FLAVOR_ORIGIN_PROPAGATED)
            return WBEM_E_PROPAGATED_QUALIFIER;
        // What takes the deleted one's place: the definition's qualifier of that name.
        const QualifierList* below = nullptr;
        QualifierList* list;
        if (d.isClass) {
            const QualifierList& own = prop < 0 ? d.cls->qualifiers : d.cls->properties[prop].qualifiers;
            if (!FindQualifier(own, name))
                return WBEM_E_INVALID_OPERATION;  // CIMTYPE, which the type itself gives
            if (const ClassDef* parent = d.cls->superclass.get()) {
                int pp = prop < 0 ? -1 : parent->FindProperty(property_);
                below = prop < 0 ? &parent->qualifiers : pp >= 0 ? &parent->properties[pp].qualifiers : nullptr;
            }
            ClassDef& c = owner_->MutableClass();
            list = prop < 0 ? &c.qualifiers : &c.properties[prop].qualifiers;
        } else {
            // Only what the instance was given is local to it.
            below = prop < 0 ? &d.cls->qualifiers : &d.cls->properties[prop].qualifiers;
            list = &d.ownQualifiers[prop + 1];
        }
        list->erase(std::find_if(list->begin(), list->end(), [&](const Qualifier& e) { return EqualNoCase(e.name, name); }));
        const Qualifier* inherited = below ? FindQualifier(*below, name) : nullptr;
        LONG reaches = d.isClass ? WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS : WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE;
        if (!inherited || !(inherited->flavor & reaches))
            return S_OK;
        if (d.isClass) {
            list->push_back(*inherited);
            list->back().flavor = (inherited->flavor & ~WBEM_FLAVOR_MASK_ORIGIN) | WBEM_FLAVOR_ORIGIN_PROPAGATED;
        }
        return WBEM_S_RESET_TO_DEFAULT;
    });
}

HRESULT QualifierSetImpl::GetNames(LONG flags, SAFEARRAY** names)
{
    if (!names)
        return WBEM_E_INVALID_PARAMETER;
    return Guarded([&] {
        QualifierList list;
        HRESULT hr = Filtered(flags, &list);
        if (FAILED(hr))
            return hr;
        std::vector<std::u16string> out;
        for (Qualifier& q : list)
            out.push_back(std::move(q.name));
        return NameArray(out, names);
    });
}

HRESULT QualifierSetImpl::BeginEnumeration(LONG flags)
{
    return Guarded([&] {
        QualifierList list;
        HRESULT hr = Filtered(flags, &list);
        if (SUCCEEDED(hr)) {
            enum_ = std::move(list);
            enumAt_ = 0;
            enumerating_ = true;
        }
        return hr;
    });
}

HRESULT QualifierSetImpl::Next(LONG, BSTR* name, VARIANT* value, LONG* flavor)
{
    if (!enumerating_)
        return WBEM_E_UNEXPECTED;
    if (enumAt_ >= enum_.size())
        return WBEM_S_NO_MORE_DATA;
    return Guarded([&] {
        const Qualifier& q = enum_[enumAt_];
        VARIANT v;
        HRESULT hr = value ? ToVariant(q.value, &v) : S_OK;
        if (FAILED(hr))
            return hr;
        if (name && FAILED(hr = SetBstr(q.name, name))) {
            if (value)
                VariantClear(&v);
            return hr;
        }
        if (value)
            *value = v;
        if (flavor)
            *flavor = q.flavor;
        ++enumAt_;
        return S_OK;
    });
}

HRESULT QualifierSetImpl::EndEnumeration()
{
    enumerating_ = false;
    enum_.clear();
    return S_OK;
}

}  // namespace

ComPtr<IWbemClassObject> NewClassObject(const ClassPtr& cls, const ObjectScope& scope)
{
    try {
        return ComPtr<IWbemClassObject>::Adopt(
            new ObjectImpl({true, cls, {}, std::make_shared<const ObjectScope>(scope), {}}));
    } catch (...) {
        return nullptr;
    }
}

ComPtr<IWbemClassObject> NewInstanceObjectInScope(InstanceData data, std::shared_ptr<const ObjectScope> scope)
{
    try {
        ClassPtr cls = data.cls;
        return ComPtr<IWbemClassObject>::Adopt(
            new ObjectImpl({false, std::move(cls), std::move(data), std::move(scope), {}}));
    } catch (...) {
        return nullptr;
    }
}

ComPtr<IWbemClassObject> NewInstanceObject(InstanceData data, const ObjectScope& scope)
{
    try {
        return NewInstanceObjectInScope(std::move(data), std::make_shared<const ObjectScope>(scope));
    } catch (...) {
        return nullptr;
    }
}

const ObjectData* DataOf(IWbemClassObject* object)
{
    auto* impl = dynamic_cast<ObjectImpl*>(object);
    return impl ? &impl->data : nullptr;
}

}  // namespace kxplat::wmi
