#include "platform/com/Activation.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Exceptions.h"
#include "platform/com/GlobalInterfaceTable.h"
#include "platform/com/Object.h"
#include "platform/os/AtLoad.h"
#include "platform/os/ElfFile.h"
#include "platform/os/Fork.h"
#include "platform/os/ModulePath.h"
#include "platform/os/Path.h"
#include "platform/os/Registry.h"
#include "platform/os/Thread.h"

namespace {

// ---- Apartments -------------------------------------------------------------

using Model = com::ThreadApartmentRecord::Model;

std::atomic<int> g_multithreadedThreads{0};

}  // namespace

com::ThreadApartmentRecord::~ThreadApartmentRecord() {
  // A thread that ends without leaving its apartment leaves it now.
  if (model == Model::kMultithreaded) g_multithreadedThreads.fetch_sub(1, std::memory_order_acq_rel);
}

namespace {

using ThreadApartment = com::ThreadApartmentRecord;

// This thread's apartment record: the question that every IVI-C call asks
// (ThreadHasApartment) costs one look-up of thread-local storage.
struct ApartmentTag;
using ThreadApartments = os::ThreadLocal<ThreadApartment, ApartmentTag>;

ThreadApartment& CurrentApartment() noexcept {
  return ThreadApartments::Get();
}

// Whether this thread is in an apartment, without making its record.
bool InApartment() noexcept {
  const ThreadApartment* const apartment = ThreadApartments::Find();
  return apartment && apartment->model != Model::kNone;
}

bool CanActivate() noexcept {
  return InApartment() || g_multithreadedThreads.load(std::memory_order_acquire) > 0;
}

// ---- Process state that outlives every static destructor ---------------------
//
// Kept in storage that is never destroyed: class objects and loaded modules may
// still be referenced while the process exits.

struct Registration {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;
};

struct ProcessState {
  os::TableLock<std::mutex> mutex;  // guards the registrations and the modules map, never held across a call
  std::vector<Registration> registrations;
  DWORD nextCookie = 1;
  // Loading runs the module's initialisers, which may activate classes in
  // turn: loads have a lock of their own, taken recursively, held across dlopen.
  os::ForkLock<std::recursive_mutex> modulesMutex;
  std::unordered_map<std::string, void*> modules;  // path -> dlopen handle
};

ProcessState& State() noexcept {
  return os::AtLoad<ProcessState>::Get();
}

// Around fork(): the table lock. The modules' lock is held across dlopen,
// which a fork must not wait for (a module's initialiser may itself be
// waiting for the fork): it is a ForkLock, free in the child.
[[maybe_unused]] const bool kForkRegistrations =
    os::RegisterTableLock(os::ForkRank::kActivation, State().mutex);

// ---- Classes of the runtime itself ------------------------------------------

class RuntimeFactory final : public com::Object<RuntimeFactory, IClassFactory> {
 public:
  static constexpr bool kCountsInModule = false;
  using Create = HRESULT (*)(REFIID riid, void** ppv);
  explicit RuntimeFactory(Create create) noexcept : m_create(create) {}

  [[nodiscard]] HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return m_create(riid, ppv);
  }
  [[nodiscard]] HRESULT LockServer(INT) override { return S_OK; }

 private:
  Create m_create;
};

[[nodiscard]] HRESULT CreateGlobalInterfaceTable(REFIID riid, void** ppv) {
  return com::GlobalInterfaceTable()->QueryInterface(riid, ppv);
}

struct RuntimeClass {
  const CLSID* clsid;
  RuntimeFactory::Create create;
};
constexpr RuntimeClass kRuntimeClasses[] = {
    {&CLSID_StdGlobalInterfaceTable, &CreateGlobalInterfaceTable},
    {&CLSID_StdComponentCategoriesMgr, &com::CreateComponentCategoriesManager},
};

// ---- Registered class objects -------------------------------------------------

com::ComPtr<IUnknown> FindRegistered(REFCLSID clsid) {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  for (auto it = state.registrations.rbegin(); it != state.registrations.rend(); ++it)
    if (it->clsid == clsid) return com::ComPtr<IUnknown>(it->object);
  return nullptr;
}

