// The functions on the driver's own interfaces (include/tvorx4n_root.def,
// ivic/RootExports.cpp): every export against the instrument simulator over
// TCP with the exact messages it puts on the wire, the array, byte and name
// rules of the six functions of their own shape, the refusals made before the
// driver is asked, direct I/O in simulation, and a stand-in root for what
// the real driver never answers (warnings, a read without bytes) and for the
// arrays the functions hand over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DriverSessionFixture.h"
#include "FakeRoot.h"
#include "include/tvorx4n.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/SafeArray.h"
#include "support/ScriptedTcpPeer.h"

namespace {

using namespace std::chrono_literals;
using ivictest::DriverSession;
using ivictest::SessionError;
using ivictest::TakeSessionError;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr const char* kSimulationText =
    "TorvaneOrx4n: I/O error: Direct I/O operations are not available in simulation mode.";
constexpr const char* kNotInitializedText =
    "TorvaneOrx4n: A connection to the instrument has not been established.";
// The model of the simulator: one of the series on which every member runs.
constexpr const char* kModel = "ORX650NT";
constexpr const char* kIdentity = "Torvane,ORX650NT,SIM000001,1.00\n";

class RootExports : public DriverSession {
 protected:
  ViSession OpenOnSimulatorOf(const char* model) {
    StartSimulator({.model = model});
    return OpenOnSimulator();
  }
  // The messages sent since ForgetTranscript, once there are at least count
  // of them (a plain write reaches the simulator after its call returned);
  // after a few seconds whatever came.
  std::vector<std::string> SentAtLeast(std::size_t count) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> sent = Sent();
    while (sent.size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sent = Sent();
    }
    return sent;
  }
  // The reply the simulator sent last, as its transcript shows it (no LF).
  std::string LastReply() const {
    const std::vector<std::string> lines = Transcript();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
      if (line->rfind("< ", 0) == 0) return line->substr(2);
    return {};
  }
  // Proves that nothing went out before it: the point count is asked and is
  // the only message since ForgetTranscript.
  void ExpectNothingSent(ViSession vi) {
    ViInt32 points = -1;
    EXPECT_EQ(tvorx4n_GetPoint(vi, &points), VI_SUCCESS);
    EXPECT_THAT(Sent(), ElementsAre("DATA:POIN?"));
  }
};

void ExpectError(ViSession vi, ViStatus code, const std::string& text) {
  const SessionError error = TakeSessionError(vi);
  EXPECT_EQ(error.code, code);
  EXPECT_EQ(error.text, text);
}

