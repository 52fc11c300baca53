#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Registry.h"
#include "support/TempRegistry.h"

namespace {

TEST(RegistryThreads, WritersLoseNothingAndReadersNeverSeeAHalfWrittenStore) {
  orxtest::TempRegistry temp;
  constexpr int kWriters = 3;
  constexpr int kValuesEach = 15;
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      os::Registry store = temp.Store();
      for (int i = 0; i < kValuesEach; ++i) {
        const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        if (!store.SetValue(os::RegRoot::kLocalMachine, "Shared", name, os::RegValue::Dword(1)).IsOk())
          ++failures;
      }
    });
  }
  std::thread reader([&] {
    os::Registry store = temp.Store();
    while (writing.load()) {
      std::vector<os::RegNamedValue> values;
      const os::Status status = store.EnumValues(os::RegRoot::kLocalMachine, "Shared", &values);
      if (!status.IsOk() && status.Code() != os::Error::kFileNotFound) ++failures;
    }
  });
  for (std::thread& t : threads) t.join();
  writing = false;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<os::RegNamedValue> values;
  ASSERT_TRUE(temp.Store().EnumValues(os::RegRoot::kLocalMachine, "Shared", &values).IsOk());
  EXPECT_EQ(values.size(), static_cast<size_t>(kWriters * kValuesEach));
}

}  // namespace
