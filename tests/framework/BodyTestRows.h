// Member rows and hooks of the method-body tests, run on the test nodes of
// TestNodes.h (and on any node: a row is data, RunMember runs it anywhere).
//
// kTestRowTable lists every row meant to be valid, for the row-table walk;
// rows that are wrong on purpose stand apart.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TestNodes.h"
#include "framework/member/MemberRow.h"
#include "framework/member/MethodBody.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

namespace bodytest {

using namespace orxtest;
using orx::InArray;
using orx::InOut;
using orx::InOutArray;
using orx::Interval;
using orx::kNoInitializedCheck;
using orx::OneOf;

// --- What the own hooks saw and do ---

struct HookState {
  // Each hook appends one line here as it runs, so a test can read both which hooks ran and in
  // what order; nothing in this file ever clears it.
  std::vector<std::string> calls;
  // Run by the hooks that take an action, after recording; S_OK when empty.
  std::function<HRESULT()> action;
  // The input that the root's nested-call hook calls into.
  TestInput* nestedInput = nullptr;
  // Sizes of the node's command and response-format stacks when a hook ran.
  size_t commands = 0;
  size_t formats = 0;
  // Depth of the root driver's call-context stack when Observe last ran; it stays 0 for a node
  // whose GetRoot() is null.
  size_t contexts = 0;
  // Key of the head call context at that moment, or empty when there is no root or its stack is
  // empty.
  std::string contextKey;
};

// A function-local static, so one HookState is shared by every hook and every test in the process
// and persists between tests; a test that sets action or nestedInput leaves them set for whatever
// runs next unless it resets them.
inline HookState& Hooks() {
  static HookState state;
  return state;
}

// An empty std::function tests false, so with no action set every hook that calls this returns
// S_OK; a test sets action to make a hook fail or to make a nested call.
inline HRESULT RunAction() {
  return Hooks().action ? Hooks().action() : S_OK;
}

// Takes a snapshot rather than a live view: the sizes are copied while the hook runs, so a test
// can compare them after the call has unwound its stacks.
inline void Observe(CNode& node) {
  HookState& state = Hooks();
  state.commands = node.GetCommandStack().Size();
  state.formats = node.GetResponseFormatStack().Size();
  CDriver* driver = node.GetRoot();
  state.contexts = driver ? driver->GetCallContextStack().Size() : 0;
  // PeekHead is checked for null because the stack can be empty even when a root is present.
  const CCallContext* head = driver ? driver->GetCallContextStack().PeekHead() : nullptr;
  state.contextKey = head ? head->GetKey() : "";
}

// Logs the incoming code and whether a message was passed, then overwrites the code with -113 and
// leaves the message untouched; for example, code 0 with a null message logs "ErrorQuery 0 null".
inline HRESULT ErrorQueryHook(CNode&, int32_t* code, BSTR* message) {
  Hooks().calls.push_back("ErrorQuery " + std::to_string(*code) + (*message ? " message" : " null"));
  *code = -113;
  return RunAction();
}

// Ignores the shared action: the result depends only on whether the string could be allocated, and
// a null BSTR gives E_OUTOFMEMORY.
inline HRESULT IdentityHook(CNode&, BSTR* val) {
  Hooks().calls.push_back("get_Identity");
  *val = com::BstrFromUtf8("Torvane");
  return *val ? S_OK : E_OUTOFMEMORY;
}

inline HRESULT ProbeHook(CNode&) {
  Hooks().calls.push_back("Probe");
  return RunAction();
}

// Runs a member of the input from inside a call on the root, on the same thread.
inline HRESULT OuterHook(CNode& node) {
  // Observe runs before the log line, so the number written into it is the context depth seen
  // inside this call, not after a nested call made by the action.
  Observe(node);
  Hooks().calls.push_back("Outer " + std::to_string(Hooks().contexts));
  // The action is where a test places the nested call into nestedInput, so the inner member runs
  // while this outer call is still on the stacks.
  return RunAction();
}

// The output is set to 2.5 before the action runs, so it keeps that value even when the action
// returns a failure.
inline HRESULT FetchHook(CNode& node, double* value) {
  Observe(node);
  Hooks().calls.push_back("Fetch");
  *value = 2.5;
  return RunAction();
}

// Logs the element count of the first dimension as upper bound plus one, which assumes a lower
// bound of 0: a three-element array logs "SetData 3". If the bound query fails, upper stays -1 and
// the log says 0. It never runs the action.
inline HRESULT SetDataHook(CNode&, SAFEARRAY** data) {
  LONG upper = -1;
  (void)SafeArrayGetUBound(*data, 1, &upper);
  Hooks().calls.push_back("SetData " + std::to_string(upper + 1));
  return S_OK;
}

// Only reports whether the in-out array pointer arrived null, and leaves the pointer as it is.
inline HRESULT GetDataHook(CNode&, SAFEARRAY** data) {
  Hooks().calls.push_back(std::string("GetData ") + (*data ? "array" : "null"));
  return S_OK;
}

// clang-format off

// --- The root ---

inline constexpr MemberRow kRootErrorQuery {.iid = kRootInterfaceId, .interfaceName = "ITestRoot", .memberName = "ErrorQuery",                            .params = {InOut<int32_t*>("ErrorCode"), InOut<BSTR*>("ErrorMessage")}};
// Sets initCheck to kNoInitializedCheck, as kRootProbe and kInputPutSpan do; every other row here
// leaves initCheck at its default.
inline constexpr MemberRow kRootGetIdentity{.iid = kRootInterfaceId, .interfaceName = "ITestRoot", .memberName = "get_Identity", .kind = MemberKind::Get, .params = {Out<BSTR*>("val")},                                          .initCheck = kNoInitializedCheck};
// Lists two series in refusedSeries, where the Sine rows list only one.
inline constexpr MemberRow kRootProbe      {.iid = kRootInterfaceId, .interfaceName = "ITestRoot", .memberName = "Probe",                                                                                                         .initCheck = kNoInitializedCheck, .refusedSeries = {"4NRSeries", "4NSeries"}};
// Declares no parameters, command or hook kind; the row carries only the member's identity.
inline constexpr MemberRow kRootOuter      {.iid = kRootInterfaceId, .interfaceName = "ITestRoot", .memberName = "Outer"};

// RowsOf fixes the interface name once, and each Row() call below builds a member row under it;
// the chained calls configure the row in builder style instead of with designated initializers.
inline constexpr orx::RowsOf kDataIntegral{"ITorvaneOrx4nDataIntegral"};
inline constexpr orx::RowsOf kInput{"ITorvaneOrx4nInput"};
// The enum placeholder is formatted through a keyword table looked up by the row's key;
// kInputQueryRange shows that formatting fails when no table exists for that key.
inline constexpr MemberRow kGatePut         = kDataIntegral.Row("put_Gate") .Cache().Send("DATA:INT:GATE %{TorvaneOrx4nGateEnum}s");
// The response pattern reads up to the end of the line into the enum placeholder, so the answer's
// text is turned back into an enum value.
inline constexpr MemberRow kGateGet         = kDataIntegral.Row("get_Gate") .Cache().Query("DATA:INT:GATE?", "%{TorvaneOrx4nGateEnum}[^\n]");

// --- The input ---

inline constexpr MemberRow kInputGetSine {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Sine",  .kind = MemberKind::Get, .params = {Out<VARIANT_BOOL*>("val")}, .refusedSeries = {"4NSeries"},                                .sim = SimKind::Cache, .simDefault = -1, .command = "SIN?",                 .response = "%{VARIANT_BOOL}[^\n]", .hook = HookKind::Query};
inline constexpr MemberRow kInputPutSine {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Sine",  .kind = MemberKind::Put, .params = {In<VARIANT_BOOL>("val")},   .refusedSeries = {"4NSeries"},                                .sim = SimKind::Cache,                   .command = "SIN %{VARIANT_BOOL}s",                                     .hook = HookKind::Send};
// The %0.15lg format keeps up to 15 significant digits and drops trailing zeros, so 0.05 is sent
// as "TIME 0.05"; the interval limits accepted values to 0 through 0.1.
inline constexpr MemberRow kInputPutTime {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Time",  .kind = MemberKind::Put, .params = {In<double>("val")},                                        .range = Interval(0, 0.1),     .sim = SimKind::Cache,                   .command = "TIME %0.15lg",                                             .hook = HookKind::Send};
inline constexpr MemberRow kInputGetTime {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Time",  .kind = MemberKind::Get, .params = {Out<double*>("val")},                                                                     .sim = SimKind::Cache,                   .command = "TIME?",                .response = "%lf",                  .hook = HookKind::Query};
inline constexpr MemberRow kInputPutLimit{.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Limit", .kind = MemberKind::Put, .params = {In<double>("val")},                                        .range = Interval(0, 1e6),     .sim = SimKind::Cache,                   .command = "LIM %0.15lg",                                              .hook = HookKind::Send};
// An integer row: the range runs in whole units from 0 to 3600000, and %d writes the value
// unchanged.
inline constexpr MemberRow kInputPutTimer{.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Timer", .kind = MemberKind::Put, .params = {In<int32_t>("val")},                                       .range = Interval(0, 3600000), .sim = SimKind::Cache,                   .command = "TIM %d",                                                   .hook = HookKind::Send};
inline constexpr MemberRow kInputGetTimer{.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Timer", .kind = MemberKind::Get, .params = {Out<int32_t*>("val")},                                                                    .sim = SimKind::Cache,                   .command = "TIM?",                 .response = "%d",                   .hook = HookKind::Query};
// This is the only row here with SimKind::Skip instead of Cache, and it has no put partner.
inline constexpr MemberRow kInputGetCount{.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "get_Count", .kind = MemberKind::Get, .params = {Out<int32_t*>("val")},                                                                    .sim = SimKind::Skip,                    .command = "COUN?",                .response = "%d",                   .hook = HookKind::Query};

// The range is a set of two allowed enum values built with OneOf rather than an Interval; any
// other value of the enum falls outside it.
inline constexpr MemberRow kCurrentRangePut = kInput.Row("put_CurrentRange").Range(OneOf({TorvaneOrx4nRangeTypeLow, TorvaneOrx4nRangeTypeHigh})).Cache().Send("CURR:RANG %{TorvaneOrx4nRangeTypeEnum}s");
inline constexpr MemberRow kCurrentRangeGet = kInput.Row("get_CurrentRange").Cache().Query("CURR:RANG?", "%{TorvaneOrx4nRangeTypeEnum}[^\n]");

// One command string carries two queries joined by ';', and the response pattern reads two doubles
// separated by ';', one for each in-out parameter.
inline constexpr MemberRow kInputMinMax {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "QueryLevelMinMax", .params = {InOut<double*>("Min"), InOut<double*>("Max")}, .command = "LEV? MIN;LEV? MAX", .response = "%lf;%lf", .hook = HookKind::QueryMinMax};
// Unlike the property rows, Fetch, SetData and GetData set neither a hook kind nor a sim kind.
inline constexpr MemberRow kInputFetch  {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "Fetch",            .params = {InOut<double*>("Value")},                      .command = "FETC?",             .response = "%lf"};
// SetData takes its array in only and GetData in and out, matching SetDataHook reading the bounds
// and GetDataHook only testing for null.
inline constexpr MemberRow kInputSetData{.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "SetData",          .params = {InArray<double>("*Data")}};
inline constexpr MemberRow kInputGetData{.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "GetData",          .params = {InOutArray<double>("Data")}};

// Runs also out of its tree: what the driver's flags say reaches it only while it is in one.
inline constexpr MemberRow kInputPutSpan {.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "put_Span",  .kind = MemberKind::Put, .params = {In<double>("val")}, .initCheck = kNoInitializedCheck, .range = Interval(0, 10), .sim = SimKind::Cache, .command = "SPAN %0.15lg", .hook = HookKind::Send};

// Wrong on purpose: the key "ITestInput.QueryRange" has no RangeType keyword
// table, so formatting the template fails.
inline constexpr MemberRow kInputQueryRange{.iid = kInputInterfaceId, .interfaceName = "ITestInput", .memberName = "QueryRange", .params = {In<TorvaneOrx4nRangeTypeEnum>("Range"), InOut<double*>("Value")}, .command = "RANG:%{TorvaneOrx4nRangeTypeEnum}s:VAL?", .response = "%lf", .hook = HookKind::Query};

// clang-format on

inline constexpr const MemberRow* kTestRows[] = {
    &kRootPutLevel,    &kRootGetLevel,    &kInputPutLevel,   &kInputGetLevel, &kTestAReset,
    &kTestBReset,      &kRootErrorQuery,  &kRootGetIdentity, &kRootProbe,     &kRootOuter,
    &kGatePut,         &kGateGet,         &kInputGetSine,    &kInputPutSine,  &kInputPutTime,
    &kInputGetTime,    &kInputPutLimit,   &kInputPutTimer,   &kInputGetTimer, &kInputGetCount,
    &kCurrentRangePut, &kCurrentRangeGet, &kInputMinMax,     &kInputFetch,    &kInputSetData,
    &kInputGetData,    &kInputPutSpan,
};

// The array is passed whole, so the table's length follows the array; a new valid row has to be
// added to kTestRows to be walked.
inline constexpr orx::RowTable kTestRowTable{"test rows", kTestRows};

}  // namespace bodytest
