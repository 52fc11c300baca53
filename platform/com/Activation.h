// Apartments and object activation: CoInitializeEx, class objects and
// CoCreateInstance, ProgIDs, task memory, and ATL-style error reporting.
//
// A thread must join COM (CoInitializeEx) before it creates objects, unless
// another thread of the process is in the multithreaded apartment (then it
// belongs to that apartment implicitly); otherwise activation fails with
// CO_E_NOTINITIALIZED. Calls are never marshalled: the apartment model of a
// thread is recorded and checked, nothing more.
//
// CoGetClassObject finds a class in this order:
//   1. the classes of the runtime itself: CLSID_StdGlobalInterfaceTable and
//      CLSID_StdComponentCategoriesMgr;
//   2. class objects registered by this process with CoRegisterClassObject
//      (the latest registration of a class wins);
//   3. the registry: HKCR\CLSID\{clsid}\InprocServer32's default value names a
//      shared library by its absolute path, which is loaded (dlopen, kept
//      loaded for the life of the process) and asked through its exported
//      DllGetClassObject. A relative path is refused rather than looked up
//      through the library search path: registration always writes an
//      absolute one, and a search would load whatever the search finds.
//      A module that carries a COM runtime of its own (it, or a library it
//      needs, exports a CoCreateInstance other than this one's: a second
//      copy of the library that holds this runtime) is refused: its objects
//      would join its own apartments and keep their error texts in its own
//      thread state, out of the caller's reach. Such a module stays loaded.
// Only in-process servers exist: a class context without
// CLSCTX_INPROC_SERVER or CLSCTX_INPROC_HANDLER finds only steps 1 and 2.
//
// HKCR is the registry substitute's merged classes view (platform/os): the
// per-user classes over the machine's, a value of the user's winning.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/Guid.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

// CoInitializeEx models.
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Class contexts.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// CoRegisterClassObject flags (all registrations are multiple-use here).
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

// Joins the calling thread to COM: S_OK the first time, S_FALSE when the
// thread is already in that model (each success is balanced by one
// CoUninitialize), RPC_E_CHANGED_MODE when it is in the other one.
// E_INVALIDARG for a non-null reserved pointer or unknown flags.
[[nodiscard]] HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) noexcept;
// Balances one successful CoInitializeEx; the thread leaves COM with the last one.
void CoUninitialize() noexcept;

namespace com {
// Whether the calling thread is in an apartment of either model (its
// CoInitializeEx calls not all balanced yet).
[[nodiscard]] bool ThreadHasApartment() noexcept;

// The calling thread's apartment record, made when the thread has none yet,
// for a layer that keeps per-thread state of its own: ThreadHasApartment
// of the record answers for that thread as ThreadHasApartment() does,
// without a look-up of thread-local storage. The record lasts until the
// thread ends, past every thread-local object that the thread finished
// making after this call. Only its own thread changes a record.
struct ThreadApartmentRecord {
  enum class Model { kNone, kMultithreaded, kApartment };
  Model model = Model::kNone;
  ULONG count = 0;  // successful CoInitializeEx calls not balanced yet
  ThreadApartmentRecord() = default;
  ~ThreadApartmentRecord();
  ThreadApartmentRecord(const ThreadApartmentRecord&) = delete;
  ThreadApartmentRecord& operator=(const ThreadApartmentRecord&) = delete;
};
[[nodiscard]] const ThreadApartmentRecord* ThreadApartmentOfThisThread() noexcept;
[[nodiscard]] inline bool ThreadHasApartment(const ThreadApartmentRecord* record) noexcept {
  return record && record->model != ThreadApartmentRecord::Model::kNone;
}
}  // namespace com

// The class object of rclsid as riid (see the header comment for the lookup).
// REGDB_E_CLASSNOTREG for an unknown class (or one without a server path);
// CO_E_DLLNOTFOUND when the registered path is relative or names no file;
// CO_E_ERRORINDLL when the file does not load (not a shared library, a
// dependency missing), exports no DllGetClassObject or carries a COM runtime
// of its own (the text names the registered file and the library in use and
// says to register the one in use with orx-regsvr --user); or the failure of
// DllGetClassObject (CLASS_E_CLASSNOTAVAILABLE for a class the module does
// not serve). The CO_E_ failures also set the thread's error information,
// naming the path and, for a load failure, what the loader said.
[[nodiscard]] HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid,
                                       void** ppv) noexcept;

namespace com {
// The file that CoGetClassObject would load for the class: the in-process
// server path registered for it, as registered. "" when the runtime or a
// class object registered by this process serves the class first, and when
// the class has no server path or the registry cannot be read (activation
// then says what is wrong). S_OK, or E_OUTOFMEMORY; E_POINTER for a null out
// pointer.
[[nodiscard]] HRESULT RegisteredServerFile(REFCLSID clsid, std::string* path) noexcept;

// Whether the module that holds this runtime may serve clsid from its own
// DllGetClassObject: S_OK, unless activation would load another file for the
// class that carries a COM runtime of its own (that file is loaded to tell);
// then CO_E_ERRORINDLL with the text of CoGetClassObject's refusal, in the
// thread's error information. An object of the library in use would not
// work beside the registered copy's, whichever of the two the process used
// first.
[[nodiscard]] HRESULT CheckOwnServer(REFCLSID clsid) noexcept;
}  // namespace com

// A new object: the class object's IClassFactory::CreateInstance. With an
// outer unknown riid must be IUnknown (CLASS_E_NOAGGREGATION).
[[nodiscard]] HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                       void** ppv) noexcept;
// Makes pUnk the process's class object for rclsid until revoked, holding a
// reference. Gives a non-zero cookie.
[[nodiscard]] HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                                            DWORD* lpdwRegister) noexcept;
// E_INVALIDARG for an unknown cookie.
[[nodiscard]] HRESULT CoRevokeClassObject(DWORD dwRegister) noexcept;

// Task memory: what COM functions hand out as raw memory (a ProgID).
[[nodiscard]] void* CoTaskMemAlloc(size_t cb) noexcept;
void CoTaskMemFree(void* pv) noexcept;

// The ProgID registered for the class (HKCR\CLSID\{clsid}\ProgID), in task
// memory that the caller frees with CoTaskMemFree. REGDB_E_CLASSNOTREG when
// there is none, E_INVALIDARG for a null out pointer.
[[nodiscard]] HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) noexcept;

// The class that a ProgID names: HKCR\<ProgID>\CLSID's default value. A
// version-independent ProgID without a CLSID key of its own is followed one
// step through its CurVer (HKCR\<ProgID>\CurVer names the current versioned
// ProgID). CO_E_CLASSSTRING when the ProgID is unknown, is not a single key
// name (empty, holding a backslash, longer than a key name may be) or leads
// to no well-formed CLSID; REGDB_E_READREGDB when the store cannot be read;
// E_INVALIDARG for a null ProgID, E_POINTER for a null out pointer. *lpclsid
// is GUID_NULL after a failure.
[[nodiscard]] HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) noexcept;

// Sets the thread's error information as ATL does for an object of class
// clsid: the interface iid, the class's ProgID as source (left unset when
// the class has none) and the description; returns hRes.
[[nodiscard]] HRESULT AtlReportError(REFCLSID clsid, LPCOLESTR lpszDesc, REFIID iid, HRESULT hRes) noexcept;
