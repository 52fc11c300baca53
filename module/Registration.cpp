/*
 * Writes and removes the module's COM registration from three tables of rows, for the AppID, each
 * object-map class and the type library. Each row names a key, an optional default value, an
 * optional named value and flags. Texts in a row may hold %NAME% placeholders, which Substitute
 * fills from a list of replacements. Register applies the AppID script, then the class script once
 * per class, then the type library script. Unregister removes class by class and then the type
 * library, skipping any script whose module path names another file, and ends with the AppID.
 * RegisterModule and UnregisterModule run these inside registry.Update for the chosen scope.
 */
#include "module/Registration.h"

#include <iterator>

#include "module/ClassIds.h"
#include "module/ObjectMap.h"
#include "platform/com/Guid.h"
#include "platform/os/AppIdKeys.h"
#include "platform/os/Path.h"
#include "platform/os/Text.h"

namespace orx {
namespace {

// The module's AppID and the key that maps the module's file name to it.
// clang-format off
constexpr RegRow kAppIdScript[] = {
    {"AppID",                   nullptr,           {},      {},          kNoRemove},
    {"AppID\\%APPID%",          "TorvaneOrx4nLib", {},      {},          0},
    {"AppID\\%MODULENAME%",     nullptr,           "AppID", "%APPID%",   0},
};
// clang-format on

// One class of the object map.
// clang-format off
constexpr RegRow kClassScript[] = {
    {"%PROGID%",                                   "%DESCRIPTION%", {},               {},             0},
    {"%PROGID%\\CLSID",                            "%CLSID%",       {},               {},             0},
    {"%VIPROGID%",                                 "%DESCRIPTION%", {},               {},             0},
    {"%VIPROGID%\\CLSID",                          "%CLSID%",       {},               {},             0},
    {"%VIPROGID%\\CurVer",                         "%PROGID%",      {},               {},             0},
    {"CLSID",                                      nullptr,         {},               {},             kNoRemove},
    {"CLSID\\%CLSID%",                             "%DESCRIPTION%", "AppID",          "%APPID%",      kForceRemove},
    {"CLSID\\%CLSID%\\ProgID",                     "%PROGID%",      {},               {},             0},
    {"CLSID\\%CLSID%\\VersionIndependentProgID",   "%VIPROGID%",    {},               {},             0},
    {"CLSID\\%CLSID%\\InprocServer32",             "%Module%",      "ThreadingModel", "%THREADING%",  0},
    {"CLSID\\%CLSID%\\TypeLib",                    "%LIBID%",       {},               {},             0},
};
// clang-format on

// The type library TorvaneOrx4nLib 1.3 (language-neutral, 64-bit).
// clang-format off
constexpr RegRow kTypeLibraryScript[] = {
    {"TypeLib",                         nullptr,                             {}, {}, kNoRemove},
    {"TypeLib\\%LIBID%",                nullptr,                             {}, {}, kRemoveIfEmpty},
    {"TypeLib\\%LIBID%\\1.3",           "IVI TorvaneOrx4n 1.3 Type Library", {}, {}, 0},
    {"TypeLib\\%LIBID%\\1.3\\FLAGS",    "0",                                 {}, {}, 0},
    {"TypeLib\\%LIBID%\\1.3\\0",        nullptr,                             {}, {}, 0},
    {"TypeLib\\%LIBID%\\1.3\\0\\win64", "%Module%",                          {}, {}, 0},
    {"TypeLib\\%LIBID%\\1.3\\HELPDIR",  "%MODULEDIR%",                       {}, {}, 0},
};
// clang-format on

std::string JoinKey(std::string_view classesKey, const std::string& key) {
  // The separator goes in only when both parts are non-empty: "A" and "B" give "A\B", while "" and
  // "B" give "B".
  std::string path(classesKey);
  if (!path.empty() && !key.empty()) path += '\\';
  path += key;
  return path;
}

// The replacements every script of the module gets, the module's AppID among them.
Replacements CommonReplacements(const std::string& modulePath) {
  // Only the AppID is lower-cased; LIBID keeps FormatGuid's form. "Module" and "Module_Raw" both
  // carry the path unchanged.
  return {
      {"APPID", os::LowerAscii(com::FormatGuid(APPID_TorvaneOrx4nLib))},
      {"Module", modulePath},
      {"Module_Raw", modulePath},
      {"MODULENAME", std::string(os::FileNamePart(modulePath))},
      {"MODULEDIR", std::string(os::FolderPart(modulePath))},
      {"LIBID", com::FormatGuid(LIBID_TorvaneOrx4nLib)},
  };
}

Replacements ClassReplacements(const ObjectMapEntry& entry, const std::string& modulePath) {
  // The class names are appended after the common ones. Substitute keeps the last match for a
  // name, so a later entry would win over an earlier one.
  Replacements replacements = CommonReplacements(modulePath);
  replacements.emplace_back("CLSID", com::FormatGuid(*entry.clsid));
  replacements.emplace_back("PROGID", std::string(entry.progId));
  replacements.emplace_back("VIPROGID", std::string(entry.versionIndependentProgId));
  replacements.emplace_back("DESCRIPTION", std::string(entry.description));
  replacements.emplace_back("THREADING", std::string(entry.threadingModel));
  return replacements;
}

// The first failing script stops the walk, and the scripts after it are not applied.
os::Status Register(os::RegTree& tree, std::string_view classesKey, const std::string& modulePath) {
  const Replacements common = CommonReplacements(modulePath);
  if (os::Status s = ApplyScript(tree, classesKey, AppIdScript(), common); !s.IsOk()) return s;
  for (const ObjectMapEntry& entry : ObjectMap())
    if (os::Status s = ApplyScript(tree, classesKey, ClassScript(), ClassReplacements(entry, modulePath));
        !s.IsOk())
      return s;
  return ApplyScript(tree, classesKey, TypeLibraryScript(), common);
}

// False when a key that the script writes the module's path into names
// another module file: what the script wrote there is another file's (a copy
// of this module elsewhere), which unregistering this one leaves alone.
bool NamesOnlyModule(const os::RegTree& tree, std::string_view classesKey, std::span<const RegRow> rows,
                     const Replacements& replacements, const std::string& modulePath) {
  for (const RegRow& row : rows) {
    // Only rows whose default value is exactly "%Module%" carry the path: InprocServer32 in the
    // class script and win64 in the type library script.
    if (!row.defaultValue || std::string_view(row.defaultValue) != "%Module%") continue;
    const os::RegKey* key = tree.FindKey(JoinKey(classesKey, Substitute(row.key, replacements)));
    const os::RegValue* value = key ? key->Value("") : nullptr;
    // A missing key, a DWORD value or an empty text does not count as another file. A partial
    // registration therefore still goes on to removal.
    if (value && value->type != os::RegType::kDword && !value->text.empty() &&
        !os::SameFile(value->text, modulePath))
      return false;
  }
  return true;
}

os::Status Unregister(os::RegTree& tree, std::string_view classesKey, const std::string& modulePath) {
  const Replacements common = CommonReplacements(modulePath);
  for (const ObjectMapEntry& entry : ObjectMap()) {
    const Replacements replacements = ClassReplacements(entry, modulePath);
    // Another file's class is skipped, but the other classes are still judged and removed.
    if (!NamesOnlyModule(tree, classesKey, ClassScript(), replacements, modulePath)) continue;
    if (os::Status s = RemoveScript(tree, classesKey, ClassScript(), replacements); !s.IsOk()) return s;
  }
  if (NamesOnlyModule(tree, classesKey, TypeLibraryScript(), common, modulePath))
    if (os::Status s = RemoveScript(tree, classesKey, TypeLibraryScript(), common); !s.IsOk()) return s;
  // The AppID string comes from the same lower-cased replacement that registration wrote.
  return os::RemoveAppIdUnlessUsed(tree, classesKey, Substitute("%APPID%", common));
}

}  // namespace

std::span<const RegRow> AppIdScript() noexcept {
  return kAppIdScript;
}
std::span<const RegRow> ClassScript() noexcept {
  return kClassScript;
}
std::span<const RegRow> TypeLibraryScript() noexcept {
  return kTypeLibraryScript;
}

// Unknown names are kept, and the scan goes on from the character after their opening '%'. In
// "50%a%CLSID%", "a" is unknown, so "50%" is written and the '%' after "a" then opens "CLSID",
// which is replaced. A trailing '%' with no partner is copied as it stands.
std::string Substitute(std::string_view text, const Replacements& replacements) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('%', i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    const size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // "%%" gives a single "%".
    if (name.empty()) {
      out += '%';
      i = close + 1;
      continue;
    }
    const std::string* replacement = nullptr;
    // The loop does not stop at the first match, so the last entry with this name wins.
    for (const auto& [key, value] : replacements)
      if (key == name) replacement = &value;
    if (replacement) {
      out += *replacement;
      i = close + 1;
    } else {
      out += '%';  // not a replacement: keep it and scan on from the next character
      i = open + 1;
    }
  }
  return out;
}

