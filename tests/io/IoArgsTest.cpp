/*
 * Tests for IoArgList and IoArg, the typed argument list that formatted I/O consumes one argument
 * per Take call. Integers are checked for the widths they fit and for sign extension, and pointers
 * for element type and constness. Arguments are checked for assignment across value kinds. Lists
 * are checked for keeping order and read position through growth past the inline count, copies and
 * moves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "io/engine/IoArgs.h"
#include "support/Matchers.h"

namespace {

using orx::IoArgList;
using orxtest::FailsWithCode;
using orxtest::Succeeds;

TEST(IoArgs, IntegersFitTheirWidthSignedOrUnsigned) {
  struct Case {
    const char* name;
    orx::IoArg arg;
    int bits;
    HRESULT hr;
    int64_t value;
  };
  // A value fits if it fits the width as signed or as unsigned, and it comes back sign-extended:
  // 200 in 8 bits is 200 - 256 = -56, and 65535 in 16 bits or 0xFFFFFFFF in 32 bits is -1.
  const Case cases[] = {
      {"byte 200", 200, 8, S_OK, -56},  // the caller masks a BYTE
      {"byte -1", -1, 8, S_OK, -1},
      {"byte 256", 256, 8, E_INVALIDARG, 0},
      {"short -32768", int16_t(-32768), 16, S_OK, -32768},
      {"short 65535u", uint16_t(65535), 16, S_OK, -1},
      {"short 70000", 70000, 16, E_INVALIDARG, 0},
      {"long 0xFFFFFFFFu", 0xFFFFFFFFu, 32, S_OK, -1},
      {"long 2^32", int64_t{1} << 32, 32, E_INVALIDARG, 0},
      {"long from int64 5", int64_t{5}, 32, S_OK, 5},
      {"int64 2^40", int64_t{1} << 40, 64, S_OK, int64_t{1} << 40},
      {"real is no integer", 1.5, 32, E_INVALIDARG, 0},
      {"text is no integer", "5", 32, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IoArgList args{c.arg};
    int64_t v = 0;
    EXPECT_EQ(args.TakeInteger(c.bits, &v), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// Failed takes still use up their argument, which is why the fourth argument (&n) is the one
// TakeIn receives.
TEST(IoArgs, PointersMatchTheirElementTypeAndConstness) {
  int32_t n = 0;
  const int32_t cn = 0;
  double d = 0;
  IoArgList args{&n, &cn, &d, &n};
  int32_t* out = nullptr;
  EXPECT_THAT(args.TakeOut(&out), Succeeds());
  EXPECT_EQ(out, &n);
  EXPECT_THAT(args.TakeOut(&out), FailsWithCode(E_INVALIDARG));  // const: not an out-pointer
  EXPECT_THAT(args.TakeOut(&out), FailsWithCode(E_INVALIDARG));  // double*
  const int32_t* in = nullptr;
  EXPECT_THAT(args.TakeIn(&in), Succeeds());                   // a writable pointer serves a write too
  EXPECT_THAT(args.TakeIn(&in), FailsWithCode(E_INVALIDARG));  // used up
  EXPECT_EQ(args.Remaining(), 0u);
}

// An argument holds a string only when it was made from one: assigning
// between the kinds, and to itself, leaves each with its own value.
TEST(IoArgs, ArgumentsAssignAcrossKinds) {
  const std::string text(40, 't');
  const orx::IoArg values[] = {orx::IoArg(text), orx::IoArg(7), orx::IoArg(2.5),
                               orx::IoArg(std::string("s"))};
  // Strings compare by text, and other kinds compare by their unsigned value.
  auto same = [](const orx::IoArg& a, const orx::IoArg& b) {
    return a.Kind() == b.Kind() &&
           (a.Kind() == orx::IoArgKind::String ? a.Str() == b.Str() : a.UInt() == b.UInt());
  };
  for (const orx::IoArg& from : values) {
    for (const orx::IoArg& to : values) {
      orx::IoArg copied = to;
      copied = from;
      EXPECT_TRUE(same(copied, from));
      orx::IoArg source = from;
      orx::IoArg moved = to;
      moved = std::move(source);
      EXPECT_TRUE(same(moved, from));
      // Self-assignment through a reference must leave the value unchanged.
      orx::IoArg& self = copied;
      copied = self;
      EXPECT_TRUE(same(copied, from));
    }
  }
}

// Short lists live inside the list, longer ones on the heap; either way the
// arguments keep their order, and copies and moves keep the read position.
TEST(IoArgs, ListsKeepOrderAndPositionThroughGrowthCopiesAndMoves) {
  // Odd positions hold 40-character strings and even positions hold their own index as an integer,
  // so order errors show up as kind or value mismatches.
  auto value = [](int i) {
    return i % 2 ? orx::IoArg(std::string(40, static_cast<char>('a' + i))) : orx::IoArg(i);
  };
  // Reads every argument from position from to n in order and then expects Next to yield nullptr
  // at the end.
  auto expectRest = [](IoArgList& list, int from, int n) {
    EXPECT_EQ(list.Remaining(), static_cast<size_t>(n - from));
    for (int i = from; i < n; ++i) {
      if (i % 2) {
        const char* text = nullptr;
        size_t length = 0;
        ASSERT_THAT(list.TakeText(&text, &length), Succeeds());
        EXPECT_EQ(std::string(text, length), std::string(40, static_cast<char>('a' + i)));
      } else {
        int64_t v = -1;
        ASSERT_THAT(list.TakeInteger(32, &v), Succeeds());
        EXPECT_EQ(v, i);
      }
    }
    EXPECT_EQ(list.Next(), nullptr);
  };
  const int inlineCount = static_cast<int>(IoArgList::kInline);
  // The sizes span empty, one, exactly the inline count, one past it and well past it.
  for (int n : {0, 1, inlineCount, inlineCount + 1, 2 * inlineCount + 3}) {
    SCOPED_TRACE(n);
    IoArgList args;
    for (int i = 0; i < n; ++i) args.Append(value(i));
    // One argument is taken before copying, so the copies must carry the read position, not just
    // the contents.
    const int taken = n > 0 ? 1 : 0;
    if (taken) {
      int64_t v = -1;
      EXPECT_THAT(args.TakeInteger(32, &v), Succeeds());
    }
    IoArgList copy(args);
    IoArgList moved(std::move(copy));
    // Both targets start with other contents of different lengths, which the assignments must
    // fully replace.
    IoArgList assigned{7};
    assigned = moved;
    IoArgList moveAssigned{7, 8, 9, 10, 11, 12};
    moveAssigned = std::move(moved);
    expectRest(args, taken, n);
    expectRest(assigned, taken, n);
    expectRest(moveAssigned, taken, n);
  }
  // A seven-element brace list must read back in its written order.
  IoArgList many{0, 1, 2, 3, 4, 5, 6};
  int64_t v = -1;
  for (int i = 0; i < 7; ++i) {
    ASSERT_THAT(many.TakeInteger(32, &v), Succeeds());
    EXPECT_EQ(v, i);
  }
}

}  // namespace
