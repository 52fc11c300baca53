// A client's session lock against calls of other threads on the same
// session, end to end over real TCP: the lock waits for a call already under
// way, keeps out calls started meanwhile, and the holder's direct write and
// read stay one exchange; a session closed under other threads' calls fails
// them as a closed handle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DriverSessionFixture.h"
#include "platform/ivi/IviSession.h"
#include "support/JoiningThreads.h"
#include "support/ScriptedTcpPeer.h"
#include "support/WaitUntil.h"

namespace {

using ivictest::TakeSessionError;
using ::testing::ElementsAre;
using Reply = orxtest::ScriptedTcpPeer::Reply;
using namespace std::chrono_literals;
using orxtest::WaitUntil;

// Long enough for a thread that would wrongly get past the lock to get past it.
constexpr auto kSettle = 100ms;

// An instrument with two measurements of different values, whose voltage
// reply can be held back until the test lets it go.
class Instrument {
 public:
  Instrument()
      : m_peer([this](const std::string& message) -> std::optional<Reply> {
          if (message == "MEAS:VOLT?") {
            std::unique_lock lock(m_mutex);
            m_released.wait(lock, [&] { return !m_holding; });
            return Reply{"12.5\n", m_delay};
          }
          if (message == "MEAS:CURR?") return Reply{"1.5\n"};
          if (message == "*IDN?") return Reply{"TORVANE,ORX650NT,SIM000001,1.00\n"};
          if (message == "*OPC?") return Reply{"1\n"};
          if (message == "*ESR?") return Reply{"0\n"};
          return std::nullopt;
        }) {}
  ~Instrument() { Release(); }

