// The functions on a load input's conductance, current, power, voltage and
// arbitrary-curve interfaces (include/tvorx4n_input_sub.def): every export
// against the instrument simulator over TCP with the exact messages it sends
// and the value it reads back; the checks that come before any input is
// called; ViBoolean in and out; and the array rules of tvorx4n_SetData and
// tvorx4n_GetData, on the real driver and on stand-in inputs that show what
// the two hand their member and how they loop over several inputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DriverSessionFixture.h"
#include "FakeRoot.h"
#include "include/tvorx4n.h"
#include "ivic/Selector.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/SafeArray.h"
#include "support/ScriptedTcpPeer.h"
#include "tools/simulator/Server.h"

namespace {

using ivictest::DriverSession;
using ivictest::Outcome;
using ivictest::SessionError;
using ivictest::TakeSessionError;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Values = std::vector<double>;

// Turns an unsigned hex literal into the signed ViStatus, so codes with the top bit set can be
// written as they appear in tables.
constexpr ViStatus Status(std::uint32_t value) {
  return static_cast<ViStatus>(value);
}
// The same conversion for HRESULT values written as unsigned hex.
constexpr HRESULT Hr(std::uint32_t value) {
  return static_cast<HRESULT>(value);
}

// What a result the function does not write still holds.
constexpr int kUntouched = 77;

// Models of the simulator: the 4N series refuses the sine and the voltage
// protection behaviour, the 4NT series the current range.
constexpr const char* k4N = "ORX130N";
constexpr const char* k4NT = "ORX650NT";

// The session's recorded error (a SessionError) is this status with this text.
MATCHER_P2(IsError, code, text, "") {
  *result_listener << "which is 0x" << std::hex << static_cast<std::uint32_t>(arg.code) << std::dec << " \""
                   << arg.text << "\"";
  // The code is cast to ViStatus before comparing, so an unsigned constant and a signed status
  // compare equal. The text must match exactly, and the empty string is matched as well. The
  // listener prints the actual code in hex, then switches the stream back to decimal.
  return arg.code == static_cast<ViStatus>(code) && arg.text == std::string(text);
}

// --- The export list, from the rows the library is built from ---

enum class Shape { Reader, Writer, Array };

// One row per function of the .def list. Its shape decides how the tests call it: readers with a
// result pointer, and writers and array functions with zeros.
struct Export {
  const char* name;
  Shape shape;
  // Used to build the expected text "Parameter <result> is VI_NULL." when the pointer is null. It
  // is empty for writers and array functions.
  const char* result;  // a reader's result parameter
  // A reader: reads into a variable holding kUntouched (none when null) and
  // hands it back in *read. Others: called with zero values.
  ViStatus (*call)(ViSession vi, ViConstString selector, bool null, double* read);
};

// Value-initializes every parameter after the selector from the function's own parameter pack, so
// any action or array function can be called without spelling out its signature: numbers become
// zero and pointers become nullptr. For example, tvorx4n_SetData gets size 0 and no Data, and
// tvorx4n_GetData gets size 0, no Data and no actual size.
template <class... P>
ViStatus WithZeros(ViStatus (*function)(ViSession, ViConstString, P...), ViSession vi,
                   ViConstString selector) {
  return function(vi, selector, P{}...);
}

// clang-format off
#define TVORX4N_GET(name, iface, member, type, param)                                        \
  {#name, Shape::Reader, #param, [](ViSession vi, ViConstString s, bool null, double* read) { \
     type value = static_cast<type>(kUntouched);                                            \
     const ViStatus status = name(vi, s, null ? nullptr : &value);                          \
     *read = static_cast<double>(value);                                                    \
     return status;                                                                         \
   }},
