// The sequence programs (ITorvaneOrx4nPrograms; its child getter get_Program is in ChildMembers.h).
//
// The programs, their names, the selection and the run state live in the instrument: every program and step
// command addresses the program that Select made current there. A put of TriggerSource refuses TALink
// although it has a keyword (kTriggerSources). The other members are Own (ProgramsMembers.cpp):
//   - Create, Delete, Select and Rename check the client's name before anything is sent: a name with a
//     control character, or longer than kMaxProgramNameBytes, is refused with InvalidValue (8). They send it
//     as IEEE 488.2 string data (an inner quote doubled); a null name is the empty name, so Select with it
//     deselects;
//   - QueryExecutionState parses "<word>,<step>,<loop count>", even while simulating; a reply that is not
//     three such fields is UnexpectedResponse (23) and changes nothing;
//   - get_Count counts the names the instrument lists; while simulating it answers 0 itself.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "framework/member/MemberRow.h"
#include "include/TorvaneOrx4n.h"

namespace orx::input::programs {

// The templates of the name members; "%$BQs" writes the name between double quotes.
inline constexpr std::string_view kCreateTemplate = ":PROG:CRE %$BQs";
inline constexpr std::string_view kDeleteTemplate = ":PROG:DEL %$BQs";
inline constexpr std::string_view kSelectTemplate = ":PROG %$BQs";
inline constexpr std::string_view kRenameTemplate = ":PROG:REN %$BQs";

// The longest program name a name member sends, in bytes of its UTF-8 text. Far above what an
// instrument stores; it only keeps a runaway client string off the wire.
inline constexpr std::size_t kMaxProgramNameBytes = 1024;

// The exchanges of the own hooks.
inline constexpr std::string_view kExecutionStateQuery = "TRIG:TRAN:EXEC?";
inline constexpr std::string_view kProgramListQuery = "PROG:LIST?";

// clang-format off
inline constexpr RowsOf kPrograms{"ITorvaneOrx4nPrograms"};

// The sources a put of TriggerSource accepts.
inline constexpr RangeRow kTriggerSources = OneOf({TorvaneOrx4nTriggerSourceImmediate, TorvaneOrx4nTriggerSourceSwFunc,
                                                   TorvaneOrx4nTriggerSourceDigital2, TorvaneOrx4nTriggerSourceMSync});

inline constexpr MemberRow kPrograms_Save                = kPrograms.Row("Save")                                              .Send(":PROG:SAVE");
inline constexpr MemberRow kPrograms_QueryExecutionState = kPrograms.Row("QueryExecutionState");
inline constexpr MemberRow kPrograms_Create              = kPrograms.Row("Create");
inline constexpr MemberRow kPrograms_Delete              = kPrograms.Row("Delete");
inline constexpr MemberRow kPrograms_Select              = kPrograms.Row("Select");
inline constexpr MemberRow kPrograms_Rename              = kPrograms.Row("Rename");
inline constexpr MemberRow kPrograms_get_Count           = kPrograms.Row("get_Count")          .Skip();
inline constexpr MemberRow kPrograms_get_TriggerSource   = kPrograms.Row("get_TriggerSource")  .Cache()                       .Query("TRIG:TRAN:SOUR?", "%{TorvaneOrx4nTriggerSourceEnum}[^\n]");
inline constexpr MemberRow kPrograms_put_TriggerSource   = kPrograms.Row("put_TriggerSource")  .Range(kTriggerSources).Cache().Send("TRIG:TRAN:SOUR %{TorvaneOrx4nTriggerSourceEnum}s");

inline constexpr const MemberRow* kRows[] = {
    &kPrograms_Save, &kPrograms_QueryExecutionState, &kPrograms_Create, &kPrograms_Delete, &kPrograms_Select,
    &kPrograms_Rename, &kPrograms_get_Count, &kPrograms_get_TriggerSource, &kPrograms_put_TriggerSource,
};
// clang-format on

inline constexpr RowTable kRowTable{"programs", kRows};

}  // namespace orx::input::programs
