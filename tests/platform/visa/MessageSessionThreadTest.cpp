/*
 * Runs one message session from three threads over a loopback peer: one posts I/O-completion
 * events, one writes lines and reads the timeout, and one waits on the event queue. Once the
 * poster and writer join, the test waits for every event, then closes the session, which must end
 * the waiter with a failed wait, and counts the bytes the peer received.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LoopbackPeer.h"
#include "VisaTestSupport.h"
#include "platform/visa/MessageSession.h"

namespace visa {
namespace {

using namespace std::chrono_literals;

// Events posted on one thread reach a waiter on another while a third writes;
// closing the session wakes the waiter, which never blocked the I/O.
TEST(MessageSessionThread, EventsIoAndCloseFromSeveralThreads) {
  test::LoopbackPeer peer;
  com::ComPtr<IMessage> message;
  ASSERT_EQ(test::OpenSession(peer.Resource(), message), S_OK);
  ASSERT_TRUE(peer.Accept());
  com::ComPtr<IEventManager> events;
  ASSERT_EQ(message.As(&events), S_OK);
  // The queue may hold 1000 events, well above the 200 posted, so its length does not cap the
  // count checked below.
  ASSERT_EQ(events->put_MaximumQueueLength(1000), S_OK);
  ASSERT_EQ(events->EnableEvent(EVENT_IO_COMPLETION, EVENT_QUEUE, 0), S_OK);
  auto* session = static_cast<MessageSession*>(message.Get());

  constexpr int kEvents = 200;
  constexpr int kWrites = 50;
  std::atomic<int> received{0};
  HRESULT waiterEnd = S_OK;
  std::thread waiter([&] {
    for (;;) {
      com::ComPtr<IVisaEvent> event;
      const HRESULT hr = events->WaitOnEvent(-1, ALL_ENABLED_EVENTS, 0, event.ReleaseAndGetAddressOf());
      if (FAILED(hr)) {
        waiterEnd = hr;
        return;
      }
      ++received;
    }
  });
  std::thread poster([&] {
    for (int i = 0; i < kEvents; ++i) session->PostEvent(EVENT_IO_COMPLETION);
  });
  std::thread writer([&] {
    com::Bstr text = com::Bstr::FromUtf8("x\n");
    for (int i = 0; i < kWrites; ++i) {
      LONG written = 0;
      EXPECT_EQ(message->WriteString(text.Get(), &written), S_OK);
      LONG timeout = 0;
      EXPECT_EQ(message->get_Timeout(&timeout), S_OK);
    }
  });
  poster.join();
  writer.join();
  // Polls at most 500 times 10 ms, about 5 s, for the waiter to take all 200 events.
  for (int i = 0; i < 500 && received.load() < kEvents; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(received.load(), kEvents);
  EXPECT_EQ(message->Close(), S_OK);
  waiter.join();
  EXPECT_EQ(waiterEnd, static_cast<HRESULT>(0x8004000Eu));
  // Each write sends two bytes, x and a line feed, so 50 writes give 100.
  EXPECT_EQ(peer.ReceiveFor(100ms).size(), 2u * kWrites);
}

}  // namespace
}  // namespace visa
