// The file of a loaded module (the GetModuleFileName substitute).
#pragma once

#include <string>

namespace os {

// The absolute path of the shared library or program that holds address, as
// it was loaded (a symbolic link is not resolved); "" when address belongs to
// no loaded module.
std::string ModulePathOf(const void* address);

// The absolute path of the module that holds this code: libtvorx4n.so in the
// product, the program itself where this layer is linked statically.
std::string ModulePath();

}  // namespace os