// A setter is called with a value-initialized argument of its own type. The null flag and the read
// pointer are ignored, so callers may pass nullptr for read.
#define TVORX4N_SET(name, iface, member, type, param) \
  {#name, Shape::Writer, "", [](ViSession vi, ViConstString s, bool, double*) { return name(vi, s, type{}); }},
// A method takes only the session and the selector.
#define TVORX4N_METHOD(name, iface, member) \
  {#name, Shape::Writer, "", [](ViSession vi, ViConstString s, bool, double*) { return name(vi, s); }},
// The params and args of the row are dropped. WithZeros derives the arguments from the function
// pointer's type instead.
#define TVORX4N_ACTION(name, iface, member, params, args) \
  {#name, Shape::Writer, "", [](ViSession vi, ViConstString s, bool, double*) { return WithZeros(name, vi, s); }},
// Function rows, which here are tvorx4n_SetData and tvorx4n_GetData, become Shape::Array and are
// also called with zeros.
#define TVORX4N_FUNCTION(result, name, params) \
  {#name, Shape::Array, "", [](ViSession vi, ViConstString s, bool, double*) { return WithZeros(name, vi, s); }},
// Expanding the .def file with the macros above yields one Export per row, in the file's order.
// The wire test compares this list, by name, against the rows it runs.
const Export kExports[] = {
#include "include/tvorx4n_input_sub.def"
};
#undef TVORX4N_GET
#undef TVORX4N_SET
#undef TVORX4N_METHOD
#undef TVORX4N_ACTION
#undef TVORX4N_FUNCTION
// clang-format on

std::vector<const Export*> ExportsOf(Shape shape) {
  // The pointers point into the static kExports array, so they stay valid for the whole program.
  std::vector<const Export*> found;
  for (const Export& e : kExports)
    if (e.shape == shape) found.push_back(&e);
  return found;
}

// --- Calling an export with values carried as doubles ---

template <class T>
ViStatus Invoke(ViStatus (*f)(ViSession, ViConstString, T), ViSession vi, ViConstString s, const Values& in,
                Values*) {
  // Overload resolution on the function pointer's type picks the Invoke that fits each export. A
  // writer takes the first value; in.at throws if a row gives it no value.
  return f(vi, s, static_cast<T>(in.at(0)));
}
// The reader overload. The variable starts at kUntouched, so a result the function never writes
// shows up as 77 in out.
template <class T>
ViStatus Invoke(ViStatus (*f)(ViSession, ViConstString, T*), ViSession vi, ViConstString s, const Values&,
                Values* out) {
  T value = static_cast<T>(kUntouched);
  const ViStatus status = f(vi, s, &value);
  out->push_back(static_cast<double>(value));
  return status;
}
// The method overload: it has no value to pass and none to read.
ViStatus Invoke(ViStatus (*f)(ViSession, ViConstString), ViSession vi, ViConstString s, const Values&,
                Values*) {
  return f(vi, s);
}
// tvorx4n_SetMap
ViStatus Invoke(ViStatus (*f)(ViSession, ViConstString, ViInt32, ViReal64, ViReal64), ViSession vi,
                ViConstString s, const Values& in, Values*) {
  // The action overload takes three values. The first is narrowed to ViInt32, so a row writes it
  // as a whole number.
  return f(vi, s, static_cast<ViInt32>(in.at(0)), in.at(1), in.at(2));
}
// tvorx4n_SetData: all the values.
ViStatus Invoke(ViStatus (*f)(ViSession, ViConstString, ViInt32, ViReal64*), ViSession vi, ViConstString s,
                const Values& in, Values*) {
  // The copy is needed because SetData takes a non-const ViReal64*, while the row's values are
  // const.
  Values data = in;
  return f(vi, s, static_cast<ViInt32>(data.size()), data.data());
}
// tvorx4n_GetData: into a buffer larger than the curve; out gets what the
// actual size covers.
ViStatus Invoke(ViStatus (*f)(ViSession, ViConstString, ViInt32, ViReal64*, ViInt32*), ViSession vi,
                ViConstString s, const Values&, Values* out) {
  // The buffer has 16 slots, more than the 6 values of kCurve, so a complete read fits. Slots the
  // driver does not write keep 77.
  Values data(16, kUntouched);
  ViInt32 actual = kUntouched;
  const ViStatus status = f(vi, s, static_cast<ViInt32>(data.size()), data.data(), &actual);
  // The actual size the driver reports must never claim more values than the buffer holds.
  EXPECT_LE(actual, static_cast<ViInt32>(data.size()));
  // The clamp keeps the slice inside the buffer even when actual is out of range. For example, an
  // actual of 6 copies the first 6 values, and a negative actual copies none.
  out->assign(data.begin(), data.begin() + std::clamp<ViInt32>(actual, 0, static_cast<ViInt32>(data.size())));
  return status;
}

// Fixing the export as a template argument gives every row the same plain function pointer type.
// Invoke picks the right overload for F's signature at compile time.
template <auto F>
ViStatus Run(ViSession vi, ViConstString s, const Values& in, Values* out) {
  return Invoke(F, vi, s, in, out);
}

// --- Sessions on simulators of several models ---

class InputSubExports : public DriverSession {
 protected:
  // A session with instrument-status checking (each call ends with "*ESR?",
  // so every message it sent has arrived when it returns) on a simulator
  // posing as the model, started on first use.
  ViSession On(const std::string& model) {
    // operator[] creates an empty entry for a model seen for the first time. A null server marks
    // that entry as not yet started.
    Simulator& simulator = m_simulators[model];
    if (!simulator.server) {
      simulator.server = std::make_unique<orx::sim::Server>(orx::sim::ServerOptions{
          .model = model, .idleTimeout = std::chrono::milliseconds(0), .transcriptLines = 8192});
      std::string error;
      EXPECT_TRUE(simulator.server->Start(error)) << error;
      // The session is opened on the simulator's local port. QueryInstrStatus=true makes each
      // driver call end with "*ESR?".
      simulator.vi = Open("TCPIP::127.0.0.1::" + std::to_string(simulator.server->Port()) + "::SOCKET",
                          "QueryInstrStatus=true");
      (void)Received(model);
    }
    // Later calls reuse the same session and simulator. Instrument state and the transcript
    // therefore build up across rows, and Received's seen index separates one call's messages from
    // the next.
    return simulator.vi;
  }
  // The messages the model's simulator received since the last call.
  std::vector<std::string> Received(const std::string& model) {
    // SyncWith on the session comes before the transcript is read, and its result goes through
    // BeforeSync.
    Simulator& simulator = m_simulators[model];
    SyncWith(simulator.vi);
    std::vector<std::string> received;
    const std::vector<std::string> lines = simulator.server->Transcript();
    // Only lines from seen on are scanned. Those starting with "> " are the messages the simulator
    // received, and the prefix is stripped.
    for (std::size_t i = simulator.seen; i < lines.size(); ++i)
      if (lines[i].rfind("> ", 0) == 0) received.push_back(lines[i].substr(2));
    // The next call starts after the lines read here, so each call returns only what arrived in
    // between.
    simulator.seen = lines.size();
    return orxtest::BeforeSync(received);
  }

  // Only the test with a scripted reply uses this. As a fixture member it stays alive while the
  // session opened on its resource is in use.
  std::unique_ptr<orxtest::ScriptedTcpPeer> peer;

 private:
  // One simulator, the session opened on it, and how many transcript lines have already been
  // consumed.
  struct Simulator {
    std::unique_ptr<orx::sim::Server> server;
    ViSession vi = VI_NULL;
    std::size_t seen = 0;
  };
  // Keyed by model name: one server and one session per model, each started by On on first use.
  std::map<std::string, Simulator> m_simulators;
};

// --- Every export on the wire ---

struct WireRow {
  const char* function;
  // Always Run<&f> through ROW, so the driver function is called with the row's in and out.
  ViStatus (*call)(ViSession vi, ViConstString selector, const Values& in, Values* out);
  const char* model;
  Values in;                      // a writer's or action's arguments
  // The "*ESR?" status poll is appended by the test, so rows list only the member's own messages.
  std::vector<std::string> sent;  // the member's messages, before the status poll
  Values out;                     // what a reader delivers
};
// Gives a row its name as a string and the matching Run instantiation, so the two cannot disagree.
#define ROW(f) #f, &Run < &f>

// The curve of tvorx4n_SetData, and the block that carries it: each value in
// millionths as a signed 32-bit integer, least significant byte first (the
// transcript shows printable bytes as they are, a line feed as \n).
//   0           00 00 00 00
//   0           00 00 00 00
//   12.5        20 BC BE 00    12500000
//   -0.75       50 8E F4 FF    -750000
//   167.77216   00 00 00 0A    167772160: a line feed inside the block
//   2147.483647 FF FF FF 7F    the largest value
const Values kCurve = {0, 0, 12.5, -0.75, 167.77216, 2147.483647};
// This is the transcript's text form: each non-printable byte appears there as the characters \x
// and two hex digits. The C++ literal therefore doubles every backslash.
const char* const kCurveBlock =
    "ARB:DATA #224\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00 \\xbc\\xbe\\x00P\\x8e\\xf4\\xff\\x00\\x00\\x00\\n"
    "\\xff\\xff\\xff\\x7f";

// A writer, then the reader of the same setting reading back what it wrote.
const std::vector<WireRow>& WireRows() {
  // clang-format off
  static const std::vector<WireRow> rows = {
      // conductance
      {ROW(tvorx4n_SetLevel),               k4N,  {2},     {":COND 2.000000000000000E+00"}, {}},
      {ROW(tvorx4n_GetLevel),               k4N,  {},      {":COND?"}, {2}},
      {ROW(tvorx4n_SetResponse),            k4N,  {1},     {":COND:RESP FAST"}, {}},
      {ROW(tvorx4n_GetResponse),            k4N,  {},      {":COND:RESP?"}, {1}},
      {ROW(tvorx4n_SetPulseLevel),          k4N,  {3},     {":COND:PULS:LEV 3.000000000000000E+00"}, {}},
      {ROW(tvorx4n_GetPulseLevel),          k4N,  {},      {":COND:PULS:LEV?"}, {3}},
      {ROW(tvorx4n_SetPulseFrequency),      k4N,  {500},   {":COND:PULS:FREQ 5.000000000000000E+02"}, {}},
      {ROW(tvorx4n_GetPulseFrequency),      k4N,  {},      {":COND:PULS:FREQ?"}, {500}},
      {ROW(tvorx4n_SetPulseDutyCycle),      k4N,  {25},    {":COND:PULS:DCYC 2.500000000000000E+01"}, {}},
      {ROW(tvorx4n_GetPulseDutyCycle),      k4N,  {},      {":COND:PULS:DCYC?"}, {25}},
      {ROW(tvorx4n_SetRange),               k4N,  {1},     {":COND:RANG MED"}, {}},
      {ROW(tvorx4n_GetRange),               k4N,  {},      {":COND:RANG?"}, {1}},
      // current
      {ROW(tvorx4n_SetLimit),               k4N,  {4},     {":CURR 4"}, {}},
      {ROW(tvorx4n_GetLimit),               k4N,  {},      {":CURR?"}, {4}},
      {ROW(tvorx4n_SetRange2),              k4N,  {2},     {":CURR:RANG HIGH"}, {}},
      {ROW(tvorx4n_GetRange2),              k4N,  {},      {":CURR:RANG?"}, {2}},
      {ROW(tvorx4n_SetProtection),          k4N,  {6.5},   {":CURR:PROT 6.5"}, {}},
      {ROW(tvorx4n_GetProtection),          k4N,  {},      {":CURR:PROT?"}, {6.5}},
      {ROW(tvorx4n_SetProtectionBehavior),  k4N,  {1},     {":CURR:PROT:STAT 1"}, {}},
      {ROW(tvorx4n_GetProtectionBehavior),  k4N,  {},      {":CURR:PROT:STAT?"}, {1}},
      {ROW(tvorx4n_SetSlewRate),            k4N,  {0.25},  {":CURR:SLEW 0.25"}, {}},
      {ROW(tvorx4n_GetSlewRate),            k4N,  {},      {":CURR:SLEW?"}, {0.25}},
      {ROW(tvorx4n_SetSoftStartTime),       k4N,  {0.05},  {"CURR:SST 0.05"}, {}},
      {ROW(tvorx4n_GetSoftStartTime),       k4N,  {},      {"CURR:SST?"}, {0.05}},
      {ROW(tvorx4n_SetPulseLimit),          k4N,  {3},     {":CURR:PULS:LEV 3.000000000000000E+00"}, {}},
      {ROW(tvorx4n_GetPulseLimit),          k4N,  {},      {":CURR:PULS:LEV?"}, {3}},
      {ROW(tvorx4n_SetPulseFrequency2),     k4N,  {400},   {":CURR:PULS:FREQ 4.000000000000000E+02"}, {}},
      {ROW(tvorx4n_GetPulseFrequency2),     k4N,  {},      {":CURR:PULS:FREQ?"}, {400}},
      {ROW(tvorx4n_SetPulseDutyCycle2),     k4N,  {30},    {":CURR:PULS:DCYC 3.000000000000000E+01"}, {}},
      {ROW(tvorx4n_GetPulseDutyCycle2),     k4N,  {},      {":CURR:PULS:DCYC?"}, {30}},
      {ROW(tvorx4n_SetSineAmplitude),       k4NT, {2.5},   {":CURR:SINE:AMPL 2.5"}, {}},
      {ROW(tvorx4n_GetSineAmplitude),       k4NT, {},      {":CURR:SINE:AMPL?"}, {2.5}},
      {ROW(tvorx4n_SetSineFrequency),       k4NT, {200},   {":CURR:SINE:FREQ 2.000000000000000E+02"}, {}},
      {ROW(tvorx4n_GetSineFrequency),       k4NT, {},      {":CURR:SINE:FREQ?"}, {200}},
      // power
      {ROW(tvorx4n_SetLimit2),              k4N,  {50},    {":POW 5.000000000000000E+01"}, {}},
      {ROW(tvorx4n_GetLimit2),              k4N,  {},      {":POW?"}, {50}},
      {ROW(tvorx4n_SetProtection2),         k4N,  {60},    {":POW:PROT 6.000000000000000E+01"}, {}},
      {ROW(tvorx4n_GetProtection2),         k4N,  {},      {":POW:PROT?"}, {60}},
      {ROW(tvorx4n_SetProtectionBehavior2), k4N,  {1},     {":POW:PROT:STAT ON"}, {}},
      {ROW(tvorx4n_GetProtectionBehavior2), k4N,  {},      {":POWER:PROT:STATE?"}, {1}},
      // voltage
      {ROW(tvorx4n_SetLevel2),              k4N,  {12},    {":VOLT 1.200000000000000E+01"}, {}},
      {ROW(tvorx4n_GetLevel2),              k4N,  {},      {":VOLT?"}, {12}},
      {ROW(tvorx4n_SetProtectionBehavior3), k4NT, {1},     {":VOLT:PROT:ACT TRIP"}, {}},
      {ROW(tvorx4n_GetProtectionBehavior3), k4NT, {},      {":VOLT:PROT:ACT?"}, {1}},
      {ROW(tvorx4n_SetUnderProtection),     k4N,  {7.5},   {":VOLT:PROT:LOW 7.500000000000000E+00"}, {}},
      {ROW(tvorx4n_GetUnderProtection),     k4N,  {},      {":VOLT:PROT:LOW?"}, {7.5}},
      {ROW(tvorx4n_SetResponse3),           k4N,  {1},     {":VOLT:RESP FAST"}, {}},
      {ROW(tvorx4n_GetResponse3),           k4N,  {},      {":VOLT:RESP?"}, {1}},
      // ViBoolean 2 is true; true comes back as exactly 1
      {ROW(tvorx4n_SetProtectionState),     k4N,  {2},     {":VOLT:PROT:STAT 1"}, {}},
      {ROW(tvorx4n_GetProtectionState),     k4N,  {},      {":VOLT:PROT:STAT?"}, {1}},
      // arbitrary curve
      {ROW(tvorx4n_SetCount),               k4N,  {4},     {":ARB:COUN 4"}, {}},
      {ROW(tvorx4n_GetCount),               k4N,  {},      {":ARB:COUN?"}, {4}},
      {ROW(tvorx4n_SetMap),                 k4N,  {3, 12.5, 0.75}, {"ARB:MAP 3,12.5,0.75"}, {}},
      {ROW(tvorx4n_Apply),                  k4N,  {},      {":ARB:APPL"}, {}},
      {ROW(tvorx4n_Clear3),                 k4N,  {},      {":ARB:CLE"}, {}},
      {ROW(tvorx4n_SetData),                k4N,  kCurve,  {kCurveBlock}, {}},
      {ROW(tvorx4n_GetData),                k4N,  {},      {"ARB:DATA?"}, kCurve},
  };
  // clang-format on
  return rows;
}

// Multisets count duplicates, so an export listed twice or run twice also breaks the final
// equality. Rows run in order on shared simulators, so each getter reads back what the setter just
// before it wrote.
TEST_F(InputSubExports, EveryExportSendsItsMembersMessageAndReadsBackTheValue) {
  std::multiset<std::string> listed;
  std::multiset<std::string> run;
  for (const Export& e : kExports) listed.insert(e.name);
  for (const WireRow& row : WireRows()) {
    SCOPED_TRACE(row.function);
    run.insert(row.function);
    // The row's model picks the simulator. k4NT rows go to the simulator that supports the sine
    // and voltage protection behaviour members.
    const ViSession vi = On(row.model);
    Values out;
    // On a failing status, the session's recorded error text is printed to show why.
    EXPECT_EQ(row.call(vi, "Input1", row.in, &out), VI_SUCCESS) << TakeSessionError(vi).text;
    // A writer's out stays empty, and its row's out is empty too. A reader delivers exactly one
    // value, while GetData delivers the whole curve.
    EXPECT_THAT(out, ElementsAreArray(row.out));
    std::vector<std::string> sent = row.sent;
    // Every call ends with the status poll, because the session was opened with
    // QueryInstrStatus=true.
    sent.push_back("*ESR?");
    EXPECT_THAT(Received(row.model), ElementsAreArray(sent));
  }
  // Equality means each export in the .def list has exactly one wire row, and no row names a
  // function outside the list.
  EXPECT_EQ(run, listed) << "each export of the list runs once on the wire";
}

// --- What comes before any input is called ---

TEST_F(InputSubExports, ANullResultIsRefusedFirstWithItsName) {
  // Before the handle, the selector and the array size are looked at.
  for (const Export* reader : ExportsOf(Shape::Reader)) {
    SCOPED_TRACE(reader->name);
    double read = 0;
    // 12345 is a handle this test never opened, and the selector names a range and an input that
    // does not exist. The null result is still the error reported, so the null check comes before
    // either.
    EXPECT_EQ(reader->call(12345, "Input1-Input9", true, &read), IVI_ERROR_NULL_POINTER);
  }
  ViReal64 data[2] = {kUntouched, kUntouched};
  // The size of -1 is invalid too, yet the null actual size is reported first.
  EXPECT_EQ(tvorx4n_GetData(12345, "Input1-Input9", -1, data, nullptr), IVI_ERROR_NULL_POINTER);

  // On a real session the error is also recorded, with the name of the null parameter in its text.
  const ViSession vi = On(k4N);
  for (const Export* reader : ExportsOf(Shape::Reader)) {
    SCOPED_TRACE(reader->name);
    double read = 0;
    EXPECT_EQ(reader->call(vi, "", true, &read), IVI_ERROR_NULL_POINTER);
    EXPECT_THAT(TakeSessionError(vi),
                IsError(IVI_ERROR_NULL_POINTER, std::string("Parameter ") + reader->result + " is VI_NULL."));
  }
  EXPECT_EQ(tvorx4n_GetData(vi, "", -1, data, nullptr), IVI_ERROR_NULL_POINTER);
  EXPECT_THAT(TakeSessionError(vi), IsError(IVI_ERROR_NULL_POINTER, "Parameter DataActualSize is VI_NULL."));
  // The refused call wrote nothing into Data.
  EXPECT_THAT(data, ElementsAre(kUntouched, kUntouched));
  // No null-result call reached the instrument.
  EXPECT_THAT(Received(k4N), IsEmpty());
}

TEST_F(InputSubExports, ReadersNeedOneKnownInputAndReadNothingOtherwise) {
  const ViSession vi = On(k4N);
  // The selectors below break a reader's rules in different ways. The status a case expects
  // applies to every reader and to GetData.
  const struct {
    const char* selector;
    ViStatus status;
    const char* text;  // of a badly-formed selector
  } cases[] = {
      {"Input1-Input1", IVI_ERROR_BADLY_FORMED_SELECTOR,
       "The repeated capability selector 'Input1-Input1' is badly-formed: this function reads one input and "
       "takes no range."},
      {"Input1,Input1", IVI_ERROR_BADLY_FORMED_SELECTOR,
       "The repeated capability selector 'Input1,Input1' is badly-formed: it names an input twice."},
      {" ", IVI_ERROR_BADLY_FORMED_SELECTOR,
       "The repeated capability selector ' ' is badly-formed: it names no input, and this function needs "
       "one."},
      {"Input2", IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, nullptr},
      {"Input1,Input2", IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, nullptr},  // every name is looked up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    for (const Export* reader : ExportsOf(Shape::Reader)) {
      SCOPED_TRACE(reader->name);
      double read = 0;
      // The reader is given a real variable. Each refusal must leave it holding kUntouched.
      EXPECT_EQ(reader->call(vi, c.selector, false, &read), c.status);
      EXPECT_EQ(read, kUntouched);
    }
    Values data(3, kUntouched);
    ViInt32 actual = kUntouched;
    // GetData follows the same selector rules as the readers and writes neither Data nor the
    // actual size.
    EXPECT_EQ(tvorx4n_GetData(vi, c.selector, 3, data.data(), &actual), c.status);
    EXPECT_EQ(actual, kUntouched);
    EXPECT_THAT(data, ElementsAre(kUntouched, kUntouched, kUntouched));
    // Only the badly-formed cases have a fixed text. For unknown names, only the code is checked.
    if (c.text) {
      EXPECT_THAT(TakeSessionError(vi), IsError(c.status, c.text));
    } else {
      EXPECT_EQ(TakeSessionError(vi).code, c.status);
    }
  }
  // None of these refusals sent anything.
  EXPECT_THAT(Received(k4N), IsEmpty());
}

TEST_F(InputSubExports, WritersActOnTheInputsARangeNamesAndOnNoneWhenANameIsUnknown) {
  const ViSession vi = On(k4N);
  // Each parameter shape of a writer, called with a range that resolves to Input1 alone. Each
  // sends exactly one message for its member.
  const struct {
    const char* shape;
    ViStatus (*call)(ViSession vi);
    const char* sent;
  } shapes[] = {
      {"ViReal64", [](ViSession vi) { return tvorx4n_SetLevel(vi, "Input1-Input1", 2); },
       ":COND 2.000000000000000E+00"},
      {"ViInt32", [](ViSession vi) { return tvorx4n_SetResponse(vi, "Input1-Input1", 0); },
       ":COND:RESP NORM"},
      {"ViBoolean", [](ViSession vi) { return tvorx4n_SetProtectionState(vi, "Input1-Input1", VI_FALSE); },
       ":VOLT:PROT:STAT 0"},
      {"method", [](ViSession vi) { return tvorx4n_Apply(vi, "Input1-Input1"); }, ":ARB:APPL"},
      {"action", [](ViSession vi) { return tvorx4n_SetMap(vi, "Input1-Input1", 2, 1.5, 0.25); },
       "ARB:MAP 2,1.5,0.25"},
      {"array",
       [](ViSession vi) {
         // 1.5 becomes 1500000 millionths in the block, as the expected message's comment notes.
         ViReal64 data[] = {1.5};
         return tvorx4n_SetData(vi, "Input1-Input1", 1, data);
       },
       "ARB:DATA #14`\\xe3\\x16\\x00"},  // 1500000
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.shape);
    EXPECT_EQ(s.call(vi), VI_SUCCESS);
    // Each call's message is followed by the status poll and nothing else.
    EXPECT_THAT(Received(k4N), ElementsAre(s.sent, "*ESR?"));
  }

  // Input2 is unknown: Input1 is not acted on either. A selector that names
  // no input acts on none and succeeds.
  std::vector<const Export*> writers = ExportsOf(Shape::Writer);
  // SetData is the one array function that writes. GetData reads a single input and is covered
  // with the readers.
  for (const Export* e : ExportsOf(Shape::Array))
    if (std::string(e->name) == "tvorx4n_SetData") writers.push_back(e);
  for (const Export* writer : writers) {
    SCOPED_TRACE(writer->name);
    // With WithZeros, SetData here gets size 0 and no Data. An unknown name is still reported
    // before the input could refuse the empty array.
    EXPECT_EQ(writer->call(vi, "Input1-Input2", false, nullptr), IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER);
    EXPECT_EQ(writer->call(vi, "Input1,Input2", false, nullptr), IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER);
    // A blank selector names no input, so no member is called and the zero arguments are never
    // checked. The call succeeds.
    EXPECT_EQ(writer->call(vi, " ", false, nullptr), VI_SUCCESS);
  }
  // Input1 was not acted on for either unknown-name selector, so every name is resolved before any
  // input is touched.
  EXPECT_THAT(Received(k4N), IsEmpty());
}

TEST_F(InputSubExports, AModelThatLacksAFeatureRefusesItAndTheReaderKeepsItsVariable) {
  const ViSession vi = On(k4N);
  ViReal64 amplitude = kUntouched;
  // The 4N model refuses the sine members. The reader's variable keeps kUntouched.
  EXPECT_EQ(tvorx4n_GetSineAmplitude(vi, "", &amplitude), TVORX4N_ERROR_MODEL_NOT_SUPPORTED);
  EXPECT_EQ(amplitude, kUntouched);
  EXPECT_THAT(TakeSessionError(vi), IsError(TVORX4N_ERROR_MODEL_NOT_SUPPORTED,
                                            "TorvaneOrx4n: Instrument model does not support this feature: "
                                            "get_SineAmplitude."));
  // The setter on a 4NT-only member is refused in the same way.
  EXPECT_EQ(tvorx4n_SetProtectionBehavior3(vi, "", 1), TVORX4N_ERROR_MODEL_NOT_SUPPORTED);
  // Neither refusal sent a message.
  EXPECT_THAT(Received(k4N), IsEmpty());
}

// --- ViBoolean ---

TEST_F(InputSubExports, ABooleanGoesInAsVariantTrueAndComesOutAsExactlyOne) {
  // While simulating, the input keeps what it is given as it is.
  const ViSession vi = OpenSimulated();
  // The voltage interface of the selected input, read and written directly to see what the export
  // passes through.
  com::ComPtr<ITorvaneOrx4nInputVoltage> voltage;
  ASSERT_EQ(GetRepCapInterface(vi, "", &voltage), VI_SUCCESS);
  // 2 and 0xFFFF are nonzero ViBooleans, and each must reach the member as VARIANT_TRUE.
  for (const ViBoolean in : {ViBoolean{2}, ViBoolean{1}, ViBoolean{0xFFFF}, ViBoolean{0}}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(tvorx4n_SetProtectionState(vi, "", in), VI_SUCCESS);
    // 5 is neither VARIANT_TRUE nor VARIANT_FALSE, so a member that writes nothing would be
    // noticed.
    VARIANT_BOOL given = 5;
    EXPECT_EQ(voltage->get_ProtectionState(&given), S_OK);
    EXPECT_EQ(given, in ? VARIANT_TRUE : VARIANT_FALSE);
  }
  // VARIANT_TRUE (-1), 2 and 1 are all nonzero when stored. The export must turn each of them into
  // exactly 1.
  for (const VARIANT_BOOL stored :
       {VARIANT_BOOL{VARIANT_TRUE}, VARIANT_BOOL{2}, VARIANT_BOOL{1}, VARIANT_BOOL{0}}) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(voltage->put_ProtectionState(stored), S_OK);
    ViBoolean out = kUntouched;
    EXPECT_EQ(tvorx4n_GetProtectionState(vi, "", &out), VI_SUCCESS);
    EXPECT_EQ(out, stored ? 1 : 0);
  }
}

// --- The curve's arrays ---

TEST_F(InputSubExports, TheCurveArraysOnTheWire) {
  const ViSession vi = On(k4N);
  Values data(5, kUntouched);
  ViInt32 actual = kUntouched;

  // A negative size is refused before the driver is called; nothing is written.
  EXPECT_EQ(tvorx4n_SetData(vi, "", -1, data.data()), IVI_ERROR_INVALID_VALUE);
  EXPECT_THAT(TakeSessionError(vi),
              IsError(IVI_ERROR_INVALID_VALUE,
                      "Invalid value '-1' for function 'tvorx4n_SetData', parameter 'DataBufferSize'."));
  // Even with no Data, the negative size is the error reported.
  EXPECT_EQ(tvorx4n_SetData(vi, "", -1, nullptr), IVI_ERROR_INVALID_VALUE);
  EXPECT_EQ(tvorx4n_GetData(vi, "", -2, data.data(), &actual), IVI_ERROR_INVALID_VALUE);
  EXPECT_THAT(TakeSessionError(vi),
              IsError(IVI_ERROR_INVALID_VALUE,
                      "Invalid value '-2' for function 'tvorx4n_GetData', parameter 'DataBufferSize'."));
  // The refused GetData wrote neither the actual size nor the buffer.
  EXPECT_EQ(actual, kUntouched);
  EXPECT_THAT(data, ElementsAreArray(Values(5, kUntouched)));

  // An empty array and no array: the input refuses both before it sends
  // anything, with a text that says what is missing.
  EXPECT_EQ(tvorx4n_SetData(vi, "", 0, data.data()), VI_ERROR);
  EXPECT_THAT(TakeSessionError(vi),
              IsError(VI_ERROR,
                      "TorvaneOrx4n: SetData was given no point: the arbitrary I-V characteristic "
                      "needs at least one."));
  // A positive size with no Data reaches the input, which reports the missing parameter.
  EXPECT_EQ(tvorx4n_SetData(vi, "", 3, nullptr), VI_ERROR);
  EXPECT_THAT(TakeSessionError(vi),
              IsError(VI_ERROR, "TorvaneOrx4n: Null pointer passed for method 'SetData', parameter 'Data'."));
  // More numbers than an array may hold: nothing is read from Data.
  EXPECT_EQ(tvorx4n_SetData(vi, "", std::numeric_limits<ViInt32>::max(), data.data()),
            IVI_ERROR_OUT_OF_MEMORY);
  // None of these refusals sent anything, including the one for an oversized array.
  EXPECT_THAT(Received(k4N), IsEmpty());

  // A curve of three values, read into buffers of each size.
  ViReal64 curve[] = {1.5, -0.25, 2};
  // Three values set on the simulator. The reads below get them back.
  EXPECT_EQ(tvorx4n_SetData(vi, "", 3, curve), VI_SUCCESS);
  // 1500000, -250000, 2000000
  EXPECT_THAT(Received(k4N),
              ElementsAre("ARB:DATA #212`\\xe3\\x16\\x00p/\\xfc\\xff\\x80\\x84\\x1e\\x00", "*ESR?"));
  // Buffers of 5, 3, 2 and 0 slots for a 3-value curve. For example, size 2 copies 1.5 and -0.25,
  // sets actual to 2 and leaves the other slots untouched.
  const struct {
    ViInt32 size;
    Values data;
  } reads[] = {
      {5, {1.5, -0.25, 2, kUntouched, kUntouched}},
      {3, {1.5, -0.25, 2, kUntouched, kUntouched}},
      {2, {1.5, -0.25, kUntouched, kUntouched, kUntouched}},
      {0, {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched}},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.size);
    // The buffer and actual are reset for each read, so a value left over from an earlier read
    // cannot pass as this one's.
    std::fill(data.begin(), data.end(), kUntouched);
    actual = kUntouched;
    EXPECT_EQ(tvorx4n_GetData(vi, "", r.size, data.data(), &actual), VI_SUCCESS);
    // The actual size is the count copied, min(size, 3), not the length of the curve. A size of 5
    // gives 3, and 0 gives 0.
    EXPECT_EQ(actual, std::min(r.size, 3));
    EXPECT_THAT(data, ElementsAreArray(r.data));
    // The curve is queried again even for a zero-size buffer.
    EXPECT_THAT(Received(k4N), ElementsAre("ARB:DATA?", "*ESR?"));
  }

  // No Data: the input has been read, then VI_ERROR; the actual size stays.
  actual = kUntouched;
  // No Data: the query is still sent, and only then is VI_ERROR returned, with an empty text.
  EXPECT_EQ(tvorx4n_GetData(vi, "", 5, nullptr, &actual), VI_ERROR);
  EXPECT_EQ(actual, kUntouched);
  EXPECT_THAT(TakeSessionError(vi), IsError(VI_ERROR, ""));
  EXPECT_THAT(Received(k4N), ElementsAre("ARB:DATA?", "*ESR?"));
}