// ---- In-process servers from the registry -----------------------------------

// Makes text the thread's error information and returns hr.
[[nodiscard]] HRESULT Fail(HRESULT hr, const std::string& text) {
  const std::u16string description = com::Utf16FromUtf8(text);
  com::ErrorFields fields;
  fields.description = description;
  (void)com::SetThreadError(fields);
  return hr;
}

// The module at path, loaded once. what names it in error texts; a failure
// puts its text into *problem. perUser: it is registered in the user's
// store, whose commands a text proposes.
[[nodiscard]] HRESULT LoadModule(const std::string& path, const std::string& what, void*& handle,
                                 std::string* problem, bool perUser = false) {
  ProcessState& state = State();
  std::lock_guard loading(state.modulesMutex);
  {
    std::lock_guard lock(state.mutex);
    if (auto it = state.modules.find(path); it != state.modules.end()) {
      handle = it->second;
      return S_OK;
    }
  }
  // A file cut short is refused before the loader maps pages past its end,
  // which would end the process with SIGBUS, and a FIFO before the loader
  // waits in its open for good.
  if (const std::string elf = os::ElfLoadProblem(path); !elf.empty()) {
    *problem = what + " could not be loaded: " + elf;
    return CO_E_ERRORINDLL;
  }
  void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!loaded) {
    const char* error = dlerror();
    const std::string reason = error ? error : "no reason given by the loader";
    // The loader's text alone does not tell a missing module from a missing dependency.
    struct stat info;
    // A registration left behind when its file went: say the two ways out.
    if (stat(path.c_str(), &info) != 0) {
      const std::string regsvr = perUser ? "orx-regsvr --user" : "orx-regsvr";
      *problem = what + " was not found: " + reason + ". Register the module again with " + regsvr +
                 " where it is now, or remove this registration with " + regsvr + " --unregister '" + path +
                 "'.";
      return CO_E_DLLNOTFOUND;
    }
    *problem = what + " could not be loaded: " + reason;
    return CO_E_ERRORINDLL;
  }
  try {
    std::lock_guard lock(state.mutex);
    state.modules.emplace(path, loaded);
  } catch (const std::bad_alloc&) {
    // Stays loaded, as a module once loaded always does.
  }
  handle = loaded;
  return S_OK;
}

// ---- Modules with a COM runtime of their own -----------------------------------
//
// A second copy of the library that holds this runtime (another file, or the
// same library built elsewhere) binds none of its symbols to this one: its
// objects join its own apartments, report errors into its own thread state
// and activate through its own tables. An object of it, handed to a client
// of this runtime, fails for want of CoInitializeEx and loses every text.
// Activation therefore never serves a class from such a module.

// The name that this runtime's CoCreateInstance is exported under: the one a
// module with a runtime of its own exports too.
const char* RuntimeSymbolName() noexcept {
  // Looked up at each use: a static built on first use could be found in
  // construction by a fork.
  Dl_info info{};
  const auto* const own = reinterpret_cast<const void*>(&CoCreateInstance);
  if (dladdr(own, &info) && info.dli_sname && info.dli_saddr == own) return info.dli_sname;
  // A program linked with the runtime's objects exports nothing: the name
  // a library with the runtime gives it.
  return "_Z16CoCreateInstanceRK4GUIDP8IUnknownjS1_PPv";
}

// Whether the module loaded as handle, or a library it needs, exports a
// CoCreateInstance that is not this runtime's.
bool CarriesAnotherRuntime(void* handle) noexcept {
  const void* const theirs = dlsym(handle, RuntimeSymbolName());
  (void)dlerror();
  return theirs && theirs != reinterpret_cast<const void*>(&CoCreateInstance);
}

// The file that holds this runtime: the library in use.
std::string RuntimeFile() {
  return os::ModulePathOf(reinterpret_cast<const void*>(&CoCreateInstance));
}

// CO_E_ERRORINDLL for a class registered for path, a module with a runtime
// of its own, with the text that names both files and the way out.
[[nodiscard]] HRESULT OtherRuntime(REFCLSID clsid, const std::string& path);

