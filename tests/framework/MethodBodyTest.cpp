// The method body run from member rows: the order of its steps, the range
// tolerance, the simulation branch, the faces, a nested call, a hook that
// throws, the trace, and the main path over TCP against the simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BodyTestRows.h"
#include "LifecycleTestSupport.h"
#include "TraceTestSupport.h"
#include "framework/member/MethodBody.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "support/HResults.h"
#include "support/Matchers.h"
#include "support/TempRegistry.h"
#include "tools/simulator/Server.h"

namespace {

using namespace bodytest;
using orx::RunMember;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using orxtest::kCannotRecover;
using orxtest::kInvalidValue;
using orxtest::kModelNotSupported;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;
// The description a not-initialized refusal carries; the first step case and the end-to-end test
// both compare against it.
constexpr const char* kNotInitializedText =
    "TorvaneOrx4n: A connection to the instrument has not been established.";

// Makes a one-dimensional SAFEARRAY of `count` elements of `type` with lower bound 0. The step
// cases pass VT_R8 for an array of the SetData row's element type, and VT_I4 or VT_BSTR for one of
// another type; the caller wraps the result in com::SafeArrayPtr, which frees it.
SAFEARRAY* MakeVector(VARTYPE type, ULONG count) {
  return SafeArrayCreateVector(type, 0, count);
}

// Makes a 2-by-2 VT_R8 array with both lower bounds 0, so the element type matches the SetData row
// and only the count of dimensions is wrong.
SAFEARRAY* MakeMatrix() {
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  return SafeArrayCreate(VT_R8, 2, bounds);
}

// Fixture around one TestTree holding a driver and its input. SetUp clears the hook records and
// makes the driver initialized with model ORX130N, so a call passes the initialized and model
// steps unless a case sets the flags otherwise; TearDown drops leftover thread error information
// and hook state so nothing carries into the next test.
class MethodBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hooks() is the shared record the hook functions write into (calls, counters, an optional
    // action); assigning a fresh HookState clears all of it at once.
    Hooks() = HookState{};
    tree.driver->SetInitialized(true);
    tree.driver->SetModel("ORX130N");
  }
  void TearDown() override {
    (void)TakeError();
    Hooks() = HookState{};
  }
  // The fake session the driver sends through: tests queue replies on it and read back its
  // messages, calls and log.
  FakeIoSession& Session() { return tree.driver->session; }
  // Every stack is as it was before the call.
  void ExpectBalanced() {
    // Call contexts are checked only on the driver, while commands and response formats are
    // checked on both the driver and the input, so a push left behind on either side fails the
    // test.
    EXPECT_EQ(tree.driver->GetCallContextStack().Size(), 0u);
    EXPECT_EQ(tree.driver->GetCommandStack().Size(), 0u);
    EXPECT_EQ(tree.driver->GetResponseFormatStack().Size(), 0u);
    EXPECT_EQ(tree.input->GetCommandStack().Size(), 0u);
    EXPECT_EQ(tree.input->GetResponseFormatStack().Size(), 0u);
  }
  // The driver's call lock is free for another thread.
  bool LockIsFree() {
    // The probe runs on a separate thread whose lock is released when the lambda ends, so asking
    // leaves the lock as it was; a result of true means the call under test let go of it.
    bool free = false;
    std::thread other([&] {
      std::unique_lock lock(tree.driver->GetCallLock(), std::try_to_lock);
      free = lock.owns_lock();
    });
    other.join();
    return free;
  }

  TestTree tree;
};

// --- The order of the steps ---

struct StepCase {
  // Shown through SCOPED_TRACE, so a failed expectation names the case it came from.
  const char* name;
  // This and the next three fields are applied to the driver just before the call.
  bool initialized;
  bool simulate;
  const char* model;
  bool rangeCheck;
  // A plain function pointer works because every case's lambda captures nothing. Where a case also
  // checks an out value, its lambda returns E_FAIL on a wrong value, so the single HRESULT
  // comparison reports both the result and the value.
  HRESULT (*call)(TestTree&);
  HRESULT hr;
  std::string description;  // "": the thread has no error information afterwards
  // The records the hooks must have left, in order; an empty list means no hook ran.
  std::vector<std::string> hooks;
  // The messages the fake session must have been sent, in order; an empty list means nothing
  // reached the wire.
  std::vector<std::string> wire;
};

