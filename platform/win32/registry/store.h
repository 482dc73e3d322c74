// The registry's storage on one machine: persistent keys in <machine>/registry.db, volatile keys in
// a second database under the boot's volatile folder (gone after a reboot). Both are SQLite in WAL
// mode, shared by every process of the machine; each process has its own connection, and every change
// is one transaction. Calls give Win32 errors with the registry's meaning.
//
// Most processes only read a few keys and values (a client starting: COM looks up its classes, a
// provider its settings). Those reads are answered from a picture of both stores that the
// processes of a boot share (see StoreImage), so that such a process never opens SQLite: the
// first reader that finds no picture of the current state takes one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kxplat/types.h"
#include "kxplat/winerror.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kxplat::detail {

namespace sqlite {
struct Prepared;
}
class ChangeSignal;
class Machine;
struct StoreStamps;

namespace registry {

// A repeated read of a key that nobody changed is answered from memory: every write of any
// process of the machine marks itself on a change signal, and the cache of key paths and values
// is kept only while that signal shows nothing committed since it was read.

// Names a key: a persistent key by its id (> 0), a volatile key by its negated id (< 0).
// Ids are never reused, so a reference to a deleted key stays dead.
using KeyRef = int64_t;
constexpr KeyRef kMachineRoot = 1;  // HKEY_LOCAL_MACHINE
constexpr KeyRef kUserRoot = 2;     // HKEY_CURRENT_USER
constexpr KeyRef kNoKey = 0;        // in the cache of paths: the path names no key

using Path = std::vector<std::u16string_view>;

struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;  // characters
    DWORD values = 0;
    DWORD maxValueNameLen = 0;  // characters
    DWORD maxValueLen = 0;      // bytes
    int64_t lastWrite = 0;      // FILETIME
};

class Store {
public:
    explicit Store(Machine& machine);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    LSTATUS ClassesRoot(KeyRef* ref);
    LSTATUS Open(KeyRef base, const Path& path, KeyRef* ref);
    // Creates every missing key of `path`, each volatile or not; an existing key is opened as it is.
    LSTATUS Create(KeyRef base, const Path& path, bool isVolatile, KeyRef* ref, bool* created);
    // Deletes the key at `path` below `base` (`base` itself for an empty path) when it has no subkeys.
    LSTATUS DeleteKey(KeyRef base, const Path& path);
    // Deletes the key at `path` and everything below it; with `keepTop`, only its subkeys and values,
    // the values only when `mayDeleteValues`.
    LSTATUS DeleteTree(KeyRef base, const Path& path, bool keepTop, bool mayDeleteValues);

    // The value's type and data with RegQueryValueExW's size rules.
    LSTATUS QueryValue(KeyRef key, std::u16string_view name, DWORD* type, BYTE* data, DWORD* cbData);
    LSTATUS SetValue(KeyRef key, std::u16string_view name, DWORD type, const BYTE* data, DWORD cbData);
    LSTATUS DeleteValue(KeyRef key, std::u16string_view name);

    LSTATUS EnumKey(KeyRef key, DWORD index, std::u16string* name, int64_t* lastWrite);
    LSTATUS EnumValue(KeyRef key, DWORD index, WCHAR* name, DWORD* cchName, DWORD* type, BYTE* data,
                      DWORD* cbData);
    LSTATUS QueryInfo(KeyRef key, KeyInfo* info);

private:
    class Transaction;
    struct Picture;