// The string default value of HKCR\path in the reader (a Registry or a
// RegSnapshot): S_OK, missing when the key or value does not exist, is not
// text or the path is malformed, REGDB_E_READREGDB when the store cannot be
// read; then *why (when given) receives the store's text.
template <class Reader>
[[nodiscard]] HRESULT ReadClassesDefault(const Reader& reader, const std::string& path, std::string& out,
                                         HRESULT missing, std::string* why = nullptr) {
  os::RegValue value;
  const os::Status status = reader.QueryValue(os::RegRoot::kClassesRoot, path, "", &value);
  if (status.Code() == os::Error::kFileNotFound || status.Code() == os::Error::kInvalidParameter)
    return missing;
  if (!status.IsOk()) {
    if (why) *why = status.Text();
    return REGDB_E_READREGDB;
  }
  if (value.type != os::RegType::kSz && value.type != os::RegType::kExpandSz) return missing;
  out = std::move(value.text);
  return S_OK;
}

// The in-process server registered for the class last looked up and its
// entry point, with the registry snapshot the path was read from. The
// registry hands out the same parsed trees while the store files stay the
// same, so the same trees give the same path; a changed file (the class
// registered elsewhere or removed) comes back as a new tree and is read
// again. The kept snapshot holds its trees, so their addresses are never
// reused while they key the entry; a loaded module stays loaded, so its
// entry point stays valid.
class ServerPaths {
 public:
  struct Server {
    std::string path;
    DllGetClassObjectFunction getClassObject = nullptr;
  };
  bool Find(const os::RegSnapshot& store, REFCLSID clsid, Server& server) {
    std::lock_guard lock(m_mutex);
    if (!m_kept || m_clsid != clsid || &m_store.Machine() != &store.Machine() ||
        &m_store.User() != &store.User())
      return false;
    server = m_server;
    return true;
  }
  // The table's lock, which a fork takes (os::RegisterTableLock).
  os::TableLock<std::mutex>& Lock() noexcept { return m_mutex; }
  void Keep(const os::RegSnapshot& store, REFCLSID clsid, const Server& server) {
    Server copy = server;
    std::lock_guard lock(m_mutex);
    m_store = store;
    m_clsid = clsid;
    m_server = std::move(copy);
    m_kept = true;
  }

 private:
  os::TableLock<std::mutex> m_mutex;
  bool m_kept = false;
  os::RegSnapshot m_store;
  CLSID m_clsid{};
  Server m_server;
};

ServerPaths& KeptServers() {
  // Never destroyed: classes may be activated while statics end.
  return os::AtLoad<ServerPaths>::Get();
}

[[maybe_unused]] const bool kForkServers =
    os::RegisterTableLock(os::ForkRank::kServerPaths, KeptServers().Lock());

// REGDB_E_CLASSNOTREG for a class that has no in-process server registered,
// with a text that says how to register it: the one mistake every new client
// makes first.
[[nodiscard]] HRESULT NotRegistered(const std::string& clsidText) {
  return Fail(REGDB_E_CLASSNOTREG, "Class " + clsidText +
                                       " is not registered: register the module that serves it "
                                       "(libtvorx4n.so.1 for the driver's classes) with orx-regsvr first.");
}

// CO_E_NOTINITIALIZED for a class asked for before this thread joined COM
// (and while no thread of the process is in the multithreaded apartment),
// with a text that says what to call first.
[[nodiscard]] HRESULT NotInitialized(REFCLSID clsid) noexcept {
  try {
    return Fail(CO_E_NOTINITIALIZED,
                "Class " + com::FormatGuid(clsid) +
                    " cannot be created: this thread has not called CoInitializeEx. Call "
                    "CoInitializeEx(nullptr, COINIT_MULTITHREADED) on it first.");
  } catch (...) {
    return CO_E_NOTINITIALIZED;
  }
}