TEST_F(MethodBodyTest, StepsRunInOrderAndTheFirstFailureDecides) {
  const StepCase cases[] = {
      {"not initialised with a null out pointer: the initialized check comes first",
       false,
       false,
       "ORX130N",
       true,
       [](TestTree& t) { return t.driver->get_Level(nullptr); },
       kNotInitialized,
       kNotInitializedText,
       {},
       {}},
      {"without the initialized check a null out pointer is message 22",
       false,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         // The kRootGetIdentity row skips the initialized check, so with the driver uninitialized
         // the null out pointer is the first step to fail.
         return RunMember<kRootGetIdentity, &IdentityHook>(*t.driver, static_cast<BSTR*>(nullptr));
       },
       kNullPointer,
       "TorvaneOrx4n: Null pointer passed for method 'get_Identity', parameter 'val'.",
       {},
       {}},
      {"without the initialized check an uninitialised driver reaches the hook",
       false,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         com::Bstr text;
         const HRESULT hr =
             RunMember<kRootGetIdentity, &IdentityHook>(*t.driver, text.ReleaseAndGetAddressOf());
         // The call succeeds only if the hook really ran and wrote "Torvane"; any other text
         // becomes E_FAIL.
         return text.ToUtf8() == "Torvane" ? hr : E_FAIL;
       },
       S_OK,
       "",
       {"get_Identity"},
       {}},
      {"two null pointers: the first is named",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         // With both out pointers null the refusal names 'ErrorCode', the first parameter, so the
         // pointers are checked in parameter order.
         return RunMember<kRootErrorQuery, &ErrorQueryHook>(*t.driver, static_cast<int32_t*>(nullptr),
                                                            static_cast<BSTR*>(nullptr));
       },
       kNullPointer,
       "TorvaneOrx4n: Null pointer passed for method 'ErrorQuery', parameter 'ErrorCode'.",
       {},
       {}},
      {"the second pointer null: the second is named",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         int32_t code = 0;
         return RunMember<kRootErrorQuery, &ErrorQueryHook>(*t.driver, &code, static_cast<BSTR*>(nullptr));
       },
       kNullPointer,
       "TorvaneOrx4n: Null pointer passed for method 'ErrorQuery', parameter 'ErrorMessage'.",
       {},
       {}},
      {"in/out values reach the hook as the caller set them",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         int32_t code = 5;
         // The hook sees 5 and the message the caller set, as its record "ErrorQuery 5 message"
         // shows, and writes -113 back into code; SysFreeString then frees whatever message holds
         // after the call.
         BSTR message = com::BstrFromUtf8("kept");
         const HRESULT hr = RunMember<kRootErrorQuery, &ErrorQueryHook>(*t.driver, &code, &message);
         SysFreeString(message);
         return code == -113 ? hr : E_FAIL;
       },
       S_OK,
       "",
       {"ErrorQuery 5 message"},
       {}},
      {"a refused series is refused while simulating",
       true,
       true,
       "ORX130N",
       true,
       [](TestTree& t) {
         VARIANT_BOOL on = VARIANT_FALSE;
         // ORX130N belongs to a series this row refuses, and the refusal comes before the
         // simulation branch, so simulating does not bypass it.
         return RunMember<kInputGetSine>(*t.input, &on);
       },
       kModelNotSupported,
       "TorvaneOrx4n: Instrument model does not support this feature: get_Sine.",
       {},
       {}},
      {"the second refused series is asked too",
       true,
       true,
       "ORX9100NR",
       true,
       [](TestTree& t) { return RunMember<kRootProbe, &ProbeHook>(*t.driver); },
       kModelNotSupported,
       "TorvaneOrx4n: Instrument model does not support this feature: Probe.",
       {},
       {}},
      {"nothing is refused while not initialised",
       false,
       false,
       "ORX130N",
       true,
       [](TestTree& t) { return RunMember<kRootProbe, &ProbeHook>(*t.driver); },
       S_OK,
       "",
       {"Probe"},
       {}},
      {"a model of another series passes; the get answers its row's default",
       true,
       true,
       "ORX650NT",
       true,
       [](TestTree& t) {
         // ORX650NT is not in a refused series, so the simulated get answers the row's default,
         // which for Sine is true.
         VARIANT_BOOL on = VARIANT_FALSE;
         const HRESULT hr = RunMember<kInputGetSine>(*t.input, &on);
         return on == VARIANT_TRUE ? hr : E_FAIL;
       },
       S_OK,
       "",
       {},
       {}},
      {"a Skip get answers zero while simulating",
       true,
       true,
       "ORX130N",
       true,
       [](TestTree& t) {
         // Starting from 9 shows that the simulated Skip get really wrote zero rather than leaving
         // the value alone.
         int32_t count = 9;
         const HRESULT hr = RunMember<kInputGetCount>(*t.input, &count);
         return count == 0 ? hr : E_FAIL;
       },
       S_OK,
       "",
       {},
       {}},
      {"a Skip get queries while not simulating",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         int32_t count = 9;
         // The queued reply answers the "COUN?" query that the get sends when not simulating.
         t.driver->session.replies.push_back("4");
         const HRESULT hr = RunMember<kInputGetCount>(*t.input, &count);
         return count == 4 ? hr : E_FAIL;
       },
       S_OK,
       "",
       {},
       {"COUN?"}},
      {"a min-max query reads both in/out values",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         double min = -1;
         double max = -1;
         // A single reply "0.5;80" answers the combined query "LEV? MIN;LEV? MAX" and is split
         // between min and max in that order.
         t.driver->session.replies.push_back("0.5;80");
         const HRESULT hr = RunMember<kInputMinMax>(*t.input, &min, &max);
         return min == 0.5 && max == 80 ? hr : E_FAIL;
       },
       S_OK,
       "",
       {},
       {"LEV? MIN;LEV? MAX"}},
      {"a value without a keyword fails formatting: no hook, nothing sent",
       true,
       false,
       "ORX130N",
       false,
       [](TestTree& t) {
         // RangeCheck is off in this case, so 7 passes the range step and fails only when
         // formatting finds no keyword for it; the refusal comes before any hook runs or anything
         // is sent.
         return RunMember<kCurrentRangePut>(*t.input, static_cast<TorvaneOrx4nRangeTypeEnum>(7));
       },
       kInvalidValue,
       "TorvaneOrx4n: Invalid value '7' for method 'put_CurrentRange', parameter 'nVal'.",
       {},
       {}},
      {"a query whose template fails formatting sends nothing",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         double value = 1;
         // Formatting this template fails because no table for the enum is found; the result is
         // kCannotRecover, and the inner message follows the outer one after CRLF.
         return RunMember<kInputQueryRange>(*t.input, TorvaneOrx4nRangeTypeLow, &value);
       },
       kCannotRecover,
       "TorvaneOrx4n: Unrecoverable failure.\r\nUnrecognized enum name 'TorvaneOrx4nRangeTypeEnum'.",
       {},
       {}},
      {"a null array pointer is message 22 without the star",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         // Here the SAFEARRAY** itself is null: kNullPointer, and the message names 'Data' with no
         // star.
         return RunMember<kInputSetData, &SetDataHook>(*t.input, static_cast<SAFEARRAY**>(nullptr));
       },
       kNullPointer,
       "TorvaneOrx4n: Null pointer passed for method 'SetData', parameter 'Data'.",
       {},
       {}},
      {"an absent [in] array is E_INVALIDARG with the words of message 22",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         SAFEARRAY* none = nullptr;
         // The pointer is valid but the array it holds is null; for an [in] array this gives
         // E_INVALIDARG, carrying the same words as message 22.
         return RunMember<kInputSetData, &SetDataHook>(*t.input, &none);
       },
       E_INVALIDARG,
       "TorvaneOrx4n: Null pointer passed for method 'SetData', parameter 'Data'.",
       {},
       {}},
      {"an [in] array of another element type",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         // VT_I4 elements against the row's VT_R8 give E_INVALIDARG with no error information set,
         // since the case expects "".
         com::SafeArrayPtr array(MakeVector(VT_I4, 3));
         SAFEARRAY* raw = array.Get();
         return RunMember<kInputSetData, &SetDataHook>(*t.input, &raw);
       },
       E_INVALIDARG,
       "",
       {},
       {}},
      {"an [in] array of two dimensions",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         com::SafeArrayPtr array(MakeMatrix());
         SAFEARRAY* raw = array.Get();
         return RunMember<kInputSetData, &SetDataHook>(*t.input, &raw);
       },
       E_INVALIDARG,
       "",
       {},
       {}},
      {"an [in] array of the row's type reaches the hook",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         // A one-dimensional VT_R8 array passes every step; the hook records its element count, 3.
         com::SafeArrayPtr array(MakeVector(VT_R8, 3));
         SAFEARRAY* raw = array.Get();
         return RunMember<kInputSetData, &SetDataHook>(*t.input, &raw);
       },
       S_OK,
       "",
       {"SetData 3"},
       {}},
      {"an absent [in, out] array reaches the hook",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         SAFEARRAY* none = nullptr;
         // For an [in, out] array a null array is accepted and reaches the hook, which records
         // "null".
         return RunMember<kInputGetData, &GetDataHook>(*t.input, &none);
       },
       S_OK,
       "",
       {"GetData null"},
       {}},
      {"an [in, out] array of another element type",
       true,
       false,
       "ORX130N",
       true,
       [](TestTree& t) {
         // The element type is still checked for an [in, out] array: VT_BSTR is refused.
         com::SafeArrayPtr array(MakeVector(VT_BSTR, 1));
         SAFEARRAY* raw = array.Get();
         return RunMember<kInputGetData, &GetDataHook>(*t.input, &raw);
       },
       E_INVALIDARG,
       "",
       {},
       {}},
  };
  // Hook records and the session log are cleared on every pass, so each case's expectations see
  // only its own call.
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    Hooks() = HookState{};
    Session().ClearLog();
    tree.driver->SetInitialized(c.initialized);
    tree.driver->SetSimulate(c.simulate);
    tree.driver->SetModel(c.model);
    tree.driver->SetRangeCheck(c.rangeCheck);
    // Stale error text is planted first: a case expecting "" then proves the call cleared the
    // thread's error information rather than simply finding none there.
    SetThreadErrorDescription(u"left over from an earlier call");
    const HRESULT hr = c.call(tree);
    EXPECT_EQ(hr, c.hr) << HexHr(hr);
    const ErrorRecord error = TakeError();
    if (c.description.empty()) {
      EXPECT_FALSE(error.present) << error.description;
    } else {
      EXPECT_EQ(error.description, c.description);
    }
    EXPECT_THAT(Hooks().calls, ElementsAreArray(c.hooks));
    EXPECT_THAT(Session().messages, ElementsAreArray(c.wire));
    ExpectBalanced();
  }
}

