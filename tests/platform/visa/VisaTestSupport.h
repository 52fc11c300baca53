// Helpers for the VISA COM tests: a private lock folder, opening sessions and
// reading the thread's error text.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/SafeArray.h"
#include "platform/visa/ResourceManager.h"
#include "platform/visa/VisaCom.h"

namespace visa::test {

// Points the lock files of this test program at a folder of its own, removed
// when the program ends.
inline void UseTestLockDir() {
  static char dir[] = "/tmp/orx-visa-locks-XXXXXX";
  static const bool done = [] {
    if (!::mkdtemp(dir)) return false;
    ::setenv("ORX_VISA_LOCK_DIR", dir, 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return true;
  }();
  (void)done;
}

// Opens a session through a new resource manager; the HRESULT of Open.
inline HRESULT OpenSession(const std::string& name, com::ComPtr<IMessage>& message, AccessMode mode = NO_LOCK,
                           LONG openTimeout = 2000) {
  UseTestLockDir();
  com::ComPtr<IResourceManager> manager;
  HRESULT hr = com::CreateInstance<ResourceManager>(manager.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  com::ComPtr<IVisaSession> session;
  com::Bstr bstrName = com::Bstr::FromUtf8(name);
  hr = manager->Open(bstrName.Get(), mode, openTimeout, nullptr, session.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return session.As(&message);
}

// Takes the thread's error description.
inline std::string ErrorText() {
  return com::TakeErrorDescription();
}

// The bytes of a VT_UI1 array.
inline std::string ArrayText(SAFEARRAY* array) {
  if (!array) return {};
  com::SafeArrayData access(array);
  return std::string(static_cast<const char*>(access.Data()), com::ElementCount(array));
}

// A one-dimensional VT_UI1 array holding the text.
inline com::SafeArrayPtr ByteArray(const std::string& text) {
  com::SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(text.size())));
  if (!text.empty()) {
    com::SafeArrayData access(array.Get());
    std::copy(text.begin(), text.end(), static_cast<char*>(access.Data()));
  }
  return array;
}

}  // namespace visa::test
