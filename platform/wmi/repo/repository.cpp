// The repository of one machine: <machine>/repository.db (SQLite, WAL), shared by
// every process of the machine, and an in-memory catalog of each process.
//
// The catalog holds every namespace with its built classes and static instances,
// immutable and shared, so that reads take a pointer under the lock and work without
// it. Each namespace row carries a generation that every committed change of that
// namespace moves. Before a read, a pair of counters that every process of the machine
// shares in memory tells whether anything was committed since the last look; only then
// are the generations read and the namespaces that moved loaded again. A change runs as
// one write transaction over a private copy of the namespaces it touches, which replaces
// the catalog on commit.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/change_signal.h"
#include "core/fault.h"
#include "core/machine.h"
#include "core/sqlite.h"
#include "core/text.h"
#include "kxplat/utf8.h"
#include "wmi/cim/internal.h"
#include "wmi/path/object_path.h"
#include "wmi/repo/internal.h"

namespace kxplat::wmi::repo {

using detail::ChangeSignal;
using detail::EqualNoCase;
using detail::UpperCase;
using internal::Guarded;

namespace {

using detail::sqlite::Run;

// Names and paths are UTF-16 blobs; `fold` columns hold them upper-cased, so equal folds
// are names equal without regard to case.
constexpr int kSchemaVersion = 1;
constexpr uint32_t kPictureKind = 0x52455031;  // its layout: see Store::FromPicture
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS ns(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name BLOB NOT NULL,
  fold BLOB NOT NULL UNIQUE,
  gen INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS class(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ns INTEGER NOT NULL REFERENCES ns(id) ON DELETE CASCADE,
  fold BLOB NOT NULL,
  def BLOB NOT NULL,
  UNIQUE(ns, fold));
CREATE TABLE IF NOT EXISTS instance(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ns INTEGER NOT NULL REFERENCES ns(id) ON DELETE CASCADE,
  class BLOB NOT NULL,
  path BLOB NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(ns, path));
CREATE INDEX IF NOT EXISTS instance_of ON instance(ns, class);
)";

enum Stmt : int {
    kDataVersion,
    kBeginRead,
    kBeginWrite,
    kCommit,
    kRollback,
    kListNs,
    kAddNs,
    kAddNsIfMissing,
    kDeleteNs,
    kSetGen,
    kListClasses,
    kAddClass,
    kSetClass,
    kDeleteClass,
    kListInstances,
    kAddInstance,
    kSetInstance,
    kDeleteInstance,
    kDeleteInstancesOf,
    kStmtCount
};
constexpr const char* kSql[kStmtCount] = {
    "PRAGMA data_version",
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT id, name, gen FROM ns ORDER BY id",
    "INSERT INTO ns(name, fold, gen) VALUES(?1, ?2, 0)",
    "INSERT OR IGNORE INTO ns(name, fold, gen) VALUES(?1, ?2, 0)",
    "DELETE FROM ns WHERE id = ?1",
    "UPDATE ns SET gen = ?2 WHERE id = ?1",
    "SELECT id, def FROM class WHERE ns = ?1",  // sorted after: in SQL it would sort the blobs too
    "INSERT INTO class(ns, fold, def) VALUES(?1, ?2, ?3)",
    "UPDATE class SET fold = ?2, def = ?3 WHERE id = ?1",
    "DELETE FROM class WHERE id = ?1",
    "SELECT id, class, path, data FROM instance WHERE ns = ?1",
    "INSERT INTO instance(ns, class, path, data) VALUES(?1, ?2, ?3, ?4)",
    "UPDATE instance SET data = ?2 WHERE id = ?1",
    "DELETE FROM instance WHERE id = ?1",
    "DELETE FROM instance WHERE ns = ?1 AND class = ?2",
};

HRESULT FromSqlite(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return S_OK;
    case SQLITE_NOMEM:
        return WBEM_E_OUT_OF_MEMORY;
    case SQLITE_FULL:
        return WBEM_E_OUT_OF_DISK_SPACE;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return WBEM_E_TIMED_OUT;  // another process held the store past the busy wait
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return WBEM_E_ACCESS_DENIED;
    default:
        return WBEM_E_CRITICAL_ERROR;
    }
}

// An injected fault reports its number as the call's HRESULT; a Win32 error is wrapped.
HRESULT InjectedHresult(DWORD e)
{
    return static_cast<HRESULT>(e) < 0 ? static_cast<HRESULT>(e) : HRESULT_FROM_WIN32(e);
}

// The class part of a relative path ("Class.Key=..", "Class=@", "Class").
std::u16string_view ClassOfPath(std::u16string_view path)
{
    size_t end = path.find_first_of(u".=");
    return path.substr(0, end == std::u16string_view::npos ? path.size() : end);
}

// The last component of a child namespace of `parent`, or empty when `name` is not one.
std::u16string_view ChildName(std::u16string_view parent, std::u16string_view name)
{
    if (name.size() <= parent.size() + 1 || name[parent.size()] != u'\\' || !EqualNoCase(name.substr(0, parent.size()), parent))
        return {};
    std::u16string_view rest = name.substr(parent.size() + 1);
    return rest.find(u'\\') == std::u16string_view::npos ? rest : std::u16string_view();
}

bool InSubtree(std::u16string_view top, std::u16string_view name)
{
    return EqualNoCase(name, top) ||
           (name.size() > top.size() && name[top.size()] == u'\\' && EqualNoCase(name.substr(0, top.size()), top));
}

InstanceData NamespaceInstance(std::u16string_view child)
{
    static const ClassPtr cls = SystemClasses()[1];  // __NAMESPACE
    InstanceData data = InstanceData::Spawn(cls);
    data.Set(static_cast<size_t>(cls->FindProperty(u"Name")), CimValue::Text(CIM_STRING, std::u16string(child)));
    return data;
}

class WriteSession;

class Store final : public Repository {
public:
    explicit Store(detail::Machine& machine) : machine_(machine) {}
    ~Store() override { Close(true); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool FindNamespace(std::u16string_view name, std::u16string* spelled) const override;
    HRESULT LookupNamespace(std::u16string_view name, std::u16string* spelled) const override;
    std::vector<std::u16string> Namespaces() const override;
    HRESULT CreateNamespace(std::u16string_view name) override;
    ClassPtr FindClass(std::u16string_view ns, std::u16string_view name) const override;
    std::vector<ClassPtr> Subclasses(std::u16string_view ns, std::u16string_view name, bool deep) const override;
    HRESULT PutClass(std::u16string_view ns, const ClassDef& cls, LONG flags) override;
    HRESULT DeleteClass(std::u16string_view ns, std::u16string_view name) override;
    std::vector<InstanceData> Instances(std::u16string_view ns, std::u16string_view className) const override;
    std::vector<InstanceData> InstancesWithPath(std::u16string_view ns, std::u16string_view className,
                                                std::u16string_view text) const override;
    HRESULT GetInstance(std::u16string_view ns, std::u16string_view relativePath, InstanceData* out) const override;
    HRESULT PutInstance(std::u16string_view ns, const InstanceData& instance, LONG flags) override;
    HRESULT DeleteInstance(std::u16string_view ns, std::u16string_view relativePath) override;
    HRESULT DeleteInstancesOf(std::u16string_view ns, std::u16string_view className) override;
    HRESULT CompileMof(std::u16string_view text, const std::string& fileName, std::u16string_view defaultNamespace,
                       MofError* error) override;
    HRESULT Transact(const std::function<HRESULT(Repository&)>& body) override;

private:
    friend class WriteSession;

    // Each statement is prepared when first used.
    detail::sqlite::Prepared St(Stmt s) const { return detail::sqlite::PrepareOnce(db_, kSql[s], &stmts_[s]); }
    HRESULT Ready();
    HRESULT Open();
    void Close(bool finalize);
    HRESULT Step(Stmt s) { return FromSqlite(Run(St(s)).Step()); }
    ChangeSignal& Signal();
    // Brings the catalog up to what is committed, when another connection committed since.
    HRESULT Refresh();
    // Reads the namespace rows and loads the namespaces whose generation moved (in a
    // transaction); with `picture`, also writes every row read there.
    HRESULT Sync(detail::ImageWriter* picture = nullptr);
    HRESULT LoadNamespace(int64_t id, std::u16string name, int64_t gen, NamespacePtr* out,
                          detail::ImageWriter* picture);
    // The catalog from the shared picture of the store at change count `settled`, when there is
    // one; false otherwise (then the database is read).
    bool FromPicture(uint64_t settled);
    // The namespace of the catalog at that id and generation, which needs no reading again.
    NamespacePtr Known(int64_t id, int64_t gen) const;
    // The catalog as committed now (the last one known when the database cannot be read, and
    // then *status is why).
    std::shared_ptr<const Catalog> Current(HRESULT* status = nullptr) const;
    // Runs `body` on a write session and commits what it did when it succeeds.
    template <class F>
    HRESULT Write(const char* api, F&& body);
    // What `read` lists from the current catalog; nothing when that fails.
    template <class F>
    auto Listed(F&& read) const;

    detail::Machine& machine_;
    mutable std::mutex lock_;
    sqlite3* db_ = nullptr;
    mutable std::vector<sqlite3_stmt*> stmts_;
    unsigned forkGeneration_ = 0;
    std::unique_ptr<ChangeSignal> signal_;
    std::optional<uint64_t> seen_;  // the signal's count before the last read of the database
    std::optional<uint64_t> tried_; // the last count a picture was looked for
    int64_t dataVersion_ = -1;      // without a signal: PRAGMA data_version at that read
    std::shared_ptr<const Catalog> catalog_;
};

void Store::Close(bool finalize)
{
    if (finalize)
        detail::sqlite::Close(db_, stmts_);
    stmts_.clear();
    db_ = nullptr;
    seen_.reset();
    dataVersion_ = -1;
}

HRESULT Store::Ready()
{
    unsigned forks = detail::sqlite::Forks();
    if (db_ && forkGeneration_ != forks)
        Close(false);  // the parent's connection: neither usable here nor ours to close
    if (db_)
        return S_OK;
    Signal();
    forkGeneration_ = forks;
    HRESULT hr = Open();
    if (FAILED(hr))
        Close(true);
    return hr;
}

HRESULT Store::Open()
{
    // The store was made with the machine: one that is gone is refused, not made again empty.
    std::string file = (machine_.Folder() / "repository.db").string();
    int rc = detail::sqlite::OpenShared(file, false, &db_);
    if (rc != SQLITE_OK) {
        std::filesystem::path culprit;
        DWORD e = CheckMachineStores(machine_.Folder(), &culprit);
        return e == ERROR_ACCESS_DENIED ? WBEM_E_ACCESS_DENIED : e ? WBEM_E_CRITICAL_ERROR : FromSqlite(rc);
    }
    stmts_.assign(kStmtCount, nullptr);
    // Laid out once; after that an open only reads, so that it never waits for a writer (a MOF
    // compile) nor makes one wait.
    int version = 0;
    if ((rc = detail::sqlite::SchemaVersion(db_, "main", &version)) != SQLITE_OK)
        return FromSqlite(rc);
    if (version == kSchemaVersion)
        return S_OK;
    if ((rc = sqlite3_exec(db_, (std::string("BEGIN IMMEDIATE;") + kSchema).c_str(), nullptr, nullptr, nullptr)) != SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return FromSqlite(rc);
    }
    // The namespaces every machine has.
    for (std::u16string_view name : {u"root", u"root\\default"}) {
        if (rc != SQLITE_OK && rc != SQLITE_DONE)
            break;
        std::u16string fold = UpperCase(name);
        rc = Run(St(kAddNsIfMissing)).Name(1, name).Name(2, fold).Step();
    }
    if (rc == SQLITE_DONE)
        rc = sqlite3_exec(db_, ("PRAGMA main.user_version=" + std::to_string(kSchemaVersion) + ";COMMIT").c_str(),
                          nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return FromSqlite(rc);
    }
    return S_OK;
}

ChangeSignal& Store::Signal()
{
    if (!signal_)
        signal_ = std::make_unique<ChangeSignal>(machine_.VolatileDir() / "repository.signal");
    return *signal_;
}

HRESULT Store::Refresh()
{
    // Both marks are taken before the snapshot: a commit in between only costs one more look.
    std::optional<uint64_t> settled;
    int64_t version = -1;
    if (Signal().Usable()) {
        settled = signal_->Settled();
        if (catalog_ && settled && settled == seen_)
            return S_OK;
        // A process that has not opened the database may not need to: another one may have
        // left a picture of this very state.
        if (!db_ && settled && FromPicture(*settled))
            return S_OK;
    }
    if (HRESULT hr = Ready(); FAILED(hr))
        return hr;
    if (signal_->Usable()) {
        settled = signal_->Settled();  // opening may have laid the store out
        if (catalog_ && settled && settled == seen_)
            return S_OK;
    } else {
        Run q(St(kDataVersion));
        int rc = q.Step();
        if (rc != SQLITE_ROW)
            return FromSqlite(rc);
        version = q.Int64(0);
        if (catalog_ && version == dataVersion_)
            return S_OK;
    }
    // The first read of a process reads every row, and leaves them as a picture for the
    // processes that come after it. The store's stamp is taken before the read, as the count is.
    std::optional<detail::StoreStamps> stamp;
    if (!catalog_ && settled)
        stamp = detail::StampsOf(machine_.Folder() / "repository.db");
    detail::ImageWriter picture;
    HRESULT hr;
    {
        if (hr = Step(kBeginRead); FAILED(hr))
            return hr;
        struct EndRead {
            Store& store;
            ~EndRead() { store.Step(kCommit); }  // also when loading throws
        } end{*this};
        hr = Sync(stamp ? &picture : nullptr);
    }
    if (SUCCEEDED(hr)) {
        seen_ = settled;
        dataVersion_ = version;
        tried_ = settled;
        if (stamp && picture.Size() < UINT32_MAX)
            detail::StoreImage::Publish(machine_.VolatileDir() / "repository.image", kPictureKind, *settled, *stamp,
                                        picture.Out());
    }
    return hr;
}

NamespacePtr Store::Known(int64_t id, int64_t gen) const
{
    if (catalog_)
        for (const NamespacePtr& ns : *catalog_)
            if (ns->id == id && ns->gen == gen)
                return ns;
    return nullptr;
}

bool Store::FromPicture(uint64_t settled)
{
    if (tried_ == settled)
        return false;
    tried_ = settled;
    std::optional<detail::StoreStamps> stamp = detail::StampsOf(machine_.Folder() / "repository.db");
    if (!stamp)
        return false;
    std::shared_ptr<const detail::StoreImage> image =
        detail::StoreImage::Map(machine_.VolatileDir() / "repository.image", kPictureKind, settled, *stamp);
    if (!image)
        return false;
    // The layout Sync writes: per namespace its id, generation and name, its class rows (row,
    // declaration) in row order, then its instance rows (row, class, path fold, data).
    detail::ImageReader in(image->Payload());
    auto next = std::make_shared<Catalog>();
    for (uint32_t n = in.U32(); in.Ok() && n > 0; --n) {
        int64_t id = in.I64(), gen = in.I64();
        std::u16string name = FromBytes(in.Bytes());
        StoredRows rows;
        rows.image = image;
        for (uint32_t c = in.U32(); in.Ok() && c > 0; --c) {
            StoredRows::Class row;
            row.row = in.I64();
            std::string_view def = in.Bytes();
            if (!in.Ok() || !PeekClass(def, &row.name, &row.super))
                return false;
            row.def = rows.Place(def);
            rows.classes.push_back(std::move(row));
        }
        for (uint32_t i = in.U32(); in.Ok() && i > 0; --i) {
            StoredRows::Instance row;
            row.row = in.I64();
            row.cls = rows.Place(in.Bytes());
            row.fold = rows.Place(in.Bytes());
            row.data = rows.Place(in.Bytes());
            rows.instances.push_back(row);
        }
        if (!in.Ok())
            return false;
        NamespacePtr kept = Known(id, gen);
        next->push_back(kept ? kept : LazyNamespace(id, std::move(name), gen, std::move(rows)));
    }
    if (!in.Ok() || in.At() != image->Payload().size())
        return false;
    catalog_ = std::move(next);
    seen_ = settled;
    dataVersion_ = -1;
    return true;
}

HRESULT Store::Sync(detail::ImageWriter* picture)
{
    struct Row {
        int64_t id, gen;
        std::u16string name;
    };
    std::vector<Row> rows;
    {
        Run q(St(kListNs));
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW)
            rows.push_back(Row{q.Int64(0), q.Int64(2), q.Text(1)});
        if (rc != SQLITE_DONE)
            return FromSqlite(rc);
    }
    auto next = std::make_shared<Catalog>();
    next->reserve(rows.size());
    if (picture)
        picture->U32(static_cast<uint32_t>(rows.size()));
    for (Row& r : rows) {
        NamespacePtr kept = Known(r.id, r.gen);
        if (!kept)
            if (HRESULT hr = LoadNamespace(r.id, std::move(r.name), r.gen, &kept, picture); FAILED(hr))
                return hr;
        next->push_back(std::move(kept));
    }
    catalog_ = std::move(next);
    return S_OK;
}

HRESULT Store::LoadNamespace(int64_t id, std::u16string name, int64_t gen, NamespacePtr* out,
                             detail::ImageWriter* picture)
{
    // Only the rows are read here: a class is built, and its instances decoded, when first asked.
    StoredRows rows;
    int rc;
    {
        Run q(St(kListClasses));
        q.Int(1, id);
        while ((rc = q.Step()) == SQLITE_ROW) {
            StoredRows::Class row;
            row.row = q.Int64(0);
            std::string_view def = q.Blob(1);
            if (!PeekClass(def, &row.name, &row.super))
                continue;  // a damaged row is passed over, as are the classes built on it
            row.def = rows.Keep(def);
            rows.classes.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE)
            return FromSqlite(rc);
    }
    {
        Run q(St(kListInstances));
        q.Int(1, id);
        while ((rc = q.Step()) == SQLITE_ROW) {
            StoredRows::Instance row;
            row.row = q.Int64(0);
            row.cls = rows.Keep(q.Blob(1));
            row.fold = rows.Keep(q.Blob(2));
            row.data = rows.Keep(q.Blob(3));
            rows.instances.push_back(row);
        }
        if (rc != SQLITE_DONE)
            return FromSqlite(rc);
    }
    // In definition order (the instances are put in order by class).
    std::sort(rows.classes.begin(), rows.classes.end(),
              [](const StoredRows::Class& a, const StoredRows::Class& b) { return a.row < b.row; });
    if (picture) {
        picture->I64(id);
        picture->I64(gen);
        picture->Bytes(detail::BytesOf(name));
        picture->U32(static_cast<uint32_t>(rows.classes.size()));
        for (const StoredRows::Class& c : rows.classes) {
            picture->I64(c.row);
            picture->Bytes(rows.View(c.def));
        }
        picture->U32(static_cast<uint32_t>(rows.instances.size()));
        for (const StoredRows::Instance& i : rows.instances) {
            picture->I64(i.row);
            picture->Bytes(rows.View(i.cls));
            picture->Bytes(rows.View(i.fold));
            picture->Bytes(rows.View(i.data));
        }
    }
    *out = LazyNamespace(id, std::move(name), gen, std::move(rows));
    return S_OK;
}

std::shared_ptr<const Catalog> Store::Current(HRESULT* status) const
{
    auto* self = const_cast<Store*>(this);  // the cache is not part of the repository's value
    std::lock_guard lock(lock_);
    HRESULT hr = self->Refresh();
    if (status)
        *status = hr;
    return catalog_ ? catalog_ : std::make_shared<const Catalog>();
}

// ---- the write session

class WriteSession final : public Session {
public:
    explicit WriteSession(Store& store) : store_(store) {}
    ~WriteSession() override
    {
        if (open_)
            store_.Step(kRollback);
    }
    WriteSession(const WriteSession&) = delete;
    WriteSession& operator=(const WriteSession&) = delete;

