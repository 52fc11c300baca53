// The simulated electronic load: the settings of the header table, the IEEE
// 488.2 status (event status register, error queue), the trigger, pulse,
// sine and sequence states, the data logger and integrator, and measurements
// derived from the set-up. It knows nothing of sockets: the server hands it
// one complete program message at a time and sends back what it answers.
//
// The load draws from a simulated 12 V source: with the input on, CC mode
// draws the current level, CR the conductance times 12 V, CP the power level
// divided by 12 V, CV (with a level below 12 V) holds that voltage at the
// current level; with the input off nothing flows. Nothing here runs on its
// own: a cut-off timer or an integration is evaluated when it is asked for.
//
// Not thread-safe: the server serialises the calls.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/simulator/Faults.h"
#include "tools/simulator/HeaderTable.h"
#include "tools/simulator/ModelTable.h"
#include "tools/simulator/Scpi.h"

namespace orx::sim {

// Bounds of what the instrument keeps, whatever the client sends.
inline constexpr std::size_t kErrorQueueSize = 20;
inline constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxLoggedRecords = 10000;
inline constexpr std::size_t kMaxArbValues = 1024;
inline constexpr std::size_t kMaxPrograms = 8;
inline constexpr std::size_t kMaxProgramName = 32;
inline constexpr double kSourceVoltage = 12.0;

struct Reply {
  std::string bytes;                           // the response message with its LF; empty: no query
  std::size_t blockStart = std::string::npos;  // offset of the first block's '#'
};

class Instrument {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Instrument(const ModelInfo& model, std::string serial = "SIM000001",
                      std::string firmware = "1.00");

  // Runs one program message (without its terminator) and returns the
  // response message. A command error stops the units after it; an execution
  // error does not. Queries whose answers would grow the response past
  // kMaxReplyBytes go unanswered, with -400 queued.
  Reply Execute(std::string_view message);
  // Queues -363 for a message that overran the input buffer and was dropped.
  void ReportInputOverrun();

  Faults GetFaults() const;
  void SetFaults(const Faults& faults);
  // Changes each time the faults change; a connection restarts its drop count.
  std::uint64_t FaultGeneration() const { return m_faultGeneration; }

 private:
  struct Value {
    double number = 0;
    std::string text;  // keyword lists
  };
  using Store = std::vector<Value>;
  struct Program {
    std::string name;
    Store settings;                       // Scope::Program slots
    std::map<std::int64_t, Store> steps;  // Scope::Step slots by step number
  };
  enum class Run : std::uint8_t { Stopped, Running, Suspended };

  // One unit's work: its response (for a query) and whether that is a block.
  struct Response {
    std::string text;
    bool block = false;
  };

  // An action of the header table: whether its command form takes parameters
  // (a query never does), and the member that runs it with the unit's row (for
  // its argument), the unit as written, and the response to fill.
  using ActionBody = int (Instrument::*)(const HeaderRow& row, const ProgramUnit& unit, Response& out);
  struct ActionRow {
    Action action = Action::None;
    bool params = false;
    ActionBody run = nullptr;
  };
  // The row of an action; the table holds one per Action, in enum order.
  static const ActionRow& ActionOf(Action action);

  [[nodiscard]] int RunUnit(const HeaderRow& row, const Resolved& at, const ProgramUnit& unit, Response& out);
  [[nodiscard]] int RunSetting(const HeaderRow& row, const Resolved& at, const ProgramUnit& unit,
                               Response& out);
  [[nodiscard]] int RunAction(const HeaderRow& row, const ProgramUnit& unit, Response& out);

