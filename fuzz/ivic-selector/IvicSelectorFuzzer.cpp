// Feeds arbitrary text to the repeated-capability selector parser, once for a
// reader (no ranges) and once for a writer. Besides not crashing and staying
// within its limits, the parser must answer one of its statuses, give paths
// only on success, give paths that are well formed, and read a selector
// without ranges alike for both. Seeds: corpus/; dictionary: ivic-selector.dict.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "include/tvorx4n.h"
#include "ivic/Selector.h"

namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '!';
}

void Check(const std::string& text, const CRepCapSelector& selector, ViStatus status) {
  const std::vector<CRepCapPath>& paths = selector.Paths();
  if (status != VI_SUCCESS) {
    if (status != IVI_ERROR_BADLY_FORMED_SELECTOR && status != IVI_ERROR_INVALID_RANGE_IN_SELECTOR &&
        status != IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR && status != IVI_ERROR_OUT_OF_MEMORY)
      __builtin_trap();
    if (!paths.empty()) __builtin_trap();
    return;
  }
  if (text.empty()) {
    if (paths.size() != 1 || paths[0].size() != 1 || !paths[0][0].empty()) __builtin_trap();
    return;
  }
  if (paths.size() > ivic::kMaxSelectorPaths) __builtin_trap();
  std::size_t names = 0;
  std::size_t bytes = 0;
  std::unordered_set<std::string> seen;
  for (const CRepCapPath& path : paths) {
    if (path.empty() || path.size() != paths.front().size()) __builtin_trap();
    std::string key;
    for (const std::string& name : path) {
      if (name.empty()) __builtin_trap();
      for (char c : name)
        if (!IsNameChar(c)) __builtin_trap();
      key += name;
      key += ':';
      ++names;
      bytes += name.size();
    }
    if (!seen.insert(key).second) __builtin_trap();
  }
  if (names > ivic::kMaxSelectorNames || bytes > ivic::kMaxSelectorBytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A selector is a C string: it ends at the first NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

  CRepCapSelector reader(text.c_str());
  const ViStatus read = reader.Parse(VI_NULL, false);
  Check(text, reader, read);
  CRepCapSelector writer(text.c_str());
  const ViStatus written = writer.Parse(VI_NULL, true);
  Check(text, writer, written);
  // Without a range both read the selector alike.
  if (read == VI_SUCCESS && (written != VI_SUCCESS || writer.Paths() != reader.Paths())) __builtin_trap();
  // A second parse changes nothing.
  if (writer.Parse(VI_NULL, true) != VI_SUCCESS || (written != VI_SUCCESS && !writer.Paths().empty()))
    __builtin_trap();
  return 0;
}
