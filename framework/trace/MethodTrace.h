// CMethodTrace: the trace of one COM method call, a scope guard that a
// method body creates once its out-pointers are checked.
//
//   HRESULT hr = S_OK;
//   CMethodTrace trace(GetTraceLog(), "ITorvaneOrx4nInputConductance", "put_Level", &hr,
//                      {CTraceParameter::InDouble("val", val)});
//   ...                       // hr = the body's result
//   return hr;                // the trace ends when the body's scope does
//
// A call is traced only when the log is open as it starts. Entry writes the
// start of a "Method" element (Name, Interface, StartTime h:m:s:ms local,
// Thread, Timestamp = the performance counter) and its In parameters; the
// element stays open, so the records of calls made meanwhile (a nested COM
// call into the driver) land inside it. Exit writes the Out parameters, an
// "HRESULT" element (Value "0x%08X" and, for a failure, "Message" with the
// thread's error description, read without taking the error information
// from the client), an "Execution" element (ExecutionTime in seconds, "%e")
// and the end tag; a top-level call then goes to the trace listeners. Then
// the log runs its save check, and ends the file when a Close asked for it.
//
// The names, and the arguments the records point at, are not copied: they
// must outlive the trace (string literals and the body's parameters do). The
// trace never changes the body's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string_view>

#include "framework/trace/TraceLog.h"
#include "framework/trace/TraceParameter.h"
#include "platform/com/Types.h"

class CMethodTrace {
 public:
  // Records past this many are not written.
  static constexpr int32_t kMaxParameters = 25;

  // log may be null. result is read when the trace ends. A call that is not
  // traced (no log, or one that is not open) reaches nothing out of line
  // unless a Close of the log waits for the call to end.
  CMethodTrace(CTraceLog* log, std::string_view interfaceName, std::string_view methodName,
               const HRESULT* result, std::initializer_list<CTraceParameter> parameters = {}) noexcept
      : m_log(log), m_interfaceName(interfaceName), m_methodName(methodName), m_result(result) {
    if (log && log->IsOpen()) Start(parameters);
  }
  ~CMethodTrace() {
    if (m_log && (m_active || m_log->IsClosePending())) Finish();
  }
  CMethodTrace(const CMethodTrace&) = delete;
  CMethodTrace& operator=(const CMethodTrace&) = delete;

  bool IsActive() const noexcept { return m_active; }

  // The two halves of the "Method" element; each returns S_OK.
  [[nodiscard]] HRESULT TraceEnter() noexcept;
  [[nodiscard]] HRESULT TraceExit() noexcept;

 private:
  // The start of a call traced, and the end of a call traced or not.
  void Start(std::initializer_list<CTraceParameter> parameters) noexcept;
  void Finish() noexcept;

  bool m_active = false;
  CTraceLog* m_log;
  std::string_view m_interfaceName;
  std::string_view m_methodName;
  const HRESULT* m_result;
  int32_t m_parameterCount = 0;
  uint64_t m_startCounter = 0;
  uint64_t m_generation = 0;  // the file the element was started in
  // The records, copied in only when the call is traced.
  alignas(CTraceParameter) std::byte m_storage[kMaxParameters * sizeof(CTraceParameter)];

  const CTraceParameter& Parameter(int32_t i) const noexcept {
    return *std::launder(reinterpret_cast<const CTraceParameter*>(m_storage + sizeof(CTraceParameter) *
                                                                                  static_cast<size_t>(i)));
  }
};
