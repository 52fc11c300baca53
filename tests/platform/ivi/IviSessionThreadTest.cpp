#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ivi/IviSession.h"
#include "support/JoiningThreads.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// Long enough for a thread that would wrongly get the lock to get it.
constexpr auto kSettle = 50ms;

class IviSessionThread : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(IviSession_New(&session), VI_SUCCESS); }
  // Disposing also frees a waiter that a failed assertion left waiting.
  void TearDown() override {
    release = true;
    if (session != VI_NULL) {
      EXPECT_EQ(IviSession_Dispose(session), VI_SUCCESS);
    }
    waiter.Join();
  }

  // Starts a thread that takes the lock (and keeps it until told); returns
  // once that thread is about to ask.
  void StartWaiter() {
    std::promise<void> asking;
    std::future<void> asked = asking.get_future();
    waiter.Start([this, vi = session, asking = std::move(asking)]() mutable {
      asking.set_value();
      waiterStatus = IviSession_Lock(vi, nullptr);
      acquired = true;
      while (!release) std::this_thread::yield();
      if (waiterStatus == VI_SUCCESS) (void)IviSession_Unlock(vi, nullptr);
    });
    asked.wait();
  }
  void JoinWaiter() {
    release = true;
    waiter.Join();
  }

  ViSession session = VI_NULL;
  std::atomic<bool> acquired{false};
  std::atomic<bool> release{false};
  std::atomic<ViStatus> waiterStatus{1};
  orxtest::JoiningThreads waiter{[this] { release = true; }};  // last: it goes before what it uses
};

TEST_F(IviSessionThread, ALockHeldAcrossCallsMakesAnotherThreadWaitUntilEveryHoldIsBack) {
  ViBoolean hasLock = VI_FALSE;
  ASSERT_EQ(IviSession_Lock(session, &hasLock), VI_SUCCESS);
  ASSERT_EQ(IviSession_Lock(session, nullptr), VI_SUCCESS);  // the holder's own nested lookup
  StartWaiter();
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(acquired);
  ASSERT_EQ(IviSession_Unlock(session, nullptr), VI_SUCCESS);
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(acquired) << "one hold was still taken";
  ASSERT_EQ(IviSession_Unlock(session, &hasLock), VI_SUCCESS);
  ASSERT_TRUE(orxtest::WaitUntil([&] { return acquired.load(); }))
      << "every hold was back, and still it waited";
  EXPECT_EQ(waiterStatus, VI_SUCCESS);
  // Now the other thread holds it: this thread cannot give it back for it.
  EXPECT_EQ(IviSession_Unlock(session, nullptr), kIviSessionNotLocked);
  JoinWaiter();
  EXPECT_EQ(IviSession_Lock(session, nullptr), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(session, nullptr), VI_SUCCESS);
}