    HRESULT Begin()
    {
        if (HRESULT hr = store_.Ready(); FAILED(hr))
            return hr;
        if (HRESULT hr = store_.Step(kBeginWrite); FAILED(hr))
            return hr;
        open_ = true;
        // Holding the write lock, the database cannot move under the session.
        if (HRESULT hr = store_.Sync(); FAILED(hr))
            return hr;
        working_ = *store_.catalog_;
        return S_OK;
    }

    // Commits when `result` is a success; the catalog then becomes the session's.
    HRESULT Finish(HRESULT result)
    {
        if (FAILED(result))
            return result;
        for (auto& [id, ns] : edited_) {
            if (!FindIn(working_, ns->name))
                continue;  // deleted later in the session
            ns->gen += 1;
            if (HRESULT hr = Exec(Run(St(kSetGen)).Int(1, id).Int(2, ns->gen)); FAILED(hr))
                return hr;
        }
        HRESULT hr;
        {
            ChangeSignal::Commit marked(store_.signal_.get());
            hr = store_.Step(kCommit);
        }
        if (FAILED(hr))
            return hr;
        open_ = false;
        store_.catalog_ = std::make_shared<const Catalog>(std::move(working_));
        return result;
    }

    // The namespace as the session changes it: settled on the session's first look, so that
    // its rules see every class and instance.
    const NamespaceState* Namespace(std::u16string_view name) override
    {
        for (NamespacePtr& p : working_)
            if (EqualNoCase(p->name, name)) {
                if (p->lazy) {
                    auto settled = p->Settled();
                    own_.emplace(settled.get(), settled.get());
                    p = std::move(settled);
                }
                return p.get();
            }
        return nullptr;
    }
    const Catalog& Working() const { return working_; }

