// Creates the driver's I/O session without its owner knowing the class: the
// root driver object holds the session through IIoSession only.
#pragma once

#include <memory>

#include "io/engine/IoInterfaces.h"
#include "platform/com/Types.h"

namespace orx {

// Destroys a session made by CreateVisaComIoSession (IIoSession itself has no
// public destructor).
struct IoSessionDeleter {
  void operator()(IIoSession* session) const noexcept;
};
using IoSessionPtr = std::unique_ptr<IIoSession, IoSessionDeleter>;

// A new, closed VISA-COM session; IIoSession::Initialize opens it. Makes the
// process's VISA-COM classes creatable first. E_OUTOFMEMORY when the object
// cannot be made; out is left empty on failure. The owner closes the session
// before it lets go of it.
[[nodiscard]] HRESULT CreateVisaComIoSession(IoSessionPtr& out) noexcept;

}  // namespace orx
