/*
 * Checks the module's registry helpers. Substitute expands %NAME% tokens from a replacement list.
 * ApplyScript writes a table of RegRow entries under a root key of an in-memory RegTree, and
 * RemoveScript takes them out again as each row's flags allow. RegisterModule must leave a
 * temporary store empty when it refuses the path. The Flatten helpers turn a tree into one line
 * per key and value, in the order the tree yields them, so a whole tree can be compared with one
 * EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/Registration.h"
#include "support/TempRegistry.h"

namespace {

using orx::RegRow;
using orx::Replacements;

// Every key and value of a tree below path, one line each, in order.
void Flatten(const os::RegKey& key, const std::string& path, std::vector<std::string>* out) {
  // The key's own line comes before its values and subkeys, so the listing is depth-first; a
  // default value shows with an empty name, e.g. "Root\Maybe\Mine []=m".
  out->push_back(path);
  for (const auto& [name, value] : key.Values()) out->push_back(path + " [" + name + "]=" + value.text);
  for (const auto& [name, sub] : key.SubKeys())
    Flatten(*sub, path.empty() ? sub->Name() : path + "\\" + sub->Name(), out);
}

std::vector<std::string> Flatten(const os::RegTree& tree) {
  std::vector<std::string> lines;
  Flatten(tree.Root(), "", &lines);
  // The first line is always the root's empty path, because Flatten pushes a path before anything
  // else, so this erase is valid even for an empty tree.
  lines.erase(lines.begin());  // the root itself
  return lines;
}

TEST(Registration, SubstitutesReplacementsOnce) {
  // Module's text holds both a known token and a stray %, so any rescan of it would change the
  // first case's result; among the inputs, "%%" yields one %, and an unclosed or unknown token is
  // copied unchanged.
  const Replacements replacements = {{"Module", "/lib/%APPID%/100%/x.so"}, {"APPID", "{a}"}};
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"%Module%", "/lib/%APPID%/100%/x.so"},  // a replacement's text is not scanned again
      {"AppID\\%APPID%", "AppID\\{a}"},
      {"%UNKNOWN%", "%UNKNOWN%"},
      {"50%% of %APPID%", "50% of {a}"},
      {"trailing %", "trailing %"},
      {"%APPID", "%APPID"},
      {"%module%", "%module%"},  // names are exact
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(orx::Substitute(c.text, replacements), c.expected);
  }
}

TEST(Registration, ScriptFlagsDecideWhatIsReplacedAndWhatSurvivesRemoval) {
  // clang-format off
  constexpr RegRow kScript[] = {
      {"Shared",            nullptr,   {},       {},       orx::kNoRemove},
      {"Shared\\%NAME%",    "default", "Named",  "%NAME%", orx::kForceRemove},
      {"Shared\\%NAME%\\A", "a",       {},       {},       0},
      {"Maybe",             nullptr,   {},       {},       orx::kRemoveIfEmpty},
      {"Maybe\\Mine",       "m",       {},       {},       0},
  };
  // clang-format on
  const Replacements replacements = {{"NAME", "Thing"}};
  os::RegTree tree;
  // Stale sits under the key the forced row writes and must vanish; Other is a sibling the script
  // never names and must survive both apply and remove.
  ASSERT_TRUE(tree.SetValue("Root\\Shared\\Thing\\Stale", "", os::RegValue::Sz("old")).IsOk());
  ASSERT_TRUE(tree.SetValue("Root\\Shared\\Other", "", os::RegValue::Sz("someone else's")).IsOk());

  ASSERT_TRUE(orx::ApplyScript(tree, "Root", kScript, replacements).IsOk());
  EXPECT_EQ(Flatten(tree), (std::vector<std::string>{
                               "Root",
                               "Root\\Maybe",
                               "Root\\Maybe\\Mine",
                               "Root\\Maybe\\Mine []=m",
                               "Root\\Shared",
                               "Root\\Shared\\Other",
                               "Root\\Shared\\Other []=someone else's",
                               "Root\\Shared\\Thing",  // forced: Stale is gone
                               "Root\\Shared\\Thing []=default",
                               "Root\\Shared\\Thing [Named]=Thing",
                               "Root\\Shared\\Thing\\A",
                               "Root\\Shared\\Thing\\A []=a",
                           }));

  // A key that is only removed when empty stays while something else is in it.
  ASSERT_TRUE(tree.CreateKey("Root\\Maybe\\Theirs").IsOk());
  // With Theirs present, Mine is removed but Maybe stays; Thing and its subkey A go, while Shared
  // stays because its row is kNoRemove.
  ASSERT_TRUE(orx::RemoveScript(tree, "Root", kScript, replacements).IsOk());
  EXPECT_EQ(Flatten(tree),
            (std::vector<std::string>{"Root", "Root\\Maybe", "Root\\Maybe\\Theirs", "Root\\Shared",
                                      "Root\\Shared\\Other", "Root\\Shared\\Other []=someone else's"}));
  // Removing again finds nothing to remove and is no failure.
  ASSERT_TRUE(tree.DeleteTree("Root\\Maybe\\Theirs").IsOk());
  // Maybe is empty now, so its kRemoveIfEmpty row removes it this time.
  ASSERT_TRUE(orx::RemoveScript(tree, "Root", kScript, replacements).IsOk());
  EXPECT_EQ(Flatten(tree), (std::vector<std::string>{"Root", "Root\\Shared", "Root\\Shared\\Other",
                                                     "Root\\Shared\\Other []=someone else's"}));
}

// The \x01 in the path makes RegisterModule fail with kInvalidParameter; an empty root in the
// reloaded machine store shows that nothing was written before the check.
TEST(Registration, AModulePathTheStoreCannotHoldWritesNothing) {
  orxtest::TempRegistry temp;
  os::Registry store = temp.Store();
  const os::Status status =
      orx::RegisterModule(store, os::RegScope::kMachine, "/tmp/bad\x01name/libtvorx4n.so");
  EXPECT_EQ(status.Code(), os::Error::kInvalidParameter);
  os::RegTree tree;
  ASSERT_TRUE(store.Load(os::RegScope::kMachine, &tree).IsOk());
  EXPECT_TRUE(tree.Root().IsEmpty());
}

}  // namespace