// --- The range check ---

struct RangeCase {
  const char* name;
  // A std::function is used because the factory lambdas below capture the value to put.
  std::function<HRESULT(TestTree&)> put;
  // True when the value must pass with RangeCheck on; with RangeCheck off, only
  // refusedWithoutRangeCheck decides the outcome.
  bool passes;
  std::string description;                // of the refusal; "" when the text is not compared
  bool refusedWithoutRangeCheck = false;  // NaN and infinities: no SCPI text exists for them
};

TEST_F(MethodBodyTest, RangeChecksHoldTheirBoundsWithinTheTolerance) {
  // Each factory returns a call that puts one value through one row: Time [0, 0.1], Limit [0,
  // 1e6], Timer [0, 3600000], CurrentRange {Low, High}.
  auto time = [](double v) { return [v](TestTree& t) { return RunMember<kInputPutTime>(*t.input, v); }; };
  auto limit = [](double v) { return [v](TestTree& t) { return RunMember<kInputPutLimit>(*t.input, v); }; };
  auto timer = [](int32_t v) { return [v](TestTree& t) { return RunMember<kInputPutTimer>(*t.input, v); }; };
  auto range = [](int32_t v) {
    return [v](TestTree& t) {
      return RunMember<kCurrentRangePut>(*t.input, static_cast<TorvaneOrx4nRangeTypeEnum>(v));
    };
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string timeText = "' for method 'put_Time', parameter 'val'.";
  // The cases pin the tolerance. Above 0.1, 1e-15 passes and 1e-13 fails; below 0, 5e-15 passes
  // and 1e-13 fails. At 1e6, 4e-8 passes and 6e-8 fails, which matches the case names' 5e-14 of
  // the bound: 5e-14 × 1e6 = 5e-8, between the two.
  const RangeCase cases[] = {
      {"[0, 0.1]: the lower bound", time(0), true, ""},
      {"[0, 0.1]: the upper bound", time(0.1), true, ""},
      {"[0, 0.1]: inside", time(0.05), true, ""},
      {"[0, 0.1]: 1e-15 above the upper bound", time(0.1 + 1e-15), true, ""},
      {"[0, 0.1]: 1e-13 above the upper bound", time(0.1 + 1e-13), false,
       "TorvaneOrx4n: Invalid value '0.1000000000001" + timeText},
      {"[0, 0.1]: 1e-15 below the lower bound", time(-1e-15), true, ""},
      {"[0, 0.1]: 5e-15 below the lower bound", time(-5e-15), true, ""},
      {"[0, 0.1]: 1e-13 below the lower bound", time(-1e-13), false,
       "TorvaneOrx4n: Invalid value '-1e-13" + timeText},
      {"[0, 0.1]: NaN", time(nan), false,
       "TorvaneOrx4n: Invalid value 'nan' for method 'put_Time', parameter 'val'.", true},
      {"[0, 0.1]: infinity", time(inf), false,
       "TorvaneOrx4n: Invalid value 'inf' for method 'put_Time', parameter 'val'.", true},
      {"[0, 0.1]: minus infinity", time(-inf), false,
       "TorvaneOrx4n: Invalid value '-inf' for method 'put_Time', parameter 'val'.", true},
      {"[0, 1e6]: 1e-13 above, within the bound's own tolerance", limit(1e6 + 1e-13), true, ""},
      {"[0, 1e6]: 4e-8 above, within 5e-14 of the bound", limit(1e6 + 4e-8), true, ""},
      {"[0, 1e6]: 6e-8 above", limit(1e6 + 6e-8), false, ""},
      {"[0, 3600000]: the upper bound", timer(3600000), true, ""},
      {"[0, 3600000]: one above", timer(3600001), false,
       "TorvaneOrx4n: Invalid value '3600001' for method 'put_Timer', parameter 'val'."},
      {"[0, 3600000]: one below", timer(-1), false,
       "TorvaneOrx4n: Invalid value '-1' for method 'put_Timer', parameter 'val'."},
      {"[0, 3600000]: the lowest long", timer(std::numeric_limits<int32_t>::min()), false, ""},
      {"{Low, High}: Low", range(TorvaneOrx4nRangeTypeLow), true, ""},
      {"{Low, High}: High", range(TorvaneOrx4nRangeTypeHigh), true, ""},
      {"{Low, High}: Medium", range(TorvaneOrx4nRangeTypeMedium), false,
       "TorvaneOrx4n: Invalid value '1' for method 'put_CurrentRange', parameter 'val'."},
  };
  tree.driver->SetSimulate(true);  // a value that passes is stored, nothing is sent
  // Every case runs twice, first with RangeCheck on and then off; the SCOPED_TRACE text says which
  // pass failed.
  for (const bool rangeCheck : {true, false}) {
    tree.driver->SetRangeCheck(rangeCheck);
    for (const RangeCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (rangeCheck ? "" : ", RangeCheck off"));
      const HRESULT hr = c.put(tree);
      // With RangeCheck off every value must pass, except NaN and the infinities, which are
      // refused either way.
      if (c.passes || (!rangeCheck && !c.refusedWithoutRangeCheck)) {
        EXPECT_EQ(hr, S_OK) << HexHr(hr);
      } else {
        EXPECT_EQ(hr, kInvalidValue) << HexHr(hr);
        const ErrorRecord error = TakeError();
        if (!c.description.empty()) {
          EXPECT_EQ(error.description, c.description);
        }
      }
    }
  }
  // Simulation is on throughout, so no value reaches the session whether it passes or is refused.
  EXPECT_THAT(Session().calls, IsEmpty());
}

