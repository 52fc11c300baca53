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
  explicit TrackedError(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
  ~TrackedError() override { m_destroyed->fetch_add(1); }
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
};

TEST(ErrorInfoThread, EachThreadHasItsOwnErrorObject) {
  constexpr int kThreads = 8;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 200; ++i) {
        const std::u16string text = u"thread " + std::u16string(1, static_cast<char16_t>(u'A' + t));
        com::ErrorFields fields;
        fields.description = text;
        if (com::SetThreadError(fields) != S_OK) mismatches.fetch_add(1);
        std::this_thread::yield();
        if (com::TakeErrorDescription() != com::Utf8FromUtf16(text)) mismatches.fetch_add(1);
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
    ASSERT_EQ(com::CreateInstance<TrackedError>(info.ReleaseAndGetAddressOf(), &destroyed), S_OK);
    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
  }).join();
  EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
