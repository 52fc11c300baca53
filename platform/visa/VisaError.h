// Failures of the VISA COM objects: the HRESULT and the thread's error
// information in one step.
#pragma once

#include <string_view>

#include "platform/com/Guid.h"
#include "platform/com/Types.h"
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

// The VISA status of a transport result.
Status StatusFromIo(IoStatus status);

}  // namespace visa