os::Status ApplyScript(os::RegTree& tree, std::string_view classesKey, std::span<const RegRow> rows,
                       const Replacements& replacements) {
  for (const RegRow& row : rows) {
    const std::string key = JoinKey(classesKey, Substitute(row.key, replacements));
    // Deleting the whole subtree first drops subkeys left under CLSID\{clsid} by an earlier
    // registration. A key that is not there yet is no failure.
    if (row.flags & kForceRemove) {
      os::Status s = tree.DeleteTree(key);
      if (!s.IsOk() && s.Code() != os::Error::kFileNotFound) return s;
    }
    if (os::Status s = tree.CreateKey(key); !s.IsOk()) return s;
    // A null default value leaves the key's default value untouched. Every value written is a
    // string (Sz) after substitution.
    if (row.defaultValue)
      if (os::Status s = tree.SetValue(key, "", os::RegValue::Sz(Substitute(row.defaultValue, replacements)));
          !s.IsOk())
        return s;
    // An empty value name means the row has no named value.
    if (!row.valueName.empty())
      if (os::Status s =
              tree.SetValue(key, row.valueName, os::RegValue::Sz(Substitute(row.value, replacements)));
          !s.IsOk())
        return s;
  }
  return {};
}

// Rows marked kNoRemove, the shared parents AppID, CLSID and TypeLib, are never deleted. A key
// that is already gone is no failure.
os::Status RemoveScript(os::RegTree& tree, std::string_view classesKey, std::span<const RegRow> rows,
                        const Replacements& replacements) {
  // Innermost first, so that a key removed only when empty is judged after its subkeys went.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const RegRow& row = *it;
    if (row.flags & kNoRemove) continue;
    const std::string key = JoinKey(classesKey, Substitute(row.key, replacements));
    // In the type library script, the reverse walk deletes HELPDIR, win64, 0, FLAGS and 1.3 first.
    // TypeLib\{libid} is then removed only if nothing else, such as another version, is left in
    // it.
    if (row.flags & kRemoveIfEmpty) {
      const os::RegKey* found = tree.FindKey(key);
      if (!found || !found->IsEmpty()) continue;
    }
    os::Status s = tree.DeleteTree(key);
    if (!s.IsOk() && s.Code() != os::Error::kFileNotFound) return s;
  }
  return {};
}

// The scripts work on the tree that Update passes in, under os::kClassesKey. Update's result is
// what the caller gets.
os::Status RegisterModule(os::Registry& registry, os::RegScope scope, const std::string& modulePath) {
  return registry.Update(scope,
                         [&](os::RegTree& tree) { return Register(tree, os::kClassesKey, modulePath); });
}

os::Status UnregisterModule(os::Registry& registry, os::RegScope scope, const std::string& modulePath) {
  return registry.Update(scope,
                         [&](os::RegTree& tree) { return Unregister(tree, os::kClassesKey, modulePath); });
}

}  // namespace orx
