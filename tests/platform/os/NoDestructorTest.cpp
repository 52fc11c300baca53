#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/os/NoDestructor.h"

namespace {

// Counts its destructions; holds what its constructor was given.
struct Counted {
  static inline int destroyed = 0;
  Counted(std::string text, int number) : text(std::move(text)), number(number) {}
  ~Counted() { ++destroyed; }
  std::string text;
  int number;
};

struct alignas(64) OverAligned {
  std::string text = "aligned";
};

TEST(NoDestructor, BuildsItsValueFromTheArgumentsAndNeverDestroysIt) {
  Counted::destroyed = 0;
  {
    // A short text, kept inside the string: the wrapper on the stack leaves
    // nothing on the heap behind it.
    const os::NoDestructor<Counted> value(std::string("kept"), 7);
    EXPECT_EQ(value->text, "kept");
    EXPECT_EQ((*value).number, 7);
    EXPECT_EQ(&value.get(), &*value);
  }
  EXPECT_EQ(Counted::destroyed, 0);
}

TEST(NoDestructor, KeepsTheValuesAlignment) {
  static os::NoDestructor<OverAligned> value;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&*value) % alignof(OverAligned), 0u);
  EXPECT_EQ(value->text, "aligned");
  value->text = "changed";
  EXPECT_EQ(value.get().text, "changed");
}

}  // namespace