TEST_F(MethodBodyTest, ARefusedPutIsNeitherStoredNorSentAndRangeCheckOffLetsItThrough) {
  double value = -1;
  // This put is sent while not simulating, giving the session the first of the two messages
  // checked at the end.
  ASSERT_EQ(tree.input->put_Level(0), S_OK);  // not simulating: sent
  tree.driver->SetSimulate(true);
  ASSERT_EQ(RunMember<kInputPutTime>(*tree.input, 0.05), S_OK);
  // 5.0 lies outside [0, 0.1] and is refused; the next get still answers 0.05, so nothing was
  // stored.
  EXPECT_EQ(RunMember<kInputPutTime>(*tree.input, 5.0), kInvalidValue);
  ASSERT_EQ(RunMember<kInputGetTime>(*tree.input, &value), S_OK);
  EXPECT_EQ(value, 0.05);
  tree.driver->SetRangeCheck(false);
  // With RangeCheck off the same 5.0 is stored, and the get that follows answers it.
  ASSERT_EQ(RunMember<kInputPutTime>(*tree.input, 5.0), S_OK);
  ASSERT_EQ(RunMember<kInputGetTime>(*tree.input, &value), S_OK);
  EXPECT_EQ(value, 5.0);
  // Not simulating, the value goes to the template unchanged.
  tree.driver->SetSimulate(false);
  // The out-of-range value reaches the wire unchanged as "TIME 5", right after the earlier
  // "INP:LEV 0".
  ASSERT_EQ(RunMember<kInputPutTime>(*tree.input, 5.0), S_OK);
  EXPECT_THAT(Session().messages, ElementsAre("INP:LEV 0", "TIME 5"));
}