// Text of the first n bytes.
std::string Bytes(const ViByte* bytes, ViInt64 n) {
  if (n < 0) return "(" + std::to_string(n) + " bytes)";
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

// --- Every export, by family ---

// A function called with the session (and a value), and the one message it sends.
struct CommandRow {
  const char* name;
  ViStatus (*call)(ViSession);
  const char* sent;
};

// clang-format off
const CommandRow kMethods[] = {
    {"tvorx4n_Abort",            tvorx4n_Abort,            "ABOR"},
    {"tvorx4n_AbortAcquire",     tvorx4n_AbortAcquire,     "ABOR:ACQ"},
    {"tvorx4n_AbortPulse",       tvorx4n_AbortPulse,       "ABOR:PULS"},
    {"tvorx4n_AbortSine",        tvorx4n_AbortSine,        "ABOR:SINE"},
    {"tvorx4n_AbortTransient",   tvorx4n_AbortTransient,   "ABOR:TRAN"},
    {"tvorx4n_AcquireMSync",     tvorx4n_AcquireMSync,     "TRIG:ACQ:MSYN"},
    {"tvorx4n_InitiateAcquire",  tvorx4n_InitiateAcquire,  "INIT:ACQ"},
    {"tvorx4n_InitiateProgram",  tvorx4n_InitiateProgram,  "INIT:TRAN:PROG"},
    {"tvorx4n_InitiatePulse",    tvorx4n_InitiatePulse,    "INIT:PULS"},
    {"tvorx4n_InitiateSine",     tvorx4n_InitiateSine,     "INIT:SINE"},
    {"tvorx4n_TransientMsync",   tvorx4n_TransientMsync,   "TRIG:TRAN:MSYN"},
    {"tvorx4n_TransientResume",  tvorx4n_TransientResume,  "TRIG:TRAN:RES"},
    {"tvorx4n_TransientSuspend", tvorx4n_TransientSuspend, "TRIG:TRAN:SUSP"},
    {"tvorx4n_Clear2",           tvorx4n_Clear2,           "INP:PROT:CLE"},
    {"tvorx4n_Reset2",           tvorx4n_Reset2,           "DATA:INT:RES"},
    {"tvorx4n_Start",            tvorx4n_Start,            "DATA:INT:STAR"},
    {"tvorx4n_Stop",             tvorx4n_Stop,             "DATA:INT:STOP"},
};

// The writers with a representative value. The ViBoolean writers get 2,
// which goes to the driver as true.
const CommandRow kWriters[] = {
    {"tvorx4n_SetAcquireCount",         [](ViSession vi) { return tvorx4n_SetAcquireCount(vi, 5); },          "TRIG:ACQ:COUN 5"},
    {"tvorx4n_SetAcquireDelay",         [](ViSession vi) { return tvorx4n_SetAcquireDelay(vi, 0.25); },       "TRIG:ACQ:DEL 0.25"},
    {"tvorx4n_SetAcquireIntervalState", [](ViSession vi) { return tvorx4n_SetAcquireIntervalState(vi, 2); },  "TRIG:ACQ:INT:STAT ON"},
    {"tvorx4n_SetAcquireIntervalTime",  [](ViSession vi) { return tvorx4n_SetAcquireIntervalTime(vi, 0.5); }, "TRIG:ACQ:INT:TIME 5.000000000000000E-01"},
    {"tvorx4n_SetAcquireSource",        [](ViSession vi) { return tvorx4n_SetAcquireSource(vi, 3); },         "TRIG:ACQ:SOUR TAL"},
    {"tvorx4n_SetTransientDelay",       [](ViSession vi) { return tvorx4n_SetTransientDelay(vi, 0.001); },    "TRIG:TRAN:DEL 1.000000000000000E-03"},
    {"tvorx4n_SetTransientSource",      [](ViSession vi) { return tvorx4n_SetTransientSource(vi, 1); },       "TRIG:TRAN:SOUR BUS"},
    {"tvorx4n_SetGate",                 [](ViSession vi) { return tvorx4n_SetGate(vi, 2); },                  "DATA:INT:GATE PROG_RUN"},
    {"tvorx4n_SetAutoReset",            [](ViSession vi) { return tvorx4n_SetAutoReset(vi, VI_FALSE); },      "DATA:INT:GATE:ARES OFF"},
    {"tvorx4n_SetWatchdogEnabled",      [](ViSession vi) { return tvorx4n_SetWatchdogEnabled(vi, 2); },       "OUTP:PROT:WDOG ON"},
    {"tvorx4n_SetWatchdogDelay",        [](ViSession vi) { return tvorx4n_SetWatchdogDelay(vi, 2.5); },       "INP:PROT:WDOG:DEL 2.5"},
    {"tvorx4n_SetAperture",             [](ViSession vi) { return tvorx4n_SetAperture(vi, 0.05); },           "SENS:APER 0.05"},
};
// clang-format on

// A reader, its value read as a double (starting at 99); a null out passes
// a null pointer to the function.
using Read = std::function<ViStatus(ViSession, double*)>;
template <class T>
Read Reader(ViStatus (*get)(ViSession, T*)) {
  return [get](ViSession vi, double* out) -> ViStatus {
    if (!out) return get(vi, nullptr);
    T value = static_cast<T>(99);
    const ViStatus status = get(vi, &value);
    *out = static_cast<double>(value);
    return status;
  };
}

struct ReaderRow {
  const char* name;
  Read read;
  const char* query;
  double value;       // once the writers have run; a ViBoolean exactly 1 or 0
  const char* param;  // the name a null pointer is refused with
};

// clang-format off
const std::vector<ReaderRow>& Readers() {
  static const std::vector<ReaderRow> rows = {
      {"tvorx4n_GetAcquireCount",         Reader(tvorx4n_GetAcquireCount),         "TRIG:ACQ:COUN?",      5,     "AcquireCount"},
      {"tvorx4n_GetAcquireDelay",         Reader(tvorx4n_GetAcquireDelay),         "TRIG:ACQ:DEL?",       0.25,  "AcquireDelay"},
      {"tvorx4n_GetAcquireIntervalState", Reader(tvorx4n_GetAcquireIntervalState), "TRIG:ACQ:INT:STAT?",  1,     "AcquireIntervalState"},
      {"tvorx4n_GetAcquireIntervalTime",  Reader(tvorx4n_GetAcquireIntervalTime),  "TRIG:ACQ:INT:TIME?",  0.5,   "AcquireIntervalTime"},
      {"tvorx4n_GetAcquireSource",        Reader(tvorx4n_GetAcquireSource),        "TRIG:ACQ:SOUR?",      3,     "AcquireSource"},
      {"tvorx4n_GetTransientDelay",       Reader(tvorx4n_GetTransientDelay),       "TRIG:TRAN:DEL?",      0.001, "TransientDelay"},
      {"tvorx4n_GetTransientSource",      Reader(tvorx4n_GetTransientSource),      "TRIG:TRAN:SOUR?",     1,     "TransientSource"},
      {"tvorx4n_GetPoint",                Reader(tvorx4n_GetPoint),                "DATA:POIN?",          0,     "Point"},
      {"tvorx4n_GetGate",                 Reader(tvorx4n_GetGate),                 "DATA:INT:GATE?",      2,     "Gate"},
      {"tvorx4n_GetAutoReset",            Reader(tvorx4n_GetAutoReset),            "DATA:INT:GATE:ARES?", 0,     "AutoReset"},
      {"tvorx4n_GetWatchdogEnabled",      Reader(tvorx4n_GetWatchdogEnabled),      "OUTP:PROT:WDOG?",     1,     "WatchdogEnabled"},
      {"tvorx4n_GetWatchdogDelay",        Reader(tvorx4n_GetWatchdogDelay),        "INP:PROT:WDOG:DEL?",  2.5,   "WatchdogDelay"},
      {"tvorx4n_GetAperture",             Reader(tvorx4n_GetAperture),             "SENS:APER?",          0.05,  "Aperture"},
  };
  return rows;
}
// clang-format on

// The six functions of their own shape, each called once the way a client
// would, with the messages it puts on the wire and its results checked.
struct OwnShapeRow {
  const char* name;
  std::function<void(ViSession)> call;
  std::vector<std::string> sent;
};

// Every function of the export list, by name.
std::vector<std::string> ExportList() {
  return {
#define TVORX4N_ROOT_METHOD(name, iface, member) #name,
#define TVORX4N_ROOT_GET(name, iface, member, type, param) #name,
#define TVORX4N_ROOT_SET(name, iface, member, type, param) #name,
#define TVORX4N_FUNCTION(result, name, params) #name,
#include "include/tvorx4n_root.def"
#include "support/HResults.h"
#undef TVORX4N_ROOT_METHOD
#undef TVORX4N_ROOT_GET
#undef TVORX4N_ROOT_SET
#undef TVORX4N_FUNCTION
  };
}

const char* const kOwnShape[] = {"tvorx4n_SetDataFormat", "tvorx4n_GetDataFormat", "tvorx4n_Remove",
                                 "tvorx4n_GetInputName",  "tvorx4n_viWrite",       "tvorx4n_viRead"};

// The tables below name every function of the list once.
TEST(RootExportList, TheTablesCoverEveryExportOnce) {
  std::vector<std::string> covered;
  for (const CommandRow& row : kMethods) covered.push_back(row.name);
  for (const CommandRow& row : kWriters) covered.push_back(row.name);
  for (const ReaderRow& row : Readers()) covered.push_back(row.name);
  for (const char* name : kOwnShape) covered.push_back(name);
  std::vector<std::string> listed = ExportList();
  std::sort(listed.begin(), listed.end());
  std::sort(covered.begin(), covered.end());
  EXPECT_EQ(covered, listed);
}

TEST_F(RootExports, EachMethodSendsItsCommand) {
  const ViSession vi = OpenOnSimulatorOf(kModel);
  for (const CommandRow& row : kMethods) {
    SCOPED_TRACE(row.name);
    ForgetTranscript();
    EXPECT_EQ(row.call(vi), VI_SUCCESS) << TakeSessionError(vi).text;
    EXPECT_THAT(SentAtLeast(1), ElementsAre(row.sent));
  }
}

TEST_F(RootExports, EachWriterSendsItsValueAndEachReaderDeliversTheInstrumentsAnswer) {
  const ViSession vi = OpenOnSimulatorOf(kModel);
  for (const CommandRow& row : kWriters) {
    SCOPED_TRACE(row.name);
    ForgetTranscript();
    EXPECT_EQ(row.call(vi), VI_SUCCESS) << TakeSessionError(vi).text;
    EXPECT_THAT(SentAtLeast(1), ElementsAre(row.sent));
  }
  for (const ReaderRow& row : Readers()) {
    SCOPED_TRACE(row.name);
    ForgetTranscript();
    double value = -1;
    EXPECT_EQ(row.read(vi, &value), VI_SUCCESS) << TakeSessionError(vi).text;
    EXPECT_EQ(value, row.value);
    EXPECT_THAT(Sent(), ElementsAre(row.query));
  }
}

TEST_F(RootExports, EachFunctionOfItsOwnShapeReachesItsMember) {
  const ViSession vi = OpenOnSimulatorOf(kModel);
  const std::vector<OwnShapeRow> rows = {
      {"tvorx4n_SetDataFormat",
       [](ViSession vi) {
         const ViInt32 formats[] = {1, 0, 3};
         EXPECT_EQ(tvorx4n_SetDataFormat(vi, 3, formats), VI_SUCCESS);
       },
       {"DATA:FORM VOLT,CURR,ETIM"}},
      {"tvorx4n_GetDataFormat",
       [](ViSession vi) {
         ViInt32 formats[6] = {9, 9, 9, 9, 9, 9};
         ViInt32 actual = -1;
         EXPECT_EQ(tvorx4n_GetDataFormat(vi, 6, formats, &actual), VI_SUCCESS);
         EXPECT_EQ(actual, 3);
         EXPECT_THAT(formats, ElementsAre(1, 0, 3, 9, 9, 9));
       },
       {":DATA:FORM?"}},
      {"tvorx4n_Remove",
       [](ViSession vi) {
         ViReal64 data[2] = {7, 7};
         ViInt32 actual = -1;
         EXPECT_EQ(tvorx4n_Remove(vi, 2, data, &actual), VI_SUCCESS);
         EXPECT_EQ(actual, 0);  // nothing logged
         EXPECT_THAT(data, ElementsAre(7, 7));
       },
       {":DATA:POIN?"}},
      {"tvorx4n_GetInputName",
       [](ViSession vi) {
         ViChar name[16] = "xxxxxxxxxxxxxxx";
         EXPECT_EQ(tvorx4n_GetInputName(vi, 1, sizeof name, name), VI_SUCCESS);
         EXPECT_STREQ(name, "Input1");
       },
       {}},
      {"tvorx4n_viWrite",
       [](ViSession vi) {
         const ViByte query[] = "*IDN?\n";
         ViInt64 written = -1;
         EXPECT_EQ(tvorx4n_viWrite(vi, 6, query, &written), VI_SUCCESS);
         EXPECT_EQ(written, 6);
       },
       {"*IDN?"}},
      {"tvorx4n_viRead",
       [](ViSession vi) {
         ViByte reply[64] = {};
         ViInt64 read = -1;
         EXPECT_EQ(tvorx4n_viRead(vi, sizeof reply, reply, &read), VI_SUCCESS);
         EXPECT_EQ(Bytes(reply, read), kIdentity);
       },
       {}},
  };
  ASSERT_EQ(rows.size(), std::size(kOwnShape));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const OwnShapeRow& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(row.name, kOwnShape[i]);
    ForgetTranscript();
    row.call(vi);
    EXPECT_THAT(SentAtLeast(row.sent.size()), ElementsAreArray(row.sent));
    EXPECT_EQ(TakeSessionError(vi).code, VI_SUCCESS);
  }
}

