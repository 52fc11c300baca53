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

// The address of the symbol name that the module at path exports, when the
// process has that module loaded already; nullptr when it has not (or path
// is no module) or the module exports no such symbol. Loads nothing and runs
// none of the module's code: the loader matches path against the modules it
// has, by name or by device and inode. The address is for comparing only: it
// stays valid only as long as the module stays loaded.
const void* LoadedModuleSymbol(const std::string& path, const char* name) noexcept;

}  // namespace os