TEST_F(InputSubExports, GetDataOfACurveWithoutPointsCopiesNothing) {
  // The scripted peer answers the identity query and returns an empty block for ARB:DATA?. It
  // gives no reply to any other message.
  peer = std::make_unique<orxtest::ScriptedTcpPeer>(
      [](const std::string& message) -> std::optional<orxtest::ScriptedTcpPeer::Reply> {
        if (message == "*IDN?") return orxtest::ScriptedTcpPeer::Reply{"Torvane,ORX130N,SIM000001,1.00\n"};
        if (message == "ARB:DATA?") return orxtest::ScriptedTcpPeer::Reply{"#10\n"};
        return std::nullopt;
      });
  // With an empty option string, no status poll follows the calls. The peer therefore sees only
  // the identity query and the data query.
  const ViSession vi = Open(peer->Resource(), "");
  Values data(2, kUntouched);
  ViInt32 actual = kUntouched;
  EXPECT_EQ(tvorx4n_GetData(vi, "", 2, data.data(), &actual), VI_SUCCESS);
  // An empty curve gives an actual size of 0 and leaves both slots untouched.
  EXPECT_EQ(actual, 0);
  EXPECT_THAT(data, ElementsAre(kUntouched, kUntouched));
  std::vector<std::string> sent;
  for (const auto& m : peer->Messages()) sent.push_back(m.text);
  EXPECT_THAT(sent, ElementsAre("*IDN?", "ARB:DATA?"));
}