TEST_F(MethodBodyTest, AnInputTakesTheFlagsOfItsDriverOnlyWhileInItsTree) {
  // Simulating with RangeCheck on: in the tree a value outside the range is
  // refused and one inside is stored; out of it (a row without the
  // initialized check) neither flag holds, so the value is not refused, not
  // stored, and the send finds no session.
  tree.driver->SetSimulate(true);
  tree.driver->SetRangeCheck(true);
  struct Case {
    const char* name;
    bool inTree;
    double value;
    HRESULT hr;
    size_t cacheSize;
  };
  // The cases run in order and share one input: the cache entry stored by the second case is still
  // counted as 1 in the third.
  const Case cases[] = {
      {"in the tree, outside the range", true, 20, kInvalidValue, 0},
      {"in the tree, inside the range", true, 5, S_OK, 1},
      {"out of the tree, outside the range", false, 20, kNotInitialized, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Release takes the input out of its tree only for the last case; after that the put finds no
    // session and fails with kNotInitialized instead of the range refusal.
    if (!c.inTree) tree.Release();
    EXPECT_EQ(RunMember<kInputPutSpan>(*tree.input, c.value), c.hr);
    EXPECT_EQ(tree.input->GetCacheSize(), c.cacheSize);
    EXPECT_THAT(Session().calls, IsEmpty());
    (void)TakeError();
    ExpectBalanced();
  }
}

// --- Simulation ---

TEST_F(MethodBodyTest, SimulatedGetsAnswerTheirDefaultUntilAPutOfTheSameNode) {
  tree.driver->SetSimulate(true);
  // ORX650NT is used so that the Sine row is not refused for the model.
  tree.driver->SetModel("ORX650NT");
  TorvaneOrx4nRangeTypeEnum range = TorvaneOrx4nRangeTypeHigh;
  VARIANT_BOOL sine = VARIANT_FALSE;
  EXPECT_EQ(RunMember<kCurrentRangeGet>(*tree.input, &range), S_OK);
  EXPECT_EQ(range, TorvaneOrx4nRangeTypeLow);
  EXPECT_EQ(RunMember<kInputGetSine>(*tree.input, &sine), S_OK);
  EXPECT_EQ(sine, VARIANT_TRUE);
  // The get made an entry, still invalid.
  EXPECT_EQ(tree.input->GetCacheSize(), 2u);
  EXPECT_EQ(RunMember<kCurrentRangePut>(*tree.input, TorvaneOrx4nRangeTypeHigh), S_OK);
  // 2 is neither VARIANT_TRUE nor VARIANT_FALSE; the simulated put stores it as given, and the get
  // below answers 2.
  EXPECT_EQ(RunMember<kInputPutSine>(*tree.input, VARIANT_BOOL{2}), S_OK);  // stored unchanged
  EXPECT_EQ(RunMember<kCurrentRangeGet>(*tree.input, &range), S_OK);
  EXPECT_EQ(range, TorvaneOrx4nRangeTypeHigh);
  EXPECT_EQ(RunMember<kInputGetSine>(*tree.input, &sine), S_OK);
  EXPECT_EQ(sine, 2);
  // The simulated entries live in the input's cache, so the driver's own cache stays empty.
  EXPECT_EQ(tree.driver->GetCacheSize(), 0u);
  EXPECT_THAT(Session().calls, IsEmpty());
  ExpectBalanced();
}

// --- Faces ---

TEST_F(MethodBodyTest, SameNamedMembersOfTwoInterfacesRunTheirOwnRowsAndHooks) {
  com::ComPtr<ITestA> a;
  com::ComPtr<ITestB> b;
  ASSERT_EQ(tree.inputRef->QueryInterface(ITestA::kIid, reinterpret_cast<void**>(a.ReleaseAndGetAddressOf())),
            S_OK);
  ASSERT_EQ(tree.inputRef->QueryInterface(ITestB::kIid, reinterpret_cast<void**>(b.ReleaseAndGetAddressOf())),
            S_OK);
  std::vector<std::string> keys;
  // Each time a message is sent, the observer records the key of the call context on top of the
  // stack.
  Session().observer = [&](const std::string&) {
    keys.push_back(tree.driver->GetCallContextStack().PeekHead()->GetKey());
  };
  // Only A's Reset sends anything ("A:RES"); B's Reset runs its own hook, which counts in
  // testBResets and sends nothing.
  EXPECT_EQ(a->Reset(), S_OK);
  EXPECT_EQ(tree.input->testBResets, 0);
  EXPECT_EQ(b->Reset(), S_OK);
  EXPECT_EQ(tree.input->testBResets, 1);
  EXPECT_THAT(Session().messages, ElementsAre("A:RES"));
  EXPECT_THAT(keys, ::testing::Each("ITestA.Reset"));
  // Both faces lead to the one object, which refuses both once out of its tree.
  tree.Release();
  EXPECT_EQ(a->Reset(), kNotInitialized);
  // The error information names the interface the call came through, though both reach the same
  // object.
  EXPECT_EQ(TakeError().iid, ITestA::kIid);
  EXPECT_EQ(b->Reset(), kNotInitialized);
  EXPECT_EQ(TakeError().iid, ITestB::kIid);
  EXPECT_EQ(tree.input->testBResets, 1);
}

// --- A nested call and a hook that throws ---

TEST_F(MethodBodyTest, ANestedCallOnTheSameThreadStandsAboveTheOuterAndUsesItsOwnKey) {
  std::vector<std::string> seen;
  // Each record joins the top context's key and the stack depth at the moment of sending.
  Session().observer = [&](const std::string&) {
    const CCallContextStack& stack = tree.driver->GetCallContextStack();
    seen.push_back(stack.PeekHead()->GetKey() + "/" + std::to_string(stack.Size()));
  };
  // The outer call's key has no RangeType table: the inner put formats its
  // keyword only because its own context is on top.
  Hooks().action = [&] { return RunMember<kCurrentRangePut>(*tree.input, TorvaneOrx4nRangeTypeHigh); };
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((RunMember<kRootOuter, &OuterHook>(*tree.driver)), S_OK);
  EXPECT_THAT(Hooks().calls, ElementsAre("Outer 1"));
  // Depth 2 is the outer context plus the inner one, and the key on top is the inner call's own.
  EXPECT_THAT(seen, ElementsAre("ITorvaneOrx4nInput.CurrentRange/2"));
  EXPECT_THAT(Session().messages, ElementsAre("CURR:RANG HIGH"));
  ExpectBalanced();
  // A failure of the nested call is the outer call's result.
  Hooks().action = [&] { return RunMember<kInputPutTime>(*tree.input, 7.0); };
  // 7.0 is outside Time's range [0, 0.1]; the inner refusal becomes the outer call's result, and
  // the stacks still unwind.
  EXPECT_EQ((RunMember<kRootOuter, &OuterHook>(*tree.driver)), kInvalidValue);
  ExpectBalanced();
}

struct ThrowCase {
  const char* name;
  std::function<HRESULT()> action;
  HRESULT hr;
};

TEST_F(MethodBodyTest, AHookThatThrowsUnwindsEveryGuard) {
  // Each exception type maps to its own result: bad_alloc gives E_OUTOFMEMORY, CHResultException
  // gives the HRESULT it carries, and anything else gives E_UNEXPECTED.
  const ThrowCase cases[] = {
      {"an allocation failure", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"an exception with an HRESULT",
       []() -> HRESULT { throw orx::CHResultException(static_cast<HRESULT>(0x80040123)); },
       static_cast<HRESULT>(0x80040123)},
      {"any other exception", []() -> HRESULT { throw std::runtime_error("hook"); }, E_UNEXPECTED},
  };
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Hooks() = HookState{};
    Hooks().action = c.action;
    double value = 1;
    EXPECT_EQ((RunMember<kInputFetch, &FetchHook>(*tree.input, &value)), c.hr);
    // The hook ran with the command, the response format and the context pushed.
    EXPECT_EQ(Hooks().commands, 1u);
    EXPECT_EQ(Hooks().formats, 1u);
    EXPECT_EQ(Hooks().contexts, 1u);
    ExpectBalanced();
    // Besides the stacks, the call lock must have been released on the throw path, as another
    // thread can take it.
    EXPECT_TRUE(LockIsFree());
  }
}

