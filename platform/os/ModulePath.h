// The file of a loaded module (the GetModuleFileName substitute).
#pragma once

#include <string>

namespace os {

// The absolute path of the shared library or program that holds address, as
// it was loaded (a symbolic link is not resolved); a library found by a
// relative name, by the absolute name of the file mapped (whatever folder
// the program is in now); "" when address belongs to no loaded module.
std::string ModulePathOf(const void* address);

// The absolute path of the module that holds this code: libtvorx4n.so in the
// product, the program itself where this layer is linked statically.
std::string ModulePath();

// Opens the shared library that holds address once more, for the life of
// the process (it is never unloaded anyway). Called from the library's own
// initialisers: the loader then counts the library as opened, and a later
// dlopen of its file (activation of its own classes) hands it back as it is.
// Without that, the first dlopen of a library that the program was linked
// with runs the library's initialisers, and does run them a second time when
// it comes after the loader finalised the library, on the way out of exit.
// False when address lies in the program itself or in no module.
bool HoldModuleOf(const void* address) noexcept;

}  // namespace os