// --- Refusals made before the driver is asked ---

// A null result pointer is refused with its name first, before a negative
// size and before the session is looked at.
TEST_F(RootExports, ANullResultPointerIsRefusedBeforeAnythingElse) {
  struct Case {
    std::string name;
    std::function<ViStatus(ViSession)> call;
    std::string param;
  };
  std::vector<Case> cases;
  for (const ReaderRow& row : Readers())
    cases.push_back({row.name, [read = row.read](ViSession vi) { return read(vi, nullptr); }, row.param});
  ViInt32 formats[2] = {};
  ViReal64 data[2] = {};
  ViByte bytes[4] = {};
  cases.push_back({"tvorx4n_GetDataFormat",
                   [&](ViSession vi) { return tvorx4n_GetDataFormat(vi, -1, formats, nullptr); },
                   "DataFormatActualSize"});
  cases.push_back({"tvorx4n_Remove", [&](ViSession vi) { return tvorx4n_Remove(vi, -1, data, nullptr); },
                   "DataActualSize"});
  cases.push_back({"tvorx4n_viRead", [&](ViSession vi) { return tvorx4n_viRead(vi, -1, bytes, nullptr); },
                   "ReturnCount"});
  cases.push_back({"tvorx4n_viWrite", [&](ViSession vi) { return tvorx4n_viWrite(vi, -1, bytes, nullptr); },
                   "ReturnCount"});

  // A session that is closed already.
  ViSession closed = VI_NULL;
  ASSERT_EQ(tvorx4n_InitWithOptions(const_cast<ViChar*>("TCPIP::127.0.0.1::5025::SOCKET"), VI_FALSE, VI_FALSE,
                                    "Simulate=true", &closed),
            VI_SUCCESS);
  ASSERT_EQ(tvorx4n_close(closed), VI_SUCCESS);
  const ViSession vi = OpenOnSimulatorOf(kModel);
  ForgetTranscript();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(closed), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(c.call(vi), IVI_ERROR_NULL_POINTER);
    ExpectError(vi, IVI_ERROR_NULL_POINTER, "Parameter " + c.param + " is VI_NULL.");
  }
  ExpectNothingSent(vi);
}

