/*
 * Describes every header the simulator answers in one constant table, kRows, and compiles it once
 * into per-row pattern nodes, per-scope value slots and an index from first header names to rows.
 * ResolveHeader takes the nodes of a parsed header, looks up the rows its first node can start,
 * and returns the earliest of them in table order that Match accepts, with its numeric suffix and
 * slot. Rows of one scope that share a SharedAs alias share one slot, and every other row gets a
 * slot of its own. HeaderRows, SlotCount and RowSlot expose the table, the slot counts and a row's
 * slot, all under the same row indices.
 */
#include "tools/simulator/HeaderTable.h"

#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orx::sim {

namespace {

// Builds a settable number row; with designated initializers, every field not named here keeps its
// default member initializer, and the same holds for the other builders below.
constexpr HeaderRow Real(std::string_view pattern, Scope scope, std::string_view unit, Rating rating,
                         double min, double max, double def) {
  return {.pattern = pattern,
          .kind = Kind::Real,
          .scope = scope,
          .rating = rating,
          .min = min,
          .max = max,
          .def = def,
          .unit = unit};
}
// Like Real but with neither unit nor rating.
constexpr HeaderRow Integer(std::string_view pattern, Scope scope, double min, double max, double def) {
  return {.pattern = pattern, .kind = Kind::Integer, .scope = scope, .min = min, .max = max, .def = def};
}
// A boolean is kept as a number in [0, 1], so true becomes the default 1.0 and false 0.0.
constexpr HeaderRow Boolean(std::string_view pattern, Scope scope, bool def) {
  return {
      .pattern = pattern, .kind = Kind::Boolean, .scope = scope, .min = 0, .max = 1, .def = def ? 1.0 : 0.0};
}
// The int default is kept in the double def field, next to the '|'-separated keyword list.
constexpr HeaderRow Keyword(std::string_view pattern, Scope scope, std::string_view keywords, int def) {
  return {.pattern = pattern,
          .kind = Kind::Keyword,
          .scope = scope,
          .def = static_cast<double>(def),
          .keywords = keywords};
}
// Here min and max hold the bounds 1 and maxCount on the number of keywords, not a value range,
// and the default is the text itself, e.g. "CURR,VOLT,POW" for DATA:FORMat with at most 6.
constexpr HeaderRow KeywordList(std::string_view pattern, Scope scope, std::string_view keywords,
                                int maxCount, std::string_view def) {
  return {.pattern = pattern,
          .kind = Kind::KeywordList,
          .scope = scope,
          .min = 1,
          .max = static_cast<double>(maxCount),
          .keywords = keywords,
          .text = def};
}
constexpr HeaderRow Command(std::string_view pattern, Scope scope, Action action) {
  return {.pattern = pattern, .kind = Kind::Command, .scope = scope, .action = action};
}
// arg tells rows that share one action apart, as the Measure rows do with their Quantity.
constexpr HeaderRow Query(std::string_view pattern, Scope scope, Action action, int arg = 0) {
  return {.pattern = pattern, .kind = Kind::Query, .scope = scope, .action = action, .arg = arg};
}
constexpr HeaderRow Custom(std::string_view pattern, Scope scope, Action action) {
  return {.pattern = pattern, .kind = Kind::Custom, .scope = scope, .action = action};
}

using enum Scope;
using enum Rating;
using enum Action;

// Keyword lists are alternatives separated by '|', the form that SplitKeywords cuts apart.
constexpr std::string_view kRanges = "LOW|MEDium|HIGH";
constexpr std::string_view kSpeeds = "NORMal|FAST";
constexpr std::string_view kActions = "LIMit|TRIP";
constexpr std::string_view kQuantities = "CURRent|VOLTage|POWer|ETIMe|CAPacity|ENERgy";
constexpr std::string_view kFunctions = "CC|CR|CV|CP|ARB";
constexpr std::string_view kGates = "NONE|LOAD_ON|PROG_RUN";
constexpr std::string_view kAcquireSources = "IMMediate|BUS|DIGITAL2|TALink|MSYNc|LOADOFF";
constexpr std::string_view kTransientSources = "IMMediate|BUS|DIGITAL2|TALink|MSYNc";
constexpr std::string_view kStepOutputs = "TRIGOUT|DIGITAL0|DIGITAL1|DIGITAL2|TALink|NONE";
constexpr std::string_view kStepWaits = "IMMediate|BUS|TRIGIN|DIGITAL2|MSYNc";
constexpr std::string_view kBlockFaults = "NONE|OVERsized|MALFormed";
constexpr std::string_view kTransitions = "IMMediate|RAMP";
// Settings that the current and the conductance pulse share.
constexpr std::string_view kPulseFrequency = "PULSe:FREQuency";
// Given to rows through SharedAs: Compiled gives every row of one scope with the same alias one
// slot, so both PULSe:DCYCle rows of Input hold one value.
constexpr std::string_view kPulseDutyCycle = "PULSe:DCYCle";

// Arguments of the measurement rows: the quantity, an index into kQuantities.
enum Quantity : int { kCurrent, kVoltage, kPower, kElapsedTime, kCapacity, kEnergy };

// clang-format off
constexpr std::array kRows = {
    // IEEE 488.2 common commands
    Query   ("*IDN",                                 Root,      Identify),
    Command ("*RST",                                 Root,      Reset),
    Command ("*CLS",                                 Root,      ClearStatus),
    Query   ("*TST",                                 Root,      SelfTest),
    Custom  ("*OPC",                                 Root,      OperationComplete),
    Command ("*WAI",                                 Root,      None),
    Query   ("*ESR",                                 Root,      EventStatus),
    Integer ("*ESE",                                 Status,    0, 255, 0),
    Integer ("*SRE",                                 Status,    0, 255, 0),
    Query   ("*STB",                                 Root,      StatusByte),
    Command ("*SAV",                                 Root,      Save),
    Command ("*RCL",                                 Root,      Recall),
    // system and status
    Query   ("SYSTem:ERRor[:NEXT]",                  Root,      ErrorQueue),
    Query   ("STATus:OPERation:CONDition",           Root,      OperationCondition),
    Query   ("STATus:QUEStionable:CONDition",        Root,      QuestionableCondition),
    // data logger and integrator
    KeywordList("DATA:FORMat",                       Root,      kQuantities, 6, "CURR,VOLT,POW"),
    Query   ("DATA:POINts",                          Root,      DataPoints),
    Query   ("DATA:Remove",                          Root,      DataRemove),
    Command ("DATA:INTegral:RESet",                  Root,      IntegralReset),
    Command ("DATA:INTegral:STARt",                  Root,      IntegralStart),
    Command ("DATA:INTegral:STOP",                   Root,      IntegralStop),
    Keyword ("DATA:INTegral:GATE",                   Root,      kGates, 0),
    Boolean ("DATA:INTegral:GATE:ARESet",            Root,      true),
    // watchdog, aperture and trigger system
    Boolean ("OUTPut:PROTection:WDOG",               Root,      false),
    Real    ("INPut:PROTection:WDOG:DELay",          Root,      "S",  Absolute, 1, 3600, 60),
    Real    ("SENSe:APERture",                       Root,      "S",  Absolute, 0.0001, 10, 0.1),
    Command ("ABORt",                                Root,      Abort),
    Command ("ABORt:ACQuire",                        Root,      AbortAcquire),
    Command ("ABORt:PULSe",                          Root,      AbortPulse),
    Command ("ABORt:SINE",                           Root,      AbortSine),
    Command ("ABORt:TRANsient",                      Root,      AbortTransient),
    Command ("INITiate:ACQuire",                     Root,      InitiateAcquire),
    Command ("INITiate:TRANsient:PROGram",           Root,      InitiateProgram),
    Command ("INITiate:PULSe",                       Root,      InitiatePulse),
    Command ("INITiate:SINE",                        Root,      InitiateSine),
    Command ("TRIGger:ACQuire:MSYNc",                Root,      AcquireMSync),
    Command ("TRIGger:TRANsient:MSYNc",              Root,      TransientMSync),
    Command ("TRIGger:TRANsient:RESume",             Root,      TransientResume),
    Command ("TRIGger:TRANsient:SUSPend",            Root,      TransientSuspend),
    Query   ("TRIGger:TRANsient:EXECution",          Root,      TransientExecution),
    Integer ("TRIGger:ACQuire:COUNt",                Root,      1, 10000, 1),
    Real    ("TRIGger:ACQuire:DELay",                Root,      "S",  Absolute, 0, 3600, 0),
    Boolean ("TRIGger:ACQuire:INTerval:STATe",       Root,      false),
    Real    ("TRIGger:ACQuire:INTerval:TIME",        Root,      "S",  Absolute, 0.0001, 3600, 0.1),
    Keyword ("TRIGger:ACQuire:SOURce",               Root,      kAcquireSources, 0),
    Real    ("TRIGger:TRANsient:DELay",              Root,      "S",  Absolute, 0, 3600, 0),
    Keyword ("TRIGger:TRANsient:SOURce",             Root,      kTransientSources, 0),
    // input: function, switch, cut-off
    Keyword ("[SOURce:]FUNCtion[:MODE]",             Input,     kFunctions, 0),
    Boolean ("[SOURce:]FUNCtion:CVOPtion",           Input,     false),
    Custom  ("INPut[:STATe]",                        Input,     InputState),
    Boolean ("INPut:SHORt",                          Input,     false),
    Command ("INPut:PROTection:CLEar",               Input,     ProtectionClear),
    Real    ("INPut:CUTOff:CAPacity",                Input,     "AH", Absolute, 0, 999999, 0),
    Boolean ("INPut:CUTOff:CAPacity:STATe",          Input,     false),
    Real    ("INPut:CUTOff:ENERgy",                  Input,     "WH", Absolute, 0, 999999, 0),
    Boolean ("INPut:CUTOff:ENERgy:STATe",            Input,     false),
    Real    ("INPut:CUTOff:ETIMe",                   Input,     "S",  Absolute, 0, 3600000, 0),
    Boolean ("INPut:CUTOff:ETIMe:STATe",             Input,     false),
    Real    ("INPut:CUTOff:VOLTage",                 Input,     "V",  Voltage,  0, 1, 0),
    Boolean ("INPut:CUTOff:VOLTage:STATe",           Input,     false),
    // input: levels, ranges, protections
    Real    ("[SOURce:]CURRent[:LEVel]",             Input,     "A",  Current,  0, 1, 0),
    Keyword ("[SOURce:]CURRent:RANGe",               Input,     kRanges, 2),
    Real    ("[SOURce:]CURRent:PROTection[:LEVel]",  Input,     "A",  Current,  0, 1.1, 1.1),
    Boolean ("[SOURce:]CURRent:PROTection:STATe",    Input,     false),
    Real    ("[SOURce:]CURRent:SLEW",                Input,     "",   Current,  0.0001, 0.1, 0.1),
    Real    ("[SOURce:]CURRent:SSTart",              Input,     "S",  Absolute, 0, 0.1, 0),
    Real    ("[SOURce:]CURRent:PULSe:LEVel",         Input,     "A",  Current,  0, 1, 0),
    Real    ("[SOURce:]CURRent:PULSe:FREQuency",     Input,     "HZ", Absolute, 0.1, 100000, 1000).SharedAs(kPulseFrequency),
    Real    ("[SOURce:]CURRent:PULSe:DCYCle",        Input,     "PCT", Absolute, 1, 99, 50).SharedAs(kPulseDutyCycle),
    Real    ("[SOURce:]CURRent:SINE:AMPLitude",      Input,     "A",  Current,  0, 0.5, 0),
    Real    ("[SOURce:]CURRent:SINE:FREQuency",      Input,     "HZ", Absolute, 0.1, 100000, 100),
    Real    ("[SOURce:]CONDuctance[:LEVel]",         Input,     "S",  Current,  0, 1, 0),
    Keyword ("[SOURce:]CONDuctance:RESPonse",        Input,     kSpeeds, 0),
    Real    ("[SOURce:]CONDuctance:PULSe:LEVel",     Input,     "S",  Current,  0, 1, 0),
    Real    ("[SOURce:]CONDuctance:PULSe:FREQuency", Input,     "HZ", Absolute, 0.1, 100000, 1000).SharedAs(kPulseFrequency),
    Real    ("[SOURce:]CONDuctance:PULSe:DCYCle",    Input,     "PCT", Absolute, 1, 99, 50).SharedAs(kPulseDutyCycle),
    Keyword ("[SOURce:]CONDuctance:RANGe",           Input,     kRanges, 2),
    Real    ("[SOURce:]POWer[:LEVel]",               Input,     "W",  Power,    0, 1, 0),
    Real    ("[SOURce:]POWer:PROTection[:LEVel]",    Input,     "W",  Power,    0, 1.1, 1.1),
    Boolean ("[SOURce:]POWer:PROTection:STATe",      Input,     false),
    Keyword ("[SOURce:]POWer:RANGe",                 Input,     kRanges, 2),
    Real    ("[SOURce:]VOLTage[:LEVel]",             Input,     "V",  Voltage,  0, 1, 1),
    Keyword ("[SOURce:]VOLTage:RANGe",               Input,     kRanges, 2),
    Real    ("[SOURce:]VOLTage:PROTection:LOW",      Input,     "V",  Voltage,  0, 1, 0),
    Boolean ("[SOURce:]VOLTage:PROTection:STATe",    Input,     false),
    Keyword ("[SOURce:]VOLTage:PROTection:ACTion",   Input,     kActions, 0),
    Keyword ("[SOURce:]VOLTage:RESPonse",            Input,     kSpeeds, 0),
    // input: arbitrary I-V characteristic
    Command ("[SOURce:]ARB:APPLy",                   Input,     ArbApply),
    Command ("[SOURce:]ARB:CLEar",                   Input,     ArbClear),
    Command ("[SOURce:]ARB:MAP",                     Input,     ArbMap),
    Custom  ("[SOURce:]ARB:DATA",                    Input,     ArbData),
    Integer ("[SOURce:]ARB:COUNt",                   Input,     2, 100, 2),
    Real    ("[SOURce:]ARB:RESPonse",                Input,     "",   Absolute, 0.01, 100, 1),
    // input: measurements
    Query   ("MEASure:CURRent",                      Input,     Measure, kCurrent),
    Query   ("MEASure:VOLTage",                      Input,     Measure, kVoltage),
    Query   ("MEASure:POWer",                        Input,     Measure, kPower),
    Query   ("MEASure:ETIMe",                        Input,     Measure, kElapsedTime),
    Query   ("MEASure:CAPacity",                     Input,     Measure, kCapacity),
    Query   ("MEASure:ENERgy",                       Input,     Measure, kEnergy),
    Query   ("MEASure",                              Input,     MeasureAll),
    Query   ("READ:CURRent",                         Input,     Measure, kCurrent),
    Query   ("READ:VOLTage",                         Input,     Measure, kVoltage),
    Query   ("READ:POWer",                           Input,     Measure, kPower),
    Query   ("READ:ETIMe",                           Input,     Measure, kElapsedTime),
    Query   ("READ:CAPacity",                        Input,     Measure, kCapacity),
    Query   ("READ:ENERgy",                          Input,     Measure, kEnergy),
    Query   ("READ",                                 Input,     MeasureAll),
    Query   ("FETCh:CURRent",                        Input,     Measure, kCurrent),
    Query   ("FETCh:VOLTage",                        Input,     Measure, kVoltage),
    Query   ("FETCh:POWer",                          Input,     Measure, kPower),
    Query   ("FETCh:ETIMe",                          Input,     Measure, kElapsedTime),
    Query   ("FETCh:CAPacity",                       Input,     Measure, kCapacity),
    Query   ("FETCh:ENERgy",                         Input,     Measure, kEnergy),
    Query   ("FETCh",                                Input,     MeasureAll),
    // sequence programs
    Query   ("PROGram:LIST",                         Input,     ProgramList),
    Custom  ("PROGram[:SELected]",                   Input,     ProgramSelect),
    Command ("PROGram:CREate",                       Input,     ProgramCreate),
    Command ("PROGram:DELete",                       Input,     ProgramDelete),
    Command ("PROGram:REName",                       Input,     ProgramRename),
    Command ("PROGram:SAVE",                         Input,     ProgramSave),
    Integer ("PROGram:STEPS:COUNt",                  Program,   1, 10000, 1).OnSet(StepCount),
    Integer ("PROGram:LOOP",                         Program,   0, 9999, 1),
    Real    ("PROGram:CVOPtion:LEVel",               Program,   "V",  Voltage,  0, 1, 0),
    Boolean ("PROGram:LAST:INPut",                   Program,   false),
    Boolean ("PROGram:LAST:STATe",                   Program,   false),
    Real    ("PROGram:LAST:LEVel",                   Program,   "",   Power,    0, 1, 0),
    Real    ("PROGram:LAST:SLEW",                    Program,   "",   Current,  0.0001, 0.1, 0.1),
    Real    ("PROGram:CURRent:PROTection[:LEVel]",   Program,   "A",  Current,  0, 1.1, 1.1),
    Boolean ("PROGram:CURRent:PROTection:STATe",     Program,   false),
    Keyword ("PROGram:CURRent:PROTection:ACTion",    Program,   kActions, 0),
    Real    ("PROGram:POWer:PROTection[:LEVel]",     Program,   "W",  Power,    0, 1.1, 1.1),
    Boolean ("PROGram:POWer:PROTection:STATe",       Program,   false),
    Keyword ("PROGram:POWer:PROTection:ACTion",      Program,   kActions, 0),
    Real    ("PROGram:VOLTage:PROTection:LOW",       Program,   "V",  Voltage,  0, 1, 0),
    Boolean ("PROGram:VOLTage:PROTection:STATe",     Program,   false),
    Keyword ("PROGram:VOLTage:PROTection:ACTion",    Program,   kActions, 0),
    // steps of the selected program
    Boolean ("PROGram:STEP#:INPut",                  Step,      true),
    Keyword ("PROGram:STEP#:TRANsition",             Step,      kTransitions, 0),
    Real    ("PROGram:STEP#:DWELl",                  Step,      "S",  Absolute, 0.00005, 3600, 1),
    Real    ("PROGram:STEP#:SLEW",                   Step,      "",   Current,  0.0001, 0.1, 0.1),
    Real    ("PROGram:STEP#:LEVel",                  Step,      "",   Power,    0, 1, 0),
    KeywordList("PROGram:STEP#:TRIGger:GENerate",    Step,      kStepOutputs, 5, "NONE"),
    KeywordList("PROGram:STEP#:TRIGger:WAIT",        Step,      kStepWaits, 3, "IMM"),
    // setup memories of the ABC panel keys
    Command ("MEMory:SAVE",                          Input,     MemorySave),
    Command ("MEMory:RECall",                        Input,     MemoryRecall),
    // the simulator's fault controls, a root that the driver never sends
    Integer ("SIMulator:FAULt:DELay",                Simulator, 0, 60000, 0),
    Integer ("SIMulator:FAULt:DROP",                 Simulator, 0, 2147483647, 0),
    Boolean ("SIMulator:FAULt:GARBage",              Simulator, false),
    Keyword ("SIMulator:FAULt:BLOCk",                Simulator, kBlockFaults, 0),
    Boolean ("SIMulator:FAULt:SILent",               Simulator, false),
    Command ("SIMulator:FAULt:CLEar",                Simulator, FaultClear),
};
// clang-format on

struct PatternNode {
  // Made by ShortForm from the pattern word.
  std::string shortForm;
  // The whole pattern word in upper case.
  std::string longForm;
  // Set for words written inside "[ ]" in the pattern; Match may skip such a node.
  bool optional = false;
  // Set for words that end in '#' in the pattern, as STEP# does; only such a node accepts a
  // numeric suffix.
  bool suffix = false;
};

// The compiled form of the kRows row at the same index.
struct CompiledRow {
  std::vector<PatternNode> nodes;
  // True when the pattern starts with '*'; CompilePattern drops the star, so this flag alone tells
  // "*IDN" from a header named IDN.
  bool common = false;
  // The row's index among the value slots of its scope.
  std::size_t slot = 0;
};

struct CompiledTable {
  // One entry for each row of kRows, in the same order, so an index means the same row in both.
  std::vector<CompiledRow> rows;
  // Slots handed out so far, one count for each Scope, indexed by its underlying number.
  std::array<std::size_t, 6> slotCounts{};
  // The rows, in table order, whose first written node can have this name:
  // the short or long form of their first pattern node, or of one after
  // optional nodes only.
  std::map<std::string, std::vector<std::size_t>, std::less<>> byFirstName;
};

// Splits a pattern at ':', '*', '[' and ']' into nodes; e.g. "[SOURce:]CURRent:PROTection[:LEVel]"
// gives SOURce (optional), CURRent, PROTection and LEVel (optional), and "*IDN" gives the one node
// IDN.
std::vector<PatternNode> CompilePattern(std::string_view pattern) {
  std::vector<PatternNode> nodes;
  bool optional = false;
  std::string word;
  // Ends the word gathered so far; an empty word (two separators in a row, or a leading '[' or
  // '*') adds no node, and a '#' counts only as the word's last character.
  auto flush = [&] {
    if (word.empty()) return;
    PatternNode node;
    if (word.back() == '#') {
      node.suffix = true;
      word.pop_back();
    }
    node.shortForm = ShortForm(word);
    node.longForm = ToUpper(word);
    node.optional = optional;
    nodes.push_back(std::move(node));
    word.clear();
  };
  for (const char c : pattern) {
    switch (c) {
      // Every word up to the matching ']' is optional, including several words inside one bracket.
      case '[':
        flush();
        optional = true;
        break;
      case ']':
        flush();
        optional = false;
        break;
      case ':':
      // A leading '*' only separates; CompiledRow::common keeps that the pattern had it.
      case '*':
        flush();
        break;
      default:
        word.push_back(c);
    }
  }
  // The last word has no separator after it, so it is flushed here.
  flush();
  return nodes;
}

// Compiles kRows on the first call and returns the same table from then on; C++ runs the
// initializer of a function-local static only once, even when threads race.
const CompiledTable& Compiled() {
  static const CompiledTable table = [] {
    CompiledTable compiled;
    // The slot first given to each (scope, alias) pair, so that later rows with that pair reuse
    // it.
    std::map<std::pair<Scope, std::string_view>, std::size_t> aliasSlots;
    for (const HeaderRow& row : kRows) {
      CompiledRow entry;
      entry.nodes = CompilePattern(row.pattern);
      entry.common = row.pattern.starts_with('*');
      // A reference, so the increments below update the scope's count in the table itself.
      auto& count = compiled.slotCounts[static_cast<std::size_t>(row.scope)];
      if (row.alias.empty()) {
        // Every row without an alias, commands and queries included, takes the next slot of its
        // scope, numbered 0, 1, 2 in table order.
        entry.slot = count++;
      } else {
        // E.g. the first kPulseFrequency row of Input finds no entry, takes the current count n
        // and raises the count; the second finds n and takes it without raising it.
        const auto [it, added] = aliasSlots.try_emplace({row.scope, row.alias}, count);
        if (added) ++count;
        entry.slot = it->second;
      }
      compiled.rows.push_back(std::move(entry));
    }
    // Indexes each row under the names its first written node can have: those of its first pattern
    // node and, while nodes are optional, of the next one too, so "[SOURce:]FUNCtion[:MODE]" is
    // listed under the forms of SOURce and of FUNCtion.
    for (std::size_t i = 0; i < compiled.rows.size(); ++i) {
      // A set, so a row whose short and long forms are equal is listed once under that name.
      std::set<std::string_view> names;
      for (const PatternNode& node : compiled.rows[i].nodes) {
        names.insert(node.shortForm);
        names.insert(node.longForm);
        // The first non-optional node must be written, so no later node can come first.
        if (!node.optional) break;
      }
      // Rows are added in increasing index, so each list keeps table order and ResolveHeader
      // returns the earliest row that matches.
      for (const std::string_view name : names) compiled.byFirstName[std::string(name)].push_back(i);
    }
    return compiled;
  }();
  return table;
}

// Matches written nodes [i, end) against pattern nodes [j, end), letting
// optional pattern nodes be skipped.
bool Match(std::span<const HeaderNode> nodes, std::size_t i, const std::vector<PatternNode>& pattern,
           std::size_t j, std::int64_t& suffix) {
  // Every pattern node is used, so the match holds only when every written node is used too.
  if (j == pattern.size()) return i == nodes.size();
  const PatternNode& node = pattern[j];
  // Tries skipping the optional node first; for "CURR" against "[SOURce:]CURRent[:LEVel]" SOURce
  // is skipped, CURRent matches and LEVel is skipped. When skipping fails, the node is matched
  // against the written one below.
  if (node.optional && Match(nodes, i, pattern, j + 1, suffix)) return true;
  // Written nodes ran out while a required pattern node is left.
  if (i == nodes.size()) return false;
  const HeaderNode& written = nodes[i];
  // The written name must be exactly the short or the long form; nothing between them is accepted
  // here.
  if (written.name != node.shortForm && written.name != node.longForm) return false;
  // A written suffix is 0 or more; it fails on a node without '#', as "INP2" does against INPut.
  if (written.suffix >= 0 && !node.suffix) return false;
  // The rest must match before the suffix is written, so it is written only on a full match and
  // any alternative that fails leaves it at -1.
  if (!Match(nodes, i + 1, pattern, j + 1, suffix)) return false;
  // A '#' node written without a number counts as 1, so "PROG:STEP:DWEL" gives 1 and
  // "PROG:STEP3:DWEL" gives 3.
  if (node.suffix) suffix = written.suffix >= 0 ? written.suffix : 1;
  return true;
}

}  // namespace

