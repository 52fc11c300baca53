// Failures of the VISA COM objects: the HRESULT and the thread's error
// information in one step.
#pragma once

#include <string_view>

#include "platform/com/Exceptions.h"
#include "platform/com/Guid.h"
#include "platform/com/Types.h"
#include "platform/os/HotPath.h"
#include "platform/visa/Transport.h"
#include "platform/visa/VisaStatus.h"

namespace visa {

// The source that VISA error information names.
inline constexpr std::u16string_view kErrorSource = u"VISA";

// Sets the thread's error information for interface iid, with the standard
// text of status followed by detail in parentheses (when not empty), and
// returns the status as an HRESULT. A success status sets nothing.
[[nodiscard]] HRESULT ReportStatus(Status status, std::string_view detail, const IID& iid) noexcept;
// The same for a plain COM failure (E_POINTER, E_INVALIDARG ...) with a text.
[[nodiscard]] HRESULT ReportHresult(HRESULT hr, std::string_view text, const IID& iid) noexcept;

// Runs the body of a member of interface iid: an exception that escapes it
// becomes its HRESULT (E_OUTOFMEMORY for an allocation failure), reported.
template <class Body>
[[nodiscard]] HRESULT Guarded(const IID& iid, Body&& body) noexcept {
  return com::Guarded(static_cast<Body&&>(body), [&](HRESULT hr) noexcept {
    return ReportHresult(hr, hr == E_OUTOFMEMORY ? "out of memory" : "unexpected failure", iid);
  });
}

// The VISA status of a transport result.
ORX_HOT_PATH Status StatusFromIo(IoStatus status);

}  // namespace visa
