// Built with -fsanitize=thread: objects made on one thread and released on others are
// destroyed exactly once, and the destroying thread sees what the others wrote.
#include "platform/com/ComObject.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

struct ICounter : IUnknown {
    KV_INTERFACE_IID("6D1F0A10-0000-4000-8000-0000000000F1");
    virtual void touch(int slot) = 0;
};

constexpr int kThreads = 4;
constexpr int kObjects = 500;

std::array<std::atomic<int>, kObjects> destroyed{};
std::atomic<int> nextIndex{0};  // objects are numbered in the order they are made

class Counted : public kv::com::ComObject<Counted, kv::com::Entry<ICounter>>, public ICounter {
public:
    Counted() : index_(nextIndex++) {}
    ~Counted()
    {
        // Plain reads of what every releasing thread wrote: a data race unless the
        // last Release happens after all the others.
        int sum = 0;
        for (int v : touched_)
            sum += v;
        EXPECT_EQ(sum, kThreads);
        destroyed[index_].fetch_add(1);
    }
    void touch(int slot) override { touched_[slot] = 1; }

private:
    int index_;
    std::array<int, kThreads> touched_{};
};

TEST(ObjectRefCountTsanTest, ObjectsReleasedOnOtherThreadsAreDestroyedOnce)
{
    nextIndex = 0;
    std::vector<ICounter*> objects;
    for (int i = 0; i < kObjects; ++i) {
        ICounter* p = nullptr;
        ASSERT_EQ(Counted::createInstance(nullptr, ICounter::kIid, reinterpret_cast<void**>(&p)), S_OK);
        for (int t = 1; t < kThreads; ++t)
            p->AddRef();  // one reference per releasing thread
        objects.push_back(p);
    }

    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (ICounter* p : objects) {
                p->touch(t);
                p->Release();
            }
        });
    for (std::thread& t : threads)
        t.join();

    for (int i = 0; i < kObjects; ++i)
        EXPECT_EQ(destroyed[i].load(), 1) << "object " << i;
    EXPECT_EQ(kv::com::moduleLockCount(), 0);
}

TEST(ObjectRefCountTsanTest, ComPtrCopiesOnManyThreadsReleaseOnce)
{
    nextIndex = 0;
    destroyed[0] = 0;
    {
        kv::com::ComPtr<Counted> shared = kv::com::make<Counted>();
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&start, t, copy = shared] {
                start.arrive_and_wait();
                for (int i = 0; i < 1000; ++i) {
                    kv::com::ComPtr<Counted> local = copy;
                    local = nullptr;
                }
                copy->touch(t);
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(destroyed[0].load(), 0);
    }
    EXPECT_EQ(destroyed[0].load(), 1);
}

}  // namespace