// --- Stand-in inputs: what the array functions hand their member ---

// What the stand-in inputs do and saw.
struct CurveState {
  // Guards all the fields below, which Seen, SetUp and the tests read and change.
  std::mutex mutex;
  // Keyed by member and input name, for example "SetData Input2". A default-constructed Outcome is
  // used when the key is absent.
  std::map<std::string, Outcome> outcomes;  // by "SetData Input1" and the like; S_OK when absent
  // With no value, GetData returns without creating an array.
  std::optional<Values> curve;              // what GetData delivers; none: no array
  // Every member call, in order, as Seen records it. TakeCalls empties the list.
  std::vector<std::string> calls;
};
// A function-local static, so every CurveInput and every test share one state. CurveStandIn::SetUp
// clears it.
CurveState& Curves() {
  static CurveState state;
  return state;
}

// "1-D VT_R8 from 0: 1.5 -2", or "no array".
std::string Describe(SAFEARRAY* array) {
  // The "SetData Input1 no array" calls come from here.
  if (!array) return "no array";
  std::ostringstream text;
  // VT_EMPTY and -1 show in the text if the type or lower-bound query fails.
  VARTYPE type = VT_EMPTY;
  LONG lower = -1;
  (void)SafeArrayGetVartype(array, &type);
  (void)SafeArrayGetLBound(array, 1, &lower);
  // For example, a vector of 1.5 and -2 starting at 0 gives "1-D VT_R8 from 0: 1.5 -2". With no
  // elements, the text ends at the colon.
  text << SafeArrayGetDim(array) << "-D " << (type == VT_R8 ? "VT_R8" : "other") << " from " << lower << ":";
  com::SafeArrayData data(array);
  const auto* values = static_cast<const double*>(data.Data());
  for (ULONG i = 0; i < com::ElementCount(array); ++i) text << " " << values[i];
  return text.str();
}

