/*
 * Checks that the error slot belongs to each thread. Concurrent threads set and take their own
 * descriptions without seeing each other's, and a thread that never set anything reads an empty
 * slot. A thread's stored object is released when the thread ends. TrackedError counts its
 * destructions in a shared atomic. When built with a next object, it stores that object as the
 * thread's error from inside its destructor, so the last test checks that an object set during
 * that end-of-thread release is freed as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ErrorInfo.h"
#include "platform/com/Object.h"

namespace {

// An error object that reports when it is destroyed.
class TrackedError final : public com::Object<TrackedError, IErrorInfo> {
 public:
  static constexpr bool kCountsInModule = false;
  explicit TrackedError(std::atomic<int>* destroyed, IErrorInfo* next = nullptr)
      : m_destroyed(destroyed), m_next(next) {}
  // Sets next as the thread's error information as it goes, as a release that runs code may.
  ~TrackedError() override {
    // Counting before the SetErrorInfo below records this destruction even if that call starts
    // another release.
    m_destroyed->fetch_add(1);
    // This runs while the slot is releasing this object, so the slot is written as it is being
    // emptied.
    if (m_next) (void)SetErrorInfo(0, m_next.Get());
  }
  // The getters return fixed empty values; these tests care only about when the object is
  // destroyed.
  HRESULT GetGUID(GUID* g) override {
    *g = GUID_NULL;
    return S_OK;
  }
  HRESULT GetSource(BSTR* s) override {
    *s = nullptr;
    return S_OK;
  }
  HRESULT GetDescription(BSTR* s) override {
    *s = nullptr;
    return S_OK;
  }
  HRESULT GetHelpFile(BSTR* s) override {
    *s = nullptr;
    return S_OK;
  }
  HRESULT GetHelpContext(DWORD* c) override {
    *c = 0;
    return S_OK;
  }

 private:
  std::atomic<int>* m_destroyed;
  // Keeps next alive until this object's destructor hands it to the slot.
  com::ComPtr<IErrorInfo> m_next;
};

TEST(ErrorInfoThread, EachThreadHasItsOwnErrorObject) {
  constexpr int kThreads = 8;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 200; ++i) {
        // Each thread gets its own letter, "thread A" through "thread H" for t = 0 to 7, so a
        // description taken from another thread would not match.
        const std::u16string text = u"thread " + std::u16string(1, static_cast<char16_t>(u'A' + t));
        com::ErrorFields fields;
        fields.description = text;
        if (com::SetThreadError(fields) != S_OK) mismatches.fetch_add(1);
        // Yielding between set and take gives other threads a chance to write their own slots in
        // between.
        std::this_thread::yield();
        if (com::TakeErrorDescription() != com::Utf8FromUtf16(text)) mismatches.fetch_add(1);
        // The first take emptied the slot, so a second take must read "".
        if (com::TakeErrorDescription() != "") mismatches.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ErrorInfoThread, AThreadReleasesItsErrorObjectWhenItEnds) {
  std::atomic<int> destroyed{0};
  std::thread([&] {
    com::ComPtr<IErrorInfo> info;
    // An ASSERT here returns only from the lambda, so the thread still ends and the count below is
    // still checked.
    ASSERT_EQ(com::CreateInstance<TrackedError>(info.ReleaseAndGetAddressOf(), &destroyed), S_OK);
    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
  }).join();
  // The local ComPtr is dropped before the thread exits, so one destruction after join shows that
  // the slot's reference was released at thread end.
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(ErrorInfoThread, AThreadThatNeverSetAnythingHoldsNothing) {
  std::thread([] {
    // Non-null sentinels show that both readers write null when the slot was never used.
    IErrorInfo* info = reinterpret_cast<IErrorInfo*>(0x1);
    EXPECT_EQ(com::PeekErrorInfo(&info), S_FALSE);
    EXPECT_EQ(info, nullptr);
    info = reinterpret_cast<IErrorInfo*>(0x1);
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    // The first object set is the thread's from then on.
    com::ErrorFields fields;
    fields.description = u"first";
    ASSERT_EQ(com::SetThreadError(fields), S_OK);
    EXPECT_EQ(com::PeekErrorDescription(), "first");
    EXPECT_EQ(com::TakeErrorDescription(), "first");
    EXPECT_EQ(com::TakeErrorDescription(), "");
  }).join();
}

TEST(ErrorInfoThread, AnObjectSetWhileTheThreadEndsIsReleasedToo) {
  std::atomic<int> destroyed{0};
  std::thread([&] {
    com::ComPtr<IErrorInfo> next;
    ASSERT_EQ(com::CreateInstance<TrackedError>(next.ReleaseAndGetAddressOf(), &destroyed), S_OK);
    com::ComPtr<IErrorInfo> first;
    ASSERT_EQ(com::CreateInstance<TrackedError>(first.ReleaseAndGetAddressOf(), &destroyed, next.Get()),
              S_OK);
    ASSERT_EQ(SetErrorInfo(0, first.Get()), S_OK);
  }).join();
  // The slot's release destroys first, whose destructor stores next, and next must be released
  // too, giving 2.
  EXPECT_EQ(destroyed.load(), 2);
}

}  // namespace
