// The own hooks of the trigger outputs and wait conditions of the selected step
// (ITorvaneOrx4nStepTrigger).
#include "input/StepTriggerMembers.h"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error/MessageTable.h"
#include "input/StepMembers.h"
#include "input/TorvaneOrx4nInput.h"
#include "io/engine/FormattedIo.h"
#include "io/engine/IoInterfaces.h"

namespace {

using namespace orx::input::steptrigger;

// Runs f with the driver's session and the selected step: kNotWhileSimulating (bare) first, then
// kNoStepSelected with its text; NotInitialized (12) when the input reaches no session.
template <class F>
HRESULT WithStep(TorvaneOrx4nInput& input, F f) {
  if (input.GetSimulate()) return kNotWhileSimulating;
  if (input.SelectedStep == 0) return orx::input::step::RefuseNoStep(input);
  IIoSession* session = input.GetVisaComSession();
  if (!session) return input.ReportError(orx::kMsgNotInitialized);
  return f(*session, input.SelectedStep);
}

// The keywords of the set flags, joined by commas; empty when none is set.
std::string ListOf(std::span<const std::string_view> words, std::initializer_list<VARIANT_BOOL> flags) {
  std::string list;
  std::size_t i = 0;
  for (const VARIANT_BOOL flag : flags) {
    if (flag) {
      if (!list.empty()) list += ',';
      list += words[i];
    }
    ++i;
  }
  return list;
}

HRESULT SendList(TorvaneOrx4nInput& input, std::string_view format, const std::string& list) {
  return WithStep(input, [&](IIoSession& session, int32_t step) {
    return session.Printf(std::string(format), {step, list.c_str()});
  });
}

// The words of a list reply: split at commas, white space at either end of a word dropped.
std::vector<std::string_view> WordsOf(std::string_view reply) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::vector<std::string_view> words;
  while (true) {
    const std::size_t comma = reply.find(',');
    std::string_view word = reply.substr(0, comma);
    while (!word.empty() && blank(word.front())) word.remove_prefix(1);
    while (!word.empty() && blank(word.back())) word.remove_suffix(1);
    words.push_back(word);
    if (comma == std::string_view::npos) return words;
    reply.remove_prefix(comma + 1);
  }
}

// Queries the list of the selected step and hands each of its words to mark, after every flag has
// been cleared; the flags stay clear when the query fails.
template <class Mark>
HRESULT QueryList(TorvaneOrx4nInput& input, std::string_view format, std::span<VARIANT_BOOL* const> flags,
                  Mark mark) {
  return WithStep(input, [&](IIoSession& session, int32_t step) {
    std::string command;
    std::string reply;
    HRESULT hr = CFormattedIo::FormatToString(command, nullptr, format, {step});
    if (SUCCEEDED(hr)) hr = session.QueryString(command, &reply, kIoKeepTimeout);
    for (VARIANT_BOOL* flag : flags) *flag = VARIANT_FALSE;
    if (FAILED(hr)) return hr;
    for (const std::string_view word : WordsOf(reply))
      if (!mark(word)) break;
    return hr;
  });
}

}  // namespace

HRESULT TorvaneOrx4nInput::StepTrigger_QueryWait(VARIANT_BOOL* Immediate, VARIANT_BOOL* SoftwareTrigger,
                                                 VARIANT_BOOL* TriggerInput, VARIANT_BOOL* Digital2,
                                                 VARIANT_BOOL* MutualSync) {
  VARIANT_BOOL* const flags[] = {Immediate, SoftwareTrigger, TriggerInput, Digital2, MutualSync};
  return QueryList(*this, kWaitQuery, flags, [&](std::string_view word) {
    for (std::size_t i = 0; i < std::size(kWaitWords); ++i) {
      if (word != kWaitWords[i].word) continue;
      *flags[i] = VARIANT_TRUE;
      // Immediate and the software trigger stand alone: the scan ends there.
      return !kWaitWords[i].alone;
    }
    return true;
  });
}

HRESULT TorvaneOrx4nInput::StepTrigger_QueryGenerate(VARIANT_BOOL* TriggerOutput, VARIANT_BOOL* Digital0,
                                                     VARIANT_BOOL* Digital1, VARIANT_BOOL* Digital2,
                                                     VARIANT_BOOL* TALink) {
  VARIANT_BOOL* const flags[] = {TriggerOutput, Digital0, Digital1, Digital2, TALink};
  return QueryList(*this, kGenerateQuery, flags, [&](std::string_view word) {
    // A word of no output ("NONE" among them) sets nothing.
    for (std::size_t i = 0; i < std::size(kGenerateWords); ++i)
      if (word == kGenerateWords[i]) *flags[i] = VARIANT_TRUE;
    return true;
  });
}

HRESULT TorvaneOrx4nInput::StepTrigger_ConfigureGenerate(VARIANT_BOOL TriggerOutput, VARIANT_BOOL Digital0,
                                                         VARIANT_BOOL Digital1, VARIANT_BOOL Digital2,
                                                         VARIANT_BOOL TALink) {
  const std::string list = ListOf(kGenerateWords, {TriggerOutput, Digital0, Digital1, Digital2, TALink});
  return SendList(*this, kGenerateWrite, list.empty() ? std::string(kNoOutput) : list);
}

HRESULT TorvaneOrx4nInput::StepTrigger_ConfigureWaitImmediate() {
  return SendList(*this, kWaitWrite, std::string(kWaitWords[0].word));
}

HRESULT TorvaneOrx4nInput::StepTrigger_ConfigureWaitSoftwareTrig() {
  return SendList(*this, kWaitWrite, std::string(kWaitWords[1].word));
}

HRESULT TorvaneOrx4nInput::StepTrigger_ConfigureWaitExternal(VARIANT_BOOL TriggerInput, VARIANT_BOOL Digital2,
                                                             VARIANT_BOOL MutualSync) {
  // The two checks of every step-trigger hook come before the one of this member.
  if (GetSimulate()) return kNotWhileSimulating;
  if (SelectedStep == 0) return orx::input::step::RefuseNoStep(*this);
  const std::string list = ListOf(kExternalWaitWords, {TriggerInput, Digital2, MutualSync});
  // No external condition chosen: nothing to wait for.
  if (list.empty()) return ReportHResult(E_INVALIDARG, std::string(kNoConditionText));
  return SendList(*this, kWaitWrite, list);
}