  std::string Resource() const { return m_peer.Resource(); }
  void Hold() {
    std::lock_guard lock(m_mutex);
    m_holding = true;
  }
  // A voltage reply that comes this late from now on.
  void Slow(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_delay = delay;
  }
  void Release() {
    {
      std::lock_guard lock(m_mutex);
      m_holding = false;
    }
    m_released.notify_all();
  }
  // The messages received on every connection, without "*IDN?", in order.
  std::vector<std::string> Received() const {
    std::vector<std::string> texts;
    for (const auto& message : m_peer.Messages())
      if (message.text != "*IDN?") texts.push_back(message.text);
    return texts;
  }
  bool AwaitMessages(size_t n) const { return m_peer.WaitForMessages(n, 10s); }
  // The voltage queries received so far.
  size_t Measured() const {
    size_t count = 0;
    for (const auto& message : m_peer.Messages()) count += message.text == "MEAS:VOLT?";
    return count;
  }
  int Connections() const { return m_peer.Connections(); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_holding = false;
  std::chrono::milliseconds m_delay{0};
  orxtest::ScriptedTcpPeer m_peer;  // last: its threads stop before the state goes
};

class SessionLock : public ivictest::DriverSession {
 protected:
  // The voltage as Measure gives it, and the status.
  static ViStatus MeasureVoltage(ViSession vi, const char* selector, ViReal64* value) {
    return tvorx4n_Measure(vi, selector, TorvaneOrx4nMeasurementVoltage, value);
  }
  // A direct write of the current query and a direct read of its reply.
  static std::string AskCurrentDirectly(ViSession vi) {
    const std::string query = "MEAS:CURR?\n";
    ViInt64 count = -1;
    if (tvorx4n_viWrite(vi, static_cast<ViInt64>(query.size()), reinterpret_cast<const ViByte*>(query.data()),
                        &count) != VI_SUCCESS)
      return "write failed: " + TakeSessionError(vi).text;
    ViByte bytes[64];
    if (tvorx4n_viRead(vi, sizeof bytes, bytes, &count) != VI_SUCCESS)
      return "read failed: " + TakeSessionError(vi).text;
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
  }
};

// Another thread's call held at the instrument while the lock is asked for:
// the lock returns only once that call has its reply; a call started while
// the lock is held waits until it is given back, and the holder's direct
// write and read make one exchange in between.
TEST_F(SessionLock, TheLockWaitsForACallUnderWayAndKeepsOutCallsStartedMeanwhile) {
  Instrument instrument;
  const ViSession vi = Open(instrument.Resource(), "");
  ASSERT_TRUE(instrument.AwaitMessages(1));

  instrument.Hold();
  // Each thread's results, read once its flag is up.
  std::atomic<bool> firstReturned{false};
  ViStatus firstStatus = 1;
  ViReal64 firstValue = 0;
  std::atomic<bool> locked{false}, ask{false}, askedBack{false}, unlock{false};
  std::string asked;
  std::atomic<bool> secondReturned{false};
  ViStatus secondStatus = 1;
  ViReal64 secondValue = 0;
  orxtest::JoiningThreads threads([&] {
    instrument.Release();
    ask = true;
    unlock = true;
  });
  threads.Start([&] {
    firstStatus = MeasureVoltage(vi, "", &firstValue);
    firstReturned = true;
  });
  ASSERT_TRUE(instrument.AwaitMessages(2));  // *IDN?, MEAS:VOLT?

  // The locking thread: locks, then does what the test tells it.
  threads.Start([&] {
    ViBoolean hasLock = VI_FALSE;
    if (tvorx4n_LockSession(vi, &hasLock) != VI_SUCCESS) return;
    locked = true;
    (void)WaitUntil([&] { return ask.load(); });
    asked = AskCurrentDirectly(vi);
    askedBack = true;
    (void)WaitUntil([&] { return unlock.load(); });
    (void)tvorx4n_UnlockSession(vi, &hasLock);
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(locked) << "the lock returned while another thread's call waited for its reply";

  instrument.Release();
  ASSERT_TRUE(WaitUntil([&] { return firstReturned.load(); }));
  EXPECT_EQ(firstStatus, VI_SUCCESS);
  EXPECT_EQ(firstValue, 12.5);
  ASSERT_TRUE(WaitUntil([&] { return locked.load(); }));

  // A call started while the lock is held sends nothing until it is given back.
  threads.Start([&] {
    secondStatus = MeasureVoltage(vi, "Input1", &secondValue);
    secondReturned = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(secondReturned);
  ask = true;
  ASSERT_TRUE(WaitUntil([&] { return askedBack.load(); }));
  EXPECT_EQ(asked, "1.5\n");
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(secondReturned);
  unlock = true;
  threads.Join();
  EXPECT_EQ(secondStatus, VI_SUCCESS) << TakeSessionError(vi).text;
  EXPECT_EQ(secondValue, 12.5);
  EXPECT_THAT(instrument.Received(), ElementsAre("MEAS:VOLT?", "MEAS:CURR?", "MEAS:VOLT?"));
  EXPECT_EQ(instrument.Connections(), 1);
}

// Threads measuring on the session, on the root selector and on an input,
// while another thread locks it around a direct write and read, again and
// again: every call reads its own reply.
TEST_F(SessionLock, EveryCallReadsItsOwnReplyWhileAClientLocksAroundDirectIo) {
  Instrument instrument;
  const ViSession vi = Open(instrument.Resource(), "");
  constexpr int kMeasuringThreads = 3;
  constexpr int kLockedExchanges = 150;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> measured{0};
  ViBoolean hasLock = VI_FALSE;  // the lock of the loop below, given back if the test leaves early
  orxtest::JoiningThreads threads([&] {
    done = true;
    (void)tvorx4n_UnlockSession(vi, &hasLock);
  });
  for (int t = 0; t < kMeasuringThreads; ++t) {
    threads.Start([&, t] {
      const char* selector = t % 2 == 0 ? "" : "Input1";
      while (!done) {
        ViReal64 value = 0;
        if (MeasureVoltage(vi, selector, &value) != VI_SUCCESS || value != 12.5) wrong.fetch_add(1);
        measured.fetch_add(1);
      }
    });
  }
  int lockedWrong = 0;
  for (int i = 0; i < kLockedExchanges; ++i) {
    // A measurement between every two holds: a starved measuring thread
    // would otherwise find the lock taken again each time it asks.
    const int before = measured;
    ASSERT_TRUE(WaitUntil([&] { return measured > before; }));
    ASSERT_EQ(tvorx4n_LockSession(vi, &hasLock), VI_SUCCESS);
    if (AskCurrentDirectly(vi) != "1.5\n") ++lockedWrong;
    ASSERT_EQ(tvorx4n_UnlockSession(vi, &hasLock), VI_SUCCESS);
  }
  done = true;
  threads.Join();
  EXPECT_GT(measured, 0);
  EXPECT_EQ(lockedWrong, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(instrument.Connections(), 1);
}

// Calls of other threads on a session being closed fail as calls on a
// closed handle, never with another status, round after round.
TEST_F(SessionLock, CallsOnASessionAnotherThreadClosesFindTheHandleClosed) {
  Instrument instrument;
  constexpr int kRounds = 10;
  constexpr int kThreads = 3;
  std::atomic<int> otherFailures{0};
  std::mutex textsMutex;
  std::vector<std::string> texts;  // the texts of failures other than a closed handle
  for (int round = 0; round < kRounds; ++round) {
    const ViSession vi = Open(instrument.Resource(), "");
    std::atomic<bool> closed{false};
    std::atomic<int> started{0};
    orxtest::JoiningThreads threads([&] {
      (void)Close(vi);
      closed = true;
    });
    for (int t = 0; t < kThreads; ++t) {
      threads.Start([&, t] {
        const char* selector = t % 2 == 0 ? "" : "Input1";
        bool first = true;
        // Until a call after the close has failed.
        for (bool after = false; !after;) {
          after = closed;
          ViReal64 value = 0;
          const ViStatus status = MeasureVoltage(vi, selector, &value);
          if (first) started.fetch_add(1), first = false;
          if (status == VI_SUCCESS && value == 12.5) continue;
          after = true;
          const ivictest::SessionError error = TakeSessionError(VI_NULL);
          if (status != IVI_ERROR_INVALID_SESSION_HANDLE || error.text != "Invalid session handle.") {
            otherFailures.fetch_add(1);
            std::lock_guard lock(textsMutex);
            texts.push_back(std::to_string(status) + " " + error.text);
          }
        }
      });
    }
    ASSERT_TRUE(WaitUntil([&] { return started.load() == kThreads; }));
    EXPECT_EQ(Close(vi), VI_SUCCESS);
    closed = true;
    threads.Join();
  }
  EXPECT_EQ(otherFailures, 0) << ::testing::PrintToString(texts);
}

// Threads measuring in a loop, each calling again as soon as its call
// returns: a close, or a lock, asked for meanwhile waits only for the calls
// under way or waiting when it asked, however many calls they go on to make.
// The instrument holds its reply back until the close or the lock waits, so
// that the calls before it are known exactly: the one at the instrument and
// the others queued; nothing but those reaches the instrument until it
// returns.
TEST_F(SessionLock, ACloseOrALockWaitsOnlyForTheCallsBeforeIt) {
  const struct {
    const char* name;
    int looping;
    bool close;
  } cases[] = {
      {"close behind one thread", 1, true},
      {"lock behind one thread", 1, false},
      {"close behind eight threads", 8, true},
      {"lock behind eight threads", 8, false},
  };
  Instrument instrument;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ViSession vi = Open(instrument.Resource(), "");
    const size_t base = instrument.Measured();
    instrument.Hold();
    std::atomic<bool> stop{false};
    std::atomic<size_t> before{0};
    std::atomic<ViStatus> asked{VI_ERROR};  // what the close or the lock returned
    std::atomic<size_t> duringAsk{0};       // queries received while it waited
    std::atomic<size_t> duringHolder{0};    // and until the holder's own call returned
    orxtest::JoiningThreads threads([&] {
      stop = true;
      instrument.Release();
    });
    for (int t = 0; t < c.looping; ++t) {
      threads.Start([&, t] {
        while (!stop) {
          ViReal64 value = 0;
          if (MeasureVoltage(vi, t % 2 == 0 ? "" : "Input1", &value) != VI_SUCCESS) break;  // closed
        }
      });
    }
    // One call at the instrument, the others queued behind it.
    const bool piled = WaitUntil([&] {
      return instrument.Measured() == base + 1 &&
             ivi::WaitingThreadCount(vi) == static_cast<size_t>(c.looping - 1);
    });
    EXPECT_TRUE(piled);
    if (piled) {
      threads.Start([&] {
        if (c.close) {
          asked = Close(vi);
          duringAsk = instrument.Measured() - before;
          return;
        }
        ViBoolean hasLock = VI_FALSE;
        asked = tvorx4n_LockSession(vi, &hasLock);
        duringAsk = instrument.Measured() - before;
        // The holder's own calls go ahead; the others wait until it unlocks.
        ViReal64 value = 0;
        if (MeasureVoltage(vi, "", &value) == VI_SUCCESS) duringHolder = instrument.Measured() - before;
        stop = true;
        (void)tvorx4n_UnlockSession(vi, &hasLock);
      });
      EXPECT_TRUE(WaitUntil([&] { return ivi::WaitingThreadCount(vi) == static_cast<size_t>(c.looping); }));
      before = instrument.Measured();
    }
    instrument.Release();
    if (!c.close) {
      EXPECT_TRUE(WaitUntil([&] { return stop.load(); }));  // the holder is done
    }
    stop = true;
    threads.Join();
    EXPECT_EQ(asked, VI_SUCCESS);
    // The queued calls, and no call started after it asked.
    EXPECT_EQ(duringAsk, static_cast<size_t>(c.looping - 1)) << "calls started after it went ahead of it";
    if (!c.close) {
      EXPECT_EQ(duringHolder, duringAsk + 1);
      EXPECT_EQ(Close(vi), VI_SUCCESS);
    }
  }
}

// A plain call beside a thread that locks the session again and again: the
// call waits for one hold at most. Each hold of the locker makes one exchange
// with the instrument and is given back once a call waits for the session;
// the locker then asks again at once, while the call waits, and gets the
// session only after it: the instrument receives the call's query before the
// locker's next exchange, every time, however the threads are scheduled.
// (Each call starts once the locker holds the session again, so that it has a
// hold to wait for.)
TEST_F(SessionLock, ACallBesideALoopingLockerWaitsForOneHoldAtMost) {
  Instrument instrument;
  const ViSession vi = Open(instrument.Resource(), "");
  constexpr int kCalls = 100;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::atomic<int> holds{0};  // holds the locker has taken
  std::atomic<int> failures{0};
  orxtest::JoiningThreads threads([&] { stop = true; });
  threads.Start([&] {
    // One hold before each call and one after the last: a locker that passes
    // a waiting call runs out of holds, and the call goes on.
    for (int hold = 0; hold <= kCalls; ++hold) {
      ViBoolean hasLock = VI_FALSE;
      if (tvorx4n_LockSession(vi, &hasLock) != VI_SUCCESS) {
        failures.fetch_add(1);
        break;
      }
      holds.fetch_add(1);
      ViReal64 current = 0;
      if (tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementCurrent, &current) != VI_SUCCESS || current != 1.5)
        failures.fetch_add(1);
      if (!WaitUntil([&] { return stop || ivi::WaitingThreadCount(vi) > 0; })) failures.fetch_add(1);
      if (tvorx4n_UnlockSession(vi, &hasLock) != VI_SUCCESS) failures.fetch_add(1);
    }
    ended = true;
  });
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return holds.load() > i || ended; }));
    ViReal64 value = 0;
    ASSERT_EQ(MeasureVoltage(vi, "Input1", &value), VI_SUCCESS) << TakeSessionError(vi).text;
    EXPECT_EQ(value, 12.5);
  }
  stop = true;
  threads.Join();
  EXPECT_EQ(failures, 0);
  // What the instrument received, a letter a message: L for the locker's
  // exchange, c for the call's query.
  std::string order;
  for (const std::string& message : instrument.Received())
    order += message == "MEAS:CURR?" ? "L" : message == "MEAS:VOLT?" ? "c" : "(" + message + ")";
  std::string expected;
  for (int i = 0; i < kCalls; ++i) expected += "Lc";
  expected += "L";
  EXPECT_EQ(order, expected) << "the locker took the session again while a call waited for it";
}

// A thread that ends holding the session lock gives it back: another
// thread's call waiting for it goes on, and so does a close; a thread made
// afterwards (which may get the ended thread's system identifier) holds no
// lock and cannot give one back.
TEST_F(SessionLock, ALockEndsWithTheThreadThatTookIt) {
  Instrument instrument;
  const ViSession vi = Open(instrument.Resource(), "");
  std::atomic<ViStatus> locked{VI_ERROR};
  std::atomic<bool> end{false};
  // A call waiting for the lock; the holder below goes first if the test
  // leaves early, so that its lock is back before the call is waited for.
  std::future<std::pair<ViStatus, ViReal64>> measured;
  orxtest::JoiningThreads holder([&] { end = true; });
  holder.Start([&] {
    ViBoolean hasLock = VI_FALSE;
    locked = tvorx4n_LockSession(vi, &hasLock);
    (void)WaitUntil([&] { return end.load(); });
  });
  ASSERT_TRUE(WaitUntil([&] { return ivi::WaitingThreadCount(vi) == 0 && locked == VI_SUCCESS; }));
  measured = std::async(std::launch::async, [&] {
    ViReal64 value = 0;
    const ViStatus status = MeasureVoltage(vi, "", &value);
    return std::make_pair(status, value);
  });
  ASSERT_TRUE(WaitUntil([&] { return ivi::WaitingThreadCount(vi) == 1; }));
  end = true;
  holder.Join();
  if (measured.wait_for(10s) != std::future_status::ready) {
    (void)IviSession_Dispose(vi);  // frees the waiting call, so that the test ends
    FAIL() << "the ended thread's lock was kept";
  }
  EXPECT_EQ(measured.get(), std::make_pair(ViStatus{VI_SUCCESS}, ViReal64{12.5}));

  ViStatus unlocked = VI_SUCCESS;
  ivictest::SessionError error;
  std::thread([&] {
    unlocked = tvorx4n_UnlockSession(vi, VI_NULL);
    error = TakeSessionError(vi);
  }).join();
  EXPECT_EQ(unlocked, static_cast<ViStatus>(0xBFFF009C));
  EXPECT_EQ(error.text, "The session is not locked by the calling thread.");

  // Locked by a thread that ends while a close waits.
  locked = VI_ERROR;
  std::atomic<bool> end2{false};
  std::future<ViStatus> closed;
  orxtest::JoiningThreads holder2([&] { end2 = true; });
  holder2.Start([&] {
    locked = tvorx4n_LockSession(vi, VI_NULL);
    (void)WaitUntil([&] { return end2.load(); });
  });
  ASSERT_TRUE(WaitUntil([&] { return locked == VI_SUCCESS; }));
  closed = std::async(std::launch::async, [&] { return Close(vi); });
  ASSERT_TRUE(WaitUntil([&] { return ivi::WaitingThreadCount(vi) == 1; }));
  end2 = true;
  holder2.Join();
  if (closed.wait_for(10s) != std::future_status::ready) {
    (void)IviSession_Dispose(vi);
    FAIL() << "the close waited for an ended thread's lock";
  }
  EXPECT_EQ(closed.get(), VI_SUCCESS);
}

}  // namespace
