// WQL queries: the WQL core parses and evaluates; the service finds the candidates (class
// definitions for meta_class, else the instances of the class and its subclasses, from the
// repository or through the providers), keeps those that match and projects a property list.
#include <deque>
#include <string>

#include "core/text.h"
#include "wmi/repo/repository.h"
#include "wmi/service/engine.h"
#include "wmi/wql/wql.h"

namespace kxplat::wmi {
namespace {

bool ParseNumber(BSTR text, bool isSigned, WqlValue* out)
{
    std::u16string_view digits = text ? std::u16string_view(text) : std::u16string_view();
    bool negative = !digits.empty() && digits[0] == u'-';
    if (negative)
        digits.remove_prefix(1);
    if (digits.empty() || (negative && !isSigned))
        return false;
    uint64_t value = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9' || value > (UINT64_MAX - (c - u'0')) / 10)
            return false;
        value = value * 10 + static_cast<uint64_t>(c - u'0');
    }
    *out = isSigned ? WqlValue::Signed(negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value))
                    : WqlValue::Unsigned(value);
    return true;
}

bool ObjectIsA(IWbemClassObject* object, std::u16string_view className)
{
    if (const ObjectData* data = DataOf(object))
        return data->cls && data->cls->InheritsFrom(className);
    VARIANT name;
    VariantInit(&name);
    bool same = SUCCEEDED(object->Get(u"__CLASS", 0, &name, nullptr, nullptr)) && name.vt == VT_BSTR &&
                detail::EqualNoCase(name.bstrVal ? name.bstrVal : u"", className);
    VariantClear(&name);
    return same || object->InheritsFrom(std::u16string(className).c_str()) == WBEM_S_NO_ERROR;
}

// An object as the WQL evaluator sees it, read through IWbemClassObject::Get with the
// canonical VARIANT of each CIM type.
class ObjectView final : public WqlObject {
public:
    explicit ObjectView(IWbemClassObject* object) : object_(object) {}
    ~ObjectView()
    {
        for (BSTR s : strings_)
            SysFreeString(s);
    }
    ObjectView(const ObjectView&) = delete;
    ObjectView& operator=(const ObjectView&) = delete;

    WqlValue Get(std::u16string_view name) const override
    {
        try {
            return Read(name);
        } catch (...) {  // out of memory: nothing to compare
            return WqlValue::Absent();
        }
    }

    bool IsA(std::u16string_view name, std::u16string_view className) const override
    {
        try {
            return ReadIsA(name, className);
        } catch (...) {
            return false;
        }
    }

private:
    WqlValue Read(std::u16string_view name) const
    {
        VARIANT v;
        VariantInit(&v);
        CIMTYPE type = CIM_EMPTY;
        if (FAILED(object_->Get(std::u16string(name).c_str(), 0, &v, &type, nullptr)))
            return WqlValue::Absent();
        if (v.vt == VT_NULL || v.vt == VT_EMPTY)
            return WqlValue::Null();
        if ((type & CIM_FLAG_ARRAY) || type == CIM_OBJECT) {
            VariantClear(&v);
            return WqlValue::Other();
        }
        WqlValue out = WqlValue::Other();
        switch (v.vt) {
        case VT_BSTR:
            try {
                strings_.push_back(v.bstrVal);  // the view keeps the text its value points into
            } catch (...) {
                VariantClear(&v);
                throw;
            }
            if (type == CIM_SINT64 || type == CIM_UINT64) {
                if (!ParseNumber(v.bstrVal, type == CIM_SINT64, &out))
                    out = WqlValue::Other();
            } else {
                out = WqlValue::String(v.bstrVal ? std::u16string_view(v.bstrVal) : std::u16string_view());
            }
            return out;
        case VT_BOOL:
            return WqlValue::Bool(v.boolVal != VARIANT_FALSE);
        case VT_UI1:
            return WqlValue::Unsigned(v.bVal);
        case VT_I2:
            return type == CIM_CHAR16 ? WqlValue::Unsigned(static_cast<uint16_t>(v.iVal)) : WqlValue::Signed(v.iVal);
        case VT_I4:
            if (type == CIM_UINT16 || type == CIM_UINT32)
                return WqlValue::Unsigned(type == CIM_UINT16 ? static_cast<uint16_t>(v.lVal) : static_cast<uint32_t>(v.lVal));
            return WqlValue::Signed(v.lVal);
        case VT_R4:
            return WqlValue::Real(v.fltVal);
        case VT_R8:
            return WqlValue::Real(v.dblVal);
        default:
            VariantClear(&v);
            return out;
        }
    }

    bool ReadIsA(std::u16string_view name, std::u16string_view className) const
    {
        if (detail::EqualNoCase(name, u"__THIS"))
            return ObjectIsA(object_, className);
        VARIANT v;
        VariantInit(&v);
        bool isA = false;
        if (SUCCEEDED(object_->Get(std::u16string(name).c_str(), 0, &v, nullptr, nullptr)) && v.vt == VT_UNKNOWN &&
            v.punkVal) {
            ComPtr<IWbemClassObject> embedded;
            if (SUCCEEDED(v.punkVal->QueryInterface(&embedded)))
                isA = ObjectIsA(embedded, className);
        }
        VariantClear(&v);
        return isA;
    }