// --- The trace ---

class MethodBodyTraceTest : public MethodBodyTest {
 protected:
  void SetUp() override {
    MethodBodyTest::SetUp();
    CTraceLog& log = *tree.driver->GetTraceLog();
    log.SetDriverIdentifier("TorvaneOrx4n");
    // The trace environment supplies the temporary folder's path and a fixed name, so the log is
    // written inside the test's own folder.
    log.SetEnvironment({[this] { return folder.Path(); }, [] { return std::string("Torvane"); }});
    log.SetTrace(true);
    // An ASSERT in SetUp stops the test before its body runs if the log cannot be opened.
    ASSERT_EQ(log.OpenTraceLog(), S_OK);
  }
  // The file path is taken while the log is still open, and the file is read only after the log is
  // closed; the text is then checked for well-formed XML.
  std::string CloseAndRead() {
    CTraceLog& log = *tree.driver->GetTraceLog();
    const std::string path = log.GetFilePath();
    log.CloseTraceLog();
    return tracetest::ReadFile(path);
  }

  // Both are fixture members, so they last through SetUp, the test body and TearDown.
  orxtest::TempRegistry registry;
  tracetest::TempFolder folder;
};

TEST_F(MethodBodyTraceTest, CallsRefusedBeforeTheTraceLeaveNoRecordTheOthersTheirResult) {
  // Refused at the null-pointer step; the expected method list shows it leaves no record.
  EXPECT_EQ(tree.driver->get_Level(nullptr), kNullPointer);
  // Refused by the range check, yet recorded with its HRESULT and message, so the trace starts
  // before the range step.
  EXPECT_EQ(RunMember<kInputPutTime>(*tree.input, 1.0), kInvalidValue);
  int32_t code = 5;
  com::Bstr message;
  EXPECT_EQ(
      (RunMember<kRootErrorQuery, &ErrorQueryHook>(*tree.driver, &code, message.ReleaseAndGetAddressOf())),
      S_OK);
  Hooks().action = []() -> HRESULT { throw std::bad_alloc(); };
  double value = 0;
  EXPECT_EQ((RunMember<kInputFetch, &FetchHook>(*tree.input, &value)), E_OUTOFMEMORY);
  // Refused at the initialized check, which also leaves no record.
  tree.driver->SetInitialized(false);
  EXPECT_EQ(tree.driver->put_Level(1), kNotInitialized);
  (void)TakeError();

  const std::string text = CloseAndRead();
  pugi::xml_document doc;
  ASSERT_TRUE(tracetest::IsWellFormedXml(text, &doc)) << text;
  std::vector<std::string> methods;
  for (pugi::xml_node method : doc.child("TraceRecords").children("Method"))
    methods.push_back(method.attribute("Name").value());
  EXPECT_THAT(methods, ElementsAre("put_Time", "ErrorQuery", "Fetch"));

  const pugi::xml_node put = doc.child("TraceRecords").find_child_by_attribute("Method", "Name", "put_Time");
  EXPECT_STREQ(put.attribute("Interface").value(), "ITestInput");
  const pugi::xml_node val = put.find_child_by_attribute("Parameter", "Name", "val");
  EXPECT_STREQ(val.attribute("Direction").value(), "In");
  EXPECT_STREQ(val.attribute("Value").value(), "1");
  // The recorded HRESULT carries the same description the caller receives.
  EXPECT_STREQ(put.child("HRESULT").attribute("Value").value(), "0x80047010");
  EXPECT_STREQ(put.child("HRESULT").attribute("Message").value(),
               "TorvaneOrx4n: Invalid value '1' for method 'put_Time', parameter 'val'.");

  // In/out parameters are traced once, at the exit, with what the hook left.
  const pugi::xml_node query =
      doc.child("TraceRecords").find_child_by_attribute("Method", "Name", "ErrorQuery");
  std::vector<std::string> parameters;
  for (pugi::xml_node p : query.children("Parameter"))
    parameters.push_back(std::string(p.attribute("Name").value()) + " " + p.attribute("Direction").value() +
                         " " + p.attribute("Value").value());
  // In/out parameters appear only with Direction Out, holding what the hook left: -113 and an
  // empty message, not the 5 passed in.
  EXPECT_THAT(parameters, ElementsAre("ErrorCode Out -113", "ErrorMessage Out "));

  const pugi::xml_node fetch = doc.child("TraceRecords").find_child_by_attribute("Method", "Name", "Fetch");
  // The thrown bad_alloc is recorded as 0x8007000E, the value of E_OUTOFMEMORY.
  EXPECT_STREQ(fetch.child("HRESULT").attribute("Value").value(), "0x8007000E");
}

