/*
 * Implements CMethodTrace. Start copies the parameter records into inline storage and writes the
 * opening half of the "Method" element. Finish, run from the destructor, writes the closing half,
 * then runs the log's save check and carries out a pending close. TraceExit relies on
 * m_startCounter and m_generation set by TraceEnter. Small helpers format integers, scientific
 * doubles and HRESULTs for the attributes.
 */
#include "framework/trace/MethodTrace.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <type_traits>

#include "framework/trace/TraceLog.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/os/Clock.h"

namespace {

template <class T>
std::string Integer(T value) {
  // 24 characters hold any 64-bit value: UINT64_MAX has 20 digits, so to_chars cannot run out of
  // room.
  char text[24];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// "%e": six digits after the point, an exponent of at least two digits.
std::string Scientific(double value) {
  // The longest output, such as -1.234567e-308, takes 14 characters.
  char text[40];
  return std::string(text,
                     std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6).ptr);
}

std::string HexResult(HRESULT hr) {
  char text[16];
  // The cast makes a failure code print as eight hex digits, for example E_FAIL as "0x80004005".
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

void CMethodTrace::Start(std::initializer_list<CTraceParameter> parameters) noexcept {
  // The records are placed with placement new and never destroyed, which is only sound for trivial
  // types.
  static_assert(std::is_trivially_copyable_v<CTraceParameter> &&
                std::is_trivially_destructible_v<CTraceParameter>);
  m_active = true;
  for (const CTraceParameter& parameter : parameters) {
    // Past 25 parameters the rest are dropped, and the count stays at 25.
    if (m_parameterCount == kMaxParameters) break;
    ::new (m_storage + sizeof(CTraceParameter) * static_cast<size_t>(m_parameterCount++))
        CTraceParameter(parameter);
  }
  (void)TraceEnter();
}

void CMethodTrace::Finish() noexcept {
  HRESULT check = S_OK;
  // An untraced call reaches Finish only for a pending close. The close is skipped when the save
  // check fails.
  if (m_active && SUCCEEDED(TraceExit())) check = m_log->CheckTraceLog();
  if (SUCCEEDED(check) && m_log->IsClosePending()) m_log->CloseTraceLog();
}

HRESULT CMethodTrace::TraceEnter() noexcept {
  CTraceLog& log = *m_log;
  // Kept so that TraceExit can tell whether the file was ended or replaced meanwhile.
  m_generation = log.GetFileGeneration();
  const os::Clock& clock = os::CurrentClock();
  log.StartTraceElement("Method", true);
  log.WriteTraceAttribute("Name", m_methodName);
  log.WriteTraceAttribute("Interface", m_interfaceName);
  try {
    const os::LocalTime now = clock.ToLocalTime(clock.NowMilliseconds());
    // The fields are not zero-padded: 9:05:03.007 prints as "9:5:3:7".
    log.WriteTraceAttribute("StartTime", Integer(now.hour) + ':' + Integer(now.minute) + ':' +
                                             Integer(now.second) + ':' + Integer(now.millisecond));
    log.WriteTraceAttribute("Thread", Integer(CTraceLog::CurrentThreadId()));
    m_startCounter = clock.Counter();
    log.WriteTraceAttribute("Timestamp", Integer(m_startCounter));
  } catch (...) {
    // When formatting throws, the counter is still taken, so ExecutionTime stays measured.
    m_startCounter = clock.Counter();
  }
  for (int32_t i = 0; i < m_parameterCount; ++i) {
    const CTraceParameter& parameter = Parameter(i);
    // InOut parameters are written here and again at exit.
    if (parameter.GetDirection() != kTraceIn && parameter.GetDirection() != kTraceInOut) continue;
    log.StartTraceElement("Parameter", true);
    (void)WriteTraceParameter(parameter, log);
    log.EndTraceElement(true);
  }
  // Flushed so that the start of the element is in the file before the body runs.
  log.WritePending();
  return S_OK;
}

HRESULT CMethodTrace::TraceExit() noexcept {
  CTraceLog& log = *m_log;
  const os::Clock& clock = os::CurrentClock();
  const uint64_t frequency = clock.CounterFrequency();
  // A zero frequency gives 0.0 rather than a division by zero. For example, 2,500,000 ticks at
  // 10,000,000 Hz gives 0.25, written as "2.500000e-01".
  const double seconds =
      frequency ? static_cast<double>(clock.Counter() - m_startCounter) / static_cast<double>(frequency)
                : 0.0;
  // The file this element was started in has been ended (Trace switched off,
  // or closed and opened again meanwhile): nothing of it is left to finish.
  if (!log.HasFile() || log.GetFileGeneration() != m_generation) return S_OK;
  for (int32_t i = 0; i < m_parameterCount; ++i) {
    const CTraceParameter& parameter = Parameter(i);
    if (parameter.GetDirection() != kTraceOut && parameter.GetDirection() != kTraceInOut) continue;
    log.StartTraceElement("Parameter", true);
    (void)WriteTraceParameter(parameter, log);
    log.EndTraceElement(true);
  }
  // A null result pointer is reported as S_OK.
  const HRESULT result = m_result ? *m_result : S_OK;
  log.StartTraceElement("HRESULT", true);
  try {
    log.WriteTraceAttribute("Value", HexResult(result));
    if (FAILED(result)) {
      // A peek: the client still gets the error information after the call.
      com::ComPtr<IErrorInfo> info;
      // S_FALSE means no error information, so only S_OK counts.
      if (com::PeekErrorInfo(info.ReleaseAndGetAddressOf()) == S_OK && info) {
        com::Bstr description;
        if (SUCCEEDED(info->GetDescription(description.ReleaseAndGetAddressOf())))
          log.WriteTraceAttribute("Message", description.ToUtf8());
      }
    }
  } catch (...) {
    // The message is lost; the element stays well-formed.
  }
  log.EndTraceElement(true);
  log.StartTraceElement("Execution", true);
  try {
    log.WriteTraceAttribute("ExecutionTime", Scientific(seconds));
  } catch (...) {
  }
  log.EndTraceElement(true);
  log.EndTraceElement(true);  // Method
  log.WritePending();
  // A depth of 1 after the Method end tag means only the root element is open, so this was a
  // top-level call.
  if (log.GetDepth() == 1) log.FireCapturedTraceEvent();
  return S_OK;
}
