// The attribute map is built once when several threads make their first
// attribute call at the same time: each finds every entry, none sees a
// map half built (ThreadSanitizer watches the build and the reads).
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "include/tvorx4n.h"
#include "ivic/AttributeTable.h"

namespace {

constexpr int kThreads = 8;

// Runs body on kThreads threads released together.
template <class Body>
void AllAtOnce(Body body) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      body();
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Through the exported functions, on the process's map (its first use when
// this test runs in a process of its own). The calls need no session.
TEST(AttributeTableThreads, TheFirstCallsOfSeveralThreadsFindTheWholeTable) {
  std::atomic<int> good{0};
  AllAtOnce([&] {
    ViChar prefix[16] = "";
    ViInt32 value = 0;
    const bool ok =
        tvorx4n_GetAttributeViString(VI_NULL, "", TVORX4N_ATTR_SPECIFIC_DRIVER_PREFIX, 16, prefix) ==
            VI_SUCCESS &&
        std::string(prefix) == "tvorx4n" &&
        tvorx4n_GetAttributeViInt32(VI_NULL, "", 1150020, &value) == IVI_ERROR_INVALID_ATTRIBUTE &&
        tvorx4n_GetAttributeViInt32(VI_NULL, "", TVORX4N_ATTR_SPECIFIC_DRIVER_PREFIX, &value) ==
            IVI_ERROR_TYPES_DO_NOT_MATCH &&
        tvorx4n_SetAttributeViInt32(VI_NULL, "", TVORX4N_ATTR_INPUTS_COUNT, 2) ==
            IVI_ERROR_IVI_ATTR_NOT_WRITABLE;
    if (ok) ++good;
  });
  EXPECT_EQ(good, kThreads);
  EXPECT_TRUE(ivic::AttributeMap().IsBuilt());
  EXPECT_EQ(ivic::AttributeMap().Size(), ivic::AttributeRows().size());
}

// On a map of its own, surely not built before: every thread finds every row.
TEST(AttributeTableThreads, AFreshMapIsBuiltOnceUnderConcurrentLookups) {
  CIviCAttributeMap map;
  ASSERT_FALSE(map.IsBuilt());
  ASSERT_EQ(map.Size(), 0u);
  std::atomic<int> found{0};
  AllAtOnce([&] {
    for (const AttributeRow& row : ivic::AttributeRows()) {
      const CIviCAttribute* entry = map.Find(row.id);
      if (entry && entry->type == row.attribute.type && entry->Writable() == row.attribute.Writable())
        ++found;
    }
  });
  EXPECT_EQ(found, kThreads * static_cast<int>(ivic::AttributeRows().size()));
  EXPECT_TRUE(map.IsBuilt());
  EXPECT_EQ(map.Size(), ivic::AttributeRows().size());
}

}  // namespace