// --- End to end over TCP ---

class MethodBodyEndToEnd : public lifetest::LifeFixture {
 protected:
  void SetUp() override {
    LifeFixture::SetUp();
    driver->ownSession = false;  // the driver's own VISA-COM session
    // The simulator keeps a transcript of up to 256 lines, which the tests read back after the
    // calls.
    server = std::make_unique<orx::sim::Server>(
        orx::sim::ServerOptions{.idleTimeout = std::chrono::milliseconds(0), .transcriptLines = 256});
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
    // A VISA TCPIP socket resource on the loopback address at the port the server reports after
    // Start.
    resource = "TCPIP::127.0.0.1::" + std::to_string(server->Port()) + "::SOCKET";
  }
  void TearDown() override {
    // The fixture's teardown runs before the server stops.
    LifeFixture::TearDown();
    server->Stop();
  }
  // The transcript lines after the first `skip`.
  std::vector<std::string> TranscriptAfter(size_t skip) {
    const std::vector<std::string> all = server->Transcript();
    // Clamping skip to the size keeps the start iterator at most at end(), so too large a skip
    // yields an empty vector.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end()};
  }

  std::unique_ptr<orx::sim::Server> server;
  std::string resource;
};

TEST_F(MethodBodyEndToEnd, PutsAndGetsOfTheRootAndTheInputCrossTheWireAsTheirRowsSay) {
  // Simulating: the cache answers, nothing crosses the wire, and a member
  // without a simulation branch meets the session that was never opened.
  ASSERT_EQ(driver->InitializeCall(resource, false, false, "Simulate=true"), S_OK);
  lifetest::LifeInput* input = driver->Input();
  ASSERT_NE(input, nullptr);
  TorvaneOrx4nGateEnum gate = TorvaneOrx4nGateNone;
  TorvaneOrx4nRangeTypeEnum range = TorvaneOrx4nRangeTypeLow;
  EXPECT_EQ(RunMember<kCurrentRangePut>(*input, TorvaneOrx4nRangeTypeHigh), S_OK);
  EXPECT_EQ(RunMember<kCurrentRangeGet>(*input, &range), S_OK);
  EXPECT_EQ(range, TorvaneOrx4nRangeTypeHigh);
  double min = 0;
  double max = 0;
  // Without a simulation branch this member goes to the session, and a simulated initialize never
  // opened one, so it fails with the not-initialized text.
  EXPECT_THAT(RunMember<kInputMinMax>(*input, &min, &max), FailsWith(kNotInitialized, kNotInitializedText));
  // An empty transcript shows that no call in the simulated run crossed the wire.
  EXPECT_THAT(server->Transcript(), IsEmpty());
  ASSERT_EQ(driver->CloseCall(), S_OK);

  ASSERT_EQ(driver->InitializeCall(resource, true, false, ""), S_OK);
  input = driver->Input();
  ASSERT_NE(input, nullptr);
  // Only lines added after this point are compared.
  const size_t before = server->Transcript().size();
  EXPECT_EQ(RunMember<kGatePut>(*driver, TorvaneOrx4nGateLoadOn), S_OK);
  EXPECT_EQ(RunMember<kGateGet>(*driver, &gate), S_OK);
  EXPECT_EQ(gate, TorvaneOrx4nGateLoadOn);
  EXPECT_EQ(RunMember<kCurrentRangePut>(*input, TorvaneOrx4nRangeTypeLow), S_OK);
  EXPECT_EQ(RunMember<kCurrentRangeGet>(*input, &range), S_OK);
  EXPECT_EQ(range, TorvaneOrx4nRangeTypeLow);
  // "> " lines are what the driver sent and "< " lines what the simulator answered; each put is
  // followed by its query and the reply that query read.
  EXPECT_THAT(TranscriptAfter(before), ElementsAre("> DATA:INT:GATE LOAD_ON", "> DATA:INT:GATE?", "< LOAD_ON",
                                                   "> CURR:RANG LOW", "> CURR:RANG?", "< LOW"));
  ASSERT_EQ(driver->CloseCall(), S_OK);
}

}  // namespace
