// Text helpers of the option string of IIviDriver::Initialize and of the
// DriverSetup text: pair splitting, the DriverSetup part, boolean words and
// decimal numbers. The CDriver members that apply what they find
// (ProcessOptionString, ProcessDriverSetup, ProcessInitOption,
// ProcessDriverSetupOption) are defined in OptionString.cpp.
//
// Syntax. A pair is a name, "=" and a value, where neither side is empty nor
// holds "," or "="; pairs are found left to right and anything else is
// skipped: "a=1, junk, b = 2" gives a=1 and b=2; of "a=b=c" only a=b counts.
// Names and values lose white space at both ends. Every step is linear in
// the length of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orx {

using NameValuePairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of text in the order of the text. A later pair whose name is
// spelled exactly like an earlier one replaces it (and takes its own place).
NameValuePairs ParseNameValuePairs(std::string_view text);

// Where the DriverSetup part of an option string is: the text before
// "DRIVERSETUP" and the part after "DRIVERSETUP=" (any case, blanks allowed
// before the "="; "DRIVERSETUP" followed by blanks only is an empty part).
struct DriverSetupSplit {
  std::string_view options;      // the option string without the DriverSetup part
  std::string_view driverSetup;  // the DriverSetup pairs, to the end of the text
};
std::optional<DriverSetupSplit> FindDriverSetupPart(std::string_view optionString);

// "true", "VI_TRUE", "1" give true, "false", "VI_FALSE", "0" false (any
// case); anything else nothing.
std::optional<bool> ParseBoolWord(std::string_view value);

// A decimal number: leading white space and a sign, digits up to the first
// other character; no digits give 0, and a value beyond 32 bits clamps to
// INT32_MIN or INT32_MAX.
int32_t ParseDecimalClamped(std::string_view text);

}  // namespace orx
