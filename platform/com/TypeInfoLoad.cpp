// Finding a registered type library and loading the module that serves it.
#include <dlfcn.h>

#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/ErrorInfo.h"
#include "platform/com/Exceptions.h"
#include "platform/com/TypeInfo.h"
#include "platform/os/Registry.h"

namespace {

// What FindRegistration hands back: the registered module path, the requested major version, and
// the minor version of the key it chose, which LoadRegTypeLib later compares with the loaded
// library's own attributes.
struct Registration {
  std::string path;
  WORD major = 0;
  WORD minor = 0;
};

// Records text as the calling thread's error description and passes hr through unchanged, so a
// failure site can write return Fail(code, message); the result of SetThreadError is discarded.
[[nodiscard]] HRESULT Fail(HRESULT hr, const std::string& text) {
  const std::u16string description = com::Utf16FromUtf8(text);
  com::ErrorFields fields;
  fields.description = description;
  (void)com::SetThreadError(fields);
  return hr;
}

// Lower-case hexadecimal without leading zeros, e.g. 0x409 gives "409"; eight characters hold any
// 32-bit value, so to_chars cannot run out of room.
std::string Hex(uint32_t value) {
  char digits[8];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
  return std::string(digits, result.ptr);
}

std::optional<WORD> ParseHexWord(std::string_view text) {
  uint32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Rejects empty text, any trailing character and values above 0xFFFF; base-16 from_chars takes
  // no "0x" prefix, so "0x1" stops after the "0" and fails the end check.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value > 0xFFFF)
    return std::nullopt;
  return static_cast<WORD>(value);
}

// A version key, "major.minor" in hex as registration writes it.
std::optional<std::pair<WORD, WORD>> ParseVersion(std::string_view key) {
  const size_t dot = key.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // The split is at the first dot, so "1.a" yields 1 and 10, while "2.0.1" fails because "0.1"
  // keeps a second dot.
  const std::optional<WORD> major = ParseHexWord(key.substr(0, dot));
  const std::optional<WORD> minor = ParseHexWord(key.substr(dot + 1));
  if (!major || !minor) return std::nullopt;
  return std::pair(*major, *minor);
}

// The registration LoadRegTypeLib uses (see QueryPathOfRegTypeLib).
[[nodiscard]] HRESULT FindRegistration(REFGUID libid, WORD major, WORD minor, LCID lcid, Registration& out) {
  os::RegSnapshot store;
  // A snapshot that cannot be loaded is reported as a registry access failure rather than as an
  // unregistered library.
  if (!os::Registry().Load(&store).IsOk()) return TYPE_E_REGISTRYACCESS;
  const std::string libKey = "TypeLib\\" + com::FormatGuid(libid);
  std::vector<std::string> versions;
  const os::Status listed = store.EnumSubKeys(os::RegRoot::kClassesRoot, libKey, &versions);
  // A missing library key means the library was never registered; every other enumeration failure
  // is an access error.
  if (listed.Code() == os::Error::kFileNotFound) return TYPE_E_LIBNOTREGISTERED;
  if (!listed.IsOk()) return TYPE_E_REGISTRYACCESS;
  // Picks, among keys with the requested major, the highest minor not below the requested one.
  // Asking for 1.2 among "1.0", "1.3", "1.a" and "2.5" picks "1.a" (minor 10); of two keys with
  // equal minor, such as "1.3" and "1.03", the first listed stays because the comparison is
  // strict.
  const std::string* best = nullptr;
  WORD bestMinor = 0;
  for (const std::string& key : versions) {
    const auto version = ParseVersion(key);
    if (!version || version->first != major || version->second < minor) continue;
    if (!best || version->second > bestMinor) {
      // best points into versions, which is not changed again, so the pointer stays valid.
      best = &key;
      bestMinor = version->second;
    }
  }
  if (!best) return TYPE_E_LIBNOTREGISTERED;
  const std::string versionKey = libKey + "\\" + *best;
  // The language asked for, its primary language, then language-neutral.
  const std::string languages[] = {Hex(lcid), Hex(lcid & 0x3FFu), "0"};
  for (const std::string& language : languages) {
    // Within each language win64 is tried before win32, so a 64-bit registration wins when both
    // exist.
    for (const char* platform : {"win64", "win32"}) {
      os::RegValue value;
      const os::Status read = store.QueryValue(os::RegRoot::kClassesRoot,
                                               versionKey + "\\" + language + "\\" + platform, "", &value);
      // An absent key or value moves on to the next language and platform pair; any other read
      // error ends the search.
      if (read.Code() == os::Error::kFileNotFound || read.Code() == os::Error::kInvalidParameter) continue;
      if (!read.IsOk()) return TYPE_E_REGISTRYACCESS;
      // Values that are not strings, or are empty, are skipped as if absent.
      if ((value.type != os::RegType::kSz && value.type != os::RegType::kExpandSz) || value.text.empty())
        continue;
      out = {std::move(value.text), major, bestMinor};
      return S_OK;
    }
  }
  // No language and platform pair held a usable path.
  return TYPE_E_LIBNOTREGISTERED;
}

using com::Guarded;

}  // namespace

HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid,
                              BSTR* lpbstrPathName) noexcept {
  // The out pointer is nulled before any work, so every failure below leaves it null.
  if (!lpbstrPathName) return E_INVALIDARG;
  *lpbstrPathName = nullptr;
  return Guarded([&] {
    Registration found;
    if (const HRESULT hr = FindRegistration(guid, wMaj, wMin, lcid, found); FAILED(hr)) return hr;
    *lpbstrPathName = com::BstrFromUtf8(found.path);
    // A null BSTR from the conversion is reported as out of memory.
    return *lpbstrPathName ? S_OK : E_OUTOFMEMORY;
  });
}

[[nodiscard]] HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) noexcept {
  if (!szFile || !pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  void* symbol = nullptr;
  // Guarded covers only path conversion, loading and symbol lookup; the exported function is
  // called afterwards, outside it.
  const HRESULT found = Guarded([&] {
    const std::string path = com::Utf8FromUtf16(szFile);
    // A relative path would be looked up through the loader's search path,
    // which loads whatever the search finds.
    if (path.empty() || path.front() != '/')
      return Fail(TYPE_E_CANTLOADLIBRARY, "Type library path \"" + path + "\" is not absolute.");
    // Kept loaded for the life of the process: the library's objects and tables live in it.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      // dlerror is read at once, before another loader call can replace its message.
      const char* error = dlerror();
      return Fail(TYPE_E_CANTLOADLIBRARY, "Type library module \"" + path + "\" could not be loaded: " +
                                              (error ? error : "no reason given by the loader"));
    }
    symbol = dlsym(module, "DllGetTypeLib");
    if (!symbol)
      return Fail(TYPE_E_CANTLOADLIBRARY,
                  "Type library module \"" + path + "\" does not export DllGetTypeLib.");
    return S_OK;
  });
  if (FAILED(found)) return found;
  // The symbol is copied byte-wise because the language gives no direct conversion from an object
  // pointer to a function pointer; the static_assert makes sure the widths agree.
  DllGetTypeLibFunction getTypeLib;
  static_assert(sizeof getTypeLib == sizeof symbol);
  std::memcpy(&getTypeLib, &symbol, sizeof symbol);
  const HRESULT hr = getTypeLib(pptlib);
  // A module that reports success but leaves the out pointer null is turned into E_UNEXPECTED, so
  // callers can use the result on success.
  if (SUCCEEDED(hr) && !*pptlib) return E_UNEXPECTED;
  return hr;
}

[[nodiscard]] HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                     ITypeLib** pptlib) noexcept {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  Registration found;
  if (const HRESULT hr = Guarded([&] { return FindRegistration(rguid, wVerMajor, wVerMinor, lcid, found); });
      FAILED(hr))
    return hr;
  com::Bstr path(com::BstrFromUtf8(found.path));
  if (!path) return E_OUTOFMEMORY;
  com::ComPtr<ITypeLib> lib;
  // ReleaseAndGetAddressOf hands LoadTypeLib an empty slot whose reference lib then owns.
  if (const HRESULT hr = LoadTypeLib(path.Get(), lib.ReleaseAndGetAddressOf()); FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  if (const HRESULT hr = lib->GetLibAttr(&attr); FAILED(hr)) return hr;
  // The GUID, the major and the exact minor chosen by FindRegistration must all match, so a
  // registration pointing at a module that serves another library is refused.
  const bool same =
      attr->guid == rguid && attr->wMajorVerNum == found.major && attr->wMinorVerNum == found.minor;
  // The attribute block is released before any return, including the mismatch path below.
  lib->ReleaseTLibAttr(attr);
  // On a mismatch lib releases the library when it leaves scope, and the caller's pointer stays
  // null.
  if (!same)
    return Guarded([&] {
      return Fail(TYPE_E_LIBNOTREGISTERED, "Module \"" + found.path + "\" registered for type library " +
                                               com::FormatGuid(rguid) +
                                               " serves another library or version.");
    });
  *pptlib = lib.Detach();
  return S_OK;
}