// A negative size or count is refused with its name, nothing written and
// nothing sent; a string buffer's negative size keeps its IVI-C meaning.
TEST_F(RootExports, ANegativeArraySizeOrCountIsRefusedBeforeTheDriverIsAsked) {
  struct Case {
    const char* function;
    std::function<ViStatus(ViSession)> call;
    const char* text;
  };
  ViInt32 formats[2] = {7, 7};
  ViReal64 data[2] = {7, 7};
  ViByte bytes[4] = {'a', 'b', 'c', 'd'};
  ViInt32 actual = 7;
  ViInt64 count = 7;
  const Case cases[] = {
      {"tvorx4n_SetDataFormat", [&](ViSession vi) { return tvorx4n_SetDataFormat(vi, -1, formats); },
       "Invalid value '-1' for function 'tvorx4n_SetDataFormat', parameter 'DataFormatCount'."},
      {"tvorx4n_GetDataFormat", [&](ViSession vi) { return tvorx4n_GetDataFormat(vi, -2, formats, &actual); },
       "Invalid value '-2' for function 'tvorx4n_GetDataFormat', parameter 'DataFormatBufferSize'."},
      {"tvorx4n_Remove", [&](ViSession vi) { return tvorx4n_Remove(vi, -2147483647 - 1, data, &actual); },
       "Invalid value '-2147483648' for function 'tvorx4n_Remove', parameter 'DataBufferSize'."},
      {"tvorx4n_viRead", [&](ViSession vi) { return tvorx4n_viRead(vi, -1, bytes, &count); },
       "Invalid value '-1' for function 'tvorx4n_viRead', parameter 'Count'."},
      {"tvorx4n_viWrite", [&](ViSession vi) { return tvorx4n_viWrite(vi, -5000000000, bytes, &count); },
       "Invalid value '-5000000000' for function 'tvorx4n_viWrite', parameter 'Count'."},
  };
  const ViSession vi = OpenOnSimulatorOf(kModel);
  ForgetTranscript();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(c.call(vi), IVI_ERROR_INVALID_VALUE);
    ExpectError(vi, IVI_ERROR_INVALID_VALUE, c.text);
  }
  EXPECT_THAT(formats, ElementsAre(7, 7));
  EXPECT_THAT(data, ElementsAre(7, 7));
  EXPECT_EQ(Bytes(bytes, 4), "abcd");
  EXPECT_EQ(actual, 7);
  EXPECT_EQ(count, 7);
  // A read with a negative count did not wait for a reply that never comes,
  // and nothing went out.
  ExpectNothingSent(vi);

  ViChar name[8] = "xxxxxxx";
  EXPECT_EQ(tvorx4n_GetInputName(vi, 1, -1, name), VI_SUCCESS);
  EXPECT_STREQ(name, "Input1");
}

// --- Arrays ---