    bool IsLocalServer(std::u16string_view server) const override
    {
        MachineConfig config = store_.machine_.Config();
        return server == u"." || EqualNoCase(server, config.netbiosName) || EqualNoCase(server, config.dnsHostName);
    }

    HRESULT CreateNamespace(std::u16string_view name, Problem* problem) override
    {
        size_t cut = name.rfind(u'\\');
        std::u16string_view leaf = cut == std::u16string_view::npos ? name : name.substr(cut + 1);
        if (leaf.empty() || leaf.find_first_of(u"/:\"") != std::u16string_view::npos)
            return Refuse(problem, WBEM_E_INVALID_PARAMETER, "invalid namespace name " + Quoted(name));
        if (FindIn(working_, name))
            return Refuse(problem, WBEM_E_ALREADY_EXISTS, "namespace " + Quoted(name) + " already exists");
        const NamespaceState* parent = cut == std::u16string_view::npos ? nullptr : FindIn(working_, name.substr(0, cut));
        if (!parent)
            return Refuse(problem, WBEM_E_INVALID_NAMESPACE, "the parent of namespace " + Quoted(name) + " does not exist");
        std::u16string spelled = parent->name + u"\\" + std::u16string(leaf);
        std::u16string fold = UpperCase(spelled);
        if (HRESULT hr = Exec(Run(St(kAddNs)).Name(1, spelled).Name(2, fold)); FAILED(hr))
            return hr;
        auto ns = NewNamespace(sqlite3_last_insert_rowid(store_.db_), std::move(spelled), 0);
        edited_.emplace(ns->id, ns.get());
        working_.push_back(std::move(ns));
        return S_OK;
    }