// The entry point of the in-process server registered for the class.
[[nodiscard]] HRESULT FindRegisteredServer(REFCLSID clsid, DllGetClassObjectFunction& getClassObject) {
  ServerPaths::Server server;
  os::RegSnapshot store;
  if (const os::Status loaded = os::Registry().Load(&store); !loaded.IsOk())
    return Fail(REGDB_E_READREGDB, "The registration of class " + com::FormatGuid(clsid) +
                                       " cannot be read: " + os::RegistryFailureText(loaded) + ".");
  if (KeptServers().Find(store, clsid, server) && server.getClassObject) {
    getClassObject = server.getClassObject;
    return S_OK;
  }
  const std::string clsidText = com::FormatGuid(clsid);
  if (const HRESULT hr = ReadClassesDefault(store, "CLSID\\" + clsidText + "\\InprocServer32", server.path,
                                            REGDB_E_CLASSNOTREG);
      FAILED(hr))
    return hr == REGDB_E_CLASSNOTREG ? NotRegistered(clsidText) : hr;
  const std::string& path = server.path;
  if (path.empty()) return NotRegistered(clsidText);
  if (path.front() != '/')
    return Fail(CO_E_DLLNOTFOUND, "In-process server path \"" + path + "\" registered for class " +
                                      clsidText + " is relative; the registered path must be absolute.");
  const std::string what = "In-process server \"" + path + "\" of class " + clsidText;
  // The classes view shows the user's registration over the machine's.
  os::RegValue user;
  const bool perUser =
      store
          .QueryValue(os::RegRoot::kCurrentUser,
                      std::string(os::kClassesKey) + "\\CLSID\\" + clsidText + "\\InprocServer32", "", &user)
          .IsOk() &&
      user.type != os::RegType::kDword && user.text == path;
  void* module = nullptr;
  std::string problem;
  if (const HRESULT loaded = LoadModule(path, what, module, &problem, perUser); FAILED(loaded))
    return Fail(loaded, problem);
  if (CarriesAnotherRuntime(module)) return OtherRuntime(clsid, path);
  void* const symbol = dlsym(module, "DllGetClassObject");
  if (!symbol) return Fail(CO_E_ERRORINDLL, what + " does not export DllGetClassObject.");
  static_assert(sizeof getClassObject == sizeof symbol);
  std::memcpy(&getClassObject, &symbol, sizeof symbol);
  server.getClassObject = getClassObject;
  KeptServers().Keep(store, clsid, server);
  return S_OK;
}

[[nodiscard]] HRESULT GetRegisteredServerObject(REFCLSID clsid, REFIID riid, void** ppv) {
  DllGetClassObjectFunction getClassObject = nullptr;
  try {
    if (const HRESULT hr = FindRegisteredServer(clsid, getClassObject); FAILED(hr)) return hr;
  } catch (...) {
    return com::HResultFromCurrentException();
  }
  return getClassObject(clsid, riid, ppv);
}

// A ProgID as the one key name it must be; empty when it cannot be one.
std::string ProgIdKey(std::u16string_view progId) {
  if (progId.empty() || progId.find(u'\\') != std::u16string_view::npos) return {};
  std::string key = com::Utf8FromUtf16(progId);
  if (key.size() > os::kMaxKeyNameBytes) return {};
  return key;
}

HRESULT OtherRuntime(REFCLSID clsid, const std::string& path) {
  const std::string inUse = RuntimeFile();
  std::string name = com::FormatGuid(clsid);
  LPOLESTR progId = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId))) {
    std::unique_ptr<OLECHAR, decltype(&CoTaskMemFree)> held(progId, &CoTaskMemFree);
    name += " (" + com::Utf8FromUtf16(progId) + ")";
  }
  return Fail(CO_E_ERRORINDLL, "Class " + name + " is registered for '" + path +
                                   "', another copy of the library in use, '" + inUse +
                                   "', with a COM runtime of its own: the library in use cannot work through "
                                   "it. Register the library in use with orx-regsvr --user '" +
                                   inUse + "', or load '" + path + "' instead.");
}

}  // namespace

HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) noexcept {
  constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
  if (pvReserved || (dwCoInit & ~kKnownFlags)) return E_INVALIDARG;
  const Model wanted = (dwCoInit & COINIT_APARTMENTTHREADED) ? Model::kApartment : Model::kMultithreaded;
  ThreadApartment& apartment = CurrentApartment();
  if (apartment.model == Model::kNone) {
    apartment.model = wanted;
    apartment.count = 1;
    if (wanted == Model::kMultithreaded) g_multithreadedThreads.fetch_add(1, std::memory_order_acq_rel);
    return S_OK;
  }
  if (apartment.model != wanted) return RPC_E_CHANGED_MODE;
  ++apartment.count;
  return S_FALSE;
}

bool com::ThreadHasApartment() noexcept {
  return InApartment();
}

const com::ThreadApartmentRecord* com::ThreadApartmentOfThisThread() noexcept {
  return &CurrentApartment();
}

void CoUninitialize() noexcept {
  ThreadApartment& apartment = CurrentApartment();
  if (apartment.count == 0) return;
  if (--apartment.count > 0) return;
  if (apartment.model == Model::kMultithreaded)
    g_multithreadedThreads.fetch_sub(1, std::memory_order_acq_rel);
  apartment.model = Model::kNone;
}

[[nodiscard]] HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid,
                                       void** ppv) noexcept {
  const com::CNoCancelScope noCancel;  // the registry read and the load run whole
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if ((dwClsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
  if (!CanActivate()) return NotInitialized(rclsid);
  for (const RuntimeClass& runtime : kRuntimeClasses) {
    if (*runtime.clsid != rclsid) continue;
    com::ComPtr<IClassFactory> factory;
    HRESULT hr = com::CreateInstance<RuntimeFactory>(factory.ReleaseAndGetAddressOf(), runtime.create);
    if (FAILED(hr)) return hr;
    return factory->QueryInterface(riid, ppv);
  }
  if (com::ComPtr<IUnknown> registered = FindRegistered(rclsid)) return registered->QueryInterface(riid, ppv);
  if ((dwClsContext & CLSCTX_INPROC) == 0) return REGDB_E_CLASSNOTREG;
  return GetRegisteredServerObject(rclsid, riid, ppv);
}

[[nodiscard]] HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                       void** ppv) noexcept {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  com::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(pUnkOuter, riid, ppv);
}

[[nodiscard]] HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD, DWORD,
                                            DWORD* lpdwRegister) noexcept {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  *lpdwRegister = 0;
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  DWORD cookie = state.nextCookie;
  auto inUse = [&](DWORD c) {
    for (const Registration& r : state.registrations)
      if (r.cookie == c) return true;
    return false;
  };
  while (cookie == 0 || inUse(cookie)) ++cookie;
  try {
    state.registrations.push_back({cookie, rclsid, pUnk});
  } catch (...) {
    return com::HResultFromCurrentException();
  }
  pUnk->AddRef();
  state.nextCookie = cookie + 1;
  *lpdwRegister = cookie;
  return S_OK;
}

[[nodiscard]] HRESULT CoRevokeClassObject(DWORD dwRegister) noexcept {
  IUnknown* object = nullptr;
  {
    ProcessState& state = State();
    std::lock_guard lock(state.mutex);
    for (auto it = state.registrations.begin(); it != state.registrations.end(); ++it) {
      if (it->cookie == dwRegister) {
        object = it->object;
        state.registrations.erase(it);
        break;
      }
    }
  }
  if (!object) return E_INVALIDARG;
  object->Release();
  return S_OK;
}

void* CoTaskMemAlloc(size_t cb) noexcept {
  return std::malloc(cb == 0 ? 1 : cb);
}

void CoTaskMemFree(void* pv) noexcept {
  std::free(pv);
}

[[nodiscard]] HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) noexcept {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  return com::Guarded([&]() -> HRESULT {
    std::string progId;
    const HRESULT hr = ReadClassesDefault(os::Registry(), "CLSID\\" + com::FormatGuid(clsid) + "\\ProgID",
                                          progId, REGDB_E_CLASSNOTREG);
    if (FAILED(hr)) return hr;
    if (progId.empty()) return REGDB_E_CLASSNOTREG;
    const std::u16string wide = com::Utf16FromUtf8(progId);
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *lplpszProgID = out;
    return S_OK;
  });
}