TEST_F(RootExports, TheDataFormatRoundTripsThroughTheCallersArrays) {
  const ViSession vi = OpenOnSimulatorOf(kModel);
  struct Case {
    const char* name;
    std::vector<ViInt32> formats;
    std::string sent;
    ViInt32 bufferSize;
    std::vector<ViInt32> copied;  // what lands in the caller's array of 4
    ViInt32 actual;
  };
  const Case cases[] = {
      {"all fit", {5, 2}, "DATA:FORM ENER,POW", 4, {5, 2, -1, -1}, 2},
      {"a short buffer takes what fits", {2, 4, 1}, "DATA:FORM POW,CAP,VOLT", 2, {2, 4, -1, -1}, 2},
      {"a size of 0 takes nothing", {3}, "DATA:FORM ETIM", 0, {-1, -1, -1, -1}, 0},
      {"the driver keeps six",
       {0, 1, 2, 3, 4, 5, 0},
       "DATA:FORM CURR,VOLT,POW,ETIM,CAP,ENER",
       4,
       {0, 1, 2, 3},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetTranscript();
    EXPECT_EQ(tvorx4n_SetDataFormat(vi, static_cast<ViInt32>(c.formats.size()), c.formats.data()),
              VI_SUCCESS);
    ViInt32 formats[4] = {-1, -1, -1, -1};
    ViInt32 actual = -1;
    EXPECT_EQ(tvorx4n_GetDataFormat(vi, c.bufferSize, formats, &actual), VI_SUCCESS);
    EXPECT_THAT(formats, ElementsAreArray(c.copied));
    EXPECT_EQ(actual, c.actual);
    EXPECT_THAT(Sent(), ElementsAre(c.sent, ":DATA:FORM?"));
  }

  // The driver judges what it cannot send: a value without a keyword, or no
  // list at all, fails and sends nothing.
  ForgetTranscript();
  const ViInt32 unknown[] = {1, 9};
  EXPECT_EQ(tvorx4n_SetDataFormat(vi, 2, unknown), IVI_ERROR_INVALID_VALUE);
  ExpectError(vi, IVI_ERROR_INVALID_VALUE,
              "TorvaneOrx4n: Invalid value '9' for method 'SetDataFormat', parameter 'nVal'.");
  EXPECT_EQ(tvorx4n_SetDataFormat(vi, 2, nullptr), VI_ERROR);
  ExpectError(vi, VI_ERROR,
              "TorvaneOrx4n: Null pointer passed for method 'SetDataFormat', parameter 'DataFromat'.");
  ExpectNothingSent(vi);
}

TEST_F(RootExports, RemoveTakesEveryLoggedValueAndCopiesWhatFits) {
  const ViSession vi = OpenOnSimulatorOf(kModel);
  const ViInt32 formats[] = {0, 1};
  ASSERT_EQ(tvorx4n_SetDataFormat(vi, 2, formats), VI_SUCCESS);
  ASSERT_EQ(tvorx4n_SetAcquireCount(vi, 3), VI_SUCCESS);
  ASSERT_EQ(tvorx4n_InitiateAcquire(vi), VI_SUCCESS);
  ViInt32 points = 0;
  ASSERT_EQ(tvorx4n_GetPoint(vi, &points), VI_SUCCESS);
  ASSERT_EQ(points, 3);

  ForgetTranscript();
  ViReal64 data[6] = {-1, -1, -1, -1, -1, -1};
  ViInt32 actual = -1;
  EXPECT_EQ(tvorx4n_Remove(vi, 4, data, &actual), VI_SUCCESS);
  EXPECT_THAT(Sent(), ElementsAre(":DATA:POIN?", "DATA:R?"));
  std::vector<double> replied;
  const std::string reply = LastReply();
  for (const char* p = reply.c_str(); *p;) {
    char* end = nullptr;
    replied.push_back(std::strtod(p, &end));
    p = *end == ',' ? end + 1 : end;
  }
  ASSERT_EQ(replied.size(), 6u);
  EXPECT_EQ(actual, 4);
  EXPECT_THAT(data, ElementsAre(replied[0], replied[1], replied[2], replied[3], -1, -1));

  // The two values that did not fit are gone with the rest of the log.
  ForgetTranscript();
  EXPECT_EQ(tvorx4n_Remove(vi, 6, data, &actual), VI_SUCCESS);
  EXPECT_EQ(actual, 0);
  EXPECT_THAT(Sent(), ElementsAre(":DATA:POIN?"));
}

// A null array to be filled: the member runs (its exchange is on the wire),
// then the call gives VI_ERROR, recorded with a text that names the array
// (and what was lost with it), and the actual size stays as it was.
TEST_F(RootExports, ANullArrayToFillGivesVI_ERRORAfterTheMemberRan) {
  const ViSession vi = OpenOnSimulatorOf(kModel);
  struct Case {
    const char* function;
    std::function<ViStatus(ViSession, ViInt32*)> call;
    std::vector<std::string> sent;
    std::string text;
  };
  const Case cases[] = {
      {"tvorx4n_GetDataFormat",
       [](ViSession vi, ViInt32* actual) { return tvorx4n_GetDataFormat(vi, 4, nullptr, actual); },
       {":DATA:FORM?"},
       "Parameter DataFormat is VI_NULL."},
      {"tvorx4n_Remove",
       [](ViSession vi, ViInt32* actual) { return tvorx4n_Remove(vi, 4, nullptr, actual); },
       {":DATA:POIN?"},
       "Parameter Data is VI_NULL: the points removed from the data logger are lost."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // An older error must not stand as the current one.
    EXPECT_EQ(tvorx4n_GetPoint(vi, nullptr), IVI_ERROR_NULL_POINTER);
    ForgetTranscript();
    ViInt32 actual = 7;
    EXPECT_EQ(c.call(vi, &actual), VI_ERROR);
    EXPECT_EQ(actual, 7);
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
    ExpectError(vi, VI_ERROR, c.text);
  }
}

// --- Direct I/O ---

TEST_F(RootExports, DirectIoWritesTheCallersBytesAndReadsAtMostCountOfTheReply) {
  const ViSession vi = OpenOnSimulatorOf(kModel);
  // Only Count bytes of the buffer go out.
  ForgetTranscript();
  const ViByte query[] = "*IDN?\nSENS:APER 9\n";
  ViInt64 written = -1;
  ASSERT_EQ(tvorx4n_viWrite(vi, 6, query, &written), VI_SUCCESS);
  EXPECT_EQ(written, 6);

  // A reply longer than Count: 4 bytes are copied, the rest is dropped. (The
  // read ends at the termination character, which VISA-COM reports with a
  // success code of its own: still a success here.)
  ViByte reply[64];
  std::memset(reply, '#', sizeof reply);
  ViInt64 read = -1;
  ASSERT_EQ(tvorx4n_viRead(vi, 4, reply, &read), VI_SUCCESS);
  EXPECT_EQ(read, 4);
  EXPECT_EQ(Bytes(reply, 8), "Torv####");
  // The next read returns the next reply, not what was dropped.
  ASSERT_EQ(tvorx4n_viWrite(vi, 11, reinterpret_cast<const ViByte*>("SENS:APER?\n"), &written), VI_SUCCESS);
  EXPECT_EQ(written, 11);
  ASSERT_EQ(tvorx4n_viRead(vi, sizeof reply, reply, &read), VI_SUCCESS);
  EXPECT_EQ(Bytes(reply, read), LastReply() + "\n");
  EXPECT_THAT(Sent(), ElementsAre("*IDN?", "SENS:APER?"));

  // A Count of 0 reads the reply and copies none of it.
  ASSERT_EQ(tvorx4n_viWrite(vi, 6, query, &written), VI_SUCCESS);
  ASSERT_EQ(tvorx4n_viRead(vi, 0, reply, &read), VI_SUCCESS);
  EXPECT_EQ(read, 0);
  // A null buffer: the reply is read, then VI_ERROR, ReturnCount untouched.
  ASSERT_EQ(tvorx4n_viWrite(vi, 6, query, &written), VI_SUCCESS);
  read = 7;
  EXPECT_EQ(tvorx4n_viRead(vi, 16, nullptr, &read), VI_ERROR);
  EXPECT_EQ(read, 7);
  ExpectError(vi, VI_ERROR, "Parameter Buffer is VI_NULL: the reply read is lost.");

  // A null buffer to write is refused by the driver as an absent array; nothing goes out.
  ForgetTranscript();
  written = 7;
  EXPECT_EQ(tvorx4n_viWrite(vi, 4, nullptr, &written), IVI_ERROR_NULL_POINTER);
  EXPECT_EQ(written, 7);
  ExpectError(vi, IVI_ERROR_NULL_POINTER,
              "TorvaneOrx4n: Null pointer passed for method 'WriteBytes', parameter 'Buffer'.");
  ExpectNothingSent(vi);
}

// A direct read that timed out: the I/O timeout status with VISA's text.
void ExpectTimeout(ViSession vi) {
  const SessionError error = TakeSessionError(vi);
  EXPECT_EQ(error.code, TVORX4N_ERROR_IO_TIMEOUT);
  EXPECT_THAT(error.text, ::testing::StartsWith("Timeout expired before operation completed."));
}

// The instrument answers a direct query only after the direct read timed out. The late reply is owed: the
// next measurement drops it and returns its own value, never the current for the voltage.
TEST_F(RootExports, ALateReplyToADirectReadNeverAnswersTheNextMeasurement) {
  const ViSession vi = OpenOnSimulatorOf(kModel);
  ViReal64 voltage = -1;
  ViReal64 current = -1;
  ASSERT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &voltage), VI_SUCCESS);
  ASSERT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementCurrent, &current), VI_SUCCESS);
  ASSERT_NE(voltage, current);
  ASSERT_EQ(tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, 400), VI_SUCCESS);

  orx::sim::Faults faults;
  faults.replyDelay = std::chrono::milliseconds(600);
  server->SetFaults(faults);
  ForgetTranscript();
  ViInt64 count = -1;
  ASSERT_EQ(tvorx4n_viWrite(vi, 11, reinterpret_cast<const ViByte*>("MEAS:CURR?\n"), &count), VI_SUCCESS);
  ViByte reply[64];
  count = -1;
  EXPECT_EQ(tvorx4n_viRead(vi, sizeof reply, reply, &count), TVORX4N_ERROR_IO_TIMEOUT);
  EXPECT_EQ(count, -1);
  ExpectTimeout(vi);
  server->SetFaults({});

  ViReal64 value = -1;
  EXPECT_EQ(tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value), VI_SUCCESS);
  EXPECT_EQ(value, voltage);
  EXPECT_THAT(Sent(), ElementsAre("MEAS:CURR?", "MEAS:VOLT?"));
}

