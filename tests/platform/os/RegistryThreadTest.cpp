#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Registry.h"
#include "support/ForkedChild.h"
#include "support/LeasedFile.h"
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

// A write's open of its store's lock file waits in the file system (a lease
// of the test's on the lock file holds the open in the kernel). Meanwhile a
// write to the other store goes on, and so does a fork: neither waits for
// the held-up open, and the held-up write is done once the lease is given back.
TEST(RegistryThreads, AWriteHeldUpInTheFileSystemHoldsUpNoOtherWriteNorAFork) {
  if (orxtest::LeasedFile::BreakTime() < std::chrono::seconds(20))
    GTEST_SKIP() << "the kernel breaks a lease before the test could tell a wait for it";
  orxtest::TempRegistry temp;
  const struct {
    const char* name;
    std::function<bool()> beside;
  } cases[] = {
      {"a write to the other store",
       [&] {
         return temp.Store()
             .SetValue(os::RegRoot::kLocalMachine, "Beside", "v", os::RegValue::Dword(1))
             .IsOk();
       }},
      {"a fork", orxtest::ForkAndReap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orxtest::LeasedFile lease(temp.UserFile() + ".lock");
    ASSERT_EQ(lease.Problem(), "");
    const auto write = [&] {
      return temp.Store().SetValue(os::RegRoot::kCurrentUser, "HeldUp", "v", os::RegValue::Dword(1)).IsOk();
    };
    EXPECT_EQ(orxtest::RunBesideHeldUp(lease, write, c.beside), orxtest::kBesideWentFirst);
  }
}

}  // namespace