    HRESULT PutClass(std::u16string_view nsName, const ClassDecl& decl, LONG flags, Problem* problem) override;
    HRESULT DeleteClass(std::u16string_view nsName, std::u16string_view name, Problem* problem) override;
    HRESULT PutInstance(std::u16string_view nsName, const InstanceData& data, LONG flags, Problem* problem) override;
    HRESULT DeleteInstance(std::u16string_view nsName, std::u16string_view relativePath, Problem* problem) override;
    HRESULT DeleteInstancesOf(std::u16string_view nsName, std::u16string_view className);

private:
    detail::sqlite::Prepared St(Stmt s) const { return store_.St(s); }
    static HRESULT Exec(Run& run) { return FromSqlite(run.Step()); }

    // The session's own copy of a namespace, made on its first change.
    NamespaceState* Edit(const NamespaceState* ns)
    {
        auto it = edited_.find(ns->id);
        if (it != edited_.end())
            return it->second;
        if (auto mine = own_.find(ns); mine != own_.end()) {
            edited_.emplace(ns->id, mine->second);  // settled by this session: no one else has it
            return mine->second;
        }
        for (NamespacePtr& p : working_)
            if (p.get() == ns) {
                auto copy = ns->Settled();
                edited_.emplace(ns->id, copy.get());
                p = copy;
                return copy.get();
            }
        return nullptr;
    }

    // The slot's instance list as this session's own, to change in place: copied on the
    // session's first change of it (the list before is shared with the published catalog),
    // so that putting n instances of a class costs n, not n squared.
    InstanceList* OwnList(ClassSlot& slot)
    {
        if (auto it = ownLists_.find(slot.instances.get()); it != ownLists_.end())
            return it->second;
        auto copy = std::make_shared<InstanceList>(*slot.instances);
        InstanceList* mine = copy.get();
        ownLists_.emplace(mine, mine);
        slot.instances = std::move(copy);
        return mine;
    }

    HRESULT DeleteSlots(NamespaceState* ns, const std::vector<size_t>& doomed);
    HRESULT ClearInstances(NamespaceState* ns, ClassSlot* slot);
    HRESULT DeleteNamespace(const NamespaceState* ns);

