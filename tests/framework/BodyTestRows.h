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
  std::vector<std::string> calls;
  // Run by the hooks that take an action, after recording; S_OK when empty.
  std::function<HRESULT()> action;
  // The input that the root's nested-call hook calls into.
  TestInput* nestedInput = nullptr;
  // Sizes of the node's command and response-format stacks when a hook ran.
  size_t commands = 0;
  size_t formats = 0;
  size_t contexts = 0;
  std::string contextKey;
};

inline HookState& Hooks() {
  static HookState state;
  return state;
}

inline HRESULT RunAction() {
  return Hooks().action ? Hooks().action() : S_OK;
}

inline void Observe(CNode& node) {
  HookState& state = Hooks();
  state.commands = node.GetCommandStack().Size();
  state.formats = node.GetResponseFormatStack().Size();
  CDriver* driver = node.GetRoot();
  state.contexts = driver ? driver->GetCallContextStack().Size() : 0;
  const CCallContext* head = driver ? driver->GetCallContextStack().PeekHead() : nullptr;
  state.contextKey = head ? head->GetKey() : "";
}

inline HRESULT ErrorQueryHook(CNode&, int32_t* code, BSTR* message) {
  Hooks().calls.push_back("ErrorQuery " + std::to_string(*code) + (*message ? " message" : " null"));
  *code = -113;
  return RunAction();
}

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
  Observe(node);
  Hooks().calls.push_back("Outer " + std::to_string(Hooks().contexts));
  return RunAction();
}

inline HRESULT FetchHook(CNode& node, double* value) {
  Observe(node);
  Hooks().calls.push_back("Fetch");
  *value = 2.5;
  return RunAction();
}

inline HRESULT SetDataHook(CNode&, SAFEARRAY** data) {
  LONG upper = -1;
  (void)SafeArrayGetUBound(*data, 1, &upper);
  Hooks().calls.push_back("SetData " + std::to_string(upper + 1));
  return S_OK;
}

inline HRESULT GetDataHook(CNode&, SAFEARRAY** data) {
  Hooks().calls.push_back(std::string("GetData ") + (*data ? "array" : "null"));
  return S_OK;
}

// clang-format off

// --- The root ---

inline constexpr MemberRow kRootErrorQuery {kRootInterfaceId, "ITestRoot", "ErrorQuery",   MemberKind::Method, {InOut<int32_t*>("ErrorCode"), InOut<BSTR*>("ErrorMessage")}, kCheckInitialized,   {},                        {}, SimKind::None, "", 0, "", "", HookKind::Own};
inline constexpr MemberRow kRootGetIdentity{kRootInterfaceId, "ITestRoot", "get_Identity", MemberKind::Get,    {Out<BSTR*>("val")},                                          kNoInitializedCheck, {},                        {}, SimKind::None, "", 0, "", "", HookKind::Own};
inline constexpr MemberRow kRootProbe      {kRootInterfaceId, "ITestRoot", "Probe",        MemberKind::Method, {},                                                           kNoInitializedCheck, {"4NRSeries", "4NSeries"}, {}, SimKind::None, "", 0, "", "", HookKind::Own};
inline constexpr MemberRow kRootOuter      {kRootInterfaceId, "ITestRoot", "Outer",        MemberKind::Method, {},                                                           kCheckInitialized,   {},                        {}, SimKind::None, "", 0, "", "", HookKind::Own};

inline constexpr MemberRow kGatePut{ITorvaneOrx4nDataIntegral::kIid, "ITorvaneOrx4nDataIntegral", "put_Gate", MemberKind::Put, {In<TorvaneOrx4nGateEnum>("val")},   kCheckInitialized, {}, {}, SimKind::Cache, "ITorvaneOrx4nDataIntegral.Gate", 0, "DATA:INT:GATE %{TorvaneOrx4nGateEnum}s", "",                             HookKind::Send};
inline constexpr MemberRow kGateGet{ITorvaneOrx4nDataIntegral::kIid, "ITorvaneOrx4nDataIntegral", "get_Gate", MemberKind::Get, {Out<TorvaneOrx4nGateEnum*>("val")}, kCheckInitialized, {}, {}, SimKind::Cache, "ITorvaneOrx4nDataIntegral.Gate", 0, "DATA:INT:GATE?",                          "%{TorvaneOrx4nGateEnum}[^\n]", HookKind::Query};

// --- The input ---