// The call is recorded and the outcome looked up under the lock. Any error text is set on the
// thread afterwards, and the outcome's result is returned.
HRESULT Seen(const std::string& member, const std::string& call) {
  Outcome outcome;
  {
    std::lock_guard lock(Curves().mutex);
    Curves().calls.push_back(call);
    if (const auto it = Curves().outcomes.find(member); it != Curves().outcomes.end()) outcome = it->second;
  }
  // Error info is set only when the outcome has text. A warning with empty text sets none.
  if (!outcome.text.empty()) {
    com::ErrorFields fields;
    fields.description = outcome.text;
    (void)com::SetThreadError(fields);
  }
  return outcome.result;
}

// The input object behind each name. The root sets its name after creating it.
class CurveInput final : public com::Object<CurveInput, ivictest::stubs::StubITorvaneOrx4nInput,
                                            ivictest::stubs::StubITorvaneOrx4nInputArbitary> {
 public:
  std::string name;

  // Records the array, then scribbles over it: the next input must get
  // an array of its own.
  HRESULT SetData(SAFEARRAY** data) override {
    const std::string member = "SetData " + name;
    // The call is recorded before the null check, so a missing array also shows up in calls.
    const HRESULT hr = Seen(member, member + " " + Describe(*data));
    // A null array returns E_INVALIDARG whatever outcome is configured.
    if (!*data) return E_INVALIDARG;
    // 99 is written into the first element. The test checks that the caller's numbers and the next
    // input's description still show the original values, so each input must get an array of its
    // own.
    if (com::ElementCount(*data) > 0) {
      com::SafeArrayData values(*data);
      static_cast<double*>(values.Data())[0] = 99;
    }
    return hr;
  }
  HRESULT GetData(SAFEARRAY** data) override {
    const std::string member = "GetData " + name;
    // The text notes whether *data already held an array on entry.
    const HRESULT hr = Seen(member, member + (*data ? " into an array" : ""));
    // On a failing outcome, or when no curve is set, nothing is created and *data is left as it
    // came.
    if (FAILED(hr) || !Curves().curve) return hr;
    const Values& curve = *Curves().curve;
    *data = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(curve.size()));
    com::SafeArrayData values(*data);
    std::copy(curve.begin(), curve.end(), static_cast<double*>(values.Data()));
    return hr;
  }
};

