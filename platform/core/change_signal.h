// Telling a process's cache of a shared store whether another process may have changed the
// store since the cache was read, without a system call.
//
// Two counters in a small file of the boot's tmpfs folder, mapped by every process of the
// machine: a writer moves `started` before it commits and `finished` after. A reader that
// finds both equal, and equal to what they were before its last read of the database, knows
// nothing was committed since. A writer that dies between the two leaves them unequal, and
// readers then always ask the database: slower, never stale.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kxplat::detail {

class ChangeSignal {
public:
    // Maps `file` (made when missing); Usable() tells whether that worked.
    explicit ChangeSignal(const std::filesystem::path& file);
    ~ChangeSignal();
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    bool Usable() const { return words_ != nullptr; }
    // The count of finished commits when no commit is under way (nothing without a mapping).
    std::optional<uint64_t> Settled() const
    {
        if (!words_)
            return std::nullopt;
        uint64_t finished = Word(1).load();
        uint64_t started = Word(0).load();
        return started == finished ? std::optional(finished) : std::nullopt;
    }
    void Starting()
    {
        if (words_)
            Word(0).fetch_add(1);
    }
    void Finished()
    {
        if (words_)
            Word(1).fetch_add(1);
    }

    // Marks one commit for as long as it lives, also when the commit throws.
    class Commit {
    public:
        explicit Commit(ChangeSignal* signal) : signal_(signal)
        {
            if (signal_)
                signal_->Starting();
        }
        ~Commit()
        {
            if (!signal_)
                return;
            if (g_endAfterCommit.load(std::memory_order_relaxed) >= 0)
                EndForTest();
            signal_->Finished();
        }
        Commit(const Commit&) = delete;
        Commit& operator=(const Commit&) = delete;

    private:
        ChangeSignal* signal_;
    };

    // Leaves every signal file of `folder` (a boot's volatile folder about to go) started and
    // never finished, so that a process that outlives the boot, and so keeps its mapping, asks
    // its database from then on instead of trusting a cache nobody moves any more.
    static void RetireAll(const std::filesystem::path& folder);

    // A test's request to end the process between a commit and its Finished (-1: none).
    static std::atomic<int> g_endAfterCommit;

private:
    [[noreturn]] static void EndForTest();
    std::atomic_ref<uint64_t> Word(int i) const { return std::atomic_ref<uint64_t>(words_[i]); }
    uint64_t* words_ = nullptr;
};

}  // namespace kxplat::detail