// A peer answers "TRICKLE?" with 4 KiB every 50 ms for 20 s, and never a line feed: the direct read fails at
// its timeout, which bounds it as a whole, long before the peer has sent the half of it (a timeout per chunk
// would wait for the whole trickle; a loaded machine's late timeout never comes near its half).
TEST_F(RootExports, ADirectReadEndsAtItsTimeoutAgainstAPeerThatTrickles) {
  using Reply = orxtest::ScriptedTcpPeer::Reply;
  constexpr size_t kPiece = 4096;
  constexpr size_t kPieces = 400;
  orxtest::ScriptedTcpPeer peer([](const std::string& message) -> std::optional<Reply> {
    if (message == "*IDN?") return Reply{kIdentity};
    if (message == "TRICKLE?") return Reply{std::string(kPiece * kPieces, 'x'), {}, kPiece, 50ms};
    return std::nullopt;
  });
  const ViSession vi = Open(peer.Resource(), "");
  ASSERT_NE(vi, VI_NULL);
  ASSERT_EQ(tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, 300), VI_SUCCESS);
  ViInt64 count = -1;
  ASSERT_EQ(tvorx4n_viWrite(vi, 9, reinterpret_cast<const ViByte*>("TRICKLE?\n"), &count), VI_SUCCESS);
  std::vector<ViByte> reply(kPiece * kPieces);
  count = -1;
  EXPECT_EQ(tvorx4n_viRead(vi, static_cast<ViInt32>(reply.size()), reply.data(), &count),
            TVORX4N_ERROR_IO_TIMEOUT);
  EXPECT_EQ(count, -1);
  ExpectTimeout(vi);
  EXPECT_LT(peer.BytesSent(), kPiece * kPieces / 2);
}