// A root with exactly two inputs, Input1 and Input2, both created while the object is constructed.
class CurveRoot final : public com::Object<CurveRoot, ivictest::stubs::StubIIviDriver,
                                           ivictest::stubs::StubITorvaneOrx4nInputs> {
 public:
  HRESULT FinalConstruct() {
    for (const char* name : {"Input1", "Input2"}) {
      com::ComPtr<ITorvaneOrx4nInput> input;
      const HRESULT hr = com::CreateInstance<CurveInput>(input.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      // The input is cast down through its stub interface to reach CurveInput and set the name
      // that Seen keys on.
      static_cast<CurveInput*>(static_cast<ivictest::stubs::StubITorvaneOrx4nInput*>(input.Get()))->name =
          name;
      m_inputs.emplace(name, input);
    }
    return S_OK;
  }
  // Initialization accepts any arguments, so opening the session needs no instrument.
  HRESULT Initialize(BSTR, VARIANT_BOOL, VARIANT_BOOL, BSTR) override { return S_OK; }
  HRESULT Close() override {
    // Closing releases both inputs.
    m_inputs.clear();
    return S_OK;
  }
  HRESULT get_Item(BSTR name, ITorvaneOrx4nInput** val) override {
    const auto it = m_inputs.find(com::Utf8FromBstr(name));
    // For a name not in the map, this fixed failing HRESULT is returned and nothing is written to
    // val.
    if (it == m_inputs.end()) return Hr(0x80047067u);
    return it->second.CopyTo(val);
  }

 private:
  std::map<std::string, com::ComPtr<ITorvaneOrx4nInput>> m_inputs;
};

class CurveRootFactory final : public com::Object<CurveRootFactory, IClassFactory> {
 public:
  static constexpr bool kCountsInModule = false;
  // Each creation makes a new CurveRoot, aggregated when outer is given.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return com::CreateAggregatable<CurveRoot>(outer, riid, ppv);
  }
  HRESULT LockServer(INT) override { return S_OK; }
};