    LSTATUS Ready();
    // True when this process has a connection of its own (not one a parent left across a fork).
    bool Connected() const;
    ChangeSignal& Signal();
    // The picture that holds what the stores hold now, or null (then the database answers). A
    // process without a connection that finds none for the current state takes one.
    LSTATUS Current(const Picture** picture);
    std::unique_ptr<Picture> MapPicture(uint64_t tag);
    std::unique_ptr<Picture> TakePicture();
    // Both stores whole, in one read transaction, laid out as a picture's payload.
    LSTATUS ReadPicture(std::string* payload);
    // Find in the current picture; kNoPicture when there is none to answer (the database does).
    LSTATUS FromPicture(KeyRef base, const Path& path, KeyRef* key);
    static constexpr LSTATUS kNoPicture = -1;
    LSTATUS OpenConnection();
    void CloseConnection(bool finalize);
    // A statement on the store that holds `key` (persistent or volatile), or a shared one;
    // each is prepared when first used.
    sqlite::Prepared On(int which, KeyRef key);
    sqlite::Prepared Shared(int which);

    LSTATUS CreateLocked(KeyRef base, const Path& path, bool isVolatile, KeyRef* ref, bool* created);
    LSTATUS Exists(KeyRef key, int64_t* lastWrite = nullptr);
    // Sets the key's last write time to now (nothing for 0, a root's parent).
    LSTATUS Touch(KeyRef key);
    LSTATUS ParentOf(KeyRef key, KeyRef* parent);
    // Deletes one key and its values, and marks its parent written.
    LSTATUS DeleteOne(KeyRef key);
    LSTATUS MissingKeyOr(KeyRef key, LSTATUS ifPresent);
    LSTATUS FindChild(KeyRef parent, std::u16string_view fold, KeyRef* child);
    // The deepest key of `path` below `base` that exists, and how many names of it were found;
    // `Source` is this store's database or a picture of it.
    template <class Source>
    static LSTATUS WalkIn(Source& source, KeyRef base, const Path& path, KeyRef* deepest, size_t* depth);
    LSTATUS Walk(KeyRef base, const Path& path, KeyRef* deepest, size_t* depth);
    template <class Source>
    static LSTATUS FindIn(Source& source, KeyRef base, const Path& path, KeyRef* key);
    // The key at `path` below `base`; ERROR_FILE_NOT_FOUND when a part of it is missing.
    LSTATUS Find(KeyRef base, const Path& path, KeyRef* key);
    LSTATUS HasSubKeys(KeyRef key, bool* any);
    LSTATUS Subtree(KeyRef top, std::vector<KeyRef>* keys);
    bool Protected(KeyRef key) const;

    // True when the cache holds what the stores hold now. Otherwise it is emptied, and what is
    // read next may be kept only when cacheMark_ is set (no commit under way).
    bool CacheFresh();
    template <class Map, class Entry>
    void Remember(Map& map, std::u16string id, Entry entry);

    struct CachedValue {
        LSTATUS status = ERROR_SUCCESS;  // ERROR_SUCCESS, or the definite answer of a failed read
        DWORD type = 0;
        std::string data;
    };

    Machine& machine_;
    std::filesystem::path storeFile_;
    std::filesystem::path volatileFolder_, pictureFile_;  // known with the signal
    std::mutex lock_;
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> stmts_;
    unsigned forkGeneration_ = 0;
    KeyRef classesRoot_ = 0;
    // Where the last EnumValue was: its key, index and value row, and the state of the
    // database it was read from.
    struct ValueCursor {
        bool valid = false;
        KeyRef key = 0;
        int64_t index = 0;
        int64_t seq = 0;
        int64_t state = 0;
    } valueCursor_;

    std::unique_ptr<ChangeSignal> signal_;
    std::unique_ptr<Picture> picture_;
    // The count at which this process last looked for a picture: one look per change, also
    // when none is to be had.
    std::optional<uint64_t> pictureTried_;
    std::optional<uint64_t> cacheMark_;  // the signal's count before the cache's reads
    // Keyed by the base key and the upper-cased path (kNoKey for a path found missing), and by
    // the key and the value's fold.
    std::unordered_map<std::u16string, KeyRef> keys_;
    std::unordered_map<std::u16string, CachedValue> values_;
};

}  // namespace registry
}  // namespace kxplat::detail