TEST_F(IviSessionThread, ADataLookupWaitsWhileAnotherThreadHoldsTheLockButNotForTheHolder) {
  int stored = 0;
  ASSERT_EQ(IviSession_SetDataPtr(session, &stored), VI_SUCCESS);
  ASSERT_EQ(IviSession_Lock(session, nullptr), VI_SUCCESS);
  void* mine = nullptr;
  EXPECT_EQ(IviSession_GetDataPtrWhenFree(session, &mine), VI_SUCCESS);
  EXPECT_EQ(mine, &stored);
  std::atomic<void*> theirs{nullptr};
  const ViSession vi = session;
  // Disposing frees a lookup left waiting.
  orxtest::JoiningThreads looker([&] {
    (void)IviSession_Dispose(vi);
    session = VI_NULL;
  });
  looker.Start([&] {
    void* data = nullptr;
    waiterStatus = IviSession_GetDataPtrWhenFree(vi, &data);
    theirs = data;
    acquired = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(acquired);
  ASSERT_EQ(IviSession_Unlock(session, nullptr), VI_SUCCESS);
  looker.Join();
  EXPECT_EQ(waiterStatus, VI_SUCCESS);
  EXPECT_EQ(theirs.load(), &stored);
  // The lookup held nothing afterwards: this thread takes the lock at once.
  ViBoolean hasLock = VI_FALSE;
  auto locked = std::async(std::launch::async, [&] { return IviSession_Lock(vi, &hasLock); });
  if (locked.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    (void)IviSession_Dispose(session);  // frees the lock's wait, so that the test ends
    session = VI_NULL;
    FAIL() << "the lookup left the session held";
  }
  EXPECT_EQ(locked.get(), VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(session, nullptr), kIviSessionNotLocked) << "the lock is the other thread's";
}

// A thread that looked the session up while it was free (and so passes the
// lock by) still waits once another thread holds the lock, for both lookups.
TEST(IviSessionThreadLookups, AThreadThatFoundTheSessionFreeWaitsOnceAnotherHoldsTheLock) {
  using Lookup = ViStatus (*)(ViSession, void**);
  const struct {
    const char* name;
    Lookup lookup;
  } lookups[] = {
      {"GetDataPtrWhenFree", [](ViSession s, void** data) { return IviSession_GetDataPtrWhenFree(s, data); }},
      {"GetAttachmentWhenFree",
       [](ViSession s, void** data) {
         std::shared_ptr<void> attachment;
         const ViStatus status = IviSession_GetAttachmentWhenFree(s, data, &attachment);
         if (status == VI_SUCCESS && *static_cast<int*>(attachment.get()) != 5) return ViStatus{-1};
         return status;
       }},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.name);
    ViSession session = VI_NULL;
    ASSERT_EQ(IviSession_NewWithAttachment(&session, std::make_shared<int>(5)), VI_SUCCESS);
    int stored = 0;
    ASSERT_EQ(IviSession_SetDataPtr(session, &stored), VI_SUCCESS);
    std::atomic<int> step{0};
    std::atomic<bool> found{false};
    ViStatus first = VI_ERROR, second = VI_ERROR;
    void* data = nullptr;
    orxtest::JoiningThreads looker([&] {
      step = 2;
      (void)IviSession_Dispose(session);  // frees a lookup left waiting
    });
    looker.Start([&] {
      first = l.lookup(session, &data);
      step = 1;
      while (step.load() != 2) std::this_thread::yield();
      second = l.lookup(session, &data);
      found = true;
    });
    ASSERT_TRUE(orxtest::WaitUntil([&] { return step.load() == 1; }));
    ASSERT_EQ(IviSession_Lock(session, nullptr), VI_SUCCESS);
    step = 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(found) << "the lookup did not wait for the lock";
    ASSERT_EQ(IviSession_Unlock(session, nullptr), VI_SUCCESS);
    looker.Join();
    EXPECT_EQ(first, VI_SUCCESS);
    EXPECT_EQ(second, VI_SUCCESS);
    EXPECT_EQ(data, &stored);
    ASSERT_EQ(IviSession_Dispose(session), VI_SUCCESS);
  }
}

// A call (a call scope whose lookup found the session) holds the session
// until its outermost scope ends: a Lock of another thread returns only then,
// for each of the lookups a call makes.
TEST_F(IviSessionThread, ALockWaitsUntilTheCallOfAnotherThreadHasEnded) {
  using Lookup = ViStatus (*)(ViSession);
  const struct {
    const char* name;
    Lookup lookup;
  } lookups[] = {
      {"EnterWhenFree", [](ViSession s) { return IviSession_EnterWhenFree(s); }},
      {"GetDataPtrWhenFree",
       [](ViSession s) {
         void* data = nullptr;
         return IviSession_GetDataPtrWhenFree(s, &data);
       }},
      {"GetAttachmentWhenFree",
       [](ViSession s) {
         void* data = nullptr;
         std::shared_ptr<void> attachment;
         return IviSession_GetAttachmentWhenFree(s, &data, &attachment);
       }},
      {"VisitAttachmentWhenFree",
       [](ViSession s) {
         return IviSession_VisitAttachmentWhenFree(
             s, [](const void*, void*) noexcept {}, nullptr);
       }},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.name);
    std::atomic<int> step{0};
    ViStatus callStatus = VI_ERROR;
    orxtest::JoiningThreads caller([&] { step = 2; });
    caller.Start([&] {
      const ivi::CCallScope call;
      {
        const ivi::CCallScope nested;
        callStatus = l.lookup(session);
      }
      callStatus = callStatus == VI_SUCCESS ? l.lookup(session) : callStatus;  // once per call
      step = 1;
      while (step.load() != 2) std::this_thread::yield();
    });
    ASSERT_TRUE(orxtest::WaitUntil([&] { return step.load() == 1; }));
    acquired = false;
    release = false;
    StartWaiter();
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(acquired) << "the lock was taken while another thread's call was under way";
    step = 2;
    caller.Join();
    EXPECT_EQ(callStatus, VI_SUCCESS);
    ASSERT_TRUE(orxtest::WaitUntil([&] { return acquired.load(); }));
    EXPECT_EQ(waiterStatus, VI_SUCCESS);
    JoinWaiter();
  }
}

