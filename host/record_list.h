// Record lists: the plain records a provider serves its instances from, and the rule by
// which a list collects them again. The shape is written once here; each list class
// derives from CRecordList with its record type and refresh form, and gives
//
//   bool Collect(IWbemContext* ctx);          // rebuilds m_records, sets m_valid, gives it
//   static constexpr LPCWSTR kCounter;        // counter-driven form: its change counter
//   static SourceList& Source();              // only when it is derived from another list
//   static constexpr bool kStartStandsWhileSourceFails = true;
//                                             // optional: before its first build a failing
//                                             // source leaves the starting generation (an
//                                             // empty answer) rather than 0 (a failure)
//
// (public, or with CRecordList as a friend). The caller holds the right lock around every
// operation but Lock: the provider's CMutex for a list embedded in a provider, the list's
// own Lock for a process-wide one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxplat/types.h"
#include "kxplat/wbemcli.h"
#include "kxplat/winerror.h"
#include "kxplat/winreg.h"
#include "mutex.h"

// The volatile key under HKLM that holds the change counters, and the counters. Outside
// components move a counter when the hardware it covers changes.
inline constexpr char16_t kChangeCounterKey[] = u"SOFTWARE\\Orvellan\\WBEM\\Server\\KX_SensorHardwareIndication";
inline constexpr char16_t kFanEvent[] = u"KX_FanEvent";
inline constexpr char16_t kPowerSupplyEvent[] = u"KX_PowerSupplyEvent";
inline constexpr char16_t kSensorFailureEvent[] = u"KX_SensorFailureEvent";
inline constexpr char16_t kWLKStateChangedEvent[] = u"KX_WLKStateChangedEvent";

// The change-counter key for the length of one refresh: opened (created volatile when
// missing) by Read, closed when this goes.
class CChangeCounterKey {
public:
    CChangeCounterKey() = default;
    ~CChangeCounterKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    CChangeCounterKey(const CChangeCounterKey&) = delete;
    CChangeCounterKey& operator=(const CChangeCounterKey&) = delete;

    // The counter's DWORD; 0 when the key cannot be opened or the value is missing, and
    // when it does not fit four bytes. The value's type is not looked at.
    DWORD Read(LPCWSTR counter)
    {
        if (!m_key && RegCreateKeyExW(HKEY_LOCAL_MACHINE, kChangeCounterKey, 0, nullptr, REG_OPTION_VOLATILE,
                                      KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &m_key,
                                      nullptr) != ERROR_SUCCESS) {
            m_key = nullptr;
            return 0;
        }
        DWORD value = 0;
        DWORD size = sizeof value;
        if (RegQueryValueExW(m_key, counter, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS)
            return 0;
        return value;
    }

private:
    HKEY m_key = nullptr;
};

enum class RefreshForm {
    kCounterDriven,  // collects when its counter moved, is 0 or absent, or the last collection failed
    kBuildOnce,      // collects until one collection succeeded, under the list's own CMutex
    kEveryTime,      // collects on every refresh
};

// The starting generation: 1 ("never collected") or 0 (a build-once list not yet built).
// Only counter-driven lists use the last counter.
enum class ListLayout { kCounterDriven, kBuildOnce };

constexpr ListLayout DefaultLayout(RefreshForm form)
{
    return form == RefreshForm::kBuildOnce ? ListLayout::kBuildOnce : ListLayout::kCounterDriven;
}

template <class Derived, class Record, RefreshForm Form, ListLayout Layout = DefaultLayout(Form)>
class CRecordList {
public:
    CRecordList(const CRecordList&) = delete;
    CRecordList& operator=(const CRecordList&) = delete;

    // The list's CMutex. True when the caller holds it; when false the caller must not
    // touch the list. Counter-driven embedded lists are never locked through it.
    bool Lock() { return m_mutex.Lock(); }
    void Unlock() { m_mutex.Unlock(); }

    // Applies the list's refresh form and gives the generation afterwards: 0 after a failed
    // collection, 1 before the first, 2 or more after a successful one. False when a lock
    // that the refresh needs (its own build-once CMutex, a source list's) could not be
    // taken; the list is then untouched and `generation` is not set.
    bool TryRefresh(IWbemContext* ctx, uint32_t& generation);

    // TryRefresh's generation, or 0 when a lock could not be taken.
    uint32_t Refresh(IWbemContext* ctx)
    {
        uint32_t generation = 0;
        return TryRefresh(ctx, generation) ? generation : 0;
    }