  // The actions, one per Action, as ActionOf() maps them.
  [[nodiscard]] int NoAction(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int Identify(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int Reset(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int ClearStatus(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int SelfTest(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int OperationComplete(const HeaderRow&, const ProgramUnit& unit, Response& out);
  [[nodiscard]] int EventStatus(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int StatusByte(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int Save(const HeaderRow&, const ProgramUnit& unit, Response&);
  [[nodiscard]] int Recall(const HeaderRow&, const ProgramUnit& unit, Response&);
  [[nodiscard]] int ErrorQueue(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int OperationCondition(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int QuestionableCondition(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int DataPoints(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int DataRemove(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int IntegralReset(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int IntegralStart(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int IntegralStop(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int Abort(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int AbortAcquire(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int AbortPulse(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int AbortSine(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int AbortTransient(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int InitiateAcquire(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int InitiateProgram(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int InitiatePulse(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int InitiateSine(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int AcquireMSync(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int TransientMSync(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int TransientResume(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int TransientSuspend(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int TransientExecution(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int InputState(const HeaderRow&, const ProgramUnit& unit, Response& out);
  [[nodiscard]] int ProtectionClear(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int Measure(const HeaderRow& row, const ProgramUnit&, Response& out);
  [[nodiscard]] int MeasureAll(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int ArbApply(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int ArbClear(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int ArbMap(const HeaderRow&, const ProgramUnit& unit, Response&);
  [[nodiscard]] int ArbData(const HeaderRow&, const ProgramUnit& unit, Response& out);
  [[nodiscard]] int ProgramList(const HeaderRow&, const ProgramUnit&, Response& out);
  [[nodiscard]] int ProgramSelect(const HeaderRow&, const ProgramUnit& unit, Response& out);
  [[nodiscard]] int ProgramCreate(const HeaderRow&, const ProgramUnit& unit, Response&);
  [[nodiscard]] int ProgramDelete(const HeaderRow&, const ProgramUnit& unit, Response&);
  [[nodiscard]] int ProgramRename(const HeaderRow&, const ProgramUnit& unit, Response&);
  [[nodiscard]] int ProgramSave(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int StepCount(const HeaderRow&, const ProgramUnit&, Response&);
  [[nodiscard]] int MemorySave(const HeaderRow&, const ProgramUnit& unit, Response&);
  [[nodiscard]] int MemoryRecall(const HeaderRow&, const ProgramUnit& unit, Response&);
  [[nodiscard]] int FaultClear(const HeaderRow&, const ProgramUnit&, Response&);

  [[nodiscard]] int ParseValue(const HeaderRow& row, const Param& param, Value& value) const;
  [[nodiscard]] int ParseNumber(const HeaderRow& row, const Param& param, double& value) const;
  // MINimum, MAXimum or DEFault: the row's limit into value; false for another word.
  [[nodiscard]] bool ParseLimitKeyword(const HeaderRow& row, std::string_view text, double& value) const;
  [[nodiscard]] int ParseInteger(const Param& param, double min, double max, double& value) const;
  [[nodiscard]] int ParseProgramName(const ProgramUnit& unit, std::string& name) const;
  // The memory of memories that a *SAV, *RCL, MEM:SAVE or MEM:REC unit names.
  [[nodiscard]] int ParseMemory(std::span<std::optional<Store>> memories, const ProgramUnit& unit,
                                std::optional<Store>*& memory) const;
  [[nodiscard]] int SaveInput(std::span<std::optional<Store>> memories, const ProgramUnit& unit);
  [[nodiscard]] int RecallInput(std::span<std::optional<Store>> memories, const ProgramUnit& unit);
  [[nodiscard]] int Locate(const HeaderRow& row, const Resolved& at, bool create, Value*& value);
  std::string FormatValue(const HeaderRow& row, const Value& value) const;

  double Scale(const HeaderRow& row) const;
  Value DefaultValue(const HeaderRow& row) const;
  Store DefaultStore(Scope scope) const;
  // A root, input, status or simulator setting by its header ("CURR",
  // "DATA:FORM"), and the short form of a keyword setting's value.
  const Value& Setting(std::string_view header) const;
  Value& MutableSetting(std::string_view header);
  std::string SettingKeyword(std::string_view header) const;
  void SetKeyword(std::string_view header, std::string_view shortForm);

  // The index of the program of that name, or nothing.
  std::optional<std::size_t> FindProgram(std::string_view name) const;
  // The selected program; null when none is.
  Program* SelectedProgram();
  // How many steps a program has (PROG:STEPS:COUN).
  std::int64_t StepCountOf(const Program& program) const;

  void PushError(int code);
  void ResetInstrument();
  void ClearArbitrary();
  // Stops a running or suspended program, and an integration gated on it.
  void StopProgram();
  // Starts the pulse (pulse) or the sine wave (!pulse); a program must not run.
  [[nodiscard]] int StartWaveform(bool pulse);
  void SetInput(bool on, double cutoffSeconds);
  void UpdateCutoff();
  double IntegratedSeconds() const;
  void StartIntegral();
  void StopIntegral();
  double MeasureQuantity(int quantity);
  std::vector<int> RecordFormat() const;
  void Acquire();
  void ApplyArbitraryMap();

  const ModelInfo* m_model;
  std::string m_serial;
  std::string m_firmware;

  std::array<Store, 6> m_stores;  // by Scope; Program and Step live in m_programs
  std::vector<Program> m_programs;
  std::optional<std::size_t> m_selected;

  std::deque<std::pair<int, std::string>> m_errors;
  std::uint8_t m_esr = 0;

  bool m_inputOn = false;
  Clock::time_point m_inputOnSince{};
  double m_cutoffSeconds = 0;
  bool m_pulse = false;
  bool m_sine = false;
  Run m_run = Run::Stopped;
  bool m_acquireArmed = false;
  std::vector<double> m_logged;
  std::size_t m_loggedRecords = 0;
  bool m_integrating = false;
  double m_integrated = 0;
  Clock::time_point m_integratingSince{};
  std::string m_arbData;
  std::vector<std::pair<double, double>> m_arbMap;
  std::array<std::optional<Store>, 20> m_setupMemories;
  std::array<std::optional<Store>, 3> m_abcMemories;

  std::uint64_t m_faultGeneration = 0;
  Value m_unwrittenStep;  // what a query of a step never written reads
};

}  // namespace orx::sim
