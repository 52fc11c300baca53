// IVI-C sessions on driver objects, and the way every IVI-C call finds its
// session's driver object.
//
// A session is a handle of the IVI shared C session library
// (platform/ivi/IviSession.h). Its data pointer holds the cookie under which
// the driver object is registered, as IUnknown, in the process's global
// interface table; that registration is the only lasting reference to the
// driver object. Each call waits until no other thread holds the session,
// holds it from its first lookup until it returns (ivi::CCallScope, which
// IviCGuarded and ivic::Call open), fetches a new reference from the table,
// makes its COM calls and releases the reference before it returns. A client
// holding the lock (tvorx4n_LockSession) thus makes other threads wait in
// their next lookup, while its own lookups go ahead; and its Lock returns
// only once no call of another thread is under way. Calls on inputs reach
// them through the references the session keeps (CSessionInputs), after the
// same wait and hold; the session lets go of those before its driver closes.
// tvorx4n_close is one such call: a call that another thread starts
// meanwhile waits, then finds the handle closed.
//
// The layer knows the driver only through its COM interfaces
// (include/TorvaneOrx4n.h) and makes it by COM activation of
// CLSID_TorvaneOrx4n, so the module must be registered, as the file in use:
// an open that fails through a registration of another file says so
// (ivic/SessionExports.cpp).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "include/TorvaneOrx4n.h"
#include "include/tvorx4n.h"
#include "ivic/Status.h"
#include "platform/com/Activation.h"
#include "platform/com/GlobalInterfaceTable.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/ivi/IviSession.h"
#include "platform/ivi/VisaTypes.h"
#include "platform/os/Fork.h"

// Makes sure the calling thread can use COM. A thread without COM joins the
// multithreaded apartment for good (this layer never leaves it again); a
// thread already in an apartment keeps it. S_OK, or the failure of
// CoInitializeEx.
[[nodiscard]] HRESULT EnsureComInitialized() noexcept;
// The same for the calling thread, whose apartment record the caller keeps
// (com::ThreadApartmentOfThisThread): a thread in an apartment is answered
// from the record, without a look-up.
[[nodiscard]] inline HRESULT EnsureComInitialized(const com::ThreadApartmentRecord* apartment) noexcept {
  return com::ThreadHasApartment(apartment) ? S_OK : EnsureComInitialized();
}

// A new, uninitialised driver object (COM activation of CLSID_TorvaneOrx4n as
// IUnknown); the caller owns the reference. *object is null on failure.
[[nodiscard]] HRESULT CreateDriverObject(IUnknown** object) noexcept;

// A new session registered for the initialised driver. On failure nothing is
// left behind: the driver is closed, its registration revoked, the handle
// disposed, *session stays VI_NULL and the failure is recorded against
// VI_NULL (the session library's own failures by the library). The caller
// releases its references, which ends the object.
[[nodiscard]] ViStatus IviCCreateSession(IIviDriver* driver, ViSession* session) noexcept;

// A new reference to the session's driver object in *driver (which the
// caller passes null and releases); 0, or the failure, recorded: the
// session library's status for a handle that is not open (VI_NULL
// included), else IVI_ERROR_CANNOT_RECOVER with a text naming the step.
[[nodiscard]] ViStatus IviCGetDriver(ViSession session, IUnknown** driver) noexcept;

namespace ivic {
// Interface riid of the session's driver object straight from the global
// interface table: S_OK with a pointer in *out, or a failure, with *out null
// and nothing recorded but what the session library records for a handle
// that is not open.
[[nodiscard]] HRESULT FetchDriverInterface(ViSession session, REFIID riid, void** out) noexcept;
}  // namespace ivic

