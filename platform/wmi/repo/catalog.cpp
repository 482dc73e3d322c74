// The namespaces of the catalog, settled or lazy. A process mostly asks a few classes of a
// namespace and the instances of fewer, so a namespace read from the store keeps its rows and
// builds what is asked for on first use, exactly as loading it whole would have: a class is
// there when its row reads, its superclass is a class there with an earlier row, it builds over
// it, and no earlier row of the same name is there.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/text.h"
#include "wmi/repo/internal.h"

namespace kxplat::wmi::repo {

using detail::EqualNoCase;
using detail::UpperCase;

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// A slot's state in a lazy namespace; set under the fill lock, read without it.
enum : uint8_t {
    kKnown = 1,    // whether the class is there has been decided
    kPresent = 2,  // ... and it is, built
    kRead = 4,     // its instances are decoded
};

struct SystemNames {
    std::vector<std::u16string> folds;
    std::vector<std::u16string> superFolds;
};

const SystemNames& System()
{
    static const SystemNames names = [] {
        SystemNames n;
        for (const ClassPtr& c : SystemClasses()) {
            n.folds.push_back(UpperCase(c->name));
            n.superFolds.push_back(c->superclass ? UpperCase(c->superclass->name) : std::u16string());
        }
        return n;
    }();
    return names;
}

}  // namespace

struct LazyRows {
    std::mutex fill;
    RowBytes bytes;                      // what the spans below name
    std::vector<StoredRows::Span> defs;  // the stored slots' declarations: slot i has defs[i - system count]
    std::vector<bool> roots;             // ... and whether it names no superclass
    std::vector<size_t> next;            // per slot: the next slot of the same name
    std::vector<size_t> prev;            // ... and the one before
    std::vector<size_t> parent;          // per slot: the first slot named as its superclass
    bool duplicates = false;             // some name has more than one slot (only damaged rows do that)
    std::unique_ptr<std::atomic<uint8_t>[]> state;
    // Per first slot of a name: the instance rows of that class, in row order.
    std::vector<std::vector<StoredRows::Instance>> instances;
};

const std::shared_ptr<const InstanceList>& NoInstances()
{
    static const auto empty = std::make_shared<const InstanceList>();
    return empty;
}

NamespaceState::NamespaceState() = default;
NamespaceState::~NamespaceState() = default;

std::shared_ptr<NamespaceState> NewNamespace(int64_t id, std::u16string name, int64_t gen)
{
    auto ns = std::make_shared<NamespaceState>();
    ns->id = id;
    ns->gen = gen;
    ns->name = std::move(name);
    const std::vector<ClassPtr>& system = SystemClasses();
    ns->classes.reserve(system.size());
    for (size_t i = 0; i < system.size(); ++i) {
        ns->classes.push_back(ClassSlot{system[i], nullptr, 0, NoInstances()});
        ns->byName.emplace(System().folds[i], i);
    }
    return ns;
}

std::shared_ptr<NamespaceState> LazyNamespace(int64_t id, std::u16string name, int64_t gen, StoredRows rows)
{
    auto ns = std::make_shared<NamespaceState>();
    ns->id = id;
    ns->gen = gen;
    ns->name = std::move(name);
    auto lazy = std::make_unique<LazyRows>();
    const std::vector<ClassPtr>& system = SystemClasses();
    const size_t count = system.size() + rows.classes.size();
    ns->classes.resize(count);
    lazy->next.assign(count, kNone);
    lazy->prev.assign(count, kNone);
    lazy->parent.assign(count, kNone);
    lazy->instances.resize(count);
    lazy->state = std::make_unique<std::atomic<uint8_t>[]>(count);
    ns->byName.reserve(count);
    std::vector<size_t> last(count, kNone);  // per first slot of a name: the last one so far
    std::vector<std::u16string> superFolds(count);
    auto add = [&](size_t i, std::u16string fold) {
        auto [it, fresh] = ns->byName.emplace(std::move(fold), i);
        if (fresh) {
            last[i] = i;
            return;
        }
        lazy->duplicates = true;
        size_t tail = last[it->second];
        lazy->next[tail] = i;
        lazy->prev[i] = tail;
        last[it->second] = i;
    };
    for (size_t i = 0; i < system.size(); ++i) {
        ns->classes[i] = ClassSlot{system[i], nullptr, 0, nullptr};
        lazy->state[i].store(kKnown | kPresent, std::memory_order_relaxed);
        add(i, System().folds[i]);
        superFolds[i] = System().superFolds[i];
    }
    lazy->defs.reserve(rows.classes.size());
    lazy->roots.reserve(rows.classes.size());
    for (size_t k = 0; k < rows.classes.size(); ++k) {
        const StoredRows::Class& row = rows.classes[k];
        size_t i = system.size() + k;
        ns->classes[i].row = row.row;
        add(i, UpperCase(row.name));
        if (!row.super.empty())
            superFolds[i] = UpperCase(row.super);
        lazy->defs.push_back(row.def);
        lazy->roots.push_back(row.super.empty());
    }
    for (size_t i = 0; i < count; ++i)
        if (!superFolds[i].empty())
            if (auto it = ns->byName.find(superFolds[i]); it != ns->byName.end())
                lazy->parent[i] = it->second;
    // Rows of one class mostly come together: each class column is looked up once.
    std::string_view cls;
    size_t owner = kNone;
    bool looked = false;
    for (const StoredRows::Instance& r : rows.instances) {
        if (std::string_view c = rows.View(r.cls); !looked || c != cls) {
            looked = true;
            cls = c;
            auto it = ns->byName.find(FromBytes(c));
            owner = it == ns->byName.end() ? kNone : it->second;
        }
        if (owner != kNone)
            lazy->instances[owner].push_back(r);
    }
    for (auto& list : lazy->instances)
        std::sort(list.begin(), list.end(),
                  [](const StoredRows::Instance& a, const StoredRows::Instance& b) { return a.row < b.row; });
    lazy->bytes = std::move(static_cast<RowBytes&>(rows));
    ns->lazy = std::move(lazy);
    return ns;
}

