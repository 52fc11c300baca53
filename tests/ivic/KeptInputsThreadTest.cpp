// One session's kept inputs used by several threads at once: more texts than
// the session keeps, so that threads add and push out entries while others
// read them; each call still reaches the input its text names, and closing
// the session leaves no input behind (the fixture checks at the end).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "FakeRoot.h"
#include "include/tvorx4n.h"
#include "ivic/Selector.h"

namespace {

using KeptInputsThread = ivictest::FakeRootFixture;

TEST_F(KeptInputsThread, ThreadsReachTheInputsOfTextsThatComeAndGo) {
  Script().inputs = {"Input1", "Input2", "Input3"};
  const ViSession vi = Open();
  struct Text {
    std::string text;
    std::string name;
  };
  std::vector<Text> texts;
  for (int blanks = 0; blanks < 4; ++blanks)
    for (const char* name : {"Input1", "Input2", "Input3"})
      texts.push_back({std::string(static_cast<std::size_t>(blanks), ' ') + name, name});
  constexpr int kThreads = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < 300; ++i) {
        const Text& text = texts[(static_cast<std::size_t>(t) * 5 + i) % texts.size()];
        com::ComPtr<ITorvaneOrx4nInput> one;
        if (GetRepCapInterface(vi, text.text.c_str(), &one) != VI_SUCCESS ||
            ivictest::InputName(one.Get()) != text.name)
          failures.fetch_add(1);
        std::vector<com::ComPtr<ITorvaneOrx4nInput>> each;
        if (GetRepCapInterfaces(vi, text.text.c_str(), true, &each) != VI_SUCCESS || each.size() != 1 ||
            ivictest::InputName(each[0].Get()) != text.name)
          failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
