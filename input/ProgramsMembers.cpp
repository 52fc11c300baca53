// The own hooks of the sequence programs (ITorvaneOrx4nPrograms): the four name members, the
// execution state and the program count.
#include "input/ProgramsMembers.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "framework/error/MessageTable.h"
#include "framework/member/CallScope.h"
#include "framework/member/MemberReply.h"
#include "input/TorvaneOrx4nInput.h"
#include "io/engine/FormattedIo.h"
#include "io/engine/IoInterfaces.h"
#include "platform/com/Bstr.h"
#include "platform/os/Text.h"

namespace {

using namespace orx::input::programs;

// How much of a refused name its error text shows.
constexpr std::size_t kShownNameBytes = 32;

bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// A refused name as its error text shows it: its first bytes, whole characters only, each control
// character as '?', and "..." when it goes on.
std::string Shown(std::string_view name) {
  std::size_t end = std::min(name.size(), kShownNameBytes);
  while (end < name.size() && end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  std::string shown(name.substr(0, end));
  std::replace_if(shown.begin(), shown.end(), IsControl, '?');
  if (end < name.size()) shown += "...";
  return shown;
}

// Sends the template of a name member with the client's name as string data. A null name is the
// empty name. A name that holds a control character (which would end or split the message) or is
// longer than kMaxProgramNameBytes is refused with InvalidValue (8) before anything is sent.
HRESULT SendName(TorvaneOrx4nInput& input, const char* member, const char* parameter, std::string_view format,
                 BSTR name) {
  // Each character takes a byte at least: a name this long is refused before it is converted whole.
  if (SysStringLen(name) > kMaxProgramNameBytes) {
    const std::string start = com::Utf8FromUtf16(com::View(name).substr(0, kShownNameBytes + 1));
    return input.ReportInvalidString(member, parameter, Shown(start).c_str());
  }
  const std::string text = com::Utf8FromBstr(name);
  if (text.size() > kMaxProgramNameBytes || std::any_of(text.begin(), text.end(), IsControl))
    return input.ReportInvalidString(member, parameter, Shown(text).c_str());

  com::Bstr empty;
  if (!name) {
    empty = com::Bstr::FromUtf8("");
    if (!empty.Get()) return E_OUTOFMEMORY;
    name = empty.Get();
  }
  std::string command;
  if (HRESULT hr = CFormattedIo::FormatToString(command, nullptr, format, {name}); FAILED(hr)) return hr;
  CCommandScope pushed(input, std::move(command));
  return input.SendPendingCommand();
}

// Counts the elements of a list reply: commas outside IEEE 488.2 string data (a quoted name may hold
// a comma, and a doubled quote inside it stays inside). An empty reply, and one that is a single
// empty string, name no program.
int32_t CountListed(std::string_view reply) {
  reply = os::TrimBlanksAndNewlines(reply);
  if (reply.empty() || reply == "\"\"" || reply == "''") return 0;
  int32_t count = 1;
  char quote = 0;
  for (const char c : reply) {
    if (quote) {
      // A doubled quote closes and reopens the string: the same state.
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      ++count;
    }
  }
  return count;
}

// The transient-execution state: a word up to the first comma, then the step number and the loop count;
// white space around the commas is allowed. An instrument may add one more number, which is skipped.
constexpr std::string_view kExecutionStateFormat = "%$C[^,] ,%d ,%d ,%*d";

}  // namespace

HRESULT TorvaneOrx4nInput::Programs_Create(BSTR Name) {
  return SendName(*this, "Create", "Name", kCreateTemplate, Name);
}

HRESULT TorvaneOrx4nInput::Programs_Delete(BSTR Name) {
  return SendName(*this, "Delete", "Name", kDeleteTemplate, Name);
}

HRESULT TorvaneOrx4nInput::Programs_Select(BSTR Name) {
  return SendName(*this, "Select", "Name", kSelectTemplate, Name);
}

HRESULT TorvaneOrx4nInput::Programs_Rename(BSTR NewName) {
  return SendName(*this, "Rename", "NewName", kRenameTemplate, NewName);
}

HRESULT TorvaneOrx4nInput::Programs_QueryExecutionState(TorvaneOrx4nExecutionStateEnum* State,
                                                        int32_t* ProgramNo, int32_t* StepNo,
                                                        int32_t* LoopCount) {
  IIoSession* session = GetVisaComSession();
  if (!session) return ReportError(orx::kMsgNotInitialized);
  std::string word;
  int32_t step = 0;
  int32_t loops = 0;
  // A reply cut short or malformed is an unexpected response and answers nothing: the four values stay
  // the caller's. Fields after the loop count are not read.
  const HRESULT hr = orx::QueryReply(*this, *session, kExecutionStateQuery, kExecutionStateFormat,
                                     {&word, &step, &loops}, true, orx::ReplyFault::Unexpected);
  if (FAILED(hr)) return hr;
  *StepNo = step;
  *LoopCount = loops;
  *ProgramNo = ProgramNumber;
  // Any other word (the pulse's or the sine's among them) means no program runs.
  const std::string_view trimmed = os::TrimBlanksAndNewlines(word);
  *State = trimmed == "RUN"    ? TorvaneOrx4nExecutionStateRun
           : trimmed == "SUSP" ? TorvaneOrx4nExecutionStatePause
                               : TorvaneOrx4nExecutionStateStop;
  return hr;
}

HRESULT TorvaneOrx4nInput::Programs_get_Count(int32_t* val) {
  *val = 0;
  // The body answers while simulating; the hook never asks a simulated instrument.
  if (GetSimulate()) return orx::MessageHResult(orx::kMsgMethodNotSupported);
  IIoSession* session = GetVisaComSession();
  if (!session) return ReportError(orx::kMsgNotInitialized);
  std::string reply;
  const HRESULT hr = session->QueryString(std::string(kProgramListQuery), &reply, kIoKeepTimeout);
  if (FAILED(hr)) return hr;
  *val = CountListed(reply);
  return hr;
}
