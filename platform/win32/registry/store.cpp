#include "store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include "core/change_signal.h"
#include "core/machine.h"
#include "core/sqlite.h"
#include "core/store_image.h"
#include "core/text.h"
#include "kxplat/machine.h"
#include "kxplat/winerror.h"

namespace kxplat::detail::registry {

namespace {

using sqlite::Run;

// Now as a FILETIME (100 ns units since 1601-01-01, which is Julian day 2305813.5).
#define KX_NOW "CAST((julianday('now') - 2305813.5) * 864000000000.0 AS INTEGER)"

// One schema per store; '$' stands for the store's name. A key's parent is a reference (a
// volatile key may have a persistent parent).
// Names are UTF-16 as given; `fold` is the upper-cased name in big-endian UTF-16, so that equal
// folds are equal names and byte order is the platform's code-unit order of subkeys.
// A key's `written` is set by the statements that change it (see Touch), not by triggers: a
// connection parses the schema when it opens, and a reader has no use for them. Stores laid out
// before kept five triggers, which the layout drops.
constexpr int kSchemaVersion = 2;
constexpr size_t kMaxDepth = 512;
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS $.key(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  written INTEGER NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS $.value(
  seq INTEGER PRIMARY KEY,
  key INTEGER NOT NULL REFERENCES key(id) ON DELETE CASCADE,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
CREATE INDEX IF NOT EXISTS $.value_order ON value(key, seq);
DROP TRIGGER IF EXISTS $.value_added;
DROP TRIGGER IF EXISTS $.value_changed;
DROP TRIGGER IF EXISTS $.value_removed;
DROP TRIGGER IF EXISTS $.subkey_added;
DROP TRIGGER IF EXISTS $.subkey_removed;
)";

// Statements on one store, prepared once for each.
enum PerStore : int {
    kFindChild,
    kKeyExists,
    kInsertKey,
    kChildren,
    kDeleteKey,
    kGetValue,
    kSetValue,
    kDeleteValue,
    kDeleteValues,
    kEnumValue,
    kEnumValueAfter,
    kDataVersion,
    kValueInfo,
    kParentOf,
    kTouch,
    kPerStoreCount
};
constexpr const char* kPerStoreSql[kPerStoreCount] = {
    "SELECT id FROM $.key WHERE parent = ?1 AND fold = ?2",
    "SELECT written FROM $.key WHERE id = ?1",
    "INSERT INTO $.key(parent, name, fold, written) VALUES(?1, ?2, ?3, " KX_NOW ")",
    "SELECT id FROM $.key WHERE parent = ?1",
    "DELETE FROM $.key WHERE id = ?1",
    "SELECT type, data FROM $.value WHERE key = ?1 AND fold = ?2",
    ("INSERT INTO $.value(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
     " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"),
    "DELETE FROM $.value WHERE key = ?1 AND fold = ?2",
    "DELETE FROM $.value WHERE key = ?1",
    "SELECT name, type, data, seq FROM $.value WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2",
    "SELECT name, type, data, seq FROM $.value WHERE key = ?1 AND seq > ?2 ORDER BY seq LIMIT 1",
    "PRAGMA $.data_version",
    "SELECT count(*), max(length(name)), max(length(data)) FROM $.value WHERE key = ?1",
    "SELECT parent FROM $.key WHERE id = ?1",
    "UPDATE $.key SET written = " KX_NOW " WHERE id = ?1",
};

// Statements over both stores (subkeys of a persistent key may be in either).
enum SharedStmt : int { kEnumKey, kSubKeyInfo, kInsertRoot, kBeginRead, kBeginWrite, kCommit, kRollback, kSharedCount };
constexpr const char* kSharedSql[kSharedCount] = {
    "SELECT name, written FROM (SELECT name, fold, written FROM main.key WHERE parent = ?1"
    " UNION ALL SELECT name, fold, written FROM vol.key WHERE parent = ?1) ORDER BY fold LIMIT 1 OFFSET ?2",
    "SELECT count(*), max(length(name)) FROM (SELECT name FROM main.key WHERE parent = ?1"
    " UNION ALL SELECT name FROM vol.key WHERE parent = ?1)",
    "INSERT OR IGNORE INTO main.key(id, parent, name, fold, written) VALUES(?1, 0, ?2, ?3, " KX_NOW ")",
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

std::string ForStore(std::string_view sql, bool isVolatile)
{
    std::string out;
    for (char c : sql) {
        if (c == '$')
            out += isVolatile ? "vol" : "main";
        else
            out += c;
    }
    return out;
}

LSTATUS FromSqlite(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_TIMEOUT;  // another process held the store past the busy wait
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// Why a store could not be opened: a file that is gone or that this process may not use says so.
LSTATUS StoreError(int rc, const std::filesystem::path& folder)
{
    std::filesystem::path culprit;
    if (DWORD e = CheckMachineStores(folder, &culprit))
        // A store that is gone is no missing key: the registry itself failed.
        return e == ERROR_FILE_NOT_FOUND ? ERROR_REGISTRY_IO_FAILED : e;
    return FromSqlite(rc);
}

int64_t RowId(KeyRef key)
{
    return key < 0 ? -key : key;
}

std::u16string Fold(std::u16string_view name)
{
    std::u16string fold = UpperCase(name);
    for (char16_t& c : fold)
        c = static_cast<char16_t>((c >> 8) | (c << 8));
    return fold;
}

// RegQueryValueExW's rules for handing out data: no size pointer, nothing to give; no buffer,
// only the size; too small a buffer, ERROR_MORE_DATA with the size needed.
LSTATUS CopyOut(std::string_view src, BYTE* dst, DWORD* cbData)
{
    if (!cbData)
        return ERROR_SUCCESS;
    DWORD room = *cbData;
    *cbData = static_cast<DWORD>(src.size());
    if (!dst)
        return ERROR_SUCCESS;
    if (room < src.size())
        return ERROR_MORE_DATA;
    if (!src.empty())
        std::memcpy(dst, src.data(), src.size());
    return ERROR_SUCCESS;
}

// More entries than this in either cache empties it: it holds the keys a process keeps
// reading, not a copy of the store.
constexpr size_t kMaxCached = 4096;

void AppendId(std::u16string* id, KeyRef key)
{
    auto bits = static_cast<uint64_t>(key);
    for (int i = 0; i < 4; ++i)
        id->push_back(static_cast<char16_t>(bits >> (16 * i)));
}

// The cache's name of `path` below `base`: equal for paths that differ only in case.
std::u16string PathId(KeyRef base, const Path& path)
{
    std::u16string id;
    size_t length = 4;
    for (std::u16string_view name : path)
        length += name.size() + 1;
    id.reserve(length);
    AppendId(&id, base);
    for (std::u16string_view name : path) {
        id.push_back(u'\\');
        for (char16_t c : name)
            id.push_back(UpperChar(c));
    }
    return id;
}

std::u16string ValueId(KeyRef key, std::u16string_view fold)
{
    std::u16string id;
    id.reserve(4 + fold.size());
    AppendId(&id, key);
    id.append(fold);
    return id;
}

const Path kClassesPath{u"SOFTWARE", u"Classes"};

// A picture's payload, every number in the machine's order:
//   PictureHeader
//   keys             every key's KeyRef, ascending: whether a key exists
//   child slots      an open-addressing table of (parent, fold): an entry's index + 1, 0 for none
//   child entries
//   value slots      the same for (key, fold)
//   value entries
//   bytes            the folds and data the entries name
// A persistent key's subkeys of either store share its table, persistent ones first, so that a
// name of both is found as FindChild finds it.
constexpr uint32_t kPictureFormat = 1;
// The kind of <volatile folder>/registry.image among the pictures of a boot.
constexpr uint32_t kPictureKind = 0x31474552;  // "REG1"

struct PictureHeader {
    uint32_t format;
    uint32_t keys;
    uint32_t childSlots;
    uint32_t children;
    uint32_t valueSlots;
    uint32_t values;
    uint64_t bytes;
};

struct ChildEntry {
    KeyRef parent;
    KeyRef child;
    uint32_t hash;
    uint32_t foldAt;
    uint32_t foldSize;
    uint32_t unused;
};

struct ValueEntry {
    KeyRef key;
    uint32_t hash;
    uint32_t type;
    uint32_t foldAt;
    uint32_t foldSize;
    uint32_t dataAt;
    uint32_t dataSize;
};
static_assert(sizeof(ChildEntry) == 32 && sizeof(ValueEntry) == 32 && sizeof(PictureHeader) % 8 == 0);

// The class a pointer to a data member belongs to.
template <class>
struct MemberOf;
template <class T, class M>
struct MemberOf<M T::*> {
    using Type = T;
};

// What a lookup in a picture answers when it meets something no picture was written with.
constexpr LSTATUS kDamagedPicture = ERROR_REGISTRY_CORRUPT;

uint32_t HashOf(KeyRef key, std::string_view fold)
{
    uint32_t h = 2166136261u;
    auto mix = [&h](unsigned char c) { h = (h ^ c) * 16777619u; };
    for (int i = 0; i < 8; ++i)
        mix(static_cast<unsigned char>(static_cast<uint64_t>(key) >> (8 * i)));
    for (char c : fold)
        mix(static_cast<unsigned char>(c));
    return h;
}

template <class T>
T EntryAt(std::string_view area, size_t index)
{
    T v;
    std::memcpy(&v, area.data() + index * sizeof(T), sizeof v);
    return v;
}

// An open-addressing table over `count` entries (load at most one half); an entry whose name
// an earlier one has is left out, so the earlier is found.
template <class Hash, class Same>
std::vector<uint32_t> SlotsFor(size_t count, Hash hash, Same same)
{
    size_t size = 1;
    while (size < 2 * count)
        size *= 2;
    std::vector<uint32_t> slots(size, 0);
    for (size_t e = 0; e < count; ++e)
        for (size_t i = hash(e) & (size - 1);; i = (i + 1) & (size - 1)) {
            if (slots[i] == 0) {
                slots[i] = static_cast<uint32_t>(e + 1);
                break;
            }
            if (same(slots[i] - 1, e))
                break;
        }
    return slots;
}

bool PowerOfTwo(uint32_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}


}  // namespace

// A mapped picture, read in place: every place and size read from it is checked against the
// mapping, so that a picture damaged in a way the picture's checksum missed gives kDamagedPicture, never
// a read outside it.
struct Store::Picture {
    std::shared_ptr<const StoreImage> image;
    std::string_view keys, childSlots, children, valueSlots, values, bytes;

    uint64_t Tag() const { return image->Tag(); }

    // The picture in `image` when its tables are whole.
    static std::unique_ptr<Picture> Parse(std::shared_ptr<const StoreImage> image)
    {
        std::string_view p = image->Payload();
        PictureHeader h;
        if (p.size() < sizeof h)
            return nullptr;
        std::memcpy(&h, p.data(), sizeof h);
        if (h.format != kPictureFormat || !PowerOfTwo(h.childSlots) || !PowerOfTwo(h.valueSlots))
            return nullptr;
        auto picture = std::make_unique<Picture>();
        size_t at = sizeof h;
        auto take = [&](uint64_t size, std::string_view* area) {
            if (size > p.size() - at)
                return false;
            *area = p.substr(at, size);
            at += size;
            return true;
        };
        if (!take(uint64_t{h.keys} * sizeof(KeyRef), &picture->keys) ||
            !take(uint64_t{h.childSlots} * sizeof(uint32_t), &picture->childSlots) ||
            !take(uint64_t{h.children} * sizeof(ChildEntry), &picture->children) ||
            !take(uint64_t{h.valueSlots} * sizeof(uint32_t), &picture->valueSlots) ||
            !take(uint64_t{h.values} * sizeof(ValueEntry), &picture->values) || !take(h.bytes, &picture->bytes) ||
            at != p.size())
            return nullptr;
        picture->image = std::move(image);
        return picture;
    }

    // As Store::Exists.
    LSTATUS Exists(KeyRef key) const
    {
        size_t lo = 0, hi = keys.size() / sizeof(KeyRef);
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            KeyRef k = EntryAt<KeyRef>(keys, mid);
            if (k == key)
                return ERROR_SUCCESS;
            if (k < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return ERROR_KEY_DELETED;
    }

    // As Store::FindChild.
    LSTATUS FindChild(KeyRef parent, std::u16string_view fold, KeyRef* child) const
    {
        *child = 0;
        std::optional<ChildEntry> c;
        LSTATUS e = Find<&ChildEntry::parent>(childSlots, children, parent, fold, &c);
        if (c)
            *child = c->child;
        return e;
    }

    // The value `fold` of `key`; ERROR_SUCCESS with *found false when it has none.
    LSTATUS FindValue(KeyRef key, std::u16string_view fold, bool* found, DWORD* type, std::string_view* data) const
    {
        *found = false;
        std::optional<ValueEntry> v;
        LSTATUS e = Find<&ValueEntry::key>(valueSlots, values, key, fold, &v);
        if (!v)
            return e;
        std::optional<std::string_view> d = Place(v->dataAt, v->dataSize);
        if (!d)
            return kDamagedPicture;
        *found = true;
        *type = v->type;
        *data = *d;
        return ERROR_SUCCESS;
    }

private:
    std::optional<std::string_view> Place(uint32_t at, uint32_t size) const
    {
        if (uint64_t{at} + size > bytes.size())
            return std::nullopt;
        return bytes.substr(at, size);
    }

    // The entry of `table` that `owner` holds under the folded name `fold`, found through the
    // open-addressing index `slots`; none when the index's probe meets an empty slot.
    template <auto Owner, class Entry = typename MemberOf<decltype(Owner)>::Type>
    LSTATUS Find(std::string_view slots, std::string_view table, KeyRef owner, std::u16string_view fold,
                 std::optional<Entry>* found) const
    {
        std::string_view name = BytesOf(fold);
        uint32_t hash = HashOf(owner, name);
        size_t count = table.size() / sizeof(Entry), size = slots.size() / sizeof(uint32_t), mask = size - 1;
        for (size_t n = 0, i = hash & mask; n < size; ++n, i = (i + 1) & mask) {
            uint32_t index = EntryAt<uint32_t>(slots, i);
            if (index == 0)
                return ERROR_SUCCESS;
            if (index > count)
                return kDamagedPicture;
            Entry entry = EntryAt<Entry>(table, index - 1);
            if (entry.hash != hash || entry.*Owner != owner)
                continue;
            std::optional<std::string_view> placed = Place(entry.foldAt, entry.foldSize);
            if (!placed)
                return kDamagedPicture;
            if (*placed == name) {
                *found = entry;
                return ERROR_SUCCESS;
            }
        }
        return kDamagedPicture;  // no table is written full
    }
};

// A transaction that rolls back unless committed, also when a call inside throws.
class Store::Transaction {
public:
    Transaction(Store& store, bool write) : store_(store), write_(write)
    {
        error_ = FromSqlite(Run(store.Shared(write ? kBeginWrite : kBeginRead)).Step());
        open_ = error_ == ERROR_SUCCESS;
    }
    ~Transaction()
    {
        if (open_)
            Run(store_.Shared(kRollback)).Step();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    LSTATUS Error() const { return error_; }
    // Commits when `result` is a success, otherwise rolls back; gives the outcome.
    LSTATUS Finish(LSTATUS result)
    {
        if (result != ERROR_SUCCESS)
            return result;
        open_ = false;
        ChangeSignal::Commit marked(write_ ? store_.signal_.get() : nullptr);
        LSTATUS e = FromSqlite(Run(store_.Shared(kCommit)).Step());
        if (e != ERROR_SUCCESS)
            Run(store_.Shared(kRollback)).Step();
        return e;
    }

private:
    Store& store_;
    bool write_;
    LSTATUS error_;
    bool open_ = false;
};

Store::Store(Machine& machine)
    : machine_(machine), storeFile_(machine.Folder() / "registry.db")
{
}

Store::~Store()
{
    CloseConnection(true);
}

sqlite::Prepared Store::On(int which, KeyRef key)
{
    bool isVolatile = key < 0;
    sqlite3_stmt** slot = &stmts_[2 * which + (isVolatile ? 1 : 0)];
    if (*slot)
        return sqlite::Prepared{*slot, SQLITE_OK};
    return sqlite::Prepare(db_, ForStore(kPerStoreSql[which], isVolatile), slot);
}

sqlite::Prepared Store::Shared(int which)
{
    return sqlite::PrepareOnce(db_, kSharedSql[which], &stmts_[2 * kPerStoreCount + which]);
}

void Store::CloseConnection(bool finalize)
{
    if (finalize)
        sqlite::Close(db_, stmts_);
    stmts_.clear();
    db_ = nullptr;
    valueCursor_ = {};
    cacheMark_.reset();
    keys_.clear();
    values_.clear();
}

LSTATUS Store::Ready()
{
    unsigned forks = sqlite::Forks();
    if (db_ && forkGeneration_ != forks)
        CloseConnection(false);  // the parent's connection: neither usable here nor ours to close
    if (db_)
        return ERROR_SUCCESS;
    Signal();
    forkGeneration_ = forks;
    LSTATUS e = OpenConnection();
    if (e != ERROR_SUCCESS)
        CloseConnection(true);
    return e;
}

bool Store::Connected() const
{
    return db_ && forkGeneration_ == sqlite::Forks();
}

ChangeSignal& Store::Signal()
{
    if (!signal_) {
        volatileFolder_ = machine_.VolatileDir();
        signal_ = std::make_unique<ChangeSignal>(volatileFolder_ / "registry.signal");
        pictureFile_ = volatileFolder_ / "registry.image";
    }
    return *signal_;
}

LSTATUS Store::Current(const Picture** picture)
{
    *picture = nullptr;
    std::optional<uint64_t> now = Signal().Settled();
    if (picture_ && now == picture_->Tag()) {
        *picture = picture_.get();
        return ERROR_SUCCESS;
    }
    picture_.reset();  // the count never comes back to it
    // One look for each change. A process with a connection of its own reads through it: one
    // that writes would otherwise read the stores whole after each of its changes.
    if (!now || now == pictureTried_ || Connected())
        return ERROR_SUCCESS;
    pictureTried_ = now;
    if (!(picture_ = MapPicture(*now))) {
        if (LSTATUS e = Ready())
            return e;
        picture_ = TakePicture();
    }
    if (picture_ && Signal().Settled() == picture_->Tag())
        *picture = picture_.get();
    return ERROR_SUCCESS;
}

std::unique_ptr<Store::Picture> Store::MapPicture(uint64_t tag)
{
    std::optional<StoreStamps> stamps = StampsOf(storeFile_);
    if (!stamps)
        return nullptr;
    std::shared_ptr<const StoreImage> image = StoreImage::Map(pictureFile_, kPictureKind, tag, *stamps);
    return image ? Picture::Parse(std::move(image)) : nullptr;
}

std::unique_ptr<Store::Picture> Store::TakePicture()
{
    // Read after Ready(), which may have committed (laying the stores out, making the roots), and
    // before the stores are, so that the picture holds at least the state its count names; the
    // stamps, so that whatever changes the files from now on makes it no picture of them.
    std::optional<uint64_t> tag = Signal().Settled();
    std::optional<StoreStamps> stamps = StampsOf(storeFile_);
    if (!tag || !stamps)
        return nullptr;
    pictureTried_ = tag;
    std::string payload;
    if (ReadPicture(&payload) != ERROR_SUCCESS)
        return nullptr;
    // One already behind the stores would only have the next reader take another.
    if (Signal().Settled() == tag)
        StoreImage::Publish(pictureFile_, kPictureKind, *tag, *stamps, payload);
    return MapPicture(*tag);
}

LSTATUS Store::ReadPicture(std::string* payload)
{
    std::vector<KeyRef> keys;
    std::vector<ChildEntry> children;
    std::vector<ValueEntry> values;
    std::string bytes;
    bool fits = true;
    auto place = [&](std::string_view b, uint32_t* at, uint32_t* size) {
        if (bytes.size() + b.size() > std::numeric_limits<uint32_t>::max())
            fits = false;
        *at = static_cast<uint32_t>(bytes.size());
        *size = static_cast<uint32_t>(b.size());
        if (fits)
            bytes.append(b);
    };
    // One statement for each table, run once.
    auto rows = [this](const char* sql, const auto& row) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            Run q(stmt);
            while ((rc = q.Step()) == SQLITE_ROW)
                row(q);
        }
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
    };
    Transaction txn(*this, false);
    if (txn.Error())
        return txn.Error();
    LSTATUS e = ERROR_SUCCESS;
    for (KeyRef store : {KeyRef{1}, KeyRef{-1}}) {
        if (!e)
            e = rows(store > 0 ? "SELECT id, parent, fold FROM main.key" : "SELECT id, parent, fold FROM vol.key",
                     [&](const Run& q) {
                         KeyRef key = store * q.Int64(0), parent = q.Int64(1);
                         keys.push_back(key);
                         // FindChild looks for a volatile key's subkeys in the volatile store only.
                         if (store < 0 || parent >= 0) {
                             ChildEntry c{parent, key, HashOf(parent, q.Blob(2)), 0, 0, 0};
                             place(q.Blob(2), &c.foldAt, &c.foldSize);
                             children.push_back(c);
                         }
                     });
        if (!e)
            e = rows(store > 0 ? "SELECT key, fold, type, data FROM main.value"
                               : "SELECT key, fold, type, data FROM vol.value",
                     [&](const Run& q) {
                         KeyRef key = store * q.Int64(0);
                         ValueEntry v{key, HashOf(key, q.Blob(1)), static_cast<DWORD>(q.Int64(2)), 0, 0, 0, 0};
                         place(q.Blob(1), &v.foldAt, &v.foldSize);
                         place(q.Blob(3), &v.dataAt, &v.dataSize);
                         values.push_back(v);
                     });
    }
    if ((e = txn.Finish(e)))
        return e;
    // Each table's slots, twice its entries, are counted in 32 bits.
    if (!fits || keys.size() > std::numeric_limits<uint32_t>::max() / 4 ||
        values.size() > std::numeric_limits<uint32_t>::max() / 4)
        return ERROR_NOT_ENOUGH_MEMORY;
    std::sort(keys.begin(), keys.end());
    auto foldOf = [&](uint32_t at, uint32_t size) { return std::string_view(bytes).substr(at, size); };
    std::vector<uint32_t> childSlots = SlotsFor(
        children.size(), [&](size_t i) { return children[i].hash; },
        [&](size_t a, size_t b) {
            return children[a].parent == children[b].parent &&
                   foldOf(children[a].foldAt, children[a].foldSize) == foldOf(children[b].foldAt, children[b].foldSize);
        });
    std::vector<uint32_t> valueSlots = SlotsFor(
        values.size(), [&](size_t i) { return values[i].hash; },
        [&](size_t a, size_t b) {
            return values[a].key == values[b].key &&
                   foldOf(values[a].foldAt, values[a].foldSize) == foldOf(values[b].foldAt, values[b].foldSize);
        });

    PictureHeader h{};
    h.format = kPictureFormat;
    h.keys = static_cast<uint32_t>(keys.size());
    h.childSlots = static_cast<uint32_t>(childSlots.size());
    h.children = static_cast<uint32_t>(children.size());
    h.valueSlots = static_cast<uint32_t>(valueSlots.size());
    h.values = static_cast<uint32_t>(values.size());
    h.bytes = bytes.size();
    ImageWriter w;
    w.Raw(&h, sizeof h);
    w.Raw(keys.data(), keys.size() * sizeof(KeyRef));
    w.Raw(childSlots.data(), childSlots.size() * sizeof(uint32_t));
    w.Raw(children.data(), children.size() * sizeof(ChildEntry));
    w.Raw(valueSlots.data(), valueSlots.size() * sizeof(uint32_t));
    w.Raw(values.data(), values.size() * sizeof(ValueEntry));
    w.Raw(bytes.data(), bytes.size());
    *payload = std::move(w.Out());
    return ERROR_SUCCESS;
}

LSTATUS Store::OpenConnection()
{
    std::string persistent = storeFile_.string();
    std::string volatileDb = (volatileFolder_ / "registry.db").string();
    // The persistent store was made with the machine: one that is gone is refused, not made
    // again empty. The volatile one is new with each boot.
    int rc = sqlite::OpenShared(persistent, false, &db_);
    if (rc != SQLITE_OK)
        return StoreError(rc, machine_.Folder());
    if (int fd = open(volatileDb.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0)
        close(fd);
    {
        sqlite3_stmt* attach = nullptr;
        rc = sqlite3_prepare_v2(db_, "ATTACH DATABASE ?1 AS vol", -1, &attach, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(attach, 1, volatileDb.c_str(), -1, SQLITE_STATIC);
            rc = sqlite3_step(attach);
        }
        sqlite3_finalize(attach);
        if (rc != SQLITE_DONE)
            return FromSqlite(rc);
    }
    if ((rc = sqlite3_exec(db_, "PRAGMA vol.synchronous=OFF", nullptr, nullptr, nullptr)) != SQLITE_OK ||
        (rc = sqlite::KeepLog(db_, "vol")) != SQLITE_OK)
        return FromSqlite(rc);

    // Laid out once per store; after that an open only reads, so that it never waits for a
    // writer (a MOF compile, a long change) nor makes one wait.
    int mainVersion = 0, volVersion = 0;
    if ((rc = sqlite::SchemaVersion(db_, "main", &mainVersion)) != SQLITE_OK ||
        (rc = sqlite::SchemaVersion(db_, "vol", &volVersion)) != SQLITE_OK)
        return FromSqlite(rc);
    if (mainVersion != kSchemaVersion || volVersion != kSchemaVersion) {
        if (volVersion != kSchemaVersion &&
            (rc = sqlite3_exec(db_, "PRAGMA vol.journal_mode=WAL", nullptr, nullptr, nullptr)) != SQLITE_OK)
            return FromSqlite(rc);
        std::string version = std::to_string(kSchemaVersion);
        std::string schema = "BEGIN IMMEDIATE;" + ForStore(kSchema, false) + ForStore(kSchema, true) +
                             "PRAGMA main.user_version=" + version + ";PRAGMA vol.user_version=" + version + ";COMMIT;";
        ChangeSignal::Commit marked(signal_.get());
        if ((rc = sqlite3_exec(db_, schema.c_str(), nullptr, nullptr, nullptr)) != SQLITE_OK) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return FromSqlite(rc);
        }
    }

    // Statements are prepared as they are first needed: a process that reads a few keys
    // prepares a few.
    stmts_.assign(2 * kPerStoreCount + kSharedCount, nullptr);

    // The hives' roots and the key behind HKEY_CLASSES_ROOT; once made, opening takes no write lock.
    if (Exists(kMachineRoot) != ERROR_SUCCESS) {
        Transaction txn(*this, true);
        if (txn.Error())
            return txn.Error();
        LSTATUS e = ERROR_SUCCESS;
        for (auto [id, name] : {std::pair{kMachineRoot, u"MACHINE"}, std::pair{kUserRoot, u"USER"}}) {
            std::u16string fold = Fold(name);
            Run insert(Shared(kInsertRoot));
            if (insert.Int(1, id).Name(2, name).Name(3, fold).Step() != SQLITE_DONE && !e)
                e = FromSqlite(sqlite3_extended_errcode(db_));
        }
        if ((e = txn.Finish(e)))
            return e;
    }
    bool created;
    return CreateLocked(kMachineRoot, kClassesPath, false, &classesRoot_, &created);
}

bool Store::CacheFresh()
{
    std::optional<uint64_t> now = signal_->Settled();
    if (now && now == cacheMark_)
        return true;
    keys_.clear();
    values_.clear();
    cacheMark_ = now;
    return false;
}

template <class Map, class Entry>
void Store::Remember(Map& map, std::u16string id, Entry entry)
{
    if (!cacheMark_)
        return;
    if (map.size() >= kMaxCached)
        map.clear();
    map.insert_or_assign(std::move(id), std::move(entry));
}

bool Store::Protected(KeyRef key) const
{
    return key == kMachineRoot || key == kUserRoot || key == classesRoot_;
}

LSTATUS Store::Touch(KeyRef key)
{
    if (key == 0)
        return ERROR_SUCCESS;  // a hive's root has no parent
    return Run(On(kTouch, key)).Int(1, RowId(key)).Step() == SQLITE_DONE ? ERROR_SUCCESS
                                                                           : FromSqlite(sqlite3_extended_errcode(db_));
}

LSTATUS Store::ParentOf(KeyRef key, KeyRef* parent)
{
    Run q(On(kParentOf, key));
    int rc = q.Int(1, RowId(key)).Step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
    *parent = q.Int64(0);
    return ERROR_SUCCESS;
}

LSTATUS Store::Exists(KeyRef key, int64_t* lastWrite)
{
    Run q(On(kKeyExists, key));
    int rc = q.Int(1, RowId(key)).Step();
    if (rc == SQLITE_ROW) {
        if (lastWrite)
            *lastWrite = q.Int64(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
}

LSTATUS Store::MissingKeyOr(KeyRef key, LSTATUS ifPresent)
{
    LSTATUS e = Exists(key);
    return e == ERROR_SUCCESS ? ifPresent : e;
}

LSTATUS Store::FindChild(KeyRef parent, std::u16string_view fold, KeyRef* child)
{
    *child = 0;
    // A volatile key has only volatile subkeys; a persistent one may have both kinds.
    for (KeyRef store : {KeyRef{1}, KeyRef{-1}}) {
        if (store > 0 && parent < 0)
            continue;
        Run q(On(kFindChild, store));
        int rc = q.Int(1, parent).Name(2, fold).Step();
        if (rc == SQLITE_ROW) {
            *child = store * q.Int64(0);
            return ERROR_SUCCESS;
        }
        if (rc != SQLITE_DONE)
            return FromSqlite(rc);
    }
    return ERROR_SUCCESS;
}

template <class Source>
LSTATUS Store::WalkIn(Source& source, KeyRef base, const Path& path, KeyRef* deepest, size_t* depth)
{
    KeyRef at = base;
    size_t n = 0;
    for (; n < path.size(); ++n) {
        KeyRef child;
        if (LSTATUS e = source.FindChild(at, Fold(path[n]), &child))
            return e;
        if (!child)
            break;
        at = child;
    }
    // Nothing found below `base`: it may itself be gone.
    if (n == 0)
        if (LSTATUS e = source.Exists(base))
            return e;
    *deepest = at;
    *depth = n;
    return ERROR_SUCCESS;
}

LSTATUS Store::Walk(KeyRef base, const Path& path, KeyRef* deepest, size_t* depth)
{
    return WalkIn(*this, base, path, deepest, depth);
}

template <class Source>
LSTATUS Store::FindIn(Source& source, KeyRef base, const Path& path, KeyRef* key)
{
    size_t depth;
    LSTATUS e = WalkIn(source, base, path, key, &depth);
    return e == ERROR_SUCCESS && depth < path.size() ? ERROR_FILE_NOT_FOUND : e;
}

LSTATUS Store::Find(KeyRef base, const Path& path, KeyRef* key)
{
    return FindIn(*this, base, path, key);
}

LSTATUS Store::HasSubKeys(KeyRef key, bool* any)
{
    *any = false;
    for (KeyRef store : {KeyRef{1}, KeyRef{-1}}) {
        if (store > 0 && key < 0)
            continue;
        int rc = Run(On(kChildren, store)).Int(1, key).Step();
        if (rc == SQLITE_ROW)
            *any = true;
        else if (rc != SQLITE_DONE)
            return FromSqlite(rc);
    }
    return ERROR_SUCCESS;
}

LSTATUS Store::Subtree(KeyRef top, std::vector<KeyRef>* keys)
{
    keys->assign(1, top);
    for (size_t i = 0; i < keys->size(); ++i) {
        KeyRef parent = (*keys)[i];
        for (KeyRef store : {KeyRef{1}, KeyRef{-1}}) {
            if (store > 0 && parent < 0)
                continue;
            Run q(On(kChildren, store));
            q.Int(1, parent);
            int rc;
            while ((rc = q.Step()) == SQLITE_ROW)
                keys->push_back(store * q.Int64(0));
            if (rc != SQLITE_DONE)
                return FromSqlite(rc);
        }
    }
    return ERROR_SUCCESS;
}

LSTATUS Store::FromPicture(KeyRef base, const Path& path, KeyRef* key)
{
    const Picture* picture;
    if (LSTATUS e = Current(&picture))
        return e;
    if (!picture)
        return kNoPicture;
    LSTATUS e = FindIn(*picture, base, path, key);
    if (e == kDamagedPicture) {
        picture_.reset();
        return kNoPicture;
    }
    return e;
}

LSTATUS Store::ClassesRoot(KeyRef* ref)
{
    std::lock_guard guard(lock_);
    // OpenConnection makes the key; the platform never deletes it.
    KeyRef at;
    if (LSTATUS e = FromPicture(kMachineRoot, kClassesPath, &at); e != kNoPicture && e != ERROR_FILE_NOT_FOUND) {
        if (e == ERROR_SUCCESS)
            *ref = at;
        return e;
    }
    if (LSTATUS e = Ready())
        return e;
    *ref = classesRoot_;
    return ERROR_SUCCESS;
}

LSTATUS Store::Open(KeyRef base, const Path& path, KeyRef* ref)
{
    std::lock_guard guard(lock_);
    KeyRef at;
    if (LSTATUS e = FromPicture(base, path, &at); e != kNoPicture) {
        if (e == ERROR_SUCCESS)
            *ref = at;
        return e;
    }
    if (LSTATUS e = Ready())
        return e;
    std::u16string id = PathId(base, path);
    if (CacheFresh())
        if (auto it = keys_.find(id); it != keys_.end()) {
            if (it->second == kNoKey)
                return ERROR_FILE_NOT_FOUND;
            *ref = it->second;
            return ERROR_SUCCESS;
        }
    // One read transaction: the whole path is looked up in one snapshot and one lock.
    Transaction txn(*this, false);
    if (txn.Error())
        return txn.Error();
    LSTATUS e = txn.Finish(Find(base, path, &at));
    if (e == ERROR_SUCCESS) {
        *ref = at;
        Remember(keys_, std::move(id), at);
    } else if (e == ERROR_FILE_NOT_FOUND) {
        // A missing key is asked for again and again (a configuration key left unset).
        Remember(keys_, std::move(id), kNoKey);
    }
    return e;
}

LSTATUS Store::Create(KeyRef base, const Path& path, bool isVolatile, KeyRef* ref, bool* created)
{
    std::lock_guard guard(lock_);
    *created = false;
    // Opening an existing key needs no connection; making one does.
    KeyRef at;
    if (LSTATUS e = FromPicture(base, path, &at); e != kNoPicture && e != ERROR_FILE_NOT_FOUND) {
        if (e == ERROR_SUCCESS)
            *ref = at;
        return e;
    }
    if (LSTATUS e = Ready())
        return e;
    return CreateLocked(base, path, isVolatile, ref, created);
}

LSTATUS Store::CreateLocked(KeyRef base, const Path& path, bool isVolatile, KeyRef* ref, bool* created)
{
    *created = false;
    KeyRef at;
    size_t depth;
    std::u16string id = PathId(base, path);
    if (CacheFresh())
        if (auto it = keys_.find(id); it != keys_.end() && it->second != kNoKey) {
            *ref = it->second;
            return ERROR_SUCCESS;
        }
    {
        // Opening an existing key, the common case, takes no write lock.
        Transaction txn(*this, false);
        if (txn.Error())
            return txn.Error();
        if (LSTATUS e = txn.Finish(Walk(base, path, &at, &depth)))
            return e;
        if (depth == path.size()) {
            *ref = at;
            Remember(keys_, std::move(id), at);
            return ERROR_SUCCESS;
        }
    }
    Transaction txn(*this, true);
    if (txn.Error())
        return txn.Error();
    LSTATUS e = Walk(base, path, &at, &depth);
    size_t existing = depth;
    // The platform's trees are at most 512 levels deep (below the hive's root).
    size_t levels = 0;
    for (KeyRef k = at; e == ERROR_SUCCESS && k != kMachineRoot && k != kUserRoot && levels <= kMaxDepth; ++levels)
        if ((e = ParentOf(k, &k)) == ERROR_SUCCESS && k == 0)
            break;
    if (e == ERROR_SUCCESS && levels + (path.size() - depth) > kMaxDepth)
        e = ERROR_INVALID_PARAMETER;
    for (; e == ERROR_SUCCESS && depth < path.size(); ++depth) {
        if (at < 0 && !isVolatile) {
            e = ERROR_CHILD_MUST_BE_VOLATILE;
            break;
        }
        KeyRef store = isVolatile ? -1 : 1;
        std::u16string fold = Fold(path[depth]);
        Run insert(On(kInsertKey, store));
        if (insert.Int(1, at).Name(2, path[depth]).Name(3, fold).Step() != SQLITE_DONE)
            e = FromSqlite(sqlite3_extended_errcode(db_));
        else if (KeyRef made = store * sqlite3_last_insert_rowid(db_); (e = Touch(at)) == ERROR_SUCCESS)
            at = made;
    }
    if ((e = txn.Finish(e)) == ERROR_SUCCESS) {
        *ref = at;
        *created = existing < path.size();
    }
    return e;
}

LSTATUS Store::DeleteOne(KeyRef key)
{
    // Values go with their key (ON DELETE CASCADE); the parent records the change.
    KeyRef parent = 0;
    LSTATUS e = ParentOf(key, &parent);
    if (e == ERROR_SUCCESS && Run(On(kDeleteKey, key)).Int(1, RowId(key)).Step() != SQLITE_DONE)
        e = FromSqlite(sqlite3_extended_errcode(db_));
    return e == ERROR_SUCCESS ? Touch(parent) : e;
}

LSTATUS Store::DeleteKey(KeyRef base, const Path& path)
{
    std::lock_guard guard(lock_);
    if (LSTATUS e = Ready())
        return e;
    Transaction txn(*this, true);
    if (txn.Error())
        return txn.Error();
    KeyRef target;
    LSTATUS e = Find(base, path, &target);
    bool hasSubKeys = false;
    if (e == ERROR_SUCCESS)
        e = HasSubKeys(target, &hasSubKeys);
    // The platform refuses to delete a key that still has subkeys, and the roots of its hives.
    if (e == ERROR_SUCCESS && (hasSubKeys || Protected(target)))
        e = ERROR_ACCESS_DENIED;
    if (e == ERROR_SUCCESS)
        e = DeleteOne(target);
    return txn.Finish(e);
}

LSTATUS Store::DeleteTree(KeyRef base, const Path& path, bool keepTop, bool mayDeleteValues)
{
    std::lock_guard guard(lock_);
    if (LSTATUS e = Ready())
        return e;
    Transaction txn(*this, true);
    if (txn.Error())
        return txn.Error();
    KeyRef target;
    LSTATUS e = Find(base, path, &target);
    std::vector<KeyRef> keys;
    if (e == ERROR_SUCCESS)
        e = Subtree(target, &keys);
    size_t first = keepTop ? 1 : 0;
    for (size_t i = first; e == ERROR_SUCCESS && i < keys.size(); ++i)
        if (Protected(keys[i]))
            e = ERROR_ACCESS_DENIED;
    if (e == ERROR_SUCCESS && keepTop) {
        Run values(On(kValueInfo, target));
        int rc = values.Int(1, RowId(target)).Step();
        if (rc != SQLITE_ROW)
            e = FromSqlite(rc);
        else if (values.Int64(0) > 0 && !mayDeleteValues)
            e = ERROR_ACCESS_DENIED;
        else if (Run(On(kDeleteValues, target)).Int(1, RowId(target)).Step() != SQLITE_DONE)
            e = FromSqlite(sqlite3_extended_errcode(db_));
        else if (sqlite3_changes(db_) > 0)
            e = Touch(target);
    }
    for (size_t i = first; e == ERROR_SUCCESS && i < keys.size(); ++i)
        e = DeleteOne(keys[i]);
    return txn.Finish(e);
}

LSTATUS Store::QueryValue(KeyRef key, std::u16string_view name, DWORD* type, BYTE* data, DWORD* cbData)
{
    std::u16string fold = Fold(name);
    std::lock_guard guard(lock_);
    const Picture* picture;
    if (LSTATUS e = Current(&picture))
        return e;
    if (picture) {
        bool found;
        DWORD t;
        std::string_view d;
        LSTATUS e = picture->FindValue(key, fold, &found, &t, &d);
        if (e == ERROR_SUCCESS && !found)
            e = (e = picture->Exists(key)) ? e : ERROR_FILE_NOT_FOUND;  // as MissingKeyOr
        if (e == ERROR_SUCCESS) {
            if (type)
                *type = t;
            return CopyOut(d, data, cbData);
        }
        if (e != kDamagedPicture)
            return e;
        picture_.reset();
    }
    if (LSTATUS e = Ready())
        return e;
    std::u16string id = ValueId(key, fold);
    auto answer = [&](const CachedValue& v) {
        if (v.status != ERROR_SUCCESS)
            return v.status;
        if (type)
            *type = v.type;
        return CopyOut(v.data, data, cbData);
    };
    if (CacheFresh())
        if (auto it = values_.find(id); it != values_.end())
            return answer(it->second);
    CachedValue read;
    int rc;
    {
        Run q(On(kGetValue, key));
        rc = q.Int(1, RowId(key)).Name(2, fold).Step();
        if (rc == SQLITE_ROW) {
            read.type = static_cast<DWORD>(q.Int64(0));
            read.data = q.Blob(1);
        }
    }
    if (rc == SQLITE_DONE)
        read.status = MissingKeyOr(key, ERROR_FILE_NOT_FOUND);
    else if (rc != SQLITE_ROW)
        return FromSqlite(rc);
    // A missing value or key is as definite an answer as a value; an I/O failure is not.
    if (read.status == ERROR_SUCCESS || read.status == ERROR_FILE_NOT_FOUND || read.status == ERROR_KEY_DELETED) {
        LSTATUS e = answer(read);
        Remember(values_, std::move(id), std::move(read));
        return e;
    }
    return read.status;
}

LSTATUS Store::SetValue(KeyRef key, std::u16string_view name, DWORD type, const BYTE* data, DWORD cbData)
{
    std::u16string fold = Fold(name);
    std::lock_guard guard(lock_);
    if (LSTATUS e = Ready())
        return e;
    Transaction txn(*this, true);
    if (txn.Error())
        return txn.Error();
    int rc = Run(On(kSetValue, key)).Int(1, RowId(key)).Name(2, name).Name(3, fold).Int(4, type).Bytes(5, data, cbData).Step();
    if (rc == SQLITE_DONE)
        return txn.Finish(Touch(key));
    // The key's row is gone: the handle names a deleted key.
    return sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_FOREIGNKEY ? ERROR_KEY_DELETED : FromSqlite(rc);
}

LSTATUS Store::DeleteValue(KeyRef key, std::u16string_view name)
{
    std::u16string fold = Fold(name);
    std::lock_guard guard(lock_);
    if (LSTATUS e = Ready())
        return e;
    Transaction txn(*this, true);
    if (txn.Error())
        return txn.Error();
    int rc = Run(On(kDeleteValue, key)).Int(1, RowId(key)).Name(2, fold).Step();
    if (rc != SQLITE_DONE)
        return FromSqlite(rc);
    if (sqlite3_changes(db_) == 0)
        return MissingKeyOr(key, ERROR_FILE_NOT_FOUND);
    return txn.Finish(Touch(key));
}

LSTATUS Store::EnumKey(KeyRef key, DWORD index, std::u16string* name, int64_t* lastWrite)
{
    std::lock_guard guard(lock_);
    if (LSTATUS e = Ready())
        return e;
    Run q(Shared(kEnumKey));
    int rc = q.Int(1, key).Int(2, index).Step();
    if (rc == SQLITE_ROW) {
        *name = q.Text(0);
        *lastWrite = q.Int64(1);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? MissingKeyOr(key, ERROR_NO_MORE_ITEMS) : FromSqlite(rc);
}

LSTATUS Store::EnumValue(KeyRef key, DWORD index, WCHAR* name, DWORD* cchName, DWORD* type, BYTE* data,
                         DWORD* cbData)
{
    std::lock_guard guard(lock_);
    if (LSTATUS e = Ready())
        return e;
    // Marked before the read, as a query marks it: a value read here answers the query that
    // follows (`reg query` reads each value it enumerates) while nothing has changed.
    CacheFresh();
    // One snapshot for the version check and the read, so that a change another connection
    // commits in between cannot pass for the state the cursor was taken from.
    Transaction txn(*this, false);
    if (txn.Error())
        return txn.Error();
    Run version(On(kDataVersion, key));
    int rc = version.Step();
    if (rc != SQLITE_ROW)
        return FromSqlite(rc);
    // Another connection's commit moves data_version, one of this connection's own the count
    // of changes.
    const int64_t state = version.Int64(0) * 0x100000000LL + static_cast<int64_t>(sqlite3_total_changes64(db_));
    // The next index of an unchanged key continues after the last value given: enumerating n
    // values costs n reads, where OFFSET would cost n squared.
    const bool follows = valueCursor_.valid && valueCursor_.key == key && valueCursor_.state == state &&
                         valueCursor_.index + 1 == static_cast<int64_t>(index);
    Run q(On(follows ? kEnumValueAfter : kEnumValue, key));
    q.Int(1, RowId(key));
    if (follows)
        q.Int(2, valueCursor_.seq);
    else
        q.Int(2, index);
    rc = q.Step();
    if (rc == SQLITE_DONE)
        return MissingKeyOr(key, ERROR_NO_MORE_ITEMS);
    if (rc != SQLITE_ROW)
        return FromSqlite(rc);
    valueCursor_ = ValueCursor{true, key, static_cast<int64_t>(index), q.Int64(3), state};
    std::string_view nameBytes = q.Blob(0);
    size_t length = nameBytes.size() / sizeof(WCHAR);
    if (length + 1 > *cchName)
        return ERROR_MORE_DATA;
    if (type)
        *type = static_cast<DWORD>(q.Int64(1));
    // Data that does not fit gives its size and leaves the name buffer as it was.
    if (LSTATUS e = CopyOut(q.Blob(2), data, cbData))
        return e;
    if (length)
        std::memcpy(name, nameBytes.data(), length * sizeof(WCHAR));
    name[length] = u'\0';
    *cchName = static_cast<DWORD>(length);
    CachedValue read{ERROR_SUCCESS, static_cast<DWORD>(q.Int64(1)), std::string(q.Blob(2))};
    if (LSTATUS e = txn.Finish(ERROR_SUCCESS))
        return e;
    Remember(values_, ValueId(key, Fold(std::u16string_view(name, length))), std::move(read));
    return ERROR_SUCCESS;
}

LSTATUS Store::QueryInfo(KeyRef key, KeyInfo* info)
{
    std::lock_guard guard(lock_);
    if (LSTATUS e = Ready())
        return e;
    Transaction txn(*this, false);
    if (txn.Error())
        return txn.Error();
    LSTATUS e = Exists(key, &info->lastWrite);
    if (e == ERROR_SUCCESS) {
        Run q(Shared(kSubKeyInfo));
        int rc = q.Int(1, key).Step();
        if (rc != SQLITE_ROW) {
            e = FromSqlite(rc);
        } else {
            info->subKeys = static_cast<DWORD>(q.Int64(0));
            info->maxSubKeyLen = static_cast<DWORD>(q.Int64(1) / sizeof(WCHAR));
        }
    }
    if (e == ERROR_SUCCESS) {
        Run q(On(kValueInfo, key));
        int rc = q.Int(1, RowId(key)).Step();
        if (rc != SQLITE_ROW) {
            e = FromSqlite(rc);
        } else {
            info->values = static_cast<DWORD>(q.Int64(0));
            info->maxValueNameLen = static_cast<DWORD>(q.Int64(1) / sizeof(WCHAR));
            info->maxValueLen = static_cast<DWORD>(q.Int64(2));
        }
    }
    return txn.Finish(e);
}

}  // namespace kxplat::detail::registry