inline constexpr MemberRow kInputGetSine  {kInputInterfaceId, "ITestInput", "get_Sine",  MemberKind::Get, {Out<VARIANT_BOOL*>("val")}, kCheckInitialized, {"4NSeries"}, {},                   SimKind::Cache, "ITestInput.Sine",  -1, "SIN?",         "%{VARIANT_BOOL}[^\n]", HookKind::Query};
inline constexpr MemberRow kInputPutSine  {kInputInterfaceId, "ITestInput", "put_Sine",  MemberKind::Put, {In<VARIANT_BOOL>("val")},   kCheckInitialized, {"4NSeries"}, {},                   SimKind::Cache, "ITestInput.Sine",   0, "SIN %{VARIANT_BOOL}s", "",                HookKind::Send};
inline constexpr MemberRow kInputPutTime  {kInputInterfaceId, "ITestInput", "put_Time",  MemberKind::Put, {In<double>("val")},         kCheckInitialized, {},           Interval(0, 0.1),     SimKind::Cache, "ITestInput.Time",   0, "TIME %0.15lg", "",                     HookKind::Send};
inline constexpr MemberRow kInputGetTime  {kInputInterfaceId, "ITestInput", "get_Time",  MemberKind::Get, {Out<double*>("val")},       kCheckInitialized, {},           {},                   SimKind::Cache, "ITestInput.Time",   0, "TIME?",        "%lf",                  HookKind::Query};
inline constexpr MemberRow kInputPutLimit {kInputInterfaceId, "ITestInput", "put_Limit", MemberKind::Put, {In<double>("val")},         kCheckInitialized, {},           Interval(0, 1e6),     SimKind::Cache, "ITestInput.Limit",  0, "LIM %0.15lg",  "",                     HookKind::Send};
inline constexpr MemberRow kInputPutTimer {kInputInterfaceId, "ITestInput", "put_Timer", MemberKind::Put, {In<int32_t>("val")},        kCheckInitialized, {},           Interval(0, 3600000), SimKind::Cache, "ITestInput.Timer",  0, "TIM %d",       "",                     HookKind::Send};
inline constexpr MemberRow kInputGetTimer {kInputInterfaceId, "ITestInput", "get_Timer", MemberKind::Get, {Out<int32_t*>("val")},      kCheckInitialized, {},           {},                   SimKind::Cache, "ITestInput.Timer",  0, "TIM?",         "%d",                   HookKind::Query};
inline constexpr MemberRow kInputGetCount {kInputInterfaceId, "ITestInput", "get_Count", MemberKind::Get, {Out<int32_t*>("val")},      kCheckInitialized, {},           {},                   SimKind::Skip,  "",                  0, "COUN?",        "%d",                   HookKind::Query};

inline constexpr MemberRow kCurrentRangePut{ITorvaneOrx4nInput::kIid, "ITorvaneOrx4nInput", "put_CurrentRange", MemberKind::Put, {In<TorvaneOrx4nRangeTypeEnum>("val")},   kCheckInitialized, {}, OneOf({TorvaneOrx4nRangeTypeLow, TorvaneOrx4nRangeTypeHigh}), SimKind::Cache, "ITorvaneOrx4nInput.CurrentRange", 0, "CURR:RANG %{TorvaneOrx4nRangeTypeEnum}s", "",                                  HookKind::Send};
inline constexpr MemberRow kCurrentRangeGet{ITorvaneOrx4nInput::kIid, "ITorvaneOrx4nInput", "get_CurrentRange", MemberKind::Get, {Out<TorvaneOrx4nRangeTypeEnum*>("val")}, kCheckInitialized, {}, {},                                                         SimKind::Cache, "ITorvaneOrx4nInput.CurrentRange", 0, "CURR:RANG?",                               "%{TorvaneOrx4nRangeTypeEnum}[^\n]", HookKind::Query};

inline constexpr MemberRow kInputMinMax {kInputInterfaceId, "ITestInput", "QueryLevelMinMax", MemberKind::Method, {InOut<double*>("Min"), InOut<double*>("Max")}, kCheckInitialized, {}, {}, SimKind::None, "", 0, "LEV? MIN;LEV? MAX", "%lf;%lf", HookKind::QueryMinMax};
inline constexpr MemberRow kInputFetch  {kInputInterfaceId, "ITestInput", "Fetch",            MemberKind::Method, {InOut<double*>("Value")},                     kCheckInitialized, {}, {}, SimKind::None, "", 0, "FETC?",             "%lf",     HookKind::Own};
inline constexpr MemberRow kInputSetData{kInputInterfaceId, "ITestInput", "SetData",          MemberKind::Method, {InArray<double>("*Data")},                    kCheckInitialized, {}, {}, SimKind::None, "", 0, "",                  "",        HookKind::Own};
inline constexpr MemberRow kInputGetData{kInputInterfaceId, "ITestInput", "GetData",          MemberKind::Method, {InOutArray<double>("Data")},                  kCheckInitialized, {}, {}, SimKind::None, "", 0, "",                  "",        HookKind::Own};

// Wrong on purpose: the key "ITestInput.QueryRange" has no RangeType keyword
// table, so formatting the template fails.
inline constexpr MemberRow kInputQueryRange{kInputInterfaceId, "ITestInput", "QueryRange", MemberKind::Method, {In<TorvaneOrx4nRangeTypeEnum>("Range"), InOut<double*>("Value")}, kCheckInitialized, {}, {}, SimKind::None, "", 0, "RANG:%{TorvaneOrx4nRangeTypeEnum}s:VAL?", "%lf", HookKind::Query};

// clang-format on

inline constexpr const MemberRow* kTestRows[] = {
    &kRootPutLevel,    &kRootGetLevel,    &kInputPutLevel,   &kInputGetLevel, &kTestAReset,
    &kTestBReset,      &kRootErrorQuery,  &kRootGetIdentity, &kRootProbe,     &kRootOuter,
    &kGatePut,         &kGateGet,         &kInputGetSine,    &kInputPutSine,  &kInputPutTime,
    &kInputGetTime,    &kInputPutLimit,   &kInputPutTimer,   &kInputGetTimer, &kInputGetCount,
    &kCurrentRangePut, &kCurrentRangeGet, &kInputMinMax,     &kInputFetch,    &kInputSetData,
    &kInputGetData,
};

inline constexpr orx::RowTable kTestRowTable{"test rows", kTestRows};

}  // namespace bodytest