    Store& store_;
    bool open_ = false;
    Catalog working_;
    std::unordered_map<int64_t, NamespaceState*> edited_;
    std::unordered_map<const NamespaceState*, NamespaceState*> own_;  // settled by this session, unpublished
    std::unordered_map<const InstanceList*, InstanceList*> ownLists_;  // made by this session
};

// The same instances, now of the rebuilt class `cls` (whose properties line up with the old).
std::shared_ptr<const InstanceList> Rebind(const InstanceList& list, const ClassPtr& cls)
{
    if (list.items.empty())
        return NoInstances();
    auto out = std::make_shared<InstanceList>(list);
    for (StoredInstance& item : out->items)
        item.data.cls = cls;
    return out;
}

HRESULT WriteSession::ClearInstances(NamespaceState* ns, ClassSlot* slot)
{
    if (slot->instances->items.empty())
        return S_OK;
    std::u16string fold = UpperCase(slot->cls->name);
    if (HRESULT hr = Exec(Run(St(kDeleteInstancesOf)).Int(1, ns->id).Name(2, fold)); FAILED(hr))
        return hr;
    slot->instances = NoInstances();
    return S_OK;
}

HRESULT WriteSession::DeleteSlots(NamespaceState* ns, const std::vector<size_t>& doomed)
{
    for (size_t i : doomed) {
        if (HRESULT hr = ClearInstances(ns, &ns->classes[i]); FAILED(hr))
            return hr;
        if (HRESULT hr = Exec(Run(St(kDeleteClass)).Int(1, ns->classes[i].row)); FAILED(hr))
            return hr;
    }
    std::vector<ClassSlot> kept;
    kept.reserve(ns->classes.size());
    for (size_t i = 0, d = 0; i < ns->classes.size(); ++i) {
        if (d < doomed.size() && doomed[d] == i)
            ++d;
        else
            kept.push_back(std::move(ns->classes[i]));
    }
    ns->classes = std::move(kept);
    ns->Reindex();
    return S_OK;
}

HRESULT WriteSession::PutClass(std::u16string_view nsName, const ClassDecl& decl, LONG flags, Problem* problem)
{
    const NamespaceState* ns = Namespace(nsName);
    if (!ns)
        return Refuse(problem, WBEM_E_INVALID_NAMESPACE, "namespace " + Quoted(nsName) + " does not exist");
    if (IsSystemName(decl.name))
        return Refuse(problem, WBEM_E_INVALID_OPERATION, "system class " + Quoted(decl.name) + " cannot be changed");
    ClassPtr super;
    if (!decl.superclass.empty()) {
        const ClassSlot* s = ns->Find(decl.superclass);
        if (!s)
            return Refuse(problem, WBEM_E_INVALID_SUPERCLASS, "superclass " + Quoted(decl.superclass) + " is not defined");
        super = s->cls;
    }
    const ClassSlot* existing = ns->Find(decl.name);
    if (existing && (flags & WBEM_FLAG_CREATE_ONLY))
        return Refuse(problem, WBEM_E_ALREADY_EXISTS, "class " + Quoted(decl.name) + " already exists");
    if (!existing && (flags & WBEM_FLAG_UPDATE_ONLY))
        return Refuse(problem, WBEM_E_NOT_FOUND, "class " + Quoted(decl.name) + " does not exist");
    if (existing && super && super->InheritsFrom(decl.name))
        return Refuse(problem, WBEM_E_INVALID_SUPERCLASS, "class " + Quoted(decl.name) + " cannot derive from itself");
    ClassPtr built;
    if (HRESULT hr = BuildClass(decl, super, &built, problem); FAILED(hr))
        return hr;
    auto stored = std::make_shared<const ClassDecl>(decl);
    std::string def = EncodeClass(decl);
    std::u16string fold = UpperCase(decl.name);

    if (!existing) {
        if (HRESULT hr = Exec(Run(St(kAddClass)).Int(1, ns->id).Name(2, fold).Bytes(3, def)); FAILED(hr))
            return hr;
        NamespaceState* edit = Edit(ns);
        edit->byName.emplace(fold, edit->classes.size());
        edit->classes.push_back(ClassSlot{std::move(built), std::move(stored), sqlite3_last_insert_rowid(store_.db_), NoInstances()});
        return S_OK;
    }

    // A change: the class and everything below it are rebuilt over the new definition.
    size_t at = static_cast<size_t>(existing - ns->classes.data());
    std::vector<size_t> below;
    bool anyInstances = !existing->instances->items.empty();
    for (size_t i = 0; i < ns->classes.size(); ++i)
        if (i != at && ns->classes[i].cls->InheritsFrom(decl.name)) {
            below.push_back(i);
            anyInstances = anyInstances || !ns->classes[i].instances->items.empty();
        }
    bool sameShape = SameShape(*existing->cls, *built);
    bool force = (flags & kUpdateForceMode) != 0;
    if (!sameShape && !force) {
        if (!below.empty() && !(flags & kUpdateSafeMode))
            return Refuse(problem, WBEM_E_CLASS_HAS_CHILDREN, "class " + Quoted(decl.name) + " has subclasses");
        if (anyInstances)
            return Refuse(problem, WBEM_E_CLASS_HAS_INSTANCES, "class " + Quoted(decl.name) + " has instances");
    }

    NamespaceState* edit = Edit(ns);
    if (HRESULT hr = Exec(Run(St(kSetClass)).Int(1, edit->classes[at].row).Name(2, fold).Bytes(3, def)); FAILED(hr))
        return hr;
    ClassSlot& slot = edit->classes[at];
    if (sameShape)
        slot.instances = Rebind(*slot.instances, built);
    else if (HRESULT hr = ClearInstances(edit, &slot); FAILED(hr))
        return hr;
    slot.cls = std::move(built);

    // Subclasses in definition order, so each superclass is rebuilt before its subclasses.
    std::vector<size_t> doomed;
    for (size_t i : below) {
        ClassSlot& sub = edit->classes[i];
        const ClassSlot* parent = edit->Find(sub.decl->superclass);
        bool parentDoomed = !parent;
        for (size_t d : doomed)
            parentDoomed = parentDoomed || &edit->classes[d] == parent;
        ClassPtr rebuilt;
        Problem why;
        HRESULT hr = parentDoomed ? WBEM_E_INVALID_SUPERCLASS : BuildClass(*sub.decl, parent->cls, &rebuilt, &why);
        if (FAILED(hr)) {
            if (!force)
                return Refuse(problem, WBEM_E_CLASS_HAS_CHILDREN,
                              "subclass " + Quoted(sub.cls->name) + " conflicts with the change: " + why.message);
            doomed.push_back(i);
            continue;
        }
        if (SameShape(*sub.cls, *rebuilt)) {
            sub.instances = Rebind(*sub.instances, rebuilt);
        } else if (!sub.instances->items.empty()) {
            if (!force)
                return Refuse(problem, WBEM_E_CLASS_HAS_INSTANCES, "subclass " + Quoted(sub.cls->name) + " has instances");
            if (HRESULT hr2 = ClearInstances(edit, &sub); FAILED(hr2))
                return hr2;
        }
        sub.cls = std::move(rebuilt);
    }
    return DeleteSlots(edit, doomed);
}

HRESULT WriteSession::DeleteClass(std::u16string_view nsName, std::u16string_view name, Problem* problem)
{
    const NamespaceState* ns = Namespace(nsName);
    if (!ns)
        return Refuse(problem, WBEM_E_INVALID_NAMESPACE, "namespace " + Quoted(nsName) + " does not exist");
    const ClassSlot* slot = ns->Find(name);
    if (!slot)
        return Refuse(problem, WBEM_E_NOT_FOUND, "class " + Quoted(name) + " does not exist");
    if (!slot->decl)
        return Refuse(problem, WBEM_E_INVALID_OPERATION, "system class " + Quoted(name) + " cannot be deleted");
    std::vector<size_t> doomed;
    for (size_t i = 0; i < ns->classes.size(); ++i)
        if (ns->classes[i].cls->InheritsFrom(name))
            doomed.push_back(i);
    return DeleteSlots(Edit(ns), doomed);
}

// The values of `data` as an instance of `cls` (the class as stored now), checked against its types.
HRESULT BindInstance(const InstanceData& data, const ClassPtr& cls, InstanceData* out, Problem* problem)
{
    if (data.cls == cls) {
        *out = data;
    } else {
        *out = InstanceData::Spawn(cls);
        for (size_t i = 0; i < data.cls->properties.size(); ++i) {
            int at = cls->FindProperty(data.cls->properties[i].name);
            if (at < 0)
                return Refuse(problem, WBEM_E_NOT_FOUND,
                              "property " + Quoted(data.cls->properties[i].name) + " is not defined in class " + Quoted(cls->name));
            out->Set(static_cast<size_t>(at), data.Value(i));
        }
    }
    for (size_t i = 0; i < cls->properties.size(); ++i) {
        const PropertyDef& p = cls->properties[i];
        if (out->IsNull(i)) {
            if (out->Value(i).type != p.type)
                out->Set(i, CimValue::Null(p.type));
            if (p.IsKey() || HasTrueQualifier(p.qualifiers, u"not_null") || HasTrueQualifier(p.qualifiers, u"indexed"))
                return Refuse(problem, WBEM_E_ILLEGAL_NULL, "property " + Quoted(p.name) + " needs a value");
        } else if (out->Value(i).type != p.type) {
            return Refuse(problem, WBEM_E_TYPE_MISMATCH, "value of property " + Quoted(p.name) + " does not match its type");
        }
    }
    return S_OK;
}

HRESULT WriteSession::PutInstance(std::u16string_view nsName, const InstanceData& data, LONG flags, Problem* problem)
{
    const NamespaceState* ns = Namespace(nsName);
    if (!ns)
        return Refuse(problem, WBEM_E_INVALID_NAMESPACE, "namespace " + Quoted(nsName) + " does not exist");
    if (!data.cls)
        return Refuse(problem, WBEM_E_INVALID_PARAMETER, "instance without a class");
    const ClassSlot* slot = ns->Find(data.cls->name);
    if (!slot)
        return Refuse(problem, WBEM_E_INVALID_CLASS, "class " + Quoted(data.cls->name) + " is not defined");
    if (slot->cls->IsAbstract())
        return Refuse(problem, WBEM_E_INVALID_OPERATION, "class " + Quoted(slot->cls->name) + " is abstract");
    InstanceData bound;
    if (HRESULT hr = BindInstance(data, slot->cls, &bound, problem); FAILED(hr))
        return hr;

    if (EqualNoCase(slot->cls->name, u"__NAMESPACE")) {
        const std::u16string leaf = bound.Value(static_cast<size_t>(bound.cls->FindProperty(u"Name"))).text;
        if (leaf.find_first_of(u"\\/") != std::u16string::npos)
            return Refuse(problem, WBEM_E_INVALID_PARAMETER, "invalid namespace name " + Quoted(leaf));
        std::u16string child = ns->name + u"\\" + leaf;
        if (FindIn(working_, child)) {
            if (flags & WBEM_FLAG_CREATE_ONLY)
                return Refuse(problem, WBEM_E_ALREADY_EXISTS, "namespace " + Quoted(child) + " already exists");
            return S_OK;
        }
        if (flags & WBEM_FLAG_UPDATE_ONLY)
            return Refuse(problem, WBEM_E_NOT_FOUND, "namespace " + Quoted(child) + " does not exist");
        return CreateNamespace(child, problem);
    }

    std::u16string path = bound.RelativePath();
    if (path.empty())
        return Refuse(problem, WBEM_E_ILLEGAL_NULL, "instance of " + Quoted(slot->cls->name) + " has no key value");
    std::u16string fold = UpperCase(path);
    auto found = slot->instances->byPath.find(fold);
    bool exists = found != slot->instances->byPath.end();
    if (exists && (flags & WBEM_FLAG_CREATE_ONLY))
        return Refuse(problem, WBEM_E_ALREADY_EXISTS, "instance " + Quoted(path) + " already exists");
    if (!exists && (flags & WBEM_FLAG_UPDATE_ONLY))
        return Refuse(problem, WBEM_E_NOT_FOUND, "instance " + Quoted(path) + " does not exist");
    const size_t existing = exists ? found->second : 0;  // the list it points into may be replaced below

    std::string blob = EncodeInstance(bound);
    size_t at = static_cast<size_t>(slot - ns->classes.data());
    NamespaceState* edit = Edit(ns);
    ClassSlot& target = edit->classes[at];
    InstanceList* list = OwnList(target);
    if (exists) {
        StoredInstance& item = list->items[existing];
        if (HRESULT hr = Exec(Run(St(kSetInstance)).Int(1, item.row).Bytes(2, blob)); FAILED(hr))
            return hr;
        item.data = std::move(bound);
    } else {
        std::u16string classFold = UpperCase(target.cls->name);
        if (HRESULT hr = Exec(Run(St(kAddInstance)).Int(1, edit->id).Name(2, classFold).Name(3, fold).Bytes(4, blob)); FAILED(hr))
            return hr;
        list->byPath.emplace(fold, list->items.size());
        list->items.push_back(StoredInstance{sqlite3_last_insert_rowid(store_.db_), std::move(fold), std::move(bound)});
    }
    return S_OK;
}

HRESULT WriteSession::DeleteNamespace(const NamespaceState* top)
{
    std::u16string name = top->name;
    Catalog kept;
    for (NamespacePtr& ns : working_) {
        if (!InSubtree(name, ns->name)) {
            kept.push_back(std::move(ns));
            continue;
        }
        if (HRESULT hr = Exec(Run(St(kDeleteNs)).Int(1, ns->id)); FAILED(hr))
            return hr;
        edited_.erase(ns->id);
    }
    working_ = std::move(kept);
    return S_OK;
}

HRESULT WriteSession::DeleteInstance(std::u16string_view nsName, std::u16string_view relativePath, Problem* problem)
{
    const NamespaceState* ns = Namespace(nsName);
    if (!ns)
        return Refuse(problem, WBEM_E_INVALID_NAMESPACE, "namespace " + Quoted(nsName) + " does not exist");
    std::u16string_view className = ClassOfPath(relativePath);
    const ClassSlot* slot = ns->Find(className);
    if (!slot)
        return Refuse(problem, WBEM_E_INVALID_CLASS, "class " + Quoted(className) + " is not defined");
    if (EqualNoCase(className, u"__NAMESPACE")) {
        ObjectPath path;
        const PathKey* key = nullptr;
        if (SUCCEEDED(ParseObjectPath(relativePath, &path)))
            key = path.keys.size() == 1 && path.keys[0].name.empty() ? &path.keys[0] : FindKey(path, u"Name");
        const NamespaceState* child = key ? FindIn(working_, ns->name + u"\\" + key->value) : nullptr;
        if (!child)
            return Refuse(problem, WBEM_E_NOT_FOUND, "instance " + Quoted(relativePath) + " does not exist");
        return DeleteNamespace(child);
    }
    std::u16string fold = UpperCase(relativePath);
    auto found = slot->instances->byPath.find(fold);
    if (found == slot->instances->byPath.end())
        return Refuse(problem, WBEM_E_NOT_FOUND, "instance " + Quoted(relativePath) + " does not exist");
    if (HRESULT hr = Exec(Run(St(kDeleteInstance)).Int(1, slot->instances->items[found->second].row)); FAILED(hr))
        return hr;
    size_t at = static_cast<size_t>(slot - ns->classes.data());
    size_t gone = found->second;
    NamespaceState* edit = Edit(ns);
    auto list = std::make_shared<InstanceList>();
    for (size_t i = 0; i < edit->classes[at].instances->items.size(); ++i)
        if (i != gone) {
            const StoredInstance& item = edit->classes[at].instances->items[i];
            list->byPath.emplace(item.fold, list->items.size());
            list->items.push_back(item);
        }
    edit->classes[at].instances = std::move(list);
    return S_OK;
}

HRESULT WriteSession::DeleteInstancesOf(std::u16string_view nsName, std::u16string_view className)
{
    const NamespaceState* ns = Namespace(nsName);
    if (!ns)
        return WBEM_E_INVALID_NAMESPACE;
    const ClassSlot* slot = ns->Find(className);
    if (!slot)
        return WBEM_E_INVALID_CLASS;
    if (EqualNoCase(className, u"__NAMESPACE")) {
        std::vector<const NamespaceState*> children;
        for (const NamespacePtr& other : working_)
            if (!ChildName(ns->name, other->name).empty())
                children.push_back(other.get());
        for (const NamespaceState* child : children)
            if (HRESULT hr = DeleteNamespace(child); FAILED(hr))
                return hr;
        return S_OK;
    }
    size_t at = static_cast<size_t>(slot - ns->classes.data());
    if (slot->instances->items.empty())
        return S_OK;
    NamespaceState* edit = Edit(ns);
    return ClearInstances(edit, &edit->classes[at]);
}

// Reads of one catalog: the committed one, or a write session's own.
bool FindNamespaceIn(const Catalog& catalog, std::u16string_view name, std::u16string* spelled)
{
    const NamespaceState* ns = FindIn(catalog, name);
    if (ns && spelled)
        *spelled = ns->name;
    return ns != nullptr;
}

std::vector<std::u16string> NamespacesIn(const Catalog& catalog)
{
    std::vector<std::u16string> names;
    for (const NamespacePtr& ns : catalog)
        names.push_back(ns->name);
    return names;
}

ClassPtr FindClassIn(const Catalog& catalog, std::u16string_view ns, std::u16string_view name)
{
    if (const NamespaceState* state = FindIn(catalog, ns))
        if (const ClassSlot* slot = state->Find(name))
            return slot->cls;
    return nullptr;
}

std::vector<ClassPtr> SubclassesIn(const Catalog& catalog, std::u16string_view ns, std::u16string_view name, bool deep)
{
    std::vector<ClassPtr> out;
    if (const NamespaceState* state = FindIn(catalog, ns))
        for (const ClassSlot* slot : state->Subclasses(name, deep))
            out.push_back(slot->cls);
    return out;
}

std::vector<InstanceData> InstancesIn(const Catalog& catalog, std::u16string_view ns, std::u16string_view className)
{
    std::vector<InstanceData> out;
    const NamespaceState* state = FindIn(catalog, ns);
    const ClassSlot* slot = state ? state->Find(className) : nullptr;
    if (!slot)
        return out;
    if (EqualNoCase(className, u"__NAMESPACE")) {
        for (const NamespacePtr& other : catalog)
            if (std::u16string_view child = ChildName(state->name, other->name); !child.empty())
                out.push_back(NamespaceInstance(child));
        return out;
    }
    const InstanceList& list = state->InstancesOf(*slot);
    out.reserve(list.items.size());
    for (const StoredInstance& item : list.items)
        out.push_back(item.data);
    return out;
}

std::vector<InstanceData> InstancesWithPathIn(const Catalog& catalog, std::u16string_view ns, std::u16string_view className,
                                              std::u16string_view text)
{
    const std::u16string upper = UpperCase(text);
    const NamespaceState* state = FindIn(catalog, ns);
    const ClassSlot* slot = state ? state->Find(className) : nullptr;
    if (!slot)
        return {};
    if (EqualNoCase(className, u"__NAMESPACE")) {
        std::vector<InstanceData> out = InstancesIn(catalog, ns, className);
        std::erase_if(out, [&](const InstanceData& d) { return UpperCase(d.RelativePath()).find(upper) == std::u16string::npos; });
        return out;
    }
    return state->InstancesWithPath(*slot, upper);
}

HRESULT GetInstanceIn(const Catalog& catalog, std::u16string_view ns, std::u16string_view relativePath, InstanceData* out)
{
    const NamespaceState* state = FindIn(catalog, ns);
    if (!state)
        return WBEM_E_INVALID_NAMESPACE;
    std::u16string_view className = ClassOfPath(relativePath);
    const ClassSlot* slot = state->Find(className);
    if (!slot)
        return WBEM_E_INVALID_CLASS;
    if (EqualNoCase(className, u"__NAMESPACE")) {
        for (const NamespacePtr& other : catalog)
            if (std::u16string_view child = ChildName(state->name, other->name); !child.empty()) {
                InstanceData candidate = NamespaceInstance(child);
                if (EqualNoCase(candidate.RelativePath(), relativePath)) {
                    *out = std::move(candidate);
                    return S_OK;
                }
            }
        return WBEM_E_NOT_FOUND;
    }
    const InstanceList& list = state->InstancesOf(*slot);
    auto found = list.byPath.find(UpperCase(relativePath));
    if (found == list.byPath.end())
        return WBEM_E_NOT_FOUND;
    *out = list.items[found->second].data;
    return S_OK;
}

HRESULT PutClassIn(WriteSession& s, std::u16string_view ns, const ClassDef& cls, LONG flags)
{
    const NamespaceState* state = s.Namespace(ns);
    const ClassSlot* super = state && cls.superclass ? state->Find(cls.superclass->name) : nullptr;
    ClassDecl decl = DeclOf(cls, super ? super->cls.get() : nullptr);
    if (cls.superclass && !super)
        decl.superclass = cls.superclass->name;  // refused as unknown by the session
    return s.PutClass(ns, decl, flags, nullptr);
}

// Parses a MOF text for CompileMof; a failure fills `error`.
HRESULT ParseMofText(std::u16string_view text, const std::string& fileName, mof::Document* doc, MofError* error)
{
    mof::Diagnostic diagnostic;
    if (mof::Parse(text, fileName, doc, &diagnostic))
        return S_OK;
    error->text = diagnostic.ToString();
    if (diagnostic.systemError == 0)
        return WBEM_E_INVALID_SYNTAX;
    return diagnostic.systemError == ERROR_NOT_ENOUGH_MEMORY ? WBEM_E_OUT_OF_MEMORY : InjectedHresult(diagnostic.systemError);
}

void DescribeStoreFailure(HRESULT hr, const std::string& fileName, MofError* error)
{
    if (FAILED(hr) && error->text.empty()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        error->text = fileName + ":0:0: cannot store the compiled file (error " + code + ")";
    }
}

// The repository as one write session sees it, for Transact: reads give what the session has
// made so far; changes join the session.
class SessionView final : public Repository {
public:
    explicit SessionView(WriteSession& session) : s_(session) {}

