/*
 * Removes an AppID registration and its module-name keys from a registry tree, but only once no
 * class under CLSID still names that AppID. NamesAppId compares a key's AppID value without regard
 * to case and ignores DWORD values. The AppID key itself is always on the list to delete, and a
 * key that is already gone counts as success.
 */
#include "platform/os/AppIdKeys.h"

#include <string>
#include <vector>

#include "platform/os/Text.h"

namespace os {
namespace {

bool NamesAppId(const RegKey& key, std::string_view appId) {
  const RegValue* value = key.Value("AppID");
  return value && value->type != RegType::kDword && EqualsNoCase(value->text, appId);
}

}  // namespace

Status RemoveAppIdUnlessUsed(RegTree& tree, std::string_view classesKey, std::string_view appId) {
  const std::string classes(classesKey);
  if (appId.empty()) return {};
  if (const RegKey* clsids = tree.FindKey(classes + "\\CLSID"))
    for (const auto& [name, key] : clsids->SubKeys())
      if (NamesAppId(*key, appId)) return {};
  std::vector<std::string> gone{std::string(appId)};
  if (const RegKey* appIds = tree.FindKey(classes + "\\AppID"))
    for (const auto& [name, key] : appIds->SubKeys())
      if (!EqualsNoCase(name, appId) && NamesAppId(*key, appId)) gone.push_back(key->Name());
  for (const std::string& name : gone) {
    const Status s = tree.DeleteTree(classes + "\\AppID\\" + name);
    if (!s.IsOk() && s.Code() != Error::kFileNotFound) return s;
  }
  return {};
}

}  // namespace os