    // Refreshes; true when the generation differs from `cached`, which then takes it. When
    // a lock could not be taken: false with `cached` 0, so that the caller fails the request
    // without reading the list and rebuilds its cache at the next good refresh.
    bool IsChanged(IWbemContext* ctx, uint32_t& cached)
    {
        uint32_t generation = 0;
        if (!TryRefresh(ctx, generation)) {
            cached = 0;
            return false;
        }
        if (generation == cached)
            return false;
        cached = generation;
        return true;
    }

    // True after a successful collection, until one fails.
    bool IsValid() const { return m_valid; }
    size_t GetCount() const { return m_records.size(); }
    // `index` must be below GetCount.
    const Record& GetAt(size_t index) const { return m_records[index]; }

protected:
    // A null name leaves the CMutex unnamed, private to this list; a name shares it with
    // every holder of that name on the machine.
    explicit CRecordList(LPCWSTR mutexName = nullptr)
    {
        if (mutexName)
            m_mutex.SetName(mutexName);
    }
    // The CMutex goes first, then the records.
    ~CRecordList() = default;

    // A collection that fails: no records, not valid. Gives Collect's answer.
    bool Fail()
    {
        m_records.clear();
        m_valid = false;
        return false;
    }

    std::vector<Record> m_records;
    CMutex m_mutex;
    bool m_valid = false;
    uint32_t m_lastCounter = 0;  // the last non-zero counter seen (counter-driven form)
    uint32_t m_generation = Layout == ListLayout::kCounterDriven ? 1 : 0;

private:
    static constexpr bool HasSource() { return requires { Derived::Source(); }; }
    static constexpr bool StartStands()
    {
        if constexpr (requires { Derived::kStartStandsWhileSourceFails; })
            return Derived::kStartStandsWhileSourceFails;
        else
            return false;
    }

    // Collects again: after the source list's refresh under its lock when there is a
    // source (only when that gave a non-zero generation), right away otherwise. A failed
    // source keeps a built list as it is and leaves one never built at generation 0. A
    // non-zero `counter` is remembered once nothing can stop the refresh any more.
    bool Update(IWbemContext* ctx, uint32_t counter)
    {
        if constexpr (HasSource()) {
            auto& source = Derived::Source();
            if (!source.Lock())
                return false;
            uint32_t sourceGeneration = 0;
            const bool refreshed = source.TryRefresh(ctx, sourceGeneration);
            if (refreshed) {
                Remember(counter);
                if (sourceGeneration != 0)
                    Step(ctx);
                else if (!m_valid && !StartStands())
                    // Never built: an empty list would claim that the source has nothing.
                    m_generation = 0;
            }
            source.Unlock();
            return refreshed;
        } else {
            Remember(counter);
            Step(ctx);
            return true;
        }
    }

    void Remember(uint32_t counter)
    {
        if (counter != 0)
            m_lastCounter = counter;
    }

    // Old + 1, but 2 whenever that is below 2 (after 0, 1 and the wrap); 0 when the
    // collection fails.
    void Step(IWbemContext* ctx)
    {
        const uint32_t next = m_generation + 1;
        m_generation = next < 2 ? 2 : next;
        if (!static_cast<Derived*>(this)->Collect(ctx))
            m_generation = 0;
    }
};

template <class Derived, class Record, RefreshForm Form, ListLayout Layout>
bool CRecordList<Derived, Record, Form, Layout>::TryRefresh(IWbemContext* ctx, uint32_t& generation)
{
    if constexpr (Form == RefreshForm::kCounterDriven) {
        CChangeCounterKey key;  // held open until the refresh is over
        uint32_t counter = 0;
        if (m_valid) {
            counter = key.Read(Derived::kCounter);
            if (counter != 0 && counter == m_lastCounter) {
                generation = m_generation;
                return true;
            }
        }
        if (!Update(ctx, counter))
            return false;
        generation = m_generation;
        return true;
    } else if constexpr (Form == RefreshForm::kBuildOnce) {
        if (!m_mutex.Lock())
            return false;
        const bool done = m_valid || Update(ctx, 0);
        if (done)
            generation = m_generation;
        m_mutex.Unlock();
        return done;
    } else {
        if (!Update(ctx, 0))
            return false;
        generation = m_generation;
        return true;
    }
}