// Interface I of the session's driver object in *out (cleared first): 0, the
// status of IviCGetDriver, or VI_ERROR when the object does not give I.
//
// The usual way is one fetch of I from the table (FetchDriverInterface);
// when that fails, the two steps above run and tell what failed.
template <class I>
[[nodiscard]] ViStatus GetSessionInterface(ViSession session, I** out) noexcept {
  *out = nullptr;
  if (ivic::FetchDriverInterface(session, com::IidOf<I>(), reinterpret_cast<void**>(out)) == S_OK)
    return VI_SUCCESS;
  com::ComPtr<IUnknown> driver;
  const ViStatus status = IviCGetDriver(session, driver.ReleaseAndGetAddressOf());
  if (status != VI_SUCCESS) return status;
  return IviCStatusFromHResult(session,
                               driver->QueryInterface(com::IidOf<I>(), reinterpret_cast<void**>(out)));
}

// Revokes the session's registration and disposes of the handle, also when
// the revocation fails. 0, the session library's status when the handle is
// not open (nothing is done then), or IVI_ERROR_CANNOT_RECOVER with its text,
// recorded against VI_NULL since the session is gone.
[[nodiscard]] ViStatus IviCCloseSession(ViSession session) noexcept;

namespace ivic {

// The inputs that a session's selectors named, kept while the session is
// open, so that a call naming the same inputs again reaches them without
// asking the driver's input collection. The inputs of a session change only
// when its driver closes (tvorx4n_close, which forgets them first); an open
// driver's inputs stay the same objects. An entry is found by the selector's
// exact text and whether ranges were taken; only lookups that succeeded for
// every path are kept, at most kEntries of them (the oldest goes).
class CSessionInputs {
 public:
  static constexpr std::size_t kEntries = 8;

  struct Entry {
    std::string text;
    bool allowMany = false;
    std::vector<com::ComPtr<ITorvaneOrx4nInput>> inputs;
    // Set when the session forgets its inputs: a thread that still holds
    // the entry (see LastInputs) no longer hands them out.
    mutable std::atomic<bool> forgotten{false};
  };

  CSessionInputs() noexcept;

  // A number no other CSessionInputs of the process has, never 0.
  [[nodiscard]] std::uint64_t Serial() const noexcept { return m_serial; }

  [[nodiscard]] std::shared_ptr<const Entry> Find(std::string_view text, bool allowMany) const;
  // Keeps entry unless Forget ran.
  void Add(std::shared_ptr<const Entry> entry);
  // Drops every entry and keeps none from now on.
  void Forget() noexcept;

 private:
  const std::uint64_t m_serial;
  mutable os::ForkLock<std::mutex> m_mutex;  // free in a child of fork() (os::ForkLock)
  bool m_forgotten = false;
  std::size_t m_next = 0;  // the slot the next entry takes
  std::array<std::shared_ptr<const Entry>, kEntries> m_entries;
};

// The session's kept inputs, after waiting as every call does while another
// thread holds the session's lock; null when the session has none or is not
// open (the caller then takes the usual way, which reports what failed).
[[nodiscard]] std::shared_ptr<CSessionInputs> SessionInputs(ViSession session) noexcept;

// Whether the session's kept inputs are the ones with that serial number,
// after the same wait; false also when the session is not open.
[[nodiscard]] bool SessionKeepsInputs(ViSession session, std::uint64_t serial) noexcept;

// Forgets the session's kept inputs (releasing them, also from what this
// thread holds of them) before its driver closes.
void ForgetSessionInputs(ViSession session) noexcept;

// Lets go of what this thread holds of the inputs of the CSessionInputs with
// that serial number, unless a call of this thread is using them.
void DropThreadInputs(std::uint64_t serial) noexcept;

// Where the sessions get the global interface table: by default the
// process's standard table (COM activation of CLSID_StdGlobalInterfaceTable).
using GlobalTableSource = HRESULT (*)(IGlobalInterfaceTable** table);
// Puts source in place (null: the default) and returns the one before. For
// tests that need a table that refuses.
GlobalTableSource SetGlobalTableSource(GlobalTableSource source) noexcept;

}  // namespace ivic