namespace {

// The fill of a lazy namespace, with its lock held.
class Filler {
public:
    Filler(const NamespaceState& ns) : ns_(ns), lazy_(*ns.lazy) {}

    bool Present(size_t i)
    {
        uint8_t s = lazy_.state[i].load(std::memory_order_relaxed);
        if (!(s & kKnown)) {
            s = Build(i) ? kKnown | kPresent : kKnown;
            lazy_.state[i].store(s, std::memory_order_release);
        }
        return (s & kPresent) != 0;
    }

    void Read(size_t i)
    {
        uint8_t s = lazy_.state[i].load(std::memory_order_relaxed);
        if (s & kRead)
            return;
        ClassSlot& slot = Slot(i);
        slot.instances = NoInstances();
        size_t first = i;
        while (lazy_.prev[first] != kNone)
            first = lazy_.prev[first];
        if (const auto& rows = lazy_.instances[first]; !rows.empty()) {
            auto list = std::make_shared<InstanceList>();
            list->items.reserve(rows.size());
            for (const StoredRows::Instance& r : rows) {
                StoredInstance item{r.row, FromBytes(lazy_.bytes.View(r.fold)), {}};
                if (!DecodeInstance(lazy_.bytes.View(r.data), slot.cls, &item.data))
                    continue;
                list->byPath.emplace(item.fold, list->items.size());
                list->items.push_back(std::move(item));
            }
            if (!list->items.empty())
                slot.instances = std::move(list);
        }
        lazy_.state[i].store(s | kRead, std::memory_order_release);
    }

private:
    // The slots' contents are the fill's to write, under its lock.
    ClassSlot& Slot(size_t i) { return const_cast<ClassSlot&>(ns_.classes[i]); }

    bool Build(size_t i)
    {
        // An earlier row of the same name that is there keeps the name.
        for (size_t j = lazy_.prev[i]; j != kNone; j = lazy_.prev[j])
            if (Present(j))
                return false;
        auto decl = std::make_shared<ClassDecl>();
        if (!DecodeClass(lazy_.bytes.View(lazy_.defs[i - SystemClasses().size()]), decl.get()))
            return false;  // a damaged row is passed over, as are the classes built on it
        ClassPtr super;
        if (!decl->superclass.empty()) {
            size_t j = lazy_.parent[i];
            while (j != kNone && j < i && !Present(j))
                j = lazy_.next[j];
            if (j == kNone || j >= i)
                return false;  // unknown, or only defined by a later row
            super = ns_.classes[j].cls;
        }
        ClassPtr built;
        if (FAILED(BuildClass(*decl, super, &built, nullptr)))
            return false;
        ClassSlot& slot = Slot(i);
        slot.cls = std::move(built);
        slot.decl = std::move(decl);
        return true;
    }

    const NamespaceState& ns_;
    LazyRows& lazy_;
};

size_t IndexOf(const NamespaceState& ns, const ClassSlot& slot) { return static_cast<size_t>(&slot - ns.classes.data()); }

}  // namespace

const ClassSlot* NamespaceState::Find(std::u16string_view cls) const
{
    auto it = byName.find(UpperCase(cls));
    if (it == byName.end())
        return nullptr;
    if (!lazy)
        return &classes[it->second];
    for (size_t i = it->second; i != kNone; i = lazy->next[i]) {
        uint8_t s = lazy->state[i].load(std::memory_order_acquire);
        if (!(s & kKnown)) {
            std::lock_guard hold(lazy->fill);
            s = Filler(*this).Present(i) ? kPresent : 0;
        }
        if (s & kPresent)
            return &classes[i];
    }
    return nullptr;
}

