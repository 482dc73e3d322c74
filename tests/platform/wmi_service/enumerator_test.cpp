// Semi-synchronous enumerators (Next with a count, the end, a real time-out, a failure after
// part of the result) and asynchronous requests with the client's sink.
#include <chrono>
#include <future>

#include "kxplat/testing.h"
#include "wmi/service/workers.h"
#include "wmi_fixture.h"

namespace kxtest {
namespace {

constexpr LONG kInfinite = static_cast<LONG>(WBEM_INFINITE);

// Records what the service reports, in order.
class RecordingSink final : public kxplat::ComObject<IWbemObjectSink> {
public:
    HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject** objects) override
    {
        std::lock_guard lock(lock_);
        for (LONG i = 0; i < count; ++i)
            names.push_back(Text(objects[i], u"Name"));
        indicatedAfterStatus |= statuses > 0;
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR, IWbemClassObject*) override
    {
        std::lock_guard lock(lock_);
        if (flags == WBEM_STATUS_COMPLETE) {
            ++statuses;
            status = result;
        }
        done_.notify_all();
        return WBEM_S_NO_ERROR;
    }
    void Wait()
    {
        std::unique_lock lock(lock_);
        ASSERT_TRUE(done_.wait_for(lock, std::chrono::seconds(30), [&] { return statuses > 0; }));
    }

    std::vector<std::u16string> names;
    int statuses = 0;
    HRESULT status = S_FALSE;
    bool indicatedAfterStatus = false;

private:
    std::mutex lock_;
    std::condition_variable done_;
};

class Enumerator : public WmiTest {
protected:
    ComPtr<IEnumWbemClassObject> Start(const char16_t* cls, LONG flags = WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY)
    {
        ComPtr<IEnumWbemClassObject> results;
        EXPECT_EQ(services_->CreateInstanceEnum(Bstr(cls), flags, nullptr, &results), S_OK);
        return results;
    }

    // Next, with the objects it gave released; returns {hr, count}.
    static std::pair<HRESULT, ULONG> Next(IEnumWbemClassObject* e, LONG timeout, ULONG count)
    {
        IWbemClassObject* objects[16] = {};
        ULONG returned = 99;
        HRESULT hr = e->Next(timeout, count, objects, &returned);
        for (ULONG i = 0; i < returned; ++i)
            objects[i]->Release();
        return {hr, returned};
    }

    // Opens the gate Test_Slow waits for.
    static void SetGate(bool open)
    {
        TestProbe* probe = Probe();
        ASSERT_NE(probe, nullptr);
        std::lock_guard lock(probe->lock);
        probe->gateOpen = open;
        probe->changed.notify_all();
    }
    struct GateClosed {
        GateClosed() { SetGate(false); }
        ~GateClosed() { SetGate(true); }
    };
    // Waits until `calls` of Test_Slow wait at the gate.
    static void WaitAtGate(int calls)
    {
        TestProbe* probe = Probe();
        ASSERT_NE(probe, nullptr);
        std::unique_lock lock(probe->lock);
        ASSERT_TRUE(probe->changed.wait_for(lock, std::chrono::seconds(30), [&] { return probe->atGate >= calls; }));
    }
};

using Result = std::pair<HRESULT, ULONG>;

TEST_F(Enumerator, CountAndEnd)
{
    ComPtr<IEnumWbemClassObject> e = Start(u"Test_Dyn");
    EXPECT_EQ(Next(e, kInfinite, 2), Result(WBEM_S_NO_ERROR, 2));
    EXPECT_EQ(Next(e, kInfinite, 2), Result(WBEM_S_FALSE, 1));
    EXPECT_EQ(Next(e, kInfinite, 2), Result(WBEM_S_FALSE, 0));
    EXPECT_EQ(e->Reset(), WBEM_E_INVALID_OPERATION);  // forward-only

    e = Start(u"Test_Dyn", WBEM_FLAG_RETURN_IMMEDIATELY);
    EXPECT_EQ(Next(e, kInfinite, 3), Result(WBEM_S_NO_ERROR, 3));
    EXPECT_EQ(e->Reset(), WBEM_S_NO_ERROR);
    EXPECT_EQ(e->Skip(kInfinite, 1), WBEM_S_NO_ERROR);
    EXPECT_EQ(Next(e, kInfinite, 16), Result(WBEM_S_FALSE, 2));

    IWbemClassObject* object;
    ULONG returned;
    EXPECT_EQ(e->Next(-2, 1, &object, &returned), WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(e->Next(0, 1, nullptr, &returned), WBEM_E_INVALID_PARAMETER);
}

TEST_F(Enumerator, TimeOutGivesWhatHasArrived)
{
    Objects warmUp;  // load the provider so that its gate can be closed
    ASSERT_EQ(Enum(u"Test_Dyn", 0, &warmUp), WBEM_S_FALSE);
    GateClosed closed;
    ComPtr<IEnumWbemClassObject> e = Start(u"Test_Slow");
    const Result first = Next(e, 0, 10);  // a finite time-out: the request goes on without the client
    EXPECT_EQ(first.first, WBEM_S_TIMEDOUT);
    WaitAtGate(1);  // x has arrived, y waits for the gate
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Next(e, 50, 10), Result(WBEM_S_TIMEDOUT, 1 - first.second));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));  // a real wait
    SetGate(true);
    EXPECT_EQ(Next(e, kInfinite, 10), Result(WBEM_S_FALSE, 1));
}

