// What the repository's files share: the cached state of a namespace, the class
// rules (building a class over its superclass), the stored encoding, and the write
// session that the public calls and the MOF compiler apply their changes through.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store_image.h"
#include "wmi/cim/model.h"
#include "wmi/mof/mof.h"
#include "wmi/repo/repository.h"

namespace kxplat::wmi::repo {

// What a class says about itself: its local qualifiers, and its new properties and
// the overrides of inherited ones (local qualifiers, a changed default), in its order.
struct ClassDecl {
    std::u16string name;
    std::u16string superclass;
    QualifierList qualifiers;
    std::vector<PropertyDef> properties;
};

// Why a change was refused, for the MOF compiler's message: the property and the
// qualifier concerned, when there is one.
struct Problem {
    std::string message;
    std::u16string property;
    std::u16string qualifier;
};

// Fills `problem` (when given) and gives `hr`.
HRESULT Refuse(Problem* problem, HRESULT hr, std::string message, std::u16string_view property = {},
               std::u16string_view qualifier = {});
// A name as messages show it: 'name'.
std::string Quoted(std::u16string_view name);

// ---- class rules (classes.cpp)

// The class as stored: `decl` built over `super` (null for a root class), with the
// superclass's properties first and its propagating qualifiers marked propagated.
HRESULT BuildClass(const ClassDecl& decl, const ClassPtr& super, ClassPtr* out, Problem* problem);
// The own part of a class given whole (as IWbemServices::PutClass receives it).
ClassDecl DeclOf(const ClassDef& cls, const ClassDef* super);
// Whether two builds of a class have the same superclass, properties, types and keys,
// so that instances and subclasses of the first fit the second.
bool SameShape(const ClassDef& a, const ClassDef& b);
// The system classes of every namespace, roots first.
const std::vector<ClassPtr>& SystemClasses();
bool IsSystemName(std::u16string_view name);  // "__..."

// ---- stored form (codec.cpp); Decode* give false for damaged data

std::string EncodeClass(const ClassDecl& decl);
bool DecodeClass(std::string_view bytes, ClassDecl* decl);
// Values by property name, so a stored instance survives a compatible class change.
std::string EncodeInstance(const InstanceData& data);
bool DecodeInstance(std::string_view bytes, const ClassPtr& cls, InstanceData* data);
// UTF-16 text from its stored bytes.
std::u16string FromBytes(std::string_view bytes);

// ---- cached state

struct StoredInstance {
    int64_t row = 0;
    std::u16string fold;  // upper-cased relative path
    InstanceData data;
};

struct InstanceList {
    std::vector<StoredInstance> items;                // in the order put
    std::unordered_map<std::u16string, size_t> byPath;  // fold -> index
};

struct ClassSlot {
    ClassPtr cls;                            // null in a lazy namespace until it is built
    std::shared_ptr<const ClassDecl> decl;   // null for a system class
    int64_t row = 0;                         // 0 for a system class
    std::shared_ptr<const InstanceList> instances;  // null in a lazy namespace until read
};

struct LazyRows;

// A namespace as one committed state of the store has it. A write session's copy is settled:
// every slot is a class that is there, built, with its instances. One loaded for reading is
// lazy: it holds the rows as read (a slot per class row, system classes first) and builds a
// class, or decodes its instances, when first asked, from those rows and never from the
// database again, so that what it gives is the state it was read in. Either way it is
// immutable to its readers and may be shared by threads.
struct NamespaceState {
    NamespaceState();
    ~NamespaceState();
    NamespaceState(const NamespaceState&) = delete;  // Settled() copies
    NamespaceState& operator=(const NamespaceState&) = delete;

    int64_t id = 0;
    int64_t gen = 0;  // moves with every committed change of the namespace
    std::u16string name;
    std::vector<ClassSlot> classes;  // system classes, then the stored ones in definition order
    std::unordered_map<std::u16string, size_t> byName;  // upper-cased name -> index (lazy: the first row of that name)
    std::unique_ptr<LazyRows> lazy;  // null once settled