const InstanceList& NamespaceState::InstancesOf(const ClassSlot& slot) const
{
    if (!lazy)
        return *slot.instances;
    size_t i = IndexOf(*this, slot);
    if (!(lazy->state[i].load(std::memory_order_acquire) & kRead)) {
        std::lock_guard hold(lazy->fill);
        Filler(*this).Read(i);
    }
    return *slot.instances;
}

namespace {

// Whether stored UTF-16 bytes hold `text`, at a character boundary.
bool HoldsText(std::string_view bytes, std::u16string_view text)
{
    const std::string_view wanted = detail::BytesOf(text);
    for (size_t at = bytes.find(wanted); at != std::string_view::npos; at = bytes.find(wanted, at + 1))
        if (at % sizeof(char16_t) == 0)
            return true;
    return false;
}

}  // namespace

std::vector<InstanceData> NamespaceState::InstancesWithPath(const ClassSlot& slot, std::u16string_view upperText) const
{
    std::vector<InstanceData> out;
    const size_t i = lazy ? IndexOf(*this, slot) : 0;
    if (!lazy || (lazy->state[i].load(std::memory_order_acquire) & kRead)) {
        for (const StoredInstance& item : InstancesOf(slot).items)
            if (item.fold.find(upperText) != std::u16string::npos)
                out.push_back(item.data);
        return out;
    }
    // The rows, their links and the built class are not written again once published, so
    // this reads them without the fill lock, exactly as Filler::Read would.
    size_t first = i;
    while (lazy->prev[first] != kNone)
        first = lazy->prev[first];
    for (const StoredRows::Instance& r : lazy->instances[first]) {
        if (!HoldsText(lazy->bytes.View(r.fold), upperText))
            continue;
        InstanceData data;
        if (DecodeInstance(lazy->bytes.View(r.data), slot.cls, &data))
            out.push_back(std::move(data));
    }
    return out;
}

std::vector<const ClassSlot*> NamespaceState::Subclasses(std::u16string_view cls, bool deep) const
{
    std::vector<const ClassSlot*> out;
    const ClassSlot* base = cls.empty() ? nullptr : Find(cls);
    if (!cls.empty() && !base)
        return out;
    // In a lazy namespace the superclass names tell which rows can be subclasses, so that only
    // those are built; with a name given twice they cannot, and every row is a candidate.
    const bool every = !lazy || lazy->duplicates || (cls.empty() && deep);
    const size_t target = base ? IndexOf(*this, *base) : kNone;
    const size_t system = SystemClasses().size();
    auto candidate = [&](size_t i) {
        if (every)
            return true;
        size_t p = lazy->parent[i];
        if (!base)
            return i < system ? !classes[i].cls->superclass : static_cast<bool>(lazy->roots[i - system]);
        if (!deep)
            return p == target;
        for (size_t steps = 0; p != kNone && steps < classes.size(); ++steps, p = lazy->parent[p])
            if (p == target)
                return true;
        return false;
    };
    if (lazy) {
        bool known = true;
        for (size_t i = 0; i < classes.size() && known; ++i)
            known = !candidate(i) || (lazy->state[i].load(std::memory_order_acquire) & kKnown);
        if (!known) {
            std::lock_guard hold(lazy->fill);
            Filler fill(*this);
            for (size_t i = 0; i < classes.size(); ++i)
                if (candidate(i))
                    fill.Present(i);
        }
    }
    for (size_t i = 0; i < classes.size(); ++i) {
        if (!candidate(i) || (lazy && !(lazy->state[i].load(std::memory_order_acquire) & kPresent)))
            continue;
        const ClassSlot& slot = classes[i];
        const ClassDef* super = slot.cls->superclass.get();
        bool take = cls.empty() ? deep || !super : super && (deep ? super->InheritsFrom(cls) : EqualNoCase(super->name, cls));
        if (take)
            out.push_back(&slot);
    }
    return out;
}

std::shared_ptr<NamespaceState> NamespaceState::Settled() const
{
    auto out = std::make_shared<NamespaceState>();
    out->id = id;
    out->gen = gen;
    out->name = name;
    if (!lazy) {
        out->classes = classes;
        out->byName = byName;
        return out;
    }
    std::lock_guard hold(lazy->fill);
    Filler fill(*this);
    out->classes.reserve(classes.size());
    for (size_t i = 0; i < classes.size(); ++i)
        if (fill.Present(i)) {
            fill.Read(i);
            out->classes.push_back(classes[i]);
        }
    out->Reindex();
    return out;
}

void NamespaceState::Reindex()
{
    byName.clear();
    for (size_t i = 0; i < classes.size(); ++i)
        byName.emplace(UpperCase(classes[i].cls->name), i);
}

const NamespaceState* FindIn(const Catalog& catalog, std::u16string_view name)
{
    for (const NamespacePtr& ns : catalog)
        if (EqualNoCase(ns->name, name))
            return ns.get();
    return nullptr;
}

}  // namespace kxplat::wmi::repo