TEST_F(Enumerator, ClientsOwnRequestsNeedNoWorker)
{
    Objects warmUp;
    ASSERT_EQ(Enum(u"Test_Dyn", 0, &warmUp), WBEM_S_FALSE);
    GateClosed closed;
    // Every worker is busy with an asynchronous request that waits at the gate.
    std::vector<ComPtr<RecordingSink>> sinks;
    for (size_t i = 0; i < kxplat::wmi::WorkerPool::kMaxWorkers; ++i) {
        sinks.push_back(ComPtr<RecordingSink>::Adopt(new RecordingSink));
        ASSERT_EQ(services_->CreateInstanceEnumAsync(Bstr(u"Test_Slow"), 0, nullptr, sinks.back()), WBEM_S_NO_ERROR);
    }
    WaitAtGate(static_cast<int>(kxplat::wmi::WorkerPool::kMaxWorkers));
    // A synchronous request, and a semi-synchronous one waited for without a time-out, run
    // on the client's own thread.
    auto client = std::async(std::launch::async, [&] {
        Objects objects;
        ComPtr<IWbemClassObject> object;
        return Enum(u"Test_Dyn", 0, &objects) == WBEM_S_FALSE && objects.size() == 3 &&
               Next(Start(u"Test_Dyn"), kInfinite, 10) == Result(WBEM_S_FALSE, 3) &&
               services_->GetObject(Bstr(uR"(Test_Dyn.Name="b")"), 0, nullptr, &object, nullptr) == S_OK;
    });
    const bool finished = client.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the client's request waited for a worker";
    SetGate(true);
    EXPECT_TRUE(client.get());
    for (auto& sink : sinks) {
        sink->Wait();
        EXPECT_EQ(sink->status, WBEM_S_NO_ERROR);
        EXPECT_EQ(sink->names, (std::vector<std::u16string>{u"x", u"y"}));
    }
}

TEST_F(Enumerator, FailureAfterPartOfTheResult)
{
    ComPtr<IEnumWbemClassObject> e = Start(u"Test_Partial");
    EXPECT_EQ(Next(e, kInfinite, 2), Result(WBEM_S_NO_ERROR, 2));
    EXPECT_EQ(Next(e, kInfinite, 10), Result(WBEM_S_NO_ERROR, 1));  // what came before the failure
    EXPECT_EQ(Next(e, kInfinite, 10), Result(WBEM_E_FAILED, 0));
    EXPECT_EQ(Next(e, 0, 10), Result(WBEM_E_FAILED, 0));

    ComPtr<IEnumWbemClassObject> sync;
    EXPECT_EQ(services_->CreateInstanceEnum(Bstr(u"Test_Partial"), 0, nullptr, &sync), WBEM_E_FAILED);
    EXPECT_FALSE(sync);
}

TEST_F(Enumerator, LateCallsOfAProviderAreIgnored)
{
    for (int i = 0; i < 2; ++i) {  // the second request makes the provider call the first one's sink
        Objects objects;
        EXPECT_EQ(Enum(u"Test_Late", 0, &objects), WBEM_S_FALSE);
        EXPECT_EQ(Names(objects), std::vector<std::u16string>{u"a"});
    }
}

TEST_F(Enumerator, AsynchronousRequests)
{
    struct Case {
        const char16_t* query;
        HRESULT status;
        size_t count;
    } cases[] = {
        {u"SELECT * FROM Test_Base WHERE Value > 1", WBEM_S_NO_ERROR, 5},
        {u"SELECT * FROM Test_Partial", WBEM_E_FAILED, 3},
        {u"SELECT * FROM Nope", WBEM_E_INVALID_CLASS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kxplat::ToUtf8(c.query));
        auto sink = ComPtr<RecordingSink>::Adopt(new RecordingSink);
        ASSERT_EQ(services_->ExecQueryAsync(Bstr(u"WQL"), Bstr(c.query), 0, nullptr, sink), WBEM_S_NO_ERROR);
        sink->Wait();
        EXPECT_EQ(sink->status, c.status);
        EXPECT_EQ(sink->names.size(), c.count);
        EXPECT_FALSE(sink->indicatedAfterStatus);
    }
    auto sink = ComPtr<RecordingSink>::Adopt(new RecordingSink);
    ASSERT_EQ(services_->GetObjectAsync(Bstr(uR"(Test_Dyn.Name="c")"), 0, nullptr, sink), WBEM_S_NO_ERROR);
    sink->Wait();
    EXPECT_EQ(sink->names, std::vector<std::u16string>{u"c"});
    EXPECT_EQ(services_->ExecQueryAsync(Bstr(u"WQL"), Bstr(u"SELECT * FROM Test_Dyn"), 0, nullptr, nullptr),
              WBEM_E_INVALID_PARAMETER);
    kxplat::ShutdownWmiService();  // every request is over: one status each, nothing late
    EXPECT_EQ(sink->statuses, 1);
}

}  // namespace
}  // namespace kxtest