// Resolved, RowSlot and the compiled rows all use indices into this span.
std::span<const HeaderRow> HeaderRows() {
  return kRows;
}

// Returns the first row, in table order, whose pattern matches all of the nodes and whose '*' flag
// equals common; nullopt when none does.
std::optional<Resolved> ResolveHeader(std::span<const HeaderNode> nodes, bool common) {
  const CompiledTable& table = Compiled();
  // The first row that matches, among those that the first node can start.
  const auto tryRow = [&](std::size_t i) -> std::optional<Resolved> {
    const CompiledRow& row = table.rows[i];
    // Common commands and other headers never match each other, even where the names agree.
    if (row.common != common) return std::nullopt;
    // Stays -1 when the matched row has no '#' node.
    std::int64_t suffix = -1;
    if (Match(nodes, 0, row.nodes, 0, suffix)) return Resolved{i, suffix, row.slot};
    return std::nullopt;
  };
  // With no written node there is no first name to look up, so every row is tried; Match accepts
  // only a row whose pattern nodes are all optional.
  if (nodes.empty()) {
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      if (auto found = tryRow(i)) return found;
    }
    return std::nullopt;
  }
  // A first name under which no row is indexed cannot start any row, so the header is unknown.
  const auto candidates = table.byFirstName.find(nodes.front().name);
  if (candidates == table.byFirstName.end()) return std::nullopt;
  for (const std::size_t i : candidates->second) {
    if (auto found = tryRow(i)) return found;
  }
  return std::nullopt;
}

// The number of slots of the scope, counting each shared alias once, as the storage for that scope
// needs.
std::size_t SlotCount(Scope scope) {
  return Compiled().slotCounts[static_cast<std::size_t>(scope)];
}

// at() throws std::out_of_range for a row index beyond the table.
std::size_t RowSlot(std::size_t row) {
  return Compiled().rows.at(row).slot;
}

// Cuts a '|'-separated list into views of the same characters, so the text must outlive the
// result; "LOW|MEDium|HIGH" gives LOW, MEDium and HIGH, an empty text gives no word, and a
// trailing '|' adds no empty word.
std::vector<std::string_view> SplitKeywords(std::string_view keywords) {
  std::vector<std::string_view> words;
  while (!keywords.empty()) {
    const std::size_t bar = keywords.find('|');
    words.push_back(keywords.substr(0, bar));
    // The last alternative has no '|' after it; the substr above has already taken all of it.
    if (bar == std::string_view::npos) break;
    keywords.remove_prefix(bar + 1);
  }
  return words;
}

}  // namespace orx::sim