    // The class of that name, built, or null when it is not there (its row or one it is built
    // on damaged, unknown superclass).
    const ClassSlot* Find(std::u16string_view cls) const;
    // The static instances of a slot that Find or Subclasses gave.
    const InstanceList& InstancesOf(const ClassSlot& slot) const;
    // Those of InstancesOf(slot), in its order, whose upper-cased relative path contains
    // `upperText`. Where they are not read yet, only the rows whose stored path contains it
    // are decoded, and nothing is kept: for a look-up a process makes once.
    std::vector<InstanceData> InstancesWithPath(const ClassSlot& slot, std::u16string_view upperText) const;
    // The classes derived from `cls` (all depths when deep), in definition order; for an empty
    // name the root classes, or every class when deep. Only these are built.
    std::vector<const ClassSlot*> Subclasses(std::u16string_view cls, bool deep) const;
    // A settled copy, every class built and every instance read.
    std::shared_ptr<NamespaceState> Settled() const;
    void Reindex();
};

// A namespace's rows as read, for LazyNamespace: their bytes in a few large blocks (filled in
// turn, never moved) or in a picture of the store that the processes share, and each row as
// places in them (a class's name and superclass as read by PeekClass).
// The bytes of stored rows: copies kept in blocks, or places in a picture.
struct RowBytes {
    struct Span {
        uint32_t block = 0, at = 0, size = 0;
    };
    std::vector<std::string> blocks;
    std::shared_ptr<const detail::StoreImage> image;  // when set, every span is a place in its payload

    Span Keep(std::string_view b)
    {
        constexpr size_t kBlock = 32 * 1024;
        if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < b.size()) {
            blocks.emplace_back();
            blocks.back().reserve(std::max(kBlock, b.size()));
        }
        std::string& last = blocks.back();
        Span s{static_cast<uint32_t>(blocks.size() - 1), static_cast<uint32_t>(last.size()), static_cast<uint32_t>(b.size())};
        last.append(b);
        return s;
    }
    // A place in the picture's payload.
    Span Place(std::string_view b) const
    {
        return Span{0, static_cast<uint32_t>(b.data() - image->Payload().data()), static_cast<uint32_t>(b.size())};
    }
    std::string_view View(Span s) const
    {
        return (image ? image->Payload() : std::string_view(blocks[s.block])).substr(s.at, s.size);
    }
};

struct StoredRows : RowBytes {
    struct Class {
        int64_t row = 0;
        std::u16string name, super;  // as declared; super empty for a root class
        Span def;
    };
    struct Instance {
        int64_t row = 0;
        Span cls;   // the class column (the class's upper-cased name)
        Span fold;  // upper-cased relative path
        Span data;
    };
    std::vector<Class> classes;       // in row order
    std::vector<Instance> instances;  // in any order
};

// A namespace with only the system classes, settled.
std::shared_ptr<NamespaceState> NewNamespace(int64_t id, std::u16string name, int64_t gen);
// A lazy namespace over one namespace's rows.
std::shared_ptr<NamespaceState> LazyNamespace(int64_t id, std::u16string name, int64_t gen, StoredRows rows);
// The name and superclass name of a stored declaration without reading the rest; false when
// even those cannot be read.
bool PeekClass(std::string_view bytes, std::u16string* name, std::u16string* superclass);
// The empty list that slots without instances share.
const std::shared_ptr<const InstanceList>& NoInstances();

using NamespacePtr = std::shared_ptr<const NamespaceState>;
using Catalog = std::vector<NamespacePtr>;  // in the order created

const NamespaceState* FindIn(const Catalog& catalog, std::u16string_view name);

// ---- writing (repository.cpp)

// One write transaction over the repository: every change is checked against the state
// as changed so far, written to the database, and kept or dropped as a whole.
class Session {
public:
    virtual ~Session() = default;

    // The namespace as created, or null.
    virtual const NamespaceState* Namespace(std::u16string_view name) = 0;
    virtual bool IsLocalServer(std::u16string_view server) const = 0;
    virtual HRESULT CreateNamespace(std::u16string_view name, Problem* problem) = 0;
    virtual HRESULT PutClass(std::u16string_view ns, const ClassDecl& decl, LONG flags, Problem* problem) = 0;
    virtual HRESULT DeleteClass(std::u16string_view ns, std::u16string_view name, Problem* problem) = 0;
    virtual HRESULT PutInstance(std::u16string_view ns, const InstanceData& data, LONG flags, Problem* problem) = 0;
    virtual HRESULT DeleteInstance(std::u16string_view ns, std::u16string_view relativePath, Problem* problem) = 0;
};

// ---- the MOF back end (compile.cpp)

// Applies a parsed file through `session`, in file order; on the first refusal gives its
// HRESULT and "file:line:column: message" at the offending declaration.
HRESULT ApplyMof(Session& session, const mof::Document& doc, std::u16string_view defaultNamespace, MofError* error);

}  // namespace kxplat::wmi::repo