[[nodiscard]] HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) noexcept {
  if (!lpclsid) return E_POINTER;
  *lpclsid = GUID_NULL;
  if (!lpszProgID) return E_INVALIDARG;
  // Reads no further into the caller's text than a key name can reach.
  size_t length = 0;
  while (length <= os::kMaxKeyNameBytes && lpszProgID[length] != u'\0') ++length;
  if (length > os::kMaxKeyNameBytes) return CO_E_CLASSSTRING;
  return com::Guarded([&]() -> HRESULT {
    const std::string key = ProgIdKey(std::u16string_view(lpszProgID, length));
    if (key.empty()) return CO_E_CLASSSTRING;
    os::RegSnapshot store;  // both steps read the registry of one moment
    if (!os::Registry().Load(&store).IsOk()) return REGDB_E_READREGDB;
    std::string text;
    HRESULT hr = ReadClassesDefault(store, key + "\\CLSID", text, CO_E_CLASSSTRING);
    if (hr == CO_E_CLASSSTRING) {
      std::string current;
      hr = ReadClassesDefault(store, key + "\\CurVer", current, CO_E_CLASSSTRING);
      if (FAILED(hr)) return hr;
      const std::string currentKey = ProgIdKey(com::Utf16FromUtf8(current));
      if (currentKey.empty()) return CO_E_CLASSSTRING;
      hr = ReadClassesDefault(store, currentKey + "\\CLSID", text, CO_E_CLASSSTRING);
    }
    if (FAILED(hr)) return hr;
    const std::optional<GUID> clsid = com::ParseGuid(text);
    if (!clsid) return CO_E_CLASSSTRING;
    *lpclsid = *clsid;
    return S_OK;
  });
}

HRESULT com::RegisteredServerFile(REFCLSID clsid, std::string* path) noexcept {
  if (!path) return E_POINTER;
  path->clear();
  for (const RuntimeClass& runtime : kRuntimeClasses)
    if (*runtime.clsid == clsid) return S_OK;
  return com::Guarded([&]() -> HRESULT {
    if (FindRegistered(clsid)) return S_OK;
    std::string registered;
    if (SUCCEEDED(ReadClassesDefault(os::Registry(), "CLSID\\" + com::FormatGuid(clsid) + "\\InprocServer32",
                                     registered, REGDB_E_CLASSNOTREG)))
      *path = std::move(registered);
    return S_OK;
  });
}

HRESULT com::CheckOwnServer(REFCLSID clsid) noexcept {
  const com::CNoCancelScope noCancel;  // the registry read and the load run whole
  try {
    for (const RuntimeClass& runtime : kRuntimeClasses)
      if (*runtime.clsid == clsid) return S_OK;
    if (FindRegistered(clsid)) return S_OK;
    std::string path;
    if (FAILED(ReadClassesDefault(os::Registry(), "CLSID\\" + com::FormatGuid(clsid) + "\\InprocServer32",
                                  path, REGDB_E_CLASSNOTREG)) ||
        path.empty() || path.front() != '/')
      return S_OK;
    const std::string inUse = RuntimeFile();
    if (inUse.empty() || os::SameFile(path, inUse)) return S_OK;
    // A file that does not load serves nothing: activation says why when it is asked.
    void* module = nullptr;
    std::string problem;
    if (FAILED(LoadModule(path, path, module, &problem)) || !CarriesAnotherRuntime(module)) return S_OK;
    return OtherRuntime(clsid, path);
  } catch (...) {
    return com::HResultFromCurrentException();
  }
}

[[nodiscard]] HRESULT AtlReportError(REFCLSID clsid, LPCOLESTR lpszDesc, REFIID iid, HRESULT hRes) noexcept {
  LPOLESTR progId = nullptr;
  const bool haveProgId = SUCCEEDED(ProgIDFromCLSID(clsid, &progId));
  com::ErrorFields fields;
  fields.iid = iid;
  if (haveProgId) fields.source = progId;
  if (lpszDesc) fields.description = lpszDesc;
  (void)com::SetThreadError(fields);
  CoTaskMemFree(progId);
  return hRes;
}