class CurveStandIn : public ::testing::Test {
 protected:
  // The shared state is cleared before the factory is registered, so outcomes, curves and calls
  // from an earlier test cannot leak into this one.
  void SetUp() override {
    {
      std::lock_guard lock(Curves().mutex);
      Curves().outcomes.clear();
      Curves().curve.reset();
      Curves().calls.clear();
    }
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(com::CreateInstance<CurveRootFactory>(m_factory.ReleaseAndGetAddressOf()), S_OK);
    // COM's in-process creation of CLSID_TorvaneOrx4n resolves to this factory while it is
    // registered, so the session opened below runs on CurveRoot.
    ASSERT_EQ(CoRegisterClassObject(CLSID_TorvaneOrx4n, m_factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_cookie),
              S_OK);
    ASSERT_EQ(
        tvorx4n_InitWithOptions(const_cast<ViChar*>("TCPIP::stand-in::INSTR"), VI_FALSE, VI_FALSE, "", &vi),
        VI_SUCCESS);
  }
  // The session is closed first, while the class object is still registered. The class object is
  // then revoked, and COM is uninitialized last.
  void TearDown() override {
    if (vi != VI_NULL) {
      EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
    }
    EXPECT_EQ(CoRevokeClassObject(m_cookie), S_OK);
    CoUninitialize();
  }
  // Returns the calls recorded so far and leaves the list empty for the next case.
  static std::vector<std::string> TakeCalls() {
    std::lock_guard lock(Curves().mutex);
    return std::exchange(Curves().calls, {});
  }