TEST_F(RootExports, InSimulationDirectIoIsRefusedAndTheNamesAnswer) {
  const ViSession vi = OpenSimulated();
  ViByte bytes[8] = {'*', 'C', 'L', 'S', '\n'};
  ViInt64 count = 7;
  EXPECT_EQ(tvorx4n_viWrite(vi, 5, bytes, &count), TVORX4N_ERROR_IO_GENERAL);
  ExpectError(vi, TVORX4N_ERROR_IO_GENERAL, kSimulationText);
  EXPECT_EQ(tvorx4n_viRead(vi, 8, bytes, &count), TVORX4N_ERROR_IO_GENERAL);
  ExpectError(vi, TVORX4N_ERROR_IO_GENERAL, kSimulationText);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(Bytes(bytes, 5), "*CLS\n");

  // A member that fails leaves the caller's array and actual size alone.
  ViInt32 formats[2] = {7, 7};
  ViInt32 actual = 7;
  EXPECT_EQ(tvorx4n_GetDataFormat(vi, 2, formats, &actual), IVI_ERROR_NOT_INITIALIZED);
  ExpectError(vi, IVI_ERROR_NOT_INITIALIZED, kNotInitializedText);
  EXPECT_THAT(formats, ElementsAre(7, 7));
  EXPECT_EQ(actual, 7);

  // The input names by the IVI-C buffer rule.
  struct Case {
    ViInt32 index;
    ViInt32 bufferSize;
    bool nullName;
    ViStatus status;
    std::string name;
  };
  const Case cases[] = {
      {1, 0, true, 7, "xxxxxxx"},   // the size the name needs
      {1, 0, false, 7, "xxxxxxx"},  // nothing written
      {1, 4, false, 7, "Inp"},      // cut, with its NUL
      {1, 7, false, VI_SUCCESS, "Input1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bufferSize) + (c.nullName ? " null" : ""));
    ViChar name[8] = "xxxxxxx";
    EXPECT_EQ(tvorx4n_GetInputName(vi, c.index, c.bufferSize, c.nullName ? nullptr : name), c.status);
    EXPECT_STREQ(name, c.name.c_str());
  }
  ViChar name[8] = "xxxxxxx";
  EXPECT_EQ(tvorx4n_GetInputName(vi, 2, sizeof name, name), IVI_ERROR_INVALID_VALUE);
  ExpectError(vi, IVI_ERROR_INVALID_VALUE,
              "TorvaneOrx4n: Invalid value '2' for method 'get_Name', parameter 'Index'.");
  EXPECT_STREQ(name, "xxxxxxx");
}

// A member refused on the model gives the driver's status and text.
TEST_F(RootExports, AMemberRefusedOnTheModelGivesTheDriversStatusAndText) {
  const ViSession vi = OpenOnSimulatorOf("ORX130N");
  ForgetTranscript();
  EXPECT_EQ(tvorx4n_AbortSine(vi), TVORX4N_ERROR_MODEL_NOT_SUPPORTED);
  ExpectError(vi, TVORX4N_ERROR_MODEL_NOT_SUPPORTED,
              "TorvaneOrx4n: Instrument model does not support this feature: AbortSine.");
  ExpectNothingSent(vi);
}

// --- A stand-in root ---

// What the stand-in's members answer, and what they were handed.
struct StandInState {
  HRESULT result = S_OK;  // of every member, with the text below
  bool readsNothing = false;
  bool arrayInWasNull = false;  // GetDataFormat's and Remove's in/out array
  // The array SetDataFormat or WriteBytes was handed.
  bool handedNull = true;
  VARTYPE handedType = VT_EMPTY;
  LONG handedLower = -1;
  std::string handedBytes;
};
StandInState& StandIn() {
  static StandInState state;
  return state;
}

using orxtest::kWarnResetNotSupported;
constexpr const char16_t* kWarningText = u"TorvaneOrx4n: Reset not supported.";

HRESULT Answer() {
  if (StandIn().result != S_OK) {
    com::ErrorFields fields;
    fields.description = kWarningText;
    (void)com::SetThreadError(fields);
  }
  return StandIn().result;
}

void Hand(SAFEARRAY* array) {
  StandInState& state = StandIn();
  state.handedNull = array == nullptr;
  if (!array) return;
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetVartype(array, &state.handedType), S_OK);
  LONG upper = -2;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &state.handedLower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  com::SafeArrayData data(array);
  const auto size = static_cast<std::size_t>(upper - state.handedLower + 1) * SafeArrayGetElemsize(array);
  state.handedBytes.assign(static_cast<const char*>(data.Data()), size);
}

template <class T>
SAFEARRAY* ArrayOf(VARTYPE vt, const std::vector<T>& values) {
  SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
  com::SafeArrayData data(array);
  std::memcpy(data.Data(), values.data(), values.size() * sizeof(T));
  return array;
}

class StandInRoot final
    : public com::Object<StandInRoot, ivictest::stubs::StubIIviDriver, ivictest::stubs::StubITorvaneOrx4nData,
                         ivictest::stubs::StubITorvaneOrx4nSystem, ivictest::stubs::StubITorvaneOrx4nInputs> {
 public:
  // IIviDriver
  HRESULT Initialize(BSTR, VARIANT_BOOL, VARIANT_BOOL, BSTR) override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  // ITorvaneOrx4nData
  HRESULT SetDataFormat(SAFEARRAY** formats) override {
    Hand(*formats);
    return Answer();
  }
  HRESULT GetDataFormat(SAFEARRAY** formats) override {
    StandIn().arrayInWasNull = *formats == nullptr;
    *formats = ArrayOf<int32_t>(VT_I4, {2, 5});
    return Answer();
  }
  HRESULT Remove(SAFEARRAY** data) override {
    StandIn().arrayInWasNull = *data == nullptr;
    *data = ArrayOf<double>(VT_R8, {1.5, 2.5, 3.5});
    return Answer();
  }
  // ITorvaneOrx4nSystem
  HRESULT ReadBytes(SAFEARRAY** val) override {
    *val = StandIn().readsNothing ? nullptr : ArrayOf<char>(VT_UI1, {'r', 'e', 'p', 'l', 'y'});
    return Answer();
  }
  HRESULT WriteBytes(SAFEARRAY** buffer, int64_t* val) override {
    Hand(*buffer);
    *val = static_cast<int64_t>(StandIn().handedBytes.size());
    return Answer();
  }
  // ITorvaneOrx4nInputs
  HRESULT get_Name(int32_t index, BSTR* name) override {
    *name = com::BstrFromUtf8("Input" + std::to_string(index));
    return Answer();
  }
};

