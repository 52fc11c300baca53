// The node's instrument I/O: what each operation asks of the session, the
// conversions between COM types and the session's forms, and the failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "TestNodes.h"
#include "framework/member/CallScope.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "support/FakeIoSession.h"
#include "support/HResults.h"
#include "support/Matchers.h"
#include "support/RecordingTransport.h"

namespace {

using namespace orxtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using orxtest::kNotInitialized;
using orxtest::kUnexpectedResponse;
using orxtest::kVisaTimeout;

// The caller's data that the operations pass on.
struct Data {
  // Each output has its own storage, so the session's recorded addresses identify which argument
  // was passed on.
  BYTE bytes[3] = {1, 2, 3};
  int16_t shorts[2] = {1, 2};
  int32_t longs[2] = {1, 2};
  float floats[2] = {1, 2};
  double doubles[2] = {1, 2};
  // Starts as nulls, so the BSTR list read has no old strings to free.
  BSTR bstrs[2] = {nullptr, nullptr};
  int count = 0;
  std::string text;
  BSTR bstr = nullptr;
  SAFEARRAY* out = nullptr;
  // A three-element VT_I4 vector, used by the write rows that take a SAFEARRAY.
  com::SafeArrayPtr array{SafeArrayCreateVector(VT_I4, 0, 3)};
  // Frees whatever a read row stored in bstr or out; both start null for rows that read nothing.
  ~Data() {
    SysFreeString(bstr);
    (void)SafeArrayDestroy(out);
  }
};

// A table row: the operation to run, the exact session calls it must make, and the Data addresses
// the session must see. The row's result is injected into the last call and must come back
// unchanged from the operation.
struct Forward {
  const char* name;
  HRESULT (*call)(CNode&, Data&);
  // The session calls, in order; the last one is answered with `result`.
  std::vector<std::string> calls;
  // Returns the addresses in the order the fake session records them. Non-pointer arguments
  // contribute nothing.
  std::vector<const void*> (*pointers)(Data&);
  // kVisaTimeout by default. Some rows use S_IO_MORE_DATA, so passing the result through is
  // checked for more than one code.
  HRESULT result = kVisaTimeout;
};

// For operations whose session call takes no caller pointers.
std::vector<const void*> None(Data&) {
  return {};
}

// The operations that pass their arguments on, with the fixed ones added.
// The node's pending command is "MEAS?".
std::vector<Forward> ForwardingOperations() {
  // Rows that give no timeout reach the session with -2. Printf flushes after a VPrintf call,
  // while PrintfNoPoll and Queryf use VPrintfNoFlush before the same flush. The SetBufferSize
  // masks 16, 32 and 48 become 0, 1 and 2. A VT_R4 list becomes element code 4, and a VT_I2 block
  // becomes 1.
  return {
      {"Clear", [](CNode& n, Data&) { return n.Clear(); }, {"Clear()"}, None},
      {"SetTimeout", [](CNode& n, Data&) { return n.SetTimeout(500); }, {"SetTimeout(500)"}, None},
      {"GetTimeout", [](CNode& n, Data& d) { return n.GetTimeout(&d.longs[0]); }, {"GetTimeout()"}, None},
      {"QueryPending text",
       [](CNode& n, Data& d) { return n.QueryPending(&d.text, 300); },
       {"DiscardStaleReplies(300)", "WriteStringNoPoll(\"MEAS?\",1,300)", "ReadString(str*,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.text}; }},
      {"QueryPending BSTR",
       [](CNode& n, Data& d) { return n.QueryPending(&d.bstr, 300); },
       {"DiscardStaleReplies(300)", "WriteStringNoPoll(\"MEAS?\",1,300)", "ReadString(bstr*,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.bstr}; },
       S_IO_MORE_DATA},
      {"QueryPending BYTE",
       [](CNode& n, Data& d) { return n.QueryPending(&d.bytes[0], 300); },
       {"DiscardStaleReplies(300)", "WriteStringNoPoll(\"MEAS?\",1,300)", "ReadNumber(u8*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.bytes[0]}; }},
      {"QueryPending short",
       [](CNode& n, Data& d) { return n.QueryPending(&d.shorts[0], 300); },
       {"DiscardStaleReplies(300)", "WriteStringNoPoll(\"MEAS?\",1,300)", "ReadNumber(i16*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.shorts[0]}; }},
      {"QueryPending long",
       [](CNode& n, Data& d) { return n.QueryPending(&d.longs[0], 300); },
       {"DiscardStaleReplies(300)", "WriteStringNoPoll(\"MEAS?\",1,300)", "ReadNumber(i32*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.longs[0]}; }},
      {"QueryPending float",
       [](CNode& n, Data& d) { return n.QueryPending(&d.floats[0], 300); },
       {"DiscardStaleReplies(300)", "WriteStringNoPoll(\"MEAS?\",1,300)", "ReadNumber(f32*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.floats[0]}; }},
      {"QueryPending double",
       [](CNode& n, Data& d) { return n.QueryPending(&d.doubles[0], 300); },
       {"DiscardStaleReplies(300)", "WriteStringNoPoll(\"MEAS?\",1,300)", "ReadNumber(f64*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.doubles[0]}; }},
      {"Printf",
       [](CNode& n, Data&) { return n.Printf("VOLT %d", {int32_t{5}}); },
       {"VPrintf(\"VOLT %d\",-2)", "FlushWrite(1,-2)"},
       None},
      {"PrintfNoPoll",
       [](CNode& n, Data&) { return n.PrintfNoPoll("VOLT %d", {int32_t{5}}); },
       {"VPrintfNoFlush(\"VOLT %d\",-2)", "FlushWrite(1,-2)"},
       None},
      {"QueryNumber BYTE",
       [](CNode& n, Data& d) { return n.QueryNumber("CURR?", &d.bytes[0], 300); },
       {"QueryNumber(\"CURR?\",u8*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.bytes[0]}; }},
      {"QueryNumber short",
       [](CNode& n, Data& d) { return n.QueryNumber("CURR?", &d.shorts[0], 300); },
       {"QueryNumber(\"CURR?\",i16*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.shorts[0]}; }},
      {"QueryNumber long",
       [](CNode& n, Data& d) { return n.QueryNumber("CURR?", &d.longs[0], 300); },
       {"QueryNumber(\"CURR?\",i32*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.longs[0]}; }},
      {"QueryNumber float",
       [](CNode& n, Data& d) { return n.QueryNumber("CURR?", &d.floats[0], 300); },
       {"QueryNumber(\"CURR?\",f32*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.floats[0]}; }},
      {"QueryNumber double",
       [](CNode& n, Data& d) { return n.QueryNumber("CURR?", &d.doubles[0], 300); },
       {"QueryNumber(\"CURR?\",f64*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.doubles[0]}; }},
      {"Queryf text",
       [](CNode& n, Data& d) { return n.Queryf("CURR? %d", &d.text, {int32_t{1}}); },
       {"VPrintfNoFlush(\"CURR? %d\",-2)", "FlushWrite(1,-2)", "ReadString(str*,-2)"},
       [](Data& d) -> std::vector<const void*> { return {&d.text}; }},
      {"Queryf BYTE",
       [](CNode& n, Data& d) { return n.Queryf("CURR? %d", &d.bytes[0], {int32_t{1}}); },
       {"VPrintfNoFlush(\"CURR? %d\",-2)", "FlushWrite(1,-2)", "ReadNumber(u8*,1,-2)"},
       [](Data& d) -> std::vector<const void*> { return {&d.bytes[0]}; }},
      {"Queryf short",
       [](CNode& n, Data& d) { return n.Queryf("CURR? %d", &d.shorts[0], {int32_t{1}}); },
       {"VPrintfNoFlush(\"CURR? %d\",-2)", "FlushWrite(1,-2)", "ReadNumber(i16*,1,-2)"},
       [](Data& d) -> std::vector<const void*> { return {&d.shorts[0]}; }},
      {"Queryf long",
       [](CNode& n, Data& d) { return n.Queryf("CURR? %d", &d.longs[0], {int32_t{1}}); },
       {"VPrintfNoFlush(\"CURR? %d\",-2)", "FlushWrite(1,-2)", "ReadNumber(i32*,1,-2)"},
       [](Data& d) -> std::vector<const void*> { return {&d.longs[0]}; }},
      {"Queryf float",
       [](CNode& n, Data& d) { return n.Queryf("CURR? %d", &d.floats[0], {int32_t{1}}); },
       {"VPrintfNoFlush(\"CURR? %d\",-2)", "FlushWrite(1,-2)", "ReadNumber(f32*,1,-2)"},
       [](Data& d) -> std::vector<const void*> { return {&d.floats[0]}; }},
      {"Queryf double",
       [](CNode& n, Data& d) { return n.Queryf("CURR? %d", &d.doubles[0], {int32_t{1}}); },
       {"VPrintfNoFlush(\"CURR? %d\",-2)", "FlushWrite(1,-2)", "ReadNumber(f64*,1,-2)"},
       [](Data& d) -> std::vector<const void*> { return {&d.doubles[0]}; }},
      {"ReadBytes SAFEARRAY",
       [](CNode& n, Data& d) { return n.ReadBytes(&d.out, 10, 300); },
       {"ReadBytes(sa*,10,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.out}; }},
      {"ReadBytes text stripped",
       [](CNode& n, Data& d) { return n.ReadBytes(&d.text, 300, true); },
       {"ReadString(str*,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.text}; }},
      {"ReadBytes buffer",
       [](CNode& n, Data& d) { return n.ReadBytes(d.bytes, 3, &d.count, 300); },
       {"ReadBytes(u8*,3,i32*,1,300)"},
       [](Data& d) -> std::vector<const void*> {
         // The buffer and the count pointer are both expected, in argument order; the byte count 3
         // shows up only in the call string.
         return {d.bytes, &d.count};
       },
       S_IO_MORE_DATA},
      {"WriteBytes SAFEARRAY",
       [](CNode& n, Data& d) { return n.WriteBytes(d.array.Get(), 3, 300); },
       {"WriteBytes(sa,3,null,1,300)"},
       [](Data& d) -> std::vector<const void*> {
         // The node passes the array and a null count pointer, which the call string records as
         // "null".
         return {d.array.Get(), nullptr};
       }},
      {"WriteBytes text",
       [](CNode& n, Data&) { return n.WriteBytes("A\nB", 300); },
       {"WriteString(\"A\\nB\",1,300)"},
       None},
      {"WriteBytes buffer",
       [](CNode& n, Data& d) { return n.WriteBytes(d.bytes, 3, &d.count, 300); },
       {"WriteBytes(u8*,3,i32*,1,300)"},
       [](Data& d) -> std::vector<const void*> {
         // Same shape as the read: the caller's buffer, then its count pointer.
         return {d.bytes, &d.count};
       }},
      {"WriteBytesNoPoll SAFEARRAY",
       [](CNode& n, Data& d) { return n.WriteBytesNoPoll(d.array.Get(), 3, 300); },
       {"WriteBytesNoPoll(sa,3,null,1,300)"},
       [](Data& d) -> std::vector<const void*> {
         // NoPoll writes pass the same arguments as the polling ones, only to the NoPoll session
         // call.
         return {d.array.Get(), nullptr};
       }},
      {"WriteBytesNoPoll text",
       [](CNode& n, Data&) { return n.WriteBytesNoPoll("A\nB", 300); },
       {"WriteStringNoPoll(\"A\\nB\",1,300)"},
       None},
      {"WriteBytesNoPoll buffer",
       [](CNode& n, Data& d) { return n.WriteBytesNoPoll(d.bytes, 3, &d.count, 300); },
       {"WriteBytesNoPoll(u8*,3,i32*,1,300)"},
       [](Data& d) -> std::vector<const void*> {
         return {d.bytes, &d.count};
       }},
      {"WriteString",
       [](CNode& n, Data&) { return n.WriteString("OUTP ON", false, 300); },
       {"WriteString(\"OUTP ON\",0,300)"},
       None},
      {"WriteNumber BYTE",
       [](CNode& n, Data&) { return n.WriteNumber(BYTE{200}, true, 300); },
       {"WriteNumber(200,1,300)"},
       None},
      {"WriteNumber long",
       [](CNode& n, Data&) { return n.WriteNumber(int32_t{-70000}, false, 300); },
       {"WriteNumber(-70000,0,300)"},
       None},
      {"WriteNumber double",
       [](CNode& n, Data&) { return n.WriteNumber(1.25, true, 300); },
       {"WriteNumber(1.25,1,300)"},
       None},
      {"WriteList SAFEARRAY",
       [](CNode& n, Data& d) { return n.WriteList(d.array.Get(), ";", true, 300); },
       {"WriteList(sa,\";\",1,300)"},
       [](Data& d) -> std::vector<const void*> { return {d.array.Get()}; }},
      {"WriteList BYTE",
       [](CNode& n, Data& d) { return n.WriteList(d.bytes, 3, ",", false, 300); },
       {"WriteList(u8*,3,\",\",0,300)"},
       [](Data& d) -> std::vector<const void*> { return {d.bytes}; }},
      {"WriteList long",
       [](CNode& n, Data& d) { return n.WriteList(d.longs, 2, ",", true, 300); },
       {"WriteList(i32*,2,\",\",1,300)"},
       [](Data& d) -> std::vector<const void*> { return {d.longs}; }},
      {"WriteList double",
       [](CNode& n, Data& d) { return n.WriteList(d.doubles, 2, ",", true, 300); },
       {"WriteList(f64*,2,\",\",1,300)"},
       [](Data& d) -> std::vector<const void*> { return {d.doubles}; }},
      {"WriteBinaryBlock SAFEARRAY",
       [](CNode& n, Data& d) { return n.WriteBinaryBlock("DATA ", d.array.Get(), true, 300); },
       {"WriteBinaryBlock(\"DATA \",sa,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {d.array.Get()}; }},
      {"WriteBinaryBlock BYTE",
       [](CNode& n, Data& d) { return n.WriteBinaryBlock("DATA ", d.bytes, 3, false, 300); },
       {"WriteBinaryBlock(\"DATA \",u8*,3,0,300)"},
       [](Data& d) -> std::vector<const void*> { return {d.bytes}; }},
      {"WriteBinaryBlock short",
       [](CNode& n, Data& d) { return n.WriteBinaryBlock("DATA ", d.shorts, 2, true, 300); },
       {"WriteBinaryBlock(\"DATA \",i16*,2,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {d.shorts}; }},
      {"WriteBinaryBlock long",
       [](CNode& n, Data& d) { return n.WriteBinaryBlock("DATA ", d.longs, 2, true, 300); },
       {"WriteBinaryBlock(\"DATA \",i32*,2,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {d.longs}; }},
      {"WriteBinaryBlock double",
       [](CNode& n, Data& d) { return n.WriteBinaryBlock("DATA ", d.doubles, 2, true, 300); },
       {"WriteBinaryBlock(\"DATA \",f64*,2,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {d.doubles}; }},
      {"ReadString BSTR",
       [](CNode& n, Data& d) { return n.ReadString(&d.bstr, 300); },
       {"ReadString(bstr*,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.bstr}; }},
      {"ReadString text",
       [](CNode& n, Data& d) { return n.ReadString(&d.text, 300); },
       {"ReadString(str*,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.text}; }},
      {"ReadNumber BYTE",
       [](CNode& n, Data& d) { return n.ReadNumber(&d.bytes[0], false, 300); },
       {"ReadNumber(u8*,0,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.bytes[0]}; }},
      {"ReadNumber long",
       [](CNode& n, Data& d) { return n.ReadNumber(&d.longs[0], true, 300); },
       {"ReadNumber(i32*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.longs[0]}; }},
      {"ReadNumber double",
       [](CNode& n, Data& d) { return n.ReadNumber(&d.doubles[0], true, 300); },
       {"ReadNumber(f64*,1,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.doubles[0]}; }},
      {"ReadList SAFEARRAY",
       [](CNode& n, Data& d) { return n.ReadList(VT_R4, ",;", &d.out, 300); },
       {"ReadList(sa*,4,\",;\",300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.out}; }},
      {"ReadList BSTR",
       [](CNode& n, Data& d) { return n.ReadList(d.bstrs, 2, &d.count, ",", 300); },
       {"ReadList(bstr*,2,i32*,\",\",300)"},
       [](Data& d) -> std::vector<const void*> {
         // The BSTR array decays to the address of its first element, which is the address the
         // session must receive.
         return {d.bstrs, &d.count};
       }},
      {"ReadList BYTE",
       [](CNode& n, Data& d) { return n.ReadList(d.bytes, 3, &d.count, ",", 300); },
       {"ReadList(u8*,3,i32*,\",\",300)"},
       [](Data& d) -> std::vector<const void*> {
         return {d.bytes, &d.count};
       }},
      {"ReadList long",
       [](CNode& n, Data& d) { return n.ReadList(d.longs, 2, &d.count, ",", 300); },
       {"ReadList(i32*,2,i32*,\",\",300)"},
       [](Data& d) -> std::vector<const void*> {
         return {d.longs, &d.count};
       }},
      {"ReadList double",
       [](CNode& n, Data& d) { return n.ReadList(d.doubles, 2, &d.count, ",", 300); },
       {"ReadList(f64*,2,i32*,\",\",300)"},
       [](Data& d) -> std::vector<const void*> {
         return {d.doubles, &d.count};
       },
       S_IO_MORE_DATA},
      {"ReadBinaryBlock SAFEARRAY",
       [](CNode& n, Data& d) { return n.ReadBinaryBlock(VT_I2, &d.out, true, false, 300); },
       {"ReadBinaryBlock(sa*,1,1,0,300)"},
       [](Data& d) -> std::vector<const void*> { return {&d.out}; }},
      {"ReadBinaryBlock BYTE",
       [](CNode& n, Data& d) { return n.ReadBinaryBlock(d.bytes, 3, &d.count, false, true, 300); },
       {"ReadBinaryBlock(u8*,3,i32*,0,1,300)"},
       [](Data& d) -> std::vector<const void*> {
         // Block reads forward the buffer and count pointer unchanged, along with both flags in
         // order.
         return {d.bytes, &d.count};
       }},
      {"ReadBinaryBlock long",
       [](CNode& n, Data& d) { return n.ReadBinaryBlock(d.longs, 2, &d.count, true, true, 300); },
       {"ReadBinaryBlock(i32*,2,i32*,1,1,300)"},
       [](Data& d) -> std::vector<const void*> {
         return {d.longs, &d.count};
       }},
      {"ReadBinaryBlock double",
       [](CNode& n, Data& d) { return n.ReadBinaryBlock(d.doubles, 2, &d.count, true, false, 300); },
       {"ReadBinaryBlock(f64*,2,i32*,1,0,300)"},
       [](Data& d) -> std::vector<const void*> {
         return {d.doubles, &d.count};
       },
       S_IO_MORE_DATA},
      {"FlushWrite", [](CNode& n, Data&) { return n.FlushWrite(false, 300); }, {"FlushWrite(0,300)"}, None},
      {"FlushRead", [](CNode& n, Data&) { return n.FlushRead(300); }, {"FlushRead(300)"}, None},
      {"SetBufferSize read",
       [](CNode& n, Data&) { return n.SetBufferSize(16, 4096); },
       {"SetBufferSize(0,4096)"},
       None},
      {"SetBufferSize write",
       [](CNode& n, Data&) { return n.SetBufferSize(32, 100); },
       {"SetBufferSize(1,100)"},
       None},
      {"SetBufferSize both",
       [](CNode& n, Data&) { return n.SetBufferSize(48, 4096); },
       {"SetBufferSize(2,4096)"},
       None},
  };
}

class NodeIoTest : public ::testing::Test {
 protected:
  // Marks the driver initialized, so operations reach the fake session rather than failing with
  // kNotInitialized.
  void SetUp() override { tree.driver->SetInitialized(true); }
  // The input node shares the driver's session, so calls made through it show up in the same log.
  CNode& Input() { return *tree.input; }
  FakeIoSession& Session() { return tree.driver->session; }

  TestTree tree;
};

// Every row runs on the driver and on the input with "MEAS?" pending. The operation must not pop
// that command, so the stack still holds one entry afterwards.
TEST_F(NodeIoTest, ForwardingOperationsMakeTheirSessionCallsAndReturnWhatTheLastOneGave) {
  for (const Forward& f : ForwardingOperations()) {
    SCOPED_TRACE(f.name);
    // The cast gives the initializer list one element type, CNode*, for both nodes.
    for (CNode* node : {static_cast<CNode*>(tree.driver), &Input()}) {
      Data data;
      CCommandScope pending(*node, "MEAS?");
      Session().ClearLog();
      const std::string& last = f.calls.back();
      // The failure is keyed by the call's name before its parenthesis; for example,
      // "ReadString(str*,300)" arms "ReadString".
      Session().FailNext(last.substr(0, last.find('(')), f.result);
      EXPECT_EQ(f.call(*node, data), f.result);
      EXPECT_EQ(Session().calls, f.calls);
      EXPECT_EQ(Session().pointers, f.pointers(data));
      EXPECT_EQ(node->GetCommandStack().Size(), 1u);
    }
  }
}

// A node created outside the tree has no driver session. Every operation fails with
// kNotInitialized and a message, and the tree's session sees no call.
TEST_F(NodeIoTest, WithoutASessionEveryOperationReportsNotInitialized) {
  TestInput* lone = nullptr;
  auto ref = Create<TestInput, ITestInput>(&lone);
  for (const Forward& f : ForwardingOperations()) {
    SCOPED_TRACE(f.name);
    Data data;
    EXPECT_THAT(f.call(*lone, data), FailsWith(kNotInitialized, HasSubstr("has not been established")));
  }
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(lone->QueryPendingBool(&flag, -2), kNotInitialized);
  // The boolean output is set to false even when the session is missing.
  EXPECT_EQ(flag, VARIANT_FALSE);
  EXPECT_THAT(Session().calls, IsEmpty());
}

// The pending command is written as it stands, split after each line feed, between discarding
// stale replies and reading the answer. The command stack keeps its entry.
TEST_F(NodeIoTest, QueryPendingWritesThePendingCommandAsItStandsAndLeavesTheStack) {
  struct Case {
    const char* command;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"MEAS:VOLT?", {"WriteStringNoPoll(\"MEAS:VOLT?\",1,700)"}},
      {"", {"WriteStringNoPoll(\"\",1,700)"}},  // an empty stack sends the empty string
      // Not a format: "%d" stays as it is; each line feed ends a message.
      {"SYST:LOG %d\nMEAS?",
       {"WriteStringNoPoll(\"SYST:LOG %d\\n\",1,700)", "WriteStringNoPoll(\"MEAS?\",1,700)"}},
      // One piece that ends in its line feed goes out whole; a line feed
      // elsewhere, even the first byte, still splits.
      {"MEAS?\n", {"WriteStringNoPoll(\"MEAS?\\n\",1,700)"}},
      {"\nMEAS?", {"WriteStringNoPoll(\"\\n\",1,700)", "WriteStringNoPoll(\"MEAS?\",1,700)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Session().ClearLog();
    Session().replies = {"12.5\n"};
    double value = 0;
    {
      std::optional<CCommandScope> pending;
      // An empty command pushes no scope, so the stack stays at 0 and the empty string is written.
      if (*c.command) pending.emplace(Input(), c.command);
      EXPECT_EQ(Input().QueryPending(&value, 700), S_OK);
      EXPECT_EQ(Input().GetCommandStack().Size(), *c.command ? 1u : 0u);
    }
    // The expected sequence is always a discard first, then the case's writes, then one f64 read
    // with the same timeout.
    std::vector<std::string> calls = {"DiscardStaleReplies(700)"};
    calls.insert(calls.end(), c.writes.begin(), c.writes.end());
    calls.push_back("ReadNumber(f64*,1,700)");
    EXPECT_EQ(Session().calls, calls);
    EXPECT_EQ(value, 12.5);
  }
  // A failed write stops before the read.
  Session().ClearLog();
  CCommandScope pending(Input(), "A\nB?");
  // The first piece, "A\n", fails, so "B?" is never written and nothing is read.
  Session().FailNext("WriteStringNoPoll", kVisaTimeout);
  std::string text = "old";
  EXPECT_EQ(Input().QueryPending(&text, -2), kVisaTimeout);
  EXPECT_THAT(Session().calls, ElementsAre("DiscardStaleReplies(-2)", "WriteStringNoPoll(\"A\\n\",1,-2)"));
}

// The session's 16-bit status is sign-extended: 0x0080 gives 128, and 0xFFFF gives -1.
TEST_F(NodeIoTest, ReadStatusByteWidensWithItsSign) {
  struct Case {
    int16_t status;
    int32_t widened;
  };
  const Case cases[] = {{0x0080, 128}, {static_cast<int16_t>(0xFFFF), -1}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Session().statusByte = c.status;
    int32_t status = 7;
    EXPECT_EQ(Input().ReadStatusByte(&status), S_OK);
    EXPECT_EQ(status, c.widened);
  }
  Session().FailNext("ReadStatusByte", kVisaTimeout);
  int32_t status = 7;
  EXPECT_EQ(Input().ReadStatusByte(&status), kVisaTimeout);
  // A failed read leaves the caller's value untouched.
  EXPECT_EQ(status, 7);
  Session().ClearLog();
  // A null output is refused before the session is called.
  EXPECT_EQ(Input().ReadStatusByte(nullptr), E_POINTER);
  EXPECT_THAT(Session().calls, IsEmpty());
}

// The keywords come from the property in the current call context, here get_LastState. "ON" and
// "1" read true, "OFF" reads false, and anything else fails with kUnexpectedResponse and sets
// false.
TEST_F(NodeIoTest, QueryPendingBoolReadsTheKeywordsOfThePropertyNowExecuting) {
  static const CCallContext lastState(kInputInterfaceId, "ITorvaneOrx4nProgram", "get_LastState");
  CCallContextScope call(*tree.driver, lastState);
  CCommandScope pending(Input(), "PROG:STAT?");
  struct Case {
    const char* reply;
    HRESULT result;
    VARIANT_BOOL value;
  };
  const Case cases[] = {
      {"ON\n", S_OK, VARIANT_TRUE},
      {"OFF\n", S_OK, VARIANT_FALSE},
      {"1\n", S_OK, VARIANT_TRUE},
      {"maybe\n", kUnexpectedResponse, VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Session().ClearLog();
    Session().replies = {c.reply};
    // Starts at 5, a value neither true nor false, so every row shows the output was written.
    VARIANT_BOOL value = 5;
    EXPECT_EQ(Input().QueryPendingBool(&value, 250), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_THAT(Session().calls,
                ElementsAre("DiscardStaleReplies(250)", "WriteStringNoPoll(\"PROG:STAT?\",1,250)",
                            "ReadString(str*,250)"));
  }
  // The message names the property without its get_ prefix and quotes the reply without its line
  // feed.
  EXPECT_THAT(com::PeekErrorDescription(),
              HasSubstr("Method ITorvaneOrx4nProgram.LastState received unrecognized string 'maybe'."));

  Session().FailNext("ReadString", kVisaTimeout);
  VARIANT_BOOL value = VARIANT_TRUE;
  EXPECT_EQ(Input().QueryPendingBool(&value, 250), kVisaTimeout);
  // A failed read still sets the output to false.
  EXPECT_EQ(value, VARIANT_FALSE);
  Session().ClearLog();
  EXPECT_EQ(Input().QueryPendingBool(nullptr, 250), E_POINTER);
  EXPECT_THAT(Session().calls, IsEmpty());
}

// The node's I/O over a real session: what the instrument receives.
class NodeIoWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.driver->SetInitialized(true);
    // Points the driver at a real session over the recording transport, so the test sees the bytes
    // the device receives.
    tree.driver->wireSession = &rig.session;
  }
  CNode& Input() { return *tree.input; }

  SessionRig rig;
  TestTree tree;
};

// QueryText sends the command literally, ending each message at a line feed, and trims the reply
// to the caller's size. A size of 8 keeps 7 characters and 4 keeps 3. With 0 the read is not
// limited, and the result stops at the space in "ABCDEFGHIJ KL".
TEST_F(NodeIoWireTest, QueryTextSendsTheCommandLiterallyAndReadsWithTheCallersLimit) {
  struct Case {
    const char* command;
    int size;
    std::vector<std::string> messages;
    const char* text;
  };
  const Case cases[] = {
      // Not a format: "%d" stays as it is.
      {"CAL:TEXT? 50%d", 8, {"CAL:TEXT? 50%d\n"}, "ABCDEFG"},
      {"CAL:TEXT?", 4, {"CAL:TEXT?\n"}, "ABC"},
      {"CAL:TEXT?", 0, {"CAL:TEXT?\n"}, "ABCDEFGHIJ"},  // no limit
      // Each line feed ends a message; the reply answers the last one.
      {"*CLS\nCAL:TEXT?", 8, {"*CLS\n", "CAL:TEXT?\n"}, "ABCDEFG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    rig.device.ClearLog();
    // With two messages, the first gets no reply; only the last message is answered.
    if (c.messages.size() > 1) rig.device.QueueSilence();
    rig.device.QueueReply("ABCDEFGHIJ KL\n");
    std::string out = "old";
    EXPECT_EQ(Input().QueryText(c.command, &out, c.size, 900), S_OK);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(rig.device.Messages(), c.messages);
    // Every write carries the caller's timeout, 900.
    for (const auto& write : rig.device.Writes()) EXPECT_EQ(write.timeout, 900);
  }
}

// A reply that comes after its query timed out never answers a later query
// of a formatted command: the later query reads its own reply.
TEST_F(NodeIoWireTest, ALateReplyNeverAnswersTheNextQuery) {
  // Each query first times out on silence. A reply then arrives that nobody asked for, and the
  // next query must drop it and return the reply to its own command.
  struct Operation {
    const char* name;
    HRESULT (*query)(CNode&, std::string*);
  };
  const Operation operations[] = {
      {"QueryPending", [](CNode& n, std::string* reply) { return n.QueryPending(reply, 300); }},
      {"QueryPendingCommand",
       [](CNode& n, std::string* reply) {
         // The response format scope lasts only for this query and is popped when the lambda
         // returns.
         CResponseFormatScope format(n, "%$Cs");
         return n.QueryPendingCommand(300, {reply});
       }},
      {"QueryText", [](CNode& n, std::string* reply) { return n.QueryText("MEAS?", reply, 0, 300); }},
  };
  for (const Operation& o : operations) {
    SCOPED_TRACE(o.name);
    CCommandScope pending(Input(), "MEAS?");
    rig.device.QueueSilence();
    std::string reply;
    EXPECT_EQ(o.query(Input(), &reply), RecordingTransport::kTimeout);
    rig.device.Arrive("STALE\n");
    rig.device.QueueReply("FRESH\n");
    EXPECT_EQ(o.query(Input(), &reply), S_OK);
    EXPECT_EQ(reply, "FRESH");
  }
}

// One writer sends a command that is already formatted, whichever operation
// sends it: the same bytes for each, each line feed ending a message.
TEST_F(NodeIoWireTest, EveryQueryOfAFormattedCommandSendsItAsItStands) {
  // Four different ways of querying must produce identical bytes on the wire for each command. A
  // trailing line feed is not doubled, and "%" is never treated as a format.
  struct Operation {
    const char* name;
    HRESULT (*query)(CNode&, const std::string&);
  };
  const Operation operations[] = {
      {"QueryPending",
       [](CNode& n, const std::string& command) {
         CCommandScope pending(n, command);
         std::string reply;
         return n.QueryPending(&reply, 500);
       }},
      {"QueryPending number",
       [](CNode& n, const std::string& command) {
         CCommandScope pending(n, command);
         int32_t reply = 0;
         return n.QueryPending(&reply, 500);
       }},
      {"QueryPendingCommand",
       [](CNode& n, const std::string& command) {
         CCommandScope pending(n, command);
         CResponseFormatScope format(n, "%d");
         int32_t reply = 0;
         return n.QueryPendingCommand(500, {&reply});
       }},
      {"QueryText",
       [](CNode& n, const std::string& command) {
         std::string reply;
         return n.QueryText(command, &reply, 0, 500);
       }},
  };
  struct Case {
    const char* command;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"MEAS? 5%", {"MEAS? 5%\n"}},
      {"SYST:LOG %d\nMEAS?", {"SYST:LOG %d\n", "MEAS?\n"}},
      {"*CLS\n*RST\nMEAS?", {"*CLS\n", "*RST\n", "MEAS?\n"}},
      {"MEAS?\n", {"MEAS?\n"}},  // the terminator is not doubled
  };
  for (const Operation& o : operations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(o.name) + ": " + c.command);
      rig.device.ClearLog();
      // Every message except the last gets silence, so only the final query is answered.
      for (size_t i = 1; i < c.messages.size(); ++i) rig.device.QueueSilence();
      rig.device.QueueReply("12\n");
      EXPECT_EQ(o.query(Input(), c.command), S_OK);
      EXPECT_EQ(rig.device.Messages(), c.messages);
      // Each message is sent as a complete write, with its end flag set.
      for (const auto& write : rig.device.Writes()) EXPECT_TRUE(write.end);
    }
  }
}

// To keep the terminator, the read terminator is cleared around the read and put back as "\n"
// afterwards, even when the read fails. Stripping uses a plain ReadString.
TEST_F(NodeIoTest, ReadBytesKeepsTheTerminatorOnlyWhenAsked) {
  struct Case {
    bool strip;
    HRESULT result;
    const char* text;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {false,
       S_OK,
       "1.5\n",
       {"SetReadTerminator(\"\")", "ReadString(str*,300)", "SetReadTerminator(\"\\n\")"}},
      {false,
       kVisaTimeout,
       "old",
       {"SetReadTerminator(\"\")", "ReadString(str*,300)", "SetReadTerminator(\"\\n\")"}},
      {true, S_OK, "1.5", {"ReadString(str*,300)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.strip << " " << c.result);
    Session().ClearLog();
    Session().replies = {"1.5\n"};
    // Only the failing row arms the fake; its text must stay "old".
    if (FAILED(c.result)) Session().FailNext("ReadString", c.result);
    std::string text = "old";
    EXPECT_EQ(Input().ReadBytes(&text, 300, c.strip), c.result);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Session().calls, c.calls);
    EXPECT_EQ(Session().readTerminator, "\n");
  }
}

// Exceptions from the session become HRESULTs: bad_alloc gives E_OUTOFMEMORY, and
// CHResultException gives its own code. The read terminator is still restored.
TEST_F(NodeIoTest, AnExceptionInsideTheSessionUnwindsToAnHResult) {
  Session().observer = [](const std::string& call) {
    // rfind with position 0 tests whether the call name starts with "ReadString".
    if (call.rfind("ReadString", 0) == 0) throw std::bad_alloc();
  };
  std::string text;
  EXPECT_EQ(Input().ReadBytes(&text, 300, false), E_OUTOFMEMORY);
  EXPECT_EQ(Session().readTerminator, "\n");  // put back on the way out
  EXPECT_EQ(Input().ReadString(&text, 300), E_OUTOFMEMORY);
  Session().observer = [](const std::string&) { throw orx::CHResultException(E_ABORT); };
  EXPECT_EQ(Input().Clear(), E_ABORT);
  Session().observer = nullptr;

  // The boolean query outside any call has no property to read keywords for.
  CCommandScope pending(Input(), "PROG:STAT?");
  Session().replies = {"ON\n"};
  VARIANT_BOOL value = VARIANT_TRUE;
  // With no call running there is no property to take keywords from, so the query returns E_FAIL
  // and sets false.
  EXPECT_EQ(Input().QueryPendingBool(&value, -2), E_FAIL);
  EXPECT_EQ(value, VARIANT_FALSE);
}

// Only UI1, I2, I4, R4 and R8 values are forwarded. I8, BOOL, EMPTY and by-reference values return
// E_INVALIDARG without any session call.
TEST_F(NodeIoTest, WriteNumberTakesTheNumericVariantTypes) {
  struct Case {
    const char* name;
    VARTYPE vt;
    void (*set)(VARIANT&);
    const char* call;  // null: refused
  };
  // A static can be used in the captureless lambdas below, which must convert to plain function
  // pointers.
  static double byRef = 2.5;
  const Case cases[] = {
      {"UI1", VT_UI1, [](VARIANT& v) { v.bVal = 200; }, "WriteNumber(200,1,-2)"},
      {"I2", VT_I2, [](VARIANT& v) { v.iVal = -5; }, "WriteNumber(-5,1,-2)"},
      {"I4", VT_I4, [](VARIANT& v) { v.lVal = 70000; }, "WriteNumber(70000,1,-2)"},
      {"R4", VT_R4, [](VARIANT& v) { v.fltVal = 0.5f; }, "WriteNumber(0.5,1,-2)"},
      {"R8", VT_R8, [](VARIANT& v) { v.dblVal = 1e-7; }, "WriteNumber(1e-07,1,-2)"},
      {"I8", VT_I8, [](VARIANT& v) { v.llVal = 1; }, nullptr},
      {"R8 by reference", VT_R8 | VT_BYREF, [](VARIANT& v) { v.pdblVal = &byRef; }, nullptr},
      {"BOOL", VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }, nullptr},
      {"EMPTY", VT_EMPTY, [](VARIANT&) {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session().ClearLog();
    VARIANT value;
    VariantInit(&value);
    value.vt = c.vt;
    c.set(value);
    if (c.call) {
      EXPECT_EQ(Input().WriteNumber(value, true, -2), S_OK);
      EXPECT_THAT(Session().calls, ElementsAre(c.call));
    } else {
      EXPECT_EQ(Input().WriteNumber(value, true, -2), E_INVALIDARG);
      EXPECT_THAT(Session().calls, IsEmpty());
    }
  }
}

// An array is taken either directly or through its reference, and the session receives the array
// itself in both cases. A non-array, a null reference or a reference to a null array is refused.
TEST_F(NodeIoTest, VariantArrayWritesPassTheArrayOnDirectlyOrThroughItsReference) {
  com::SafeArrayPtr array(SafeArrayCreateVector(VT_R8, 0, 2));
  SAFEARRAY* held = array.Get();
  SAFEARRAY* nothing = nullptr;
  struct Case {
    const char* name;
    VARTYPE vt;
    SAFEARRAY* parray;
    SAFEARRAY** pparray;
    bool accepted;
  };
  const Case cases[] = {
      {"array", VT_ARRAY | VT_R8, held, nullptr, true},
      {"array by reference", VT_ARRAY | VT_R8 | VT_BYREF, nullptr, &held, true},
      {"no array", VT_I4, nullptr, nullptr, false},
      {"null reference", VT_ARRAY | VT_R8 | VT_BYREF, nullptr, nullptr, false},
      {"reference to no array", VT_ARRAY | VT_R8 | VT_BYREF, nullptr, &nothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT values;
    VariantInit(&values);
    values.vt = c.vt;
    // The union member set depends on VT_BYREF, as it does when the node reads the variant.
    if (c.vt & VT_BYREF)
      values.pparray = c.pparray;
    else
      values.parray = c.parray;
    Session().ClearLog();
    if (!c.accepted) {
      EXPECT_EQ(Input().WriteList(values, ",", true, -2), E_INVALIDARG);
      EXPECT_EQ(Input().WriteBinaryBlock("DATA ", values, true, -2), E_INVALIDARG);
      EXPECT_THAT(Session().calls, IsEmpty());
      continue;
    }
    EXPECT_EQ(Input().WriteList(values, ",", true, -2), S_OK);
    EXPECT_EQ(Input().WriteBinaryBlock("DATA ", values, false, 300), S_OK);
    EXPECT_THAT(Session().calls,
                ElementsAre("WriteList(sa,\",\",1,-2)", "WriteBinaryBlock(\"DATA \",sa,0,300)"));
    // Both calls get the held array itself, not the address of the pointer that refers to it.
    EXPECT_THAT(Session().pointers, ElementsAre(held, held));
  }
}

// A failed read leaves the variant as it was. A successful read frees the old BSTR and stores
// VT_R8. A null variant is refused without reading, so the queued reply stays unused.
TEST_F(NodeIoTest, ReadNumberIntoAVariantChecksAndClearsIt) {
  com::Variant out;
  out->vt = VT_BSTR;
  out->bstrVal = com::BstrFromUtf8("held before");  // freed by the read

  Session().FailNext("ReadNumber", kVisaTimeout);
  EXPECT_EQ(Input().ReadNumber(out.Get(), true, 300), kVisaTimeout);
  EXPECT_EQ(out->vt, VT_BSTR);  // untouched on failure

  Session().ClearLog();
  Session().replies = {"-1.5"};
  EXPECT_EQ(Input().ReadNumber(out.Get(), false, 300), S_OK);
  EXPECT_EQ(out->vt, VT_R8);
  EXPECT_EQ(out->dblVal, -1.5);
  EXPECT_THAT(Session().calls, ElementsAre("ReadNumber(f64*,0,300)"));

  Session().ClearLog();
  Session().replies = {"2"};
  EXPECT_EQ(Input().ReadNumber(static_cast<VARIANT*>(nullptr), true, 300), E_POINTER);
  EXPECT_THAT(Session().calls, IsEmpty());  // nothing read
  EXPECT_EQ(Session().replies.size(), 1u);
}

// List reads map UI1, I2, I4, R4, R8 and BSTR to element codes 0, 1, 2, 4, 5 and 6. Block reads
// use the same codes but refuse BSTR. Every other type is refused before any session call, for
// both the SAFEARRAY and the VARIANT form.
TEST_F(NodeIoTest, ArrayReadsTakeTheirElementTypeFromTheVartype) {
  struct Case {
    VARTYPE vt;
    int element;  // -1: refused
    int blockElement;
  };
  const Case cases[] = {
      {VT_UI1, 0, 0},   {VT_I2, 1, 1},   {VT_I4, 2, 2},     {VT_R4, 4, 4},      {VT_R8, 5, 5},
      {VT_BSTR, 6, -1}, {VT_I8, -1, -1}, {VT_BOOL, -1, -1}, {VT_EMPTY, -1, -1}, {VT_UI2, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    for (bool block : {false, true}) {
      SCOPED_TRACE(block ? "block" : "list");
      const int element = block ? c.blockElement : c.element;
      auto readArray = [&](SAFEARRAY** out) {
        return block ? Input().ReadBinaryBlock(c.vt, out, false, true, 300)
                     : Input().ReadList(c.vt, ",", out, 300);
      };
      auto readVariant = [&](VARIANT* out) {
        return block ? Input().ReadBinaryBlock(c.vt, out, false, true, 300)
                     : Input().ReadList(c.vt, ",", out, 300);
      };
      // Both the array read and the variant read must make this same call; only the element code
      // differs between rows.
      const std::string call = block ? "ReadBinaryBlock(sa*," + std::to_string(element) + ",0,1,300)"
                                     : "ReadList(sa*," + std::to_string(element) + ",\",\",300)";
      Session().ClearLog();
      com::SafeArrayPtr array;
      com::Variant variant;
      variant->vt = VT_BSTR;
      variant->bstrVal = com::BstrFromUtf8("held before");  // freed when the read stores
      if (element < 0) {
        EXPECT_EQ(readArray(array.ReleaseAndGetAddressOf()), E_INVALIDARG);
        EXPECT_EQ(readVariant(variant.Get()), E_INVALIDARG);
        EXPECT_THAT(Session().calls, IsEmpty());
        // A refused read leaves the old BSTR in the variant.
        EXPECT_EQ(variant->vt, VT_BSTR);
        continue;
      }
      EXPECT_EQ(readArray(array.ReleaseAndGetAddressOf()), S_OK);
      EXPECT_EQ(readVariant(variant.Get()), S_OK);
      EXPECT_THAT(Session().calls, ElementsAre(call, call));
      VARTYPE vt = VT_EMPTY;
      ASSERT_EQ(SafeArrayGetVartype(array.Get(), &vt), S_OK);
      EXPECT_EQ(vt, c.vt);
      EXPECT_EQ(variant->vt, VT_ARRAY | c.vt);
      // The variant receives the array as VT_ARRAY combined with the requested type, holding the
      // two elements the fake returns.
      EXPECT_EQ(com::ElementCount(variant->parray), 2u);
    }
  }
}

// A failed list or block read leaves a VT_I4 of 42 untouched, and a null variant is refused before
// any call.
TEST_F(NodeIoTest, VariantArrayReadsLeaveTheVariantAloneOnFailure) {
  for (bool block : {false, true}) {
    SCOPED_TRACE(block ? "block" : "list");
    com::Variant variant;
    variant->vt = VT_I4;
    variant->lVal = 42;
    Session().FailNext(block ? "ReadBinaryBlock" : "ReadList", kVisaTimeout);
    EXPECT_EQ(block ? Input().ReadBinaryBlock(VT_R8, variant.Get(), true, true, -2)
                    : Input().ReadList(VT_R8, ",", variant.Get(), -2),
              kVisaTimeout);
    EXPECT_EQ(variant->vt, VT_I4);
    EXPECT_EQ(variant->lVal, 42);
    Session().ClearLog();
    EXPECT_EQ(block ? Input().ReadBinaryBlock(VT_R8, static_cast<VARIANT*>(nullptr), true, true, -2)
                    : Input().ReadList(VT_R8, ",", static_cast<VARIANT*>(nullptr), -2),
              E_POINTER);
    EXPECT_THAT(Session().calls, IsEmpty());
  }
}

TEST_F(NodeIoTest, SetBufferSizeRefusesOtherMasksWithoutACall) {
  // Only 16, 32 and 48 are accepted. Even 1, 2 and 3, which are the codes the session receives,
  // are refused at the node.
  for (int32_t mask : {0, 1, 2, 3, 17, 64, -16}) {
    SCOPED_TRACE(mask);
    Session().ClearLog();
    EXPECT_EQ(Input().SetBufferSize(mask, 4096), E_INVALIDARG);
    EXPECT_THAT(Session().calls, IsEmpty());
  }
}

}  // namespace