    bool FindNamespace(std::u16string_view name, std::u16string* spelled) const override
    {
        return FindNamespaceIn(s_.Working(), name, spelled);
    }
    HRESULT LookupNamespace(std::u16string_view name, std::u16string* spelled) const override
    {
        return FindNamespace(name, spelled) ? S_OK : WBEM_E_INVALID_NAMESPACE;
    }
    std::vector<std::u16string> Namespaces() const override { return NamespacesIn(s_.Working()); }
    HRESULT CreateNamespace(std::u16string_view name) override
    {
        return Change("Repository::CreateNamespace", [&] { return s_.CreateNamespace(name, nullptr); });
    }
    ClassPtr FindClass(std::u16string_view ns, std::u16string_view name) const override
    {
        return FindClassIn(s_.Working(), ns, name);
    }
    std::vector<ClassPtr> Subclasses(std::u16string_view ns, std::u16string_view name, bool deep) const override
    {
        return SubclassesIn(s_.Working(), ns, name, deep);
    }
    HRESULT PutClass(std::u16string_view ns, const ClassDef& cls, LONG flags) override
    {
        return Change("Repository::PutClass", [&] { return PutClassIn(s_, ns, cls, flags); });
    }
    HRESULT DeleteClass(std::u16string_view ns, std::u16string_view name) override
    {
        return Change("Repository::DeleteClass", [&] { return s_.DeleteClass(ns, name, nullptr); });
    }
    std::vector<InstanceData> Instances(std::u16string_view ns, std::u16string_view className) const override
    {
        return InstancesIn(s_.Working(), ns, className);
    }
    std::vector<InstanceData> InstancesWithPath(std::u16string_view ns, std::u16string_view className,
                                                std::u16string_view text) const override
    {
        return InstancesWithPathIn(s_.Working(), ns, className, text);
    }
    HRESULT GetInstance(std::u16string_view ns, std::u16string_view relativePath, InstanceData* out) const override
    {
        DWORD e;
        if (detail::InjectedFault("Repository::GetInstance", &e))
            return InjectedHresult(e);
        return GetInstanceIn(s_.Working(), ns, relativePath, out);
    }
    HRESULT PutInstance(std::u16string_view ns, const InstanceData& instance, LONG flags) override
    {
        return Change("Repository::PutInstance", [&] { return s_.PutInstance(ns, instance, flags, nullptr); });
    }
    HRESULT DeleteInstance(std::u16string_view ns, std::u16string_view relativePath) override
    {
        return Change("Repository::DeleteInstance", [&] { return s_.DeleteInstance(ns, relativePath, nullptr); });
    }
    HRESULT DeleteInstancesOf(std::u16string_view ns, std::u16string_view className) override
    {
        return Change("Repository::DeleteInstancesOf", [&] { return s_.DeleteInstancesOf(ns, className); });
    }
    HRESULT CompileMof(std::u16string_view text, const std::string& fileName, std::u16string_view defaultNamespace,
                       MofError* error) override
    {
        MofError ignored;
        if (!error)
            error = &ignored;
        error->text.clear();
        mof::Document doc;
        HRESULT hr = ParseMofText(text, fileName, &doc, error);
        if (SUCCEEDED(hr))
            hr = Change("Repository::CompileMof", [&] { return ApplyMof(s_, doc, defaultNamespace, error); });
        DescribeStoreFailure(hr, fileName, error);
        return hr;
    }
    HRESULT Transact(const std::function<HRESULT(Repository&)>& body) override { return body(*this); }

private:
    // A failed change fails the whole transaction: the session cannot undo one step alone.
    template <class F>
    HRESULT Change(const char* api, F&& change)
    {
        DWORD e;
        if (detail::InjectedFault(api, &e))
            return InjectedHresult(e);
        return change();
    }

