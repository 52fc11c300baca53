// The AppID keys of a class registration: AppID\{appid} and the module-name
// keys (AppID\<file name>) that map a module's file name to it.
#pragma once

#include <string_view>

#include "platform/os/RegTree.h"
#include "platform/os/Status.h"

namespace os {

// Under classesKey of tree (a scope's "SOFTWARE\\Classes"): when no class
// under CLSID still names appId in its AppID value, removes AppID\appId and
// every module-name key whose AppID value is appId, whatever file name it
// carries (a module registered under two spellings of its path leaves two).
// While a class still names it, all of them stay. Keys already gone are no
// failure.
[[nodiscard]] Status RemoveAppIdUnlessUsed(RegTree& tree, std::string_view classesKey,
                                           std::string_view appId);

}  // namespace os
