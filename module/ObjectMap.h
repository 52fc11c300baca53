// The module's object map: the classes it registers and the class objects it
// serves, as one table.
#pragma once

#include <span>
#include <string_view>

#include "module/ClassObjectSlot.h"
#include "platform/com/Guid.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

namespace orx {

// Makes a TorvaneOrx4n object (driver/TorvaneOrx4n.cpp).
[[nodiscard]] HRESULT CreateTorvaneOrx4n(IUnknown* outer, REFIID riid, void** ppv) noexcept;

struct ObjectMapEntry {
  const CLSID* clsid;
  std::string_view progId;                    // versioned ProgID, "....1"
  std::string_view versionIndependentProgId;  // its CurVer names progId
  std::string_view description;               // default value of the ProgID and CLSID keys
  std::string_view threadingModel;            // InprocServer32's ThreadingModel
  bool servesClassObject;                     // false: registered only
  CreatorFunction creator;                    // null while the class's layer is absent
};

// In registration order: the driver class, then the input class.
std::span<const ObjectMapEntry> ObjectMap() noexcept;

// The map's entry for clsid; null when the class is not in the map.
const ObjectMapEntry* FindObjectMapEntry(REFCLSID clsid) noexcept;

// The class object of clsid as riid, made on the first request and kept
// until the module unloads. The out pointer is cleared first;
// CLASS_E_CLASSNOTAVAILABLE for a class outside the map, for a class that is
// registered only, and for one whose creator is absent.
[[nodiscard]] HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept;

}  // namespace orx
