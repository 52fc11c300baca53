// ISupportErrorInfo for a class whose failures leave error information on
// every interface of its COM map (T::InterfaceMap()) but ISupportErrorInfo
// itself: the map is the one list of the class's interfaces, and this face
// reads it.
#pragma once

#include "platform/com/ErrorInfo.h"
#include "platform/com/Object.h"

template <class T>
class CSupportErrorInfoFace : public ISupportErrorInfo {
 public:
  [[nodiscard]] HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    if (riid == IID_ISupportErrorInfo) return S_FALSE;
    for (const com::InterfaceEntry& entry : T::InterfaceMap())
      if (*entry.iid == riid) return S_OK;
    return S_FALSE;
  }

 protected:
  ~CSupportErrorInfoFace() = default;
};
