// ISupportErrorInfo for a class whose failures leave error information on
// every interface of its COM map (com::Object::Map(), made from its faces)
// but ISupportErrorInfo itself: the faces are the one list of the class's
// interfaces, and this face reads the map they make.
#pragma once

#include "platform/com/ErrorInfo.h"
#include "platform/com/Object.h"

template <class T>
class CSupportErrorInfoFace : public ISupportErrorInfo {
 public:
  using ComInterfaces = com::Interfaces<ISupportErrorInfo>;

  [[nodiscard]] HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    if (riid == IID_ISupportErrorInfo) return S_FALSE;
    for (const com::InterfaceEntry& entry : T::Map())
      if (*entry.iid == riid) return S_OK;
    return S_FALSE;
  }

 protected:
  ~CSupportErrorInfoFace() = default;
};