  ViSession vi = VI_NULL;

 private:
  orxtest::TempRegistry m_registry;
  com::ComPtr<IClassFactory> m_factory;
  DWORD m_cookie = 0;
};

TEST_F(CurveStandIn, SetDataMakesEachInputAnArrayOfTheCallersNumbersAndStopsAtTheFirstStatusNotZero) {
  // A success code that is not S_OK, with no text. SetData must still stop after it.
  const Outcome warning{Hr(0x00047066u), u""};
  const Outcome failure{Hr(0x80044214u), u"TorvaneOrx4n: I/O error: gone."};
  // These are the caller's numbers. They must stay as given even though each input writes 99 into
  // its own array.
  ViReal64 numbers[] = {1.5, -2, 0.25};
  const struct {
    const char* what;
    const char* selector;
    ViInt32 size;
    ViReal64* data;
    std::map<std::string, Outcome> outcomes;
    ViStatus status;
    std::vector<std::string> calls;
  } cases[] = {
      {"in selector order",
       "Input2,Input1",
       2,
       numbers,
       {},
       VI_SUCCESS,
       {"SetData Input2 1-D VT_R8 from 0: 1.5 -2", "SetData Input1 1-D VT_R8 from 0: 1.5 -2"}},
      {"no numbers", "Input1", 0, numbers, {}, VI_SUCCESS, {"SetData Input1 1-D VT_R8 from 0:"}},
      {"no Data, whatever the size", "Input1,Input2", 3, nullptr, {}, VI_ERROR, {"SetData Input1 no array"}},
      {"a warning stops",
       "Input1,Input2",
       1,
       numbers,
       {{"SetData Input1", warning}},
       Status(0x3FFA0066u),
       {"SetData Input1 1-D VT_R8 from 0: 1.5"}},
      {"a failure stops",
       "Input1-Input2",
       1,
       numbers,
       {{"SetData Input1", failure}},
       TVORX4N_ERROR_IO_GENERAL,
       {"SetData Input1 1-D VT_R8 from 0: 1.5"}},
      {"the second fails",
       "Input1-Input2",
       1,
       numbers,
       {{"SetData Input2", failure}},
       TVORX4N_ERROR_IO_GENERAL,
       {"SetData Input1 1-D VT_R8 from 0: 1.5", "SetData Input2 1-D VT_R8 from 0: 1.5"}},
      {"a later name unknown", "Input1,Input3", 1, numbers, {}, IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, {}},
      {"a negative size", "Input1", -1, numbers, {}, IVI_ERROR_INVALID_VALUE, {}},
  };
  // Only the outcomes are set per case. TakeCalls empties the call list after each case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(Curves().mutex);
      Curves().outcomes = c.outcomes;
    }
    // "Input2,Input1" calls Input2 first, and size 2 passes only 1.5 and -2. Size 0 still calls
    // the input, with an empty array.
    EXPECT_EQ(tvorx4n_SetData(vi, c.selector, c.size, c.data), c.status);
    // After a warning or a failure on Input1, Input2 is never called. An unknown later name
    // prevents every call.
    EXPECT_THAT(TakeCalls(), ElementsAreArray(c.calls));
    EXPECT_THAT(numbers, ElementsAre(1.5, -2, 0.25));
  }
  // The recorded error checked after the loop is the one from the last case, the negative size.
  EXPECT_THAT(TakeSessionError(vi),
              IsError(IVI_ERROR_INVALID_VALUE,
                      "Invalid value '-1' for function 'tvorx4n_SetData', parameter 'DataBufferSize'."));
}

TEST_F(CurveStandIn, GetDataReadsTheFirstInputIntoTheCallersArray) {
  const Outcome warning{Hr(0x00047066u), u""};
  const Outcome failure{Hr(0x80044214u), u"TorvaneOrx4n: I/O error: gone."};
  const struct {
    const char* what;
    std::optional<Values> curve;
    std::map<std::string, Outcome> outcomes;
    bool withData;
    ViStatus status;
    ViInt32 actual;
    Values data;
    SessionError error;
  } cases[] = {
      {"a curve", Values{1, 2, 3}, {}, true, VI_SUCCESS, 3, {1, 2, 3, kUntouched}, {}},
      {"no array", std::nullopt, {}, true, VI_SUCCESS, 0, Values(4, kUntouched), {}},
      {"a warning",
       Values{1},
       {{"GetData Input2", warning}},
       true,
       Status(0x3FFA0066u),
       1,
       {1, kUntouched, kUntouched, kUntouched},
       {}},
      {"a warning and no Data",
       Values{1},
       {{"GetData Input2", warning}},
       false,
       Status(0x3FFA0066u),
       kUntouched,
       Values(4, kUntouched),
       {}},
      {"a failure",
       Values{1},
       {{"GetData Input2", failure}},
       true,
       TVORX4N_ERROR_IO_GENERAL,
       kUntouched,
       Values(4, kUntouched),
       {TVORX4N_ERROR_IO_GENERAL, "TorvaneOrx4n: I/O error: gone."}},
      {"no Data", Values{1}, {}, false, VI_ERROR, kUntouched, Values(4, kUntouched), {VI_ERROR, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(Curves().mutex);
      Curves().outcomes = c.outcomes;
      Curves().curve = c.curve;
    }
    // Four slots for a curve of at most three values, so the last slot always shows whether more
    // was copied.
    Values data(4, kUntouched);
    ViInt32 actual = kUntouched;
    // Every name is looked up; the first one is read.
    EXPECT_EQ(tvorx4n_GetData(vi, "Input2,Input1", 4, c.withData ? data.data() : nullptr, &actual), c.status);
    // After a failure, or when Data is null, the actual size stays kUntouched. With no array it is
    // 0.
    EXPECT_EQ(actual, c.actual);
    EXPECT_THAT(data, ElementsAreArray(c.data));
    // Input2's member is called even when Data is null, so Data is checked only after the member
    // returns.
    EXPECT_THAT(TakeCalls(), ElementsAre("GetData Input2"));
    // Cases that list no error expect a default-constructed SessionError.
    EXPECT_THAT(TakeSessionError(vi), IsError(c.error.code, c.error.text));
  }
}

}  // namespace
