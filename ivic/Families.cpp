/*
 * Two helpers for the shared call body: one picks a single parameter's name out of a stringized
 * argument list, and the other records a null-result error under that name.
 */
#include "ivic/Families.h"

#include <string>

namespace ivic {

// Example: NthName("(Min, Max)", 1) drops the parentheses to "Min, Max", skips past one comma to "
// Max", cuts at the next comma and trims to "Max". An index past the last name gives an empty
// view.
std::string_view NthName(std::string_view names, std::size_t index) noexcept {
  if (!names.empty() && names.front() == '(') names.remove_prefix(1);
  if (!names.empty() && names.back() == ')') names.remove_suffix(1);
  for (; index > 0; --index) {
    const std::size_t comma = names.find(',');
    if (comma == std::string_view::npos) return {};
    names.remove_prefix(comma + 1);
  }
  names = names.substr(0, names.find(','));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (!names.empty() && blank(names.front())) names.remove_prefix(1);
  while (!names.empty() && blank(names.back())) names.remove_suffix(1);
  return names;
}

ViStatus NullParameter(ViSession vi, std::string_view name) noexcept {
  // IviCGuarded turns an exception thrown while building the text into its status.
  return IviCGuarded(vi, [&]() -> ViStatus {
    const std::string text = "Parameter " + std::string(name) + " is VI_NULL.";
    return IviCSetError(vi, IVI_ERROR_NULL_POINTER, text.c_str());
  });
}

}  // namespace ivic