    IWbemClassObject* object_;
    mutable std::deque<BSTR> strings_;
};

// The results of a property list: the selected properties and the keys. The keys keep their
// values where they are selected, or where __PATH or __RELPATH is, so that the path can be
// formed; otherwise they are null, and so are __RELPATH and __PATH.
class Projection {
public:
    explicit Projection(const WqlQuery& query)
        : query_(query), wantsPath_(query.Selects(u"__PATH") || query.Selects(u"__RELPATH"))
    {
    }

    ComPtr<IWbemClassObject> Apply(IWbemClassObject* object, const ObjectScope& scope)
    {
        const ObjectData* data = DataOf(object);
        if (!data || data->isClass)
            return object;
        const Shape& shape = ShapeOf(data->cls);
        InstanceData result = InstanceData::Spawn(shape.cls);
        for (size_t i = 0; i < shape.from.size(); ++i)
            result.Set(i, shape.keepValue[i] ? data->instance.Value(static_cast<size_t>(shape.from[i]))
                                             : CimValue::Null(shape.cls->properties[i].type));
        return NewInstanceObject(std::move(result), scope);
    }

private:
    struct Shape {
        ClassPtr source;
        ClassPtr cls;
        std::vector<int> from;       // the source property of each property kept
        std::vector<bool> keepValue;
    };

    const Shape& ShapeOf(const ClassPtr& source)
    {
        for (const Shape& s : shapes_)  // deep queries meet a few classes
            if (s.source == source)
                return s;
        Shape shape{source, nullptr, {}, {}};
        auto cls = std::make_shared<ClassDef>(*source);
        cls->properties.clear();
        for (size_t i = 0; i < source->properties.size(); ++i) {
            const PropertyDef& p = source->properties[i];
            const bool selected = query_.Selects(p.name);
            if (!selected && !p.IsKey())
                continue;
            cls->properties.push_back(p);
            shape.from.push_back(static_cast<int>(i));
            shape.keepValue.push_back(selected || wantsPath_);
        }
        shape.cls = std::move(cls);
        shapes_.push_back(std::move(shape));
        return shapes_.back();
    }

    const WqlQuery& query_;
    const bool wantsPath_;
    std::deque<Shape> shapes_;
};

// Keeps the objects that match the query, projected to its property list.
class QueryOut final : public ObjectOut {
public:
    QueryOut(const WqlQuery& query, const ObjectScope& scope, ObjectOut& next)
        : query_(query), scope_(scope), next_(next), projection_(query)
    {
    }

    HRESULT Put(IWbemClassObject** objects, LONG count) override
    {
        std::vector<ComPtr<IWbemClassObject>> kept;
        for (LONG i = 0; i < count; ++i) {
            if (!query_.Matches(ObjectView(objects[i])))
                continue;
            kept.push_back(query_.SelectsAll() || query_.IsSchemaQuery() ? ComPtr(objects[i])
                                                                          : projection_.Apply(objects[i], scope_));
        }
        return kept.empty() ? WBEM_S_NO_ERROR : PutAll(next_, kept);
    }

private:
    const WqlQuery& query_;
    const ObjectScope& scope_;
    ObjectOut& next_;
    Projection projection_;
};

HRESULT SchemaQuery(const Request& request, const WqlQuery& query, ObjectOut& out)
{
    Repository& repository = TheRepository();
    std::vector<ClassPtr> classes;
    if (!query.DefinitionOf().empty()) {
        if (ClassPtr cls = repository.FindClass(request.scope.ns, query.DefinitionOf()))
            classes.push_back(std::move(cls));
    } else {
        classes = repository.Subclasses(request.scope.ns, u"", true);
    }
    std::vector<ComPtr<IWbemClassObject>> objects;
    objects.reserve(classes.size());
    for (const ClassPtr& cls : classes)
        objects.push_back(NewClassObject(cls, request.scope));
    QueryOut filter(query, request.scope, out);
    return objects.empty() ? WBEM_S_NO_ERROR : PutAll(filter, objects);
}

}  // namespace

HRESULT ExecQueryOp(const Request& request, std::u16string_view language, std::u16string_view text, ObjectOut& out)
{
    if (!detail::EqualNoCase(language, u"WQL"))
        return WBEM_E_INVALID_QUERY_TYPE;
    if (text.empty())
        return WBEM_E_INVALID_PARAMETER;  // no query at all is a bad parameter, not a bad query
    WqlQuery query;
    if (HRESULT hr = ParseWql(text, &query); FAILED(hr))
        return hr;
    if (query.IsSchemaQuery())
        return SchemaQuery(request, query, out);
    ClassPtr cls = TheRepository().FindClass(request.scope.ns, query.ClassName());
    if (!cls)
        return WBEM_E_INVALID_CLASS;
    ComPtr<IWbemClassObject> definition = NewClassObject(cls, request.scope);
    if (HRESULT hr = query.Validate(ObjectView(definition)); FAILED(hr))
        return hr;
    QueryOut filter(query, request.scope, out);
    return InstancesOf(request, cls, true, text, filter);
}

}  // namespace kxplat::wmi
