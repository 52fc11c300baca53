// The simulator's SCPI command set as data: one row per header, with its kind
// of value, its limits and default, its keywords, and where the instrument
// keeps it. The instrument (Instrument.cpp) runs every row through one body
// per kind; only the rows of kind Command, Query and Custom name an action
// with code of its own.
//
// Header patterns use the SCPI notation: long form with the short form in
// upper case ("CURRent" is matched by CURR and CURRENT, in any case), optional
// nodes in brackets ("[SOURce:]CURRent[:LEVel]"), a '#' after a mnemonic that
// takes a numeric suffix ("STEP#": STEP3; STEP alone is STEP1), and a leading
// '*' for the IEEE 488.2 common commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tools/simulator/Scpi.h"

namespace orx::sim {

enum class Kind : std::uint8_t {
  Real,         // decimal number, NR3 in replies; MIN, MAX and DEF accepted
  Integer,      // whole number, NR1 in replies; MIN, MAX and DEF accepted
  Boolean,      // ON, OFF or a number (non-zero is on); 0 or 1 in replies
  Keyword,      // one keyword of the row's list; its short form in replies
  KeywordList,  // 1 to max distinct keywords of the row's list, separated by ','
  Command,      // command form only; the action runs
  Query,        // query form only; the action answers
  Custom,       // both forms, handled by the action
};

enum class Scope : std::uint8_t {
  Root,       // instrument-wide setting, reset by *RST
  Input,      // setting of the load input, reset by *RST and saved by *SAV
  Status,     // status enable registers: kept by *RST and *CLS
  Program,    // setting of the selected sequence program, stored with it
  Step,       // setting of one step (the header's suffix) of the selected program
  Simulator,  // the simulator's own fault controls, never reset by the instrument
};

// What the limits and default of a Real row are fractions of.
enum class Rating : std::uint8_t { Absolute, Current, Voltage, Power };

enum class Action : std::uint8_t {
  None,
  // common commands
  Identify,
  Reset,
  ClearStatus,
  SelfTest,
  OperationComplete,
  EventStatus,
  StatusByte,
  Save,
  Recall,
  // system and status
  ErrorQueue,
  OperationCondition,
  QuestionableCondition,
  // data logger and integrator
  DataPoints,
  DataRemove,
  IntegralReset,
  IntegralStart,
  IntegralStop,
  // trigger system
  Abort,
  AbortAcquire,
  AbortPulse,
  AbortSine,
  AbortTransient,
  InitiateAcquire,
  InitiateProgram,
  InitiatePulse,
  InitiateSine,
  AcquireMSync,
  TransientMSync,
  TransientResume,
  TransientSuspend,
  TransientExecution,
  // input
  InputState,
  ProtectionClear,
  Measure,
  MeasureAll,
  // arbitrary I-V characteristic
  ArbApply,
  ArbClear,
  ArbMap,
  ArbData,
  // sequence programs and memories
  ProgramList,
  ProgramSelect,
  ProgramCreate,
  ProgramDelete,
  ProgramRename,
  ProgramSave,
  StepCount,
  MemorySave,
  MemoryRecall,
  // simulator controls
  FaultClear,
};

struct HeaderRow {
  std::string_view pattern{};
  Kind kind = Kind::Command;
  Scope scope = Scope::Root;
  Rating rating = Rating::Absolute;
  double min = 0;
  double max = 0;
  double def = 0;                // Keyword: index of the default keyword
  std::string_view keywords{};   // Keyword, KeywordList: "LOW|MEDium|HIGH"
  std::string_view text{};       // KeywordList: the default as replied
  std::string_view unit{};       // Real: the suffix unit accepted ("A", "V", "S", "W", "HZ")
  Action action = Action::None;  // Command, Query, Custom; for a setting: runs after a set
  int arg = 0;                   // argument of the action (the quantity measured)
  std::string_view alias{};      // rows with one alias share one instrument setting

  // Another row that stores its value under the setting of name.
  constexpr HeaderRow SharedAs(std::string_view name) const {
    HeaderRow row = *this;
    row.alias = name;
    return row;
  }
  // The same row with an action run after each successful set.
  constexpr HeaderRow OnSet(Action onSet) const {
    HeaderRow row = *this;
    row.action = onSet;
    return row;
  }
};

// All rows, in table order.
std::span<const HeaderRow> HeaderRows();

// A header resolved to its row: the row's index, the numeric suffix of its
// suffix node (1 when the node was written without digits; -1 for a row
// without one) and the storage slot of the row within its scope.
struct Resolved {
  std::size_t row = 0;
  std::int64_t suffix = -1;
  std::size_t slot = 0;
};

// The row whose pattern the written nodes match (a common command only
// against the '*' rows), or nothing.
std::optional<Resolved> ResolveHeader(std::span<const HeaderNode> nodes, bool common);

// Number of storage slots of a scope; rows sharing an alias share a slot.
std::size_t SlotCount(Scope scope);
// The storage slot of a row (its index in HeaderRows()) within its scope.
std::size_t RowSlot(std::size_t row);

// The keywords of a row ("LOW|MEDium|HIGH" -> {"LOW", "MEDium", "HIGH"}).
std::vector<std::string_view> SplitKeywords(std::string_view keywords);

}  // namespace orx::sim
