// The repository of the WMI service: namespaces, class definitions and static
// instances of one machine, stored in SQLite in the machine folder so that what a
// MOF compile puts there stays, and shared by every process of the machine (a change
// committed by one process is seen by the next read of every other).
//
// Every namespace holds the system classes the service relies on (__SystemClass,
// __NAMESPACE, __Provider, __Win32Provider, the provider registration classes); child
// namespaces are the __NAMESPACE instances of their parent. "root" and "root\default"
// always exist.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wmi/cim/model.h"

namespace kxplat::wmi {

struct MofError {
    std::string text;  // "file:line:column: message"
};

// PutClass flags beside WBEM_FLAG_CREATE_ONLY / WBEM_FLAG_UPDATE_ONLY: how a class that
// has subclasses or instances may change (WBEM_FLAG_UPDATE_SAFE_MODE / _FORCE_MODE).
// Without either, only a change that keeps the properties, their types and keys is allowed.
inline constexpr LONG kUpdateSafeMode = 0x20;   // subclasses are rebuilt; instances still refuse
inline constexpr LONG kUpdateForceMode = 0x40;  // instances of the changed classes go, so do subclasses that conflict

class Repository {
public:
    virtual ~Repository() = default;

    // A namespace by name, ignoring case; gives its name as created ("root\ZEL").
    virtual bool FindNamespace(std::u16string_view name, std::u16string* spelled) const = 0;
    // The same, telling a namespace that does not exist (WBEM_E_INVALID_NAMESPACE) from a store
    // that cannot be read now (its error: a time-out, access denied).
    virtual HRESULT LookupNamespace(std::u16string_view name, std::u16string* spelled) const = 0;
    // Every namespace, in the order created.
    virtual std::vector<std::u16string> Namespaces() const = 0;
    // Parents must exist (WBEM_E_INVALID_NAMESPACE); WBEM_E_ALREADY_EXISTS for an existing one.
    virtual HRESULT CreateNamespace(std::u16string_view name) = 0;

    // Classes; names ignore case. Null / empty when the namespace or class is unknown.
    virtual ClassPtr FindClass(std::u16string_view ns, std::u16string_view name) const = 0;
    // The classes derived from `name` (all depths when deep), in definition order; for an
    // empty name the namespace's root classes, or every class when deep (system classes first).
    virtual std::vector<ClassPtr> Subclasses(std::u16string_view ns, std::u16string_view name, bool deep) const = 0;
    // Stores the class's own part (its local qualifiers, new properties and overrides) and
    // rebuilds it over the stored superclass: WBEM_E_INVALID_SUPERCLASS for an unknown one,
    // WBEM_E_OVERRIDE_NOT_ALLOWED, WBEM_E_TYPE_MISMATCH (override with another type),
    // WBEM_E_CANNOT_CHANGE_KEY_INHERITANCE, WBEM_E_CANNOT_BE_KEY, WBEM_E_CLASS_HAS_CHILDREN,
    // WBEM_E_CLASS_HAS_INSTANCES, WBEM_E_ALREADY_EXISTS / WBEM_E_NOT_FOUND for the flags,
    // WBEM_E_INVALID_OPERATION for a system class.
    virtual HRESULT PutClass(std::u16string_view ns, const ClassDef& cls, LONG flags = 0) = 0;
    // Deletes the class, its subclasses and all their instances.
    virtual HRESULT DeleteClass(std::u16string_view ns, std::u16string_view name) = 0;

    // Static instances of exactly that class (not its subclasses), in the order they were put.
    virtual std::vector<InstanceData> Instances(std::u16string_view ns, std::u16string_view className) const = 0;
    // Those of them whose relative path contains `text` (ignoring case), in the same order,
    // reading no other: a caller that knows a key value (or part of one) finds its instances
    // without the cost of all of them.
    virtual std::vector<InstanceData> InstancesWithPath(std::u16string_view ns, std::u16string_view className,
                                                        std::u16string_view text) const = 0;
    // By relative path in canonical form (InstanceData::RelativePath), ignoring case:
    // WBEM_E_NOT_FOUND, WBEM_E_INVALID_CLASS or WBEM_E_INVALID_NAMESPACE.
    virtual HRESULT GetInstance(std::u16string_view ns, std::u16string_view relativePath, InstanceData* out) const = 0;
    // Creates or replaces the instance with the same key values (keeping its place):
    // WBEM_E_ILLEGAL_NULL for a key (or not_null / indexed property) without a value,
    // WBEM_E_TYPE_MISMATCH, WBEM_E_INVALID_CLASS, WBEM_E_INVALID_OPERATION for an abstract
    // class, WBEM_E_ALREADY_EXISTS / WBEM_E_NOT_FOUND for WBEM_FLAG_CREATE_ONLY / _UPDATE_ONLY.
    // An instance of __NAMESPACE creates that child namespace.
    virtual HRESULT PutInstance(std::u16string_view ns, const InstanceData& instance, LONG flags = 0) = 0;
    // Deleting a __NAMESPACE instance deletes that namespace with everything in and below it.
    virtual HRESULT DeleteInstance(std::u16string_view ns, std::u16string_view relativePath) = 0;
    // Removes every static instance of exactly that class.
    virtual HRESULT DeleteInstancesOf(std::u16string_view ns, std::u16string_view className) = 0;

    // Compiles a MOF text as one transaction: all of it applies, or nothing and the error.
    // The namespace is root\default until a "#pragma namespace" names another (relative to
    // `defaultNamespace` when given without "\\.\").
    virtual HRESULT CompileMof(std::u16string_view text, const std::string& fileName,
                               std::u16string_view defaultNamespace, MofError* error) = 0;

    // Runs `body` on the repository as one write transaction sees it: its reads give what it
    // changed so far, and its changes are committed together when it succeeds, or none at all
    // (a reader elsewhere sees the state before or after, never between). Within `body`, use
    // only the repository it is given.
    virtual HRESULT Transact(const std::function<HRESULT(Repository& txn)>& body) = 0;
};

// The repository of the current machine (built on first use). Without a machine, reads
// find nothing and changes fail with WBEM_E_CRITICAL_ERROR.
KXPLAT_API Repository& TheRepository();

}  // namespace kxplat::wmi