    WriteSession& s_;
};

// ---- the public calls

template <class F>
HRESULT Store::Write(const char* api, F&& body)
{
    DWORD e;
    if (detail::InjectedFault(api, &e))
        return InjectedHresult(e);
    return Guarded([&] {
        std::lock_guard lock(lock_);
        WriteSession session(*this);
        HRESULT hr = session.Begin();
        if (SUCCEEDED(hr))
            hr = body(session);
        return session.Finish(hr);
    });
}

bool Store::FindNamespace(std::u16string_view name, std::u16string* spelled) const
{
    bool found = false;
    Guarded([&] {
        found = FindNamespaceIn(*Current(), name, spelled);
        return S_OK;
    });
    return found;
}

HRESULT Store::LookupNamespace(std::u16string_view name, std::u16string* spelled) const
{
    return Guarded([&] {
        HRESULT status = S_OK;
        auto catalog = Current(&status);
        if (FindNamespaceIn(*catalog, name, spelled))
            return S_OK;
        return FAILED(status) ? status : WBEM_E_INVALID_NAMESPACE;
    });
}

std::vector<std::u16string> Store::Namespaces() const
{
    std::vector<std::u16string> names;
    Guarded([&] {
        names = NamespacesIn(*Current());
        return S_OK;
    });
    return names;
}

HRESULT Store::CreateNamespace(std::u16string_view name)
{
    return Write("Repository::CreateNamespace", [&](WriteSession& s) { return s.CreateNamespace(name, nullptr); });
}

ClassPtr Store::FindClass(std::u16string_view ns, std::u16string_view name) const
{
    ClassPtr found;
    Guarded([&] {
        found = FindClassIn(*Current(), ns, name);
        return S_OK;
    });
    return found;
}

template <class F>
auto Store::Listed(F&& read) const
{
    decltype(read(*Current())) out;
    HRESULT hr = Guarded([&] {
        out = read(*Current());
        return S_OK;
    });
    if (FAILED(hr))
        out.clear();
    return out;
}

std::vector<ClassPtr> Store::Subclasses(std::u16string_view ns, std::u16string_view name, bool deep) const
{
    return Listed([&](const Catalog& c) { return SubclassesIn(c, ns, name, deep); });
}

HRESULT Store::PutClass(std::u16string_view ns, const ClassDef& cls, LONG flags)
{
    return Write("Repository::PutClass", [&](WriteSession& s) { return PutClassIn(s, ns, cls, flags); });
}

HRESULT Store::DeleteClass(std::u16string_view ns, std::u16string_view name)
{
    return Write("Repository::DeleteClass", [&](WriteSession& s) { return s.DeleteClass(ns, name, nullptr); });
}

std::vector<InstanceData> Store::Instances(std::u16string_view ns, std::u16string_view className) const
{
    return Listed([&](const Catalog& c) { return InstancesIn(c, ns, className); });
}

std::vector<InstanceData> Store::InstancesWithPath(std::u16string_view ns, std::u16string_view className,
                                                 std::u16string_view text) const
{
    return Listed([&](const Catalog& c) { return InstancesWithPathIn(c, ns, className, text); });
}

HRESULT Store::GetInstance(std::u16string_view ns, std::u16string_view relativePath, InstanceData* out) const
{
    DWORD e;
    if (detail::InjectedFault("Repository::GetInstance", &e))
        return InjectedHresult(e);
    return Guarded([&] { return GetInstanceIn(*Current(), ns, relativePath, out); });
}

HRESULT Store::PutInstance(std::u16string_view ns, const InstanceData& instance, LONG flags)
{
    return Write("Repository::PutInstance", [&](WriteSession& s) { return s.PutInstance(ns, instance, flags, nullptr); });
}

HRESULT Store::DeleteInstance(std::u16string_view ns, std::u16string_view relativePath)
{
    return Write("Repository::DeleteInstance", [&](WriteSession& s) { return s.DeleteInstance(ns, relativePath, nullptr); });
}

HRESULT Store::DeleteInstancesOf(std::u16string_view ns, std::u16string_view className)
{
    return Write("Repository::DeleteInstancesOf", [&](WriteSession& s) { return s.DeleteInstancesOf(ns, className); });
}

HRESULT Store::Transact(const std::function<HRESULT(Repository&)>& body)
{
    return Write("Repository::Transact", [&](WriteSession& s) {
        SessionView view(s);
        return body(view);
    });
}

HRESULT Store::CompileMof(std::u16string_view text, const std::string& fileName, std::u16string_view defaultNamespace,
                          MofError* error)
{
    MofError ignored;
    if (!error)
        error = &ignored;
    error->text.clear();
    mof::Document doc;
    HRESULT hr = ParseMofText(text, fileName, &doc, error);
    if (FAILED(hr))
        return hr;
    hr = Write("Repository::CompileMof", [&](WriteSession& s) { return ApplyMof(s, doc, defaultNamespace, error); });
    DescribeStoreFailure(hr, fileName, error);
    return hr;
}

// ---- the current machine's repository

class CurrentRepository final : public Repository {
public:
    bool FindNamespace(std::u16string_view name, std::u16string* spelled) const override
    {
        return On(false, [&](Store& s) { return s.FindNamespace(name, spelled); });
    }
    HRESULT LookupNamespace(std::u16string_view name, std::u16string* spelled) const override
    {
        return On(kNoMachine, [&](Store& s) { return s.LookupNamespace(name, spelled); });
    }
    std::vector<std::u16string> Namespaces() const override
    {
        return On(std::vector<std::u16string>(), [&](Store& s) { return s.Namespaces(); });
    }
    HRESULT CreateNamespace(std::u16string_view name) override
    {
        return On(kNoMachine, [&](Store& s) { return s.CreateNamespace(name); });
    }
    ClassPtr FindClass(std::u16string_view ns, std::u16string_view name) const override
    {
        return On(ClassPtr(), [&](Store& s) { return s.FindClass(ns, name); });
    }
    std::vector<ClassPtr> Subclasses(std::u16string_view ns, std::u16string_view name, bool deep) const override
    {
        return On(std::vector<ClassPtr>(), [&](Store& s) { return s.Subclasses(ns, name, deep); });
    }
    HRESULT PutClass(std::u16string_view ns, const ClassDef& cls, LONG flags) override
    {
        return On(kNoMachine, [&](Store& s) { return s.PutClass(ns, cls, flags); });
    }
    HRESULT DeleteClass(std::u16string_view ns, std::u16string_view name) override
    {
        return On(kNoMachine, [&](Store& s) { return s.DeleteClass(ns, name); });
    }
    std::vector<InstanceData> Instances(std::u16string_view ns, std::u16string_view className) const override
    {
        return On(std::vector<InstanceData>(), [&](Store& s) { return s.Instances(ns, className); });
    }
    std::vector<InstanceData> InstancesWithPath(std::u16string_view ns, std::u16string_view className,
                                                std::u16string_view text) const override
    {
        return On(std::vector<InstanceData>(), [&](Store& s) { return s.InstancesWithPath(ns, className, text); });
    }
    HRESULT GetInstance(std::u16string_view ns, std::u16string_view relativePath, InstanceData* out) const override
    {
        return On(kNoMachine, [&](Store& s) { return s.GetInstance(ns, relativePath, out); });
    }
    HRESULT PutInstance(std::u16string_view ns, const InstanceData& instance, LONG flags) override
    {
        return On(kNoMachine, [&](Store& s) { return s.PutInstance(ns, instance, flags); });
    }
    HRESULT DeleteInstance(std::u16string_view ns, std::u16string_view relativePath) override
    {
        return On(kNoMachine, [&](Store& s) { return s.DeleteInstance(ns, relativePath); });
    }
    HRESULT DeleteInstancesOf(std::u16string_view ns, std::u16string_view className) override
    {
        return On(kNoMachine, [&](Store& s) { return s.DeleteInstancesOf(ns, className); });
    }
    HRESULT CompileMof(std::u16string_view text, const std::string& fileName, std::u16string_view defaultNamespace,
                       MofError* error) override
    {
        return On(kNoMachine, [&](Store& s) { return s.CompileMof(text, fileName, defaultNamespace, error); });
    }
    HRESULT Transact(const std::function<HRESULT(Repository&)>& body) override
    {
        return On(kNoMachine, [&](Store& s) { return s.Transact(body); });
    }

private:
    static constexpr HRESULT kNoMachine = WBEM_E_CRITICAL_ERROR;

    // The machine is held for the length of the call, so it cannot close under it.
    template <class R, class F>
    static R On(R none, F&& call)
    {
        try {
            std::shared_ptr<detail::Machine> machine = detail::CurrentMachine();
            if (!machine)
                return none;
            return call(machine->Service<Store>());
        } catch (...) {  // only building the store can throw here
            return none;
        }
    }
};

}  // namespace
}  // namespace kxplat::wmi::repo

namespace kxplat::wmi {

Repository& TheRepository()
{
    static repo::CurrentRepository repository;
    return repository;
}

}  // namespace kxplat::wmi