// While a thread holds the lock, another thread's call waits at its first
// lookup until the lock is given back; the holder's own calls go ahead and
// give back only their own holds; holds of calls do not move the state count.
TEST_F(IviSessionThread, ACallStartedWhileTheLockIsHeldWaitsAndTheHoldersCallsGoAhead) {
  ViBoolean hasLock = VI_FALSE;
  ASSERT_EQ(IviSession_Lock(session, &hasLock), VI_SUCCESS);
  const std::uint64_t state = IviSession_StateCount();
  {
    const ivi::CCallScope call;
    EXPECT_EQ(IviSession_EnterWhenFree(session), VI_SUCCESS);
    void* data = nullptr;
    EXPECT_EQ(IviSession_GetDataPtrWhenFree(session, &data), VI_SUCCESS);
  }
  EXPECT_EQ(IviSession_StateCount(), state);
  const ViSession vi = session;
  // Disposing frees a call left waiting.
  orxtest::JoiningThreads caller([&] {
    (void)IviSession_Dispose(vi);
    session = VI_NULL;
  });
  caller.Start([&] {
    const ivi::CCallScope call;
    waiterStatus = IviSession_EnterWhenFree(vi);
    acquired = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(acquired) << "another thread's call went ahead while the lock was held";
  ASSERT_EQ(IviSession_Unlock(session, &hasLock), VI_SUCCESS);  // the call's hold was not the client's
  caller.Join();
  EXPECT_EQ(waiterStatus, VI_SUCCESS);
  EXPECT_EQ(IviSession_Unlock(session, nullptr), kIviSessionNotLocked);
  // The other thread's call has ended: nothing of it is held.
  acquired = false;
  StartWaiter();
  ASSERT_TRUE(orxtest::WaitUntil([&] { return acquired.load(); }));
  JoinWaiter();
}

// The ways a thread waits for the session: a lookup outside a call, which
// takes no hold; a call, whose lookup holds the session until it ends; a
// client's lock, given back at once.
enum class Asker { Lookup, Call, Lock };

const char* NameOf(Asker asker) {
  switch (asker) {
    case Asker::Lookup:
      return "lookup";
    case Asker::Call:
      return "call";
    case Asker::Lock:
      return "lock";
  }
  return "?";
}

// Asks for the session as asker does, runs then() while it may use it (or
// holds it), and gives back what it took.
template <class Then>
ViStatus Ask(ViSession session, Asker asker, Then then) {
  switch (asker) {
    case Asker::Lookup: {
      const ViStatus status = IviSession_EnterWhenFree(session);
      if (status == VI_SUCCESS) then();
      return status;
    }
    case Asker::Call: {
      const ivi::CCallScope call;
      const ViStatus status = IviSession_EnterWhenFree(session);
      if (status == VI_SUCCESS) then();
      return status;
    }
    case Asker::Lock: {
      const ViStatus status = IviSession_Lock(session, nullptr);
      if (status != VI_SUCCESS) return status;
      then();
      return IviSession_Unlock(session, nullptr);
    }
  }
  return VI_ERROR;
}

// Statuses that several threads add to.
class Statuses {
 public:
  void push_back(ViStatus status) {
    std::lock_guard lock(m_mutex);
    m_statuses.push_back(status);
  }
  std::vector<ViStatus> Take() {
    std::lock_guard lock(m_mutex);
    return std::move(m_statuses);
  }

 private:
  std::mutex m_mutex;
  std::vector<ViStatus> m_statuses;
};

// Threads that ask for the session one after another while it is held, each
// once the one before is waiting. Threads still waiting when the test leaves
// early, or ten seconds into a join, are freed by disposing of the session.
class Queue {
 public:
  explicit Queue(ViSession session) : m_session(session) {}

  void Add(
      Asker asker, std::function<void()> then = [] {}) {
    const std::size_t before = ivi::WaitingThreadCount(m_session);
    m_threads.Start([this, asker, then = std::move(then)] {
      const ViStatus status = Ask(m_session, asker, then);
      if (status != VI_SUCCESS) statuses.push_back(status);
      through.fetch_add(1);
    });
    ASSERT_TRUE(orxtest::WaitUntil([&] { return ivi::WaitingThreadCount(m_session) == before + 1; }))
        << "the " << NameOf(asker) << " did not wait";
  }
  void Join() { m_threads.Join(); }

  std::atomic<int> through{0};
  Statuses statuses;  // those other than success

 private:
  ViSession m_session;
  orxtest::JoiningThreads m_threads{[this] { (void)IviSession_Dispose(m_session); }};
};

// An unlock inside a call gives back a client's lock only: the hold that the
// call's lookup took stays until the call ends, whether or not the thread
// also held a client lock, so another thread's lock or call still waits for
// the call. A thread with no client lock is told so and gives back nothing.
TEST_F(IviSessionThread, AnUnlockInsideACallLeavesTheCallItsHold) {
  const struct {
    const char* name;
    bool clientLock;  // the calling thread took a client lock before the call
    Asker other;
  } cases[] = {
      {"no client lock, a lock waits", false, Asker::Lock},
      {"no client lock, a call waits", false, Asker::Call},
      {"a client lock, a lock waits", true, Asker::Lock},
      {"a client lock, a call waits", true, Asker::Call},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A session of its own: a hold given back wrongly leaves nothing behind for the next case.
    ViSession mine = VI_NULL;
    ASSERT_EQ(IviSession_New(&mine), VI_SUCCESS);
    if (c.clientLock) {
      ASSERT_EQ(IviSession_Lock(mine, nullptr), VI_SUCCESS);
    }
    {
      Queue queue(mine);
      {
        const ivi::CCallScope call;
        ASSERT_EQ(IviSession_EnterWhenFree(mine), VI_SUCCESS);
        if (c.clientLock) {
          EXPECT_EQ(IviSession_Unlock(mine, nullptr), VI_SUCCESS);
        }
        EXPECT_EQ(IviSession_Unlock(mine, nullptr), kIviSessionNotLocked);
        ViStatus code = VI_SUCCESS;
        ViChar text[128] = "";
        EXPECT_EQ(IviSession_GetError(mine, sizeof text, &code, text), VI_SUCCESS);
        EXPECT_EQ(code, kIviSessionNotLocked);
        EXPECT_STREQ(text, "The session is not locked by the calling thread.");
        queue.Add(c.other);  // fails unless it waits
        EXPECT_EQ(queue.through, 0);
      }
      const bool through = orxtest::WaitUntil([&] { return queue.through.load() == 1; });
      EXPECT_TRUE(through) << "the " << NameOf(c.other) << " still waits after the call ended";
      // Disposing frees a thread left waiting, so that the join ends.
      EXPECT_EQ(IviSession_Dispose(mine), VI_SUCCESS);
      queue.Join();
      if (through) {
        EXPECT_THAT(queue.statuses.Take(), ::testing::IsEmpty());
      }
    }
  }
}

// A thread that gives the session back and asks again at once comes after
// the threads already waiting, whichever way each of them asks: the order in
// which they get through is the order in which they began to wait.
TEST_F(IviSessionThread, ThreadsWaitingForTheSessionAreServedInTheOrderTheyCame) {
  const struct {
    Asker holder;
    std::vector<Asker> waiting;
  } cases[] = {
      {Asker::Lock, {Asker::Lock}},
      {Asker::Call, {Asker::Call}},
      {Asker::Call, {Asker::Lock, Asker::Call, Asker::Lock, Asker::Call}},
      {Asker::Lock, {Asker::Call, Asker::Lookup, Asker::Lock, Asker::Lookup, Asker::Lookup, Asker::Call}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "held by a " << NameOf(c.holder) << ", " << c.waiting.size() << " waiting");
    std::mutex mutex;
    std::vector<int> order;  // who got through: the waiters' places, -1 for the holder again
    const auto record = [&](int who) {
      std::lock_guard lock(mutex);
      order.push_back(who);
    };
    std::atomic<int> step{0};
    orxtest::JoiningThreads holder([&] { step = 2; });
    holder.Start([&] {
      (void)Ask(session, c.holder, [&] {
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
      });
      // Given back; asks again at once.
      (void)Ask(session, c.holder, [&] { record(-1); });
    });
    ASSERT_TRUE(orxtest::WaitUntil([&] { return step.load() == 1; }));
    {
      Queue queue(session);
      for (std::size_t i = 0; i < c.waiting.size(); ++i)
        queue.Add(c.waiting[i], [&record, i] { record(static_cast<int>(i)); });
      step = 2;
      holder.Join();
      queue.Join();
      EXPECT_THAT(queue.statuses.Take(), ::testing::IsEmpty());
    }
    // The waiters that take a hold get through strictly in turn, and after
    // every one of them the holder again; one that only waits, no earlier
    // than the holders before it (it holds nothing, so those after it may
    // record before it does).
    ASSERT_EQ(order.size(), c.waiting.size() + 1);
    std::vector<int> takers;
    for (int who : order)
      if (who < 0 || c.waiting[static_cast<std::size_t>(who)] != Asker::Lookup)
        takers.push_back(who < 0 ? static_cast<int>(c.waiting.size()) : who);
    EXPECT_TRUE(std::is_sorted(takers.begin(), takers.end())) << ::testing::PrintToString(order);
    for (std::size_t i = 0; i < c.waiting.size(); ++i) {
      if (c.waiting[i] != Asker::Lookup) continue;
      const auto at = std::find(order.begin(), order.end(), static_cast<int>(i)) - order.begin();
      for (std::size_t before = 0; before < i; ++before) {
        if (c.waiting[before] == Asker::Lookup) continue;
        const auto beforeAt = std::find(order.begin(), order.end(), static_cast<int>(before)) - order.begin();
        EXPECT_LT(beforeAt, at) << "lookup " << i << " went ahead of " << NameOf(c.waiting[before]) << " "
                                << before << ": " << ::testing::PrintToString(order);
      }
    }
  }
}

// Every thread waiting for the session goes on once it is given back, or
// finds it gone once it is disposed: lookups outside a call, which take no
// hold (alone, so that no taker's give-back wakes them), and every kind
// mixed, several of each.
TEST_F(IviSessionThread, EveryThreadWaitingForTheLockGoesOnOnceItIsGivenBack) {
  const struct {
    const char* name;
    std::vector<Asker> waiting;
    bool dispose;
  } cases[] = {
      {"lookups, given back", {Asker::Lookup, Asker::Lookup, Asker::Lookup}, false},
      {"all kinds, given back",
       {Asker::Lookup, Asker::Call, Asker::Lock, Asker::Lookup, Asker::Lock, Asker::Call, Asker::Lookup,
        Asker::Lookup, Asker::Call, Asker::Lock},
       false},
      {"lookups, disposed", {Asker::Lookup, Asker::Lookup, Asker::Lookup}, true},
      {"all kinds, disposed", {Asker::Call, Asker::Lookup, Asker::Lock, Asker::Lookup, Asker::Call}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViSession mine = VI_NULL;
    ASSERT_EQ(IviSession_New(&mine), VI_SUCCESS);
    ASSERT_EQ(IviSession_Lock(mine, nullptr), VI_SUCCESS);
    const int count = static_cast<int>(c.waiting.size());
    {
      Queue queue(mine);
      for (Asker asker : c.waiting) queue.Add(asker);
      EXPECT_EQ(queue.through, 0);
      if (c.dispose) {
        ASSERT_EQ(IviSession_Dispose(mine), VI_SUCCESS);
      } else {
        ASSERT_EQ(IviSession_Unlock(mine, nullptr), VI_SUCCESS);
      }
      const bool all = orxtest::WaitUntil([&] { return queue.through.load() == count; });
      EXPECT_TRUE(all) << queue.through.load() << " of " << count << " went on";
      // A thread left asleep would hang the join; disposing frees it.
      if (!all && !c.dispose) {
        ASSERT_EQ(IviSession_Dispose(mine), VI_SUCCESS);
      }
      queue.Join();
      const std::vector<ViStatus> failed = queue.statuses.Take();
      if (c.dispose) {
        EXPECT_EQ(failed, std::vector<ViStatus>(c.waiting.size(), kIviSessionInvalidHandle));
      } else {
        EXPECT_THAT(failed, ::testing::IsEmpty());
      }
      if (all && !c.dispose) {
        EXPECT_EQ(ivi::WaitingThreadCount(mine), 0u);
        ASSERT_EQ(IviSession_Dispose(mine), VI_SUCCESS);
      }
    }
  }
}

// A thread that ends while holding client locks gives them back, however
// many it took and on however many sessions: the calls and locks of other
// threads waiting for them go on, and the session can be closed. A thread
// started afterwards, which may get the ended thread's system identifier,
// holds nothing and cannot give anything back.
TEST_F(IviSessionThread, ClientLocksEndWithTheirThread) {
  const struct {
    const char* name;
    int locks;
    bool secondSession;
    bool disposedFirst;  // the second session is disposed before the thread ends
  } cases[] = {
      {"one lock", 1, false, false},
      {"three locks", 3, false, false},
      {"locks on two sessions", 2, true, false},
      {"one of the sessions disposed before", 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViSession other = VI_NULL;
    if (c.secondSession) {
      ASSERT_EQ(IviSession_New(&other), VI_SUCCESS);
    }
    std::atomic<int> step{0};
    orxtest::JoiningThreads locker([&] { step = 2; });
    locker.Start([&] {
      for (int i = 0; i < c.locks; ++i) {
        if (IviSession_Lock(session, nullptr) != VI_SUCCESS) return;
        if (other != VI_NULL && IviSession_Lock(other, nullptr) != VI_SUCCESS) return;
      }
      step = 1;
      while (step.load() != 2) std::this_thread::yield();
    });
    ASSERT_TRUE(orxtest::WaitUntil([&] { return step.load() == 1; }));
    {
      Queue queue(session);
      queue.Add(Asker::Call);
      queue.Add(Asker::Lock);
      if (other != VI_NULL) {
        Queue otherQueue(other);
        otherQueue.Add(Asker::Lookup);
        if (c.disposedFirst) {
          ASSERT_EQ(IviSession_Dispose(other), VI_SUCCESS);
        }
        step = 2;
        locker.Join();
        otherQueue.Join();
        if (!c.disposedFirst) {
          EXPECT_THAT(otherQueue.statuses.Take(), ::testing::IsEmpty());
        }
      } else {
        step = 2;
        locker.Join();
      }
      const bool went = orxtest::WaitUntil([&] { return queue.through.load() == 2; });
      EXPECT_TRUE(went) << "the lock of the ended thread was kept";
      if (!went) {
        ASSERT_EQ(IviSession_Dispose(session), VI_SUCCESS);
        session = VI_NULL;
        return;
      }
      queue.Join();
      EXPECT_THAT(queue.statuses.Take(), ::testing::IsEmpty());
    }
    // A new thread holds none of it.
    ViStatus unlocked = VI_SUCCESS;
    std::thread([&] { unlocked = IviSession_Unlock(session, nullptr); }).join();
    EXPECT_EQ(unlocked, kIviSessionNotLocked);
    EXPECT_EQ(IviSession_Lock(session, nullptr), VI_SUCCESS);
    EXPECT_EQ(IviSession_Unlock(session, nullptr), VI_SUCCESS);
    if (other != VI_NULL && !c.disposedFirst) {
      EXPECT_EQ(IviSession_Dispose(other), VI_SUCCESS);
    }
  }
}

// A call that disposes of the session it holds (a close) frees the threads
// waiting for it, which find the handle gone; its own scope then ends cleanly.
TEST_F(IviSessionThread, DisposingASessionThatACallHoldsReleasesTheThreadsWaitingForIt) {
  std::atomic<int> step{0};
  const ViSession vi = session;
  session = VI_NULL;  // the closer disposes of it
  orxtest::JoiningThreads threads([&] { step = 2; });
  threads.Start([&] {
    const ivi::CCallScope call;
    if (IviSession_EnterWhenFree(vi) == VI_SUCCESS) {
      step = 1;
      while (step.load() != 2) std::this_thread::yield();
    }
    (void)IviSession_Dispose(vi);
  });
  ASSERT_TRUE(orxtest::WaitUntil([&] { return step.load() == 1; }));
  threads.Start([&] {
    const ivi::CCallScope call;
    waiterStatus = IviSession_EnterWhenFree(vi);
    acquired = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(acquired);
  step = 2;
  threads.Join();
  EXPECT_EQ(waiterStatus, kIviSessionInvalidHandle);
}

TEST_F(IviSessionThread, DisposingTheSessionReleasesAThreadWaitingForItsData) {
  ASSERT_EQ(IviSession_Lock(session, nullptr), VI_SUCCESS);
  const ViSession vi = session;
  // Disposing frees a lookup left waiting.
  orxtest::JoiningThreads looker([&] {
    (void)IviSession_Dispose(vi);
    session = VI_NULL;
  });
  looker.Start([&] {
    void* data = reinterpret_cast<void*>(7);
    waiterStatus = IviSession_GetDataPtrWhenFree(vi, &data);
    acquired = data == reinterpret_cast<void*>(7);
  });
  std::this_thread::sleep_for(kSettle);
  ASSERT_EQ(IviSession_Dispose(session), VI_SUCCESS);
  session = VI_NULL;
  looker.Join();
  EXPECT_EQ(waiterStatus, kIviSessionInvalidHandle);
  EXPECT_TRUE(acquired) << "the data pointer was written";
}

TEST_F(IviSessionThread, DisposingTheSessionReleasesAThreadWaitingForItsLock) {
  ASSERT_EQ(IviSession_Lock(session, nullptr), VI_SUCCESS);
  StartWaiter();
  std::this_thread::sleep_for(kSettle);
  ASSERT_FALSE(acquired);
  ASSERT_EQ(IviSession_Dispose(session), VI_SUCCESS);
  JoinWaiter();
  EXPECT_EQ(waiterStatus, kIviSessionInvalidHandle);
  session = VI_NULL;
}

TEST_F(IviSessionThread, TheLockExcludesOtherThreads) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 500;
  int counter = 0;  // guarded by the session lock only
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ViBoolean hasLock = VI_FALSE;
        if (IviSession_Lock(session, &hasLock) != VI_SUCCESS) failures.fetch_add(1);
        if (IviSession_Lock(session, nullptr) != VI_SUCCESS) failures.fetch_add(1);
        ++counter;
        if (IviSession_Unlock(session, nullptr) != VI_SUCCESS) failures.fetch_add(1);
        if (IviSession_Unlock(session, &hasLock) != VI_SUCCESS) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(IviSessionThreads, EachThreadHasItsOwnErrorUnderViNull) {
  ASSERT_EQ(IviSession_SetError(VI_NULL, -1, "main thread"), VI_SUCCESS);
  ViStatus otherCode = 1;
  std::string otherText = "untouched";
  std::thread([&] {
    ViChar text[64] = "";
    (void)IviSession_GetError(VI_NULL, sizeof text, &otherCode, text);
    otherText = text;
    (void)IviSession_SetError(VI_NULL, -2, "other thread");
  }).join();
  EXPECT_EQ(otherCode, 0);
  EXPECT_EQ(otherText, "");
  ViStatus code = 0;
  ViChar text[64] = "";
  EXPECT_EQ(IviSession_GetError(VI_NULL, sizeof text, &code, text), VI_SUCCESS);
  EXPECT_EQ(code, -1);
  EXPECT_STREQ(text, "main thread");
}

TEST(IviSessionThreads, SessionsMadeAtOnceGetDistinctHandles) {
  constexpr int kThreads = 8;
  constexpr int kSessions = 200;
  std::vector<std::vector<ViSession>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kSessions; ++i) {
        ViSession handle = VI_NULL;
        if (IviSession_New(&handle) == VI_SUCCESS) made[t].push_back(handle);
        // Some go again at once, so handles are freed while others are made.
        if (i % 3 == 0 && IviSession_Dispose(handle) == VI_SUCCESS) made[t].pop_back();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<ViSession> all;
  std::size_t count = 0;
  for (const auto& handles : made) {
    count += handles.size();
    all.insert(handles.begin(), handles.end());
  }
  EXPECT_EQ(all.size(), count);
  EXPECT_EQ(all.count(VI_NULL), 0u);
  for (ViSession handle : all) EXPECT_EQ(IviSession_Dispose(handle), VI_SUCCESS);
}

}  // namespace
