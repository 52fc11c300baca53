// The driver's type library TorvaneOrx4nLib 1.3 as the COM runtime serves it:
// the tables of include/TorvaneOrx4nTypeLib.h turned into the runtime's
// type-library tables once, on first use, and kept for the life of the
// process.
//
// The library holds its 38 types in the library's order (the 15
// enumerations, the 21 interfaces, the two classes) and refers to three
// others: the IVI Foundation's driver library (whose five interfaces are
// described from IviDriverInterfaces.def, member ids unknown), OLE
// Automation's stdole (IUnknown) and the VISA COM library, which this
// platform does not describe: its IFormattedIO488 is known by name only.
#pragma once

#include "platform/com/ClassInfo.h"
#include "platform/com/TypeInfo.h"
#include "platform/com/Types.h"

namespace orx {

// The library's tables. Throws std::bad_alloc when they cannot be built.
const com::TypeLibData& TypeLibraryData();

// A new ITypeLib of the library: what the module's DllGetTypeLib serves.
// E_OUTOFMEMORY when the tables cannot be built.
[[nodiscard]] HRESULT GetTypeLibrary(ITypeLib** ppTLib) noexcept;

// The class information of TorvaneOrx4n for its IProvideClassInfo2 face: the
// registered library, found at its own version 1.3, loaded on the first call.
com::ClassInfoCache& TorvaneOrx4nClassInfo() noexcept;

}  // namespace orx
