/*
 * Tests the call-scope machinery: the key a call context derives from its interface and method
 * names, the newest-first stacks the driver keeps for call contexts and each node keeps for
 * commands and response formats, and the guard objects that push onto them, take the driver's call
 * lock and undo both on exit. The later tests run whole members on a TestTree, whose driver and
 * input share one session that logs each message. They show how a call behaves when the driver is
 * not initialized, when the input has left its tree, when simulating, and when nested on one
 * thread. A final test checks what a call does to the driver's reference count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestNodes.h"
#include "framework/member/CallScope.h"
#include "support/Matchers.h"

namespace {

using namespace orxtest;
using ::testing::ElementsAre;

// The key is the interface name, a dot, and the method name with a leading lowercase "get_" or
// "put_" removed. Other casings and a bare "put" stay, and an empty remainder still keeps the
// trailing dot, as in "I.".
TEST(CallContext, KeyDropsAGetOrPutPrefixOnly) {
  struct Case {
    const char* interfaceName;
    const char* method;
    const char* key;
  };
  const Case cases[] = {
      {"ITorvaneOrx4nInputConductance", "put_Level", "ITorvaneOrx4nInputConductance.Level"},
      {"ITorvaneOrx4nInputConductance", "get_Level", "ITorvaneOrx4nInputConductance.Level"},
      {"ITorvaneOrx4nData", "SetDataFormat", "ITorvaneOrx4nData.SetDataFormat"},
      {"I", "Get_Level", "I.Get_Level"},
      {"I", "PUT_Level", "I.PUT_Level"},
      {"I", "put", "I.put"},
      {"I", "get_", "I."},
      {"I", "", "I."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const CCallContext context(GUID_NULL, c.interfaceName, c.method);
    EXPECT_EQ(context.GetKey(), c.key);
    // The accessors return the names as given; the prefix is dropped only from the key.
    EXPECT_EQ(context.GetMethodName(), c.method);
    EXPECT_EQ(context.GetInterfaceName(), c.interfaceName);
  }
}

class CallScopeTest : public ::testing::Test {
 protected:
  // Drains any error record a test left behind through TakeError, so the next test cannot read it.
  void TearDown() override { (void)TakeError(); }
  // The call-context stack lives on the driver, while the command and response-format stacks live
  // on each node.
  CCallContextStack& Stack() { return tree.driver->GetCallContextStack(); }

  TestTree tree;
};

TEST_F(CallScopeTest, PopOnAnEmptyStackFails) {
  EXPECT_EQ(Stack().Size(), 0u);
  // Popping any of the three empty stacks throws rather than returning a value.
  EXPECT_THROW(PopCallContext(*tree.driver), orx::CHResultException);
  EXPECT_THROW((void)PopCommand(*tree.input), orx::CHResultException);
  EXPECT_THROW((void)PopResponseFormat(*tree.input), orx::CHResultException);
  // Repeats the pop to read the HRESULT carried by the exception, E_FAIL; the throw itself was
  // already checked above.
  try {
    PopCallContext(*tree.driver);
  } catch (const orx::CHResultException& e) {
    EXPECT_EQ(e.Result(), E_FAIL);
  }
}

TEST_F(CallScopeTest, StacksAreNewestFirst) {
  CNode& node = *tree.input;
  PushCommand(node, "A");
  PushCommand(node, "B");
  PushResponseFormat(node, "%d");
  // Head shows the last push, and pops return items in the reverse order of pushing.
  EXPECT_EQ(node.GetCommandStack().Head(), "B");
  EXPECT_EQ(PopCommand(node), "B");
  EXPECT_EQ(PopCommand(node), "A");
  EXPECT_EQ(node.GetCommandStack().Head(), "");  // empty: the empty string stands in
  EXPECT_EQ(PopResponseFormat(node), "%d");
}

// A push after pops fills an item that an earlier push left behind: it must
// start from what this push says, whatever the item held (a longer text, a
// text over the kept size, a parsed form).
TEST_F(CallScopeTest, APushOnAnItemLeftBehindShowsOnlyWhatItPushes) {
  // Exists only to name CStackItems<AnyItem>::kKeptCapacity, so that longText is 40 characters
  // past the size the stack keeps.
  struct AnyItem {
    std::string text;
  };
  const std::string longText(CStackItems<AnyItem>::kKeptCapacity + 40, 'x');
  const auto parsed = orx::ParsedReadFormat::Get("%d");
  struct Case {
    const char* name;
    std::string before;  // what the item held before it was popped
    bool beforeParsed;
  };
  // Each case leaves different old content in the popped item: a text longer than the one pushed
  // next, a text over kKeptCapacity, or a format with a parsed form.
  const Case cases[] = {
      {"after a longer text", "MEAS:VOLT? (@1,2,3)", false},
      {"after a text over the kept size", longText, false},
      {"after a parsed format", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStringStack commands;
    CResponseFormatStack formats;
    commands.Push("OUTER");
    commands.Push(std::string(c.before));
    if (c.beforeParsed)
      formats.Push(*parsed);
    else
      formats.Push(std::string(c.before));
    // After these pops the command stack still holds "OUTER" below the popped slot, and the format
    // stack is empty, where Head gives "" and HeadParsed gives null.
    commands.PopNoThrow();
    formats.PopNoThrow();
    EXPECT_EQ(commands.Size(), 1u);
    EXPECT_EQ(formats.Size(), 0u);
    EXPECT_EQ(formats.Head(), "");
    EXPECT_EQ(formats.HeadParsed(), nullptr);

    // PushEmpty hands back the reused item by reference, and it must read empty before the caller
    // writes into it, whatever the slot held.
    std::string& filled = commands.PushEmpty();
    EXPECT_EQ(filled, "");
    filled = "VOLT 1";
    EXPECT_EQ(commands.Head(), "VOLT 1");
    // A push as text drops any parsed form the slot carried, so HeadParsed stays null.
    formats.Push(std::string("%lf"));
    EXPECT_EQ(formats.Head(), "%lf");
    EXPECT_EQ(formats.HeadParsed(), nullptr);
    formats.Push(*parsed);
    EXPECT_EQ(formats.Head(), "%d");
    // The parsed push stores the very object, as the pointer comparison with parsed.get() shows,
    // and Head gives its text "%d".
    EXPECT_EQ(formats.HeadParsed(), parsed.get());

    EXPECT_EQ(formats.Pop(), "%d");
    EXPECT_EQ(formats.Pop(), "%lf");
    EXPECT_EQ(commands.Pop(), "VOLT 1");
    // Pushing the old content again into the slot that held "VOLT 1" shows the text comes back
    // whole, including the one over the kept size.
    commands.Push(std::string(c.before));
    EXPECT_EQ(commands.Head(), c.before);
    EXPECT_EQ(commands.Pop(), c.before);
    EXPECT_EQ(commands.Pop(), "OUTER");
    EXPECT_EQ(commands.Size(), 0u);
    EXPECT_EQ(commands.Head(), "");
  }
}

TEST_F(CallScopeTest, AResponseFormatKeepsItsParsedFormOnlyWhenPushedWithIt) {
  const auto parsed = orx::ParsedReadFormat::Get("%d");
  CResponseFormatStack& formats = tree.input->GetResponseFormatStack();
  EXPECT_EQ(formats.HeadParsed(), nullptr);  // empty
  formats.Push(*parsed);
  EXPECT_EQ(formats.HeadParsed(), parsed.get());
  {
    // The scope pushes "%lf" as text on construction and pops it at the closing brace, after which
    // the parsed "%d" is head again with its parsed form.
    CResponseFormatScope own(*tree.input, "%lf");  // pushed as text over it
    EXPECT_EQ(formats.Head(), "%lf");
    EXPECT_EQ(formats.HeadParsed(), nullptr);
  }
  EXPECT_EQ(formats.Head(), "%d");
  EXPECT_EQ(formats.HeadParsed(), parsed.get());
  EXPECT_EQ(PopResponseFormat(*tree.input), "%d");
  EXPECT_EQ(formats.HeadParsed(), nullptr);
  // On the empty stack PopResponseFormat throws, while PopNoThrow just returns and leaves the size
  // at 0.
  EXPECT_THROW((void)PopResponseFormat(*tree.input), orx::CHResultException);
  formats.PopNoThrow();
  EXPECT_EQ(formats.Size(), 0u);
}

TEST_F(CallScopeTest, EveryGuardUnwindsWhenAnExceptionLeavesTheBody) {
  // The contexts are compared by address through GetCallContext, so the test keeps them as
  // objects; static gives them storage for the whole run.
  static const CCallContext context(kInputInterfaceId, "ITestInput", "put_Level");
  static const CCallContext outer(kRootInterfaceId, "ITestRoot", "Initialize");
  // The outer context and the "OUTER" command form the base the guards must return to: one
  // context, one command and no format.
  CCallContextScope running(*tree.driver, outer);
  PushCommand(*tree.input, "OUTER");
  try {
    // CCallScope pushes the context and takes the driver's call lock; the two scopes after it push
    // a command and a format on the input.
    CCallScope call(*tree.input, context);
    CCommandScope command(*tree.input, "INNER");
    CResponseFormatScope format(*tree.input, "%lf");
    EXPECT_EQ(Stack().Size(), 2u);
    EXPECT_EQ(tree.driver->GetCallContext(), &context);
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  // The exception unwound all three guards: the driver is back to the outer context, and the input
  // is back to "OUTER" alone.
  EXPECT_EQ(Stack().Size(), 1u);
  EXPECT_EQ(tree.driver->GetCallContext(), &outer);
  EXPECT_EQ(tree.input->GetCommandStack().Size(), 1u);
  EXPECT_EQ(tree.input->GetCommandStack().Head(), "OUTER");
  EXPECT_EQ(tree.input->GetResponseFormatStack().Size(), 0u);
  // The driver lock was released: another thread can take it.
  std::thread other([&] {
    std::unique_lock lock(tree.driver->GetCallLock(), std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
  });
  other.join();
  (void)PopCommand(*tree.input);
}

// Before initialization, get_Level fails with the expected HRESULT and message, records the error
// under the root's interface id, leaves no call context pushed and sends nothing to the session.
TEST_F(CallScopeTest, AnUninitialisedDriverAnswersMessage12ForItsInterface) {
  double value = 0;
  EXPECT_THAT(tree.driver->get_Level(&value),
              FailsWith(static_cast<HRESULT>(0x8004701D),
                        "TorvaneOrx4n: A connection to the instrument has not been established."));
  EXPECT_EQ(TakeError().iid, kRootInterfaceId);
  EXPECT_EQ(Stack().Size(), 0u);
  EXPECT_TRUE(tree.driver->session.calls.empty());
}

TEST_F(CallScopeTest, AnInputOutOfItsTreeAnswersMessage12WithoutItsDriver) {
  // One successful put first shows that the input worked while in its tree; ClearLog then empties
  // the session's log, so the later check sees only the failed call.
  tree.driver->SetInitialized(true);
  ASSERT_EQ(tree.input->put_Level(1), S_OK);
  tree.driver->session.ClearLog();
  tree.Release();  // as Close leaves an input that a client still holds

  static const CCallContext running(kRootInterfaceId, "ITestRoot", "get_Level");
  // A context is pushed on the driver before the failing call; because the stack still holds
  // exactly this one afterwards, the input's call neither pushed nor popped on the driver.
  CCallContextScope pushed(*tree.driver, running);
  EXPECT_THAT(tree.input->put_Level(2), FailsWith(static_cast<HRESULT>(0x8004701D),
                                                  "TorvaneOrx4n: A connection to the instrument has not been "
                                                  "established."));
  const ErrorRecord error = TakeError();
  // The error is recorded under the input's own interface id, not the root's.
  EXPECT_EQ(error.iid, kInputInterfaceId);
  EXPECT_EQ(Stack().Size(), 1u);  // the driver's stack was not touched
  EXPECT_TRUE(tree.driver->session.calls.empty());
}

TEST_F(CallScopeTest, SimulatedValuesStayInTheCacheOfTheirOwnNode) {
  tree.driver->SetInitialized(true);
  tree.driver->SetSimulate(true);
  double value = 0;
  EXPECT_EQ(tree.input->get_Level(&value), S_OK);
  // With simulation on, puts and gets go to a cache on the node. The input's put of 4 changes only
  // its own value, the driver's get still returns the default 1.0, and the session receives
  // nothing.
  EXPECT_EQ(value, 1.0);  // the default while nothing was stored
  EXPECT_EQ(tree.input->put_Level(4), S_OK);
  EXPECT_EQ(tree.input->get_Level(&value), S_OK);
  EXPECT_EQ(value, 4.0);
  EXPECT_EQ(tree.driver->get_Level(&value), S_OK);
  EXPECT_EQ(value, 1.0);
  EXPECT_TRUE(tree.driver->session.calls.empty());
  EXPECT_EQ(Stack().Size(), 0u);
}

TEST_F(CallScopeTest, ANestedCallOnTheSameThreadStandsAboveTheOuterOne) {
  static const CCallContext outer(kRootInterfaceId, "ITestRoot", "Initialize");
  tree.driver->SetInitialized(true);
  std::vector<std::string> heads;
  tree.driver->session.observer = [&](const std::string&) {
    heads.push_back(tree.driver->GetCallContext()->GetMethodName() + "/" +
                    std::to_string(tree.driver->GetCallContextStack().Size()));
  };
  {
    // The outer scope holds the driver's call lock and stands as the first context. Each nested
    // call takes the lock again on this thread and pushes its own context, so the observer sees
    // put_Level at depth 2 both times.
    CCallScope call(*tree.driver, outer);  // holds the lock; the nested calls take it again
    EXPECT_EQ(tree.driver->put_Level(3), S_OK);
    EXPECT_EQ(tree.input->put_Level(4), S_OK);
    EXPECT_EQ(tree.driver->GetCallContext(), &outer);
  }
  EXPECT_THAT(heads, ElementsAre("put_Level/2", "put_Level/2"));
  // Both nested calls still reached the session, the input's message with its "INP:" prefix.
  EXPECT_THAT(tree.driver->session.messages, ElementsAre("LEV 3", "INP:LEV 4"));
  EXPECT_EQ(Stack().Size(), 0u);
}

TEST_F(CallScopeTest, AnInputCallHoldsItsDriverForTheCallAndGivesTheReferenceBack) {
  tree.driver->SetInitialized(true);
  // The observer records the reference count while each message is sent, showing that the call
  // holds one extra reference on the driver during the send.
  const ULONG before = tree.driver->RefCount();
  std::vector<ULONG> during;
  tree.driver->session.observer = [&](const std::string&) { during.push_back(tree.driver->RefCount()); };
  EXPECT_EQ(tree.input->put_Level(1), S_OK);  // the lock is free
  {
    // Holding the call lock on this thread does not block the input's call, and the reference it
    // takes is given back either way, leaving the count at before.
    std::lock_guard held(tree.driver->GetCallLock());  // this thread holds it already
    EXPECT_EQ(tree.input->put_Level(2), S_OK);
  }
  EXPECT_THAT(during, ElementsAre(before + 1, before + 1));
  EXPECT_EQ(tree.driver->RefCount(), before);
  EXPECT_THAT(tree.driver->session.messages, ElementsAre("INP:LEV 1", "INP:LEV 2"));
}

}  // namespace
