/*
 * Looks up a member's DISPID for GetIDsOfNames by comparing the first name against a table entry
 * by entry, folding only ASCII letters. Only the first name is ever looked up.
 */
#include "platform/com/Dispatch.h"

namespace com {
namespace {

char16_t FoldAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsNoCase(std::u16string_view a, const OLECHAR* b) {
  size_t i = 0;
  for (; i < a.size(); ++i)
    if (b[i] == 0 || FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  // Also rejects a longer b. Example: "Value" matches "VALUE", but "Val" does not match "Value".
  return b[i] == 0;
}

}  // namespace

HRESULT FindDispIds(std::span<const DispatchName> table, LPOLESTR* rgszNames, UINT cNames,
                    DISPID* rgDispId) noexcept {
  if (!rgszNames || !rgDispId || cNames == 0) return E_INVALIDARG;
  // Filled first, so names after the first keep DISPID_UNKNOWN in every outcome.
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  if (!rgszNames[0]) return E_INVALIDARG;
  for (const DispatchName& entry : table) {
    if (EqualsNoCase(entry.name, rgszNames[0])) {
      rgDispId[0] = entry.id;
      return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

}  // namespace com