class StandInFactory final : public com::Object<StandInFactory, IClassFactory> {
 public:
  static constexpr bool kCountsInModule = false;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return com::CreateAggregatable<StandInRoot>(outer, riid, ppv);
  }
  HRESULT LockServer(INT) override { return S_OK; }
};

class RootExportsOnAStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    StandIn() = StandInState{};
    ASSERT_EQ(com::CreateInstance<StandInFactory>(m_factory.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_TorvaneOrx4n, m_factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_cookie),
              S_OK);
    ASSERT_EQ(
        tvorx4n_InitWithOptions(const_cast<ViChar*>("TCPIP::standin::INSTR"), VI_FALSE, VI_FALSE, "", &vi),
        VI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(tvorx4n_close(vi), VI_SUCCESS);
    EXPECT_EQ(CoRevokeClassObject(m_cookie), S_OK);
  }

  ViSession vi = VI_NULL;

 private:
  orxtest::TempRegistry m_registry;
  com::ComPtr<IClassFactory> m_factory;
  DWORD m_cookie = 0;
};

// A warning still delivers every result; the warning is the status, with
// the driver's text.
TEST_F(RootExportsOnAStandIn, AWarningStillDeliversTheResults) {
  StandIn().result = kWarnResetNotSupported;
  const std::string text = "TorvaneOrx4n: Reset not supported.";

  ViInt32 formats[4] = {-1, -1, -1, -1};
  ViInt32 actual = -1;
  EXPECT_EQ(tvorx4n_GetDataFormat(vi, 4, formats, &actual), IVI_WARN_NSUP_RESET);
  EXPECT_TRUE(StandIn().arrayInWasNull);
  EXPECT_THAT(formats, ElementsAre(2, 5, -1, -1));
  EXPECT_EQ(actual, 2);
  ExpectError(vi, IVI_WARN_NSUP_RESET, text);

  ViReal64 data[2] = {};
  EXPECT_EQ(tvorx4n_Remove(vi, 2, data, &actual), IVI_WARN_NSUP_RESET);
  EXPECT_TRUE(StandIn().arrayInWasNull);
  EXPECT_THAT(data, ElementsAre(1.5, 2.5));
  EXPECT_EQ(actual, 2);

  ViByte bytes[8] = {};
  ViInt64 count = -1;
  EXPECT_EQ(tvorx4n_viRead(vi, 3, bytes, &count), IVI_WARN_NSUP_RESET);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Bytes(bytes, 4), std::string("rep\0", 4));

  count = -1;
  EXPECT_EQ(tvorx4n_viWrite(vi, 2, bytes, &count), IVI_WARN_NSUP_RESET);
  EXPECT_EQ(count, 2);

  // The warning hides a null array's VI_ERROR, as it hides the needed size
  // of a short name buffer.
  actual = 7;
  EXPECT_EQ(tvorx4n_GetDataFormat(vi, 4, nullptr, &actual), IVI_WARN_NSUP_RESET);
  EXPECT_EQ(actual, 7);
  ViChar name[4] = "xxx";
  EXPECT_EQ(tvorx4n_GetInputName(vi, 3, sizeof name, name), IVI_WARN_NSUP_RESET);
  EXPECT_STREQ(name, "Inp");
  ExpectError(vi, IVI_WARN_NSUP_RESET, text);
}

// The arrays handed to the driver: one dimension from 0, of 4-byte integers
// or of bytes, holding exactly the count given; no array for a null one.
TEST_F(RootExportsOnAStandIn, TheArraysHandedOverHoldExactlyTheCountGiven) {
  struct Case {
    const char* name;
    std::function<ViStatus()> call;
    bool null;
    VARTYPE type;
    std::string bytes;
  };
  const ViInt32 formats[] = {1, 0, 3, 4};
  const ViByte text[] = "*IDN?\nrest";
  const Case cases[] = {
      {"three formats", [&] { return tvorx4n_SetDataFormat(vi, 3, formats); }, false, VT_I4,
       std::string(reinterpret_cast<const char*>(formats), 12)},
      {"no format", [&] { return tvorx4n_SetDataFormat(vi, 0, formats); }, false, VT_I4, ""},
      {"a null list", [&] { return tvorx4n_SetDataFormat(vi, 3, nullptr); }, true, VT_EMPTY, ""},
      {"six bytes",
       [&] {
         ViInt64 count = -1;
         const ViStatus status = tvorx4n_viWrite(vi, 6, text, &count);
         EXPECT_EQ(count, 6);
         return status;
       },
       false, VT_UI1, "*IDN?\n"},
      {"no byte",
       [&] {
         ViInt64 count = -1;
         const ViStatus status = tvorx4n_viWrite(vi, 0, text, &count);
         EXPECT_EQ(count, 0);
         return status;
       },
       false, VT_UI1, ""},
      {"a null buffer",
       [&] {
         ViInt64 count = -1;
         return tvorx4n_viWrite(vi, 6, nullptr, &count);
       },
       true, VT_EMPTY, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn() = StandInState{};
    EXPECT_EQ(c.call(), VI_SUCCESS);
    EXPECT_EQ(StandIn().handedNull, c.null);
    if (c.null) continue;
    EXPECT_EQ(StandIn().handedType, c.type);
    EXPECT_EQ(StandIn().handedLower, 0);
    EXPECT_EQ(StandIn().handedBytes, c.bytes);
  }
}

// A read that gives no bytes: nothing copied, ReturnCount 0.
TEST_F(RootExportsOnAStandIn, AReadWithoutBytesCopiesNothing) {
  StandIn().readsNothing = true;
  ViByte bytes[4] = {'a', 'b', 'c', 'd'};
  ViInt64 count = -1;
  EXPECT_EQ(tvorx4n_viRead(vi, 4, bytes, &count), VI_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Bytes(bytes, 4), "abcd");
}

}  // namespace
