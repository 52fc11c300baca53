// The own hooks of the data logger (ITorvaneOrx4nData).
#include "driver/DataMembers.h"

#include <string>

#include "driver/TorvaneOrx4n.h"
#include "framework/member/CallScope.h"
#include "framework/member/MemberReply.h"
#include "io/engine/FormattedIo.h"
#include "io/engine/IoInterfaces.h"

namespace {

// The point count of the logger and the read that empties it.
constexpr const char* kPointQuery = ":DATA:POIN?";
constexpr const char* kRemoveQuery = "DATA:R?";
// Every number of the reply, whatever the count said: the instrument may log
// more between the two exchanges.
constexpr const char* kRemoveFormat = "%@3(,)$Sle";

// text with every occurrence of from replaced by to.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

HRESULT TorvaneOrx4n::Data_SetDataFormat(SAFEARRAY** DataFromat) {
  // The body pushed the template as it stands. Its placeholder becomes the
  // enum-list directive, and that format is sent with the caller's array: the
  // write engine checks the array (one dimension, lower bound 0, 32-bit
  // elements; else E_INVALIDARG) and writes a keyword per element, at most six.
  std::string format =
      ReplaceAll(GetCommandStack().Head(), orx::data::kFormatPlaceholder, orx::data::kFormatDirective);
  // Only a format that converts reaches the session: the array is tried on a
  // string first, so a bad array or value fails before a byte is buffered
  // (a message cut short there would go out ahead of the next command).
  std::string trial;
  if (const HRESULT hr = CFormattedIo::FormatToString(trial, this, format, {*DataFromat}); FAILED(hr))
    return hr;
  CCommandScope pending(*this, std::move(format));
  return SendPendingCommandf(0, {*DataFromat});
}

HRESULT TorvaneOrx4n::Data_Remove(SAFEARRAY** Data) {
  IIoSession& session = GetVisaComSession();
  // A failed count query fails the call (while simulating: no session, NotInitialized (12)).
  int32_t count = 0;
  const HRESULT hr = orx::QueryNumberReply(*this, session, kPointQuery, &count, kIoKeepTimeout);
  if (FAILED(hr)) return hr;
  // Nothing logged: nothing read, the caller's array stays.
  if (count < 1) return S_OK;
  return orx::QueryReply(*this, session, kRemoveQuery, kRemoveFormat, {Data}, true);
}

HRESULT TorvaneOrx4n::Data_get_Integral(::ITorvaneOrx4nDataIntegral** val) {
  return HandOut(val);
}
