// The simulated load as a client sees it: exact bytes over a real socket.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tools/simulator/Instrument.h"
#include "tools/simulator/LineClient.h"
#include "tools/simulator/Server.h"

namespace orx::sim {
namespace {

using namespace std::chrono_literals;
using orxtest::LineClient;

// Entries of the error queue as ":SYST:ERR?" answers them; kNoError is the answer once the queue
// is empty.
constexpr std::string_view kNoError = "0,\"No error\"\n";
constexpr std::string_view kUndefinedHeader = "-113,\"Undefined header\"\n";
constexpr std::string_view kOutOfRange = "-222,\"Data out of range\"\n";

// A message, the reply it must get (none when empty) and the error that
// ":SYST:ERR?" reports right after it.
struct Exchange {
  std::string_view message;
  std::string_view reply;
  // Most exchanges leave no error, so this defaults to the empty-queue answer.
  std::string_view error = kNoError;
};

// Each test gets its own server and a client connected to it over a real socket, so no state
// carries over from one test to the next.
class InstrumentTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(ServerOptions{}); }

  // The client is dropped first, so the old connection is gone before the old server is replaced.
  // An ASSERT here returns only from Start, not from the test that called it.
  void Start(ServerOptions options) {
    m_client.reset();
    // Whatever options a test passes, idleTimeout is forced to zero.
    options.idleTimeout = 0ms;
    m_server = std::make_unique<Server>(std::move(options));
    std::string error;
    ASSERT_TRUE(m_server->Start(error)) << error;
    m_client = std::make_unique<LineClient>(m_server->Port());
    ASSERT_TRUE(m_client->Connected());
  }

  std::string Query(std::string_view message) { return m_client->Query(message); }
  void Send(std::string_view message) { ASSERT_TRUE(m_client->Send(message)); }

  // Checking the error queue after every exchange ties each error to the message that caused it
  // and leaves the queue empty for the next exchange. A reply line is read only when one is
  // expected, since a message without a query gets none.
  void Expect(const Exchange& exchange) {
    SCOPED_TRACE(::testing::Message() << "message: " << exchange.message);
    Send(exchange.message);
    if (!exchange.reply.empty()) {
      EXPECT_EQ(m_client->ReadLine(), exchange.reply);
    }
    EXPECT_EQ(Query(":SYST:ERR?\n"), exchange.error);
  }

  std::unique_ptr<Server> m_server;
  std::unique_ptr<LineClient> m_client;
};

// Replies to several queries in one message come back on a single line, joined by ';'.
TEST_F(InstrumentTest, MatchesHeadersInLongShortAnyCaseAndAlongTheCompoundPath) {
  const Exchange exchanges[] = {
      {"CURR 2.5;CURR?\n", "+2.500000E+00\n"},
      {"current 1.25;:Curr?\n", "+1.250000E+00\n"},
      {":SOURce:CURRent:LEVel 2;:sour:curr:lev?\n", "+2.000000E+00\n"},
      {":POWER:PROTECTION:STATE?\n", "0\n"},
      {"  *idn?  \r\n", "Torvane,ORX130N,SIM000001,1.00\n"},
      // after ';' a header continues below the previous one's last node ...
      {"CURR:SLEW? MIN;SLEW? MAX\n", "+2.600000E-03;+2.600000E+00\n"},
      {"INP:CUTO:VOLT 5;VOLT?\n", "+5.000000E+00\n"},
      // ... unless it starts with ':' ...
      {"INP:CUTO:VOLT 5;:VOLT?\n", "+1.500000E+02\n"},
      // ... and a common command leaves that path alone
      {"CURR:PROT:STAT 1;*OPC?;STAT?\n", "1;1\n"},
      // STEP alone is STEP1
      {"PROG:STEP:TRAN RAMP;:PROG:STEP1:TRAN?\n", "RAMP\n"},
      {"FUNC:CVOP 1;CURR?\n", "", kUndefinedHeader},  // CURR is no node under FUNC
      {"CURRE?\n", "", kUndefinedHeader},             // neither short nor long form
      {"CURR2?\n", "", kUndefinedHeader},             // a suffix on a node that takes none
      {"*IDN\n", "", kUndefinedHeader},               // a query without its command form
      {"*RST?\n", "", kUndefinedHeader},              // and the other way round
      {"CURR;VOLT?\n", "", "-109,\"Missing parameter\"\n"},
  };
  // The exchanges run in order on one connection, so settings made by earlier exchanges are still
  // in effect for later ones.
  for (const Exchange& exchange : exchanges) Expect(exchange);
}

// Every exchange the driver makes, in its own spelling, with the instrument's
// answer after *RST.
TEST_F(InstrumentTest, AnswersEveryMessageTheDriverSends) {
  // Starts with *RST, so each later answer is checked against the defaults together with what the
  // exchanges before it set.
  const Exchange exchanges[] = {
      // inherent operations
      {"*RST;*OPC?\n", "1\n"},
      {"*TST?\n", "0\n"},
      {"*IDN?\n", "Torvane,ORX130N,SIM000001,1.00\n"},
      {"*CLS\n", ""},
      {"*ESR?\n", "0\n"},
      // data logger and integrator
      {"DATA:FORM VOLT,CURR,ETIM\n", ""},
      {":DATA:FORM?\n", "VOLT,CURR,ETIM\n"},
      {"DATA:POIN?\n", "0\n"},
      {"DATA:INT:RES\n", ""},
      {"DATA:INT:STAR\n", ""},
      {"DATA:INT:STOP\n", ""},
      {"DATA:INT:GATE PROG_RUN\n", ""},
      {"DATA:INT:GATE?\n", "PROG_RUN\n"},
      {"DATA:INT:GATE:ARES OFF\n", ""},
      {"DATA:INT:GATE:ARES?\n", "0\n"},
      // protection, sense, trigger
      {"INP:PROT:CLE\n", ""},
      {"OUTP:PROT:WDOG ON\n", ""},
      {"OUTP:PROT:WDOG?\n", "1\n"},
      {"INP:PROT:WDOG:DEL 30\n", ""},
      {"INP:PROT:WDOG:DEL?\n", "+3.000000E+01\n"},
      {"SENS:APER 0.5\n", ""},
      {"SENS:APER?\n", "+5.000000E-01\n"},
      {"INIT:PULS\n", ""},
      {"TRIG:TRAN:EXEC?\n", "PULS,0,0\n"},
      {"ABOR:PULS\n", ""},
      {"INIT:SINE\n", ""},
      {"TRIG:TRAN:EXEC?\n", "SINE,0,0\n"},
      {"ABOR:SINE\n", ""},
      {"INIT:TRAN:PROG\n", ""},
      {"TRIG:TRAN:SUSP\n", ""},
      {"TRIG:TRAN:EXEC?\n", "SUSP,1,0\n"},
      {"TRIG:TRAN:RES\n", ""},
      {"TRIG:TRAN:EXEC?\n", "RUN,1,0\n"},
      {"TRIG:TRAN:MSYN\n", ""},
      {"ABOR:TRAN\n", ""},
      {"TRIG:TRAN:EXEC?\n", "STOP,0,0\n"},
      {"TRIG:ACQ:MSYN\n", ""},
      {"ABOR:ACQ\n", ""},
      {"ABOR\n", ""},
      {"TRIG:ACQ:COUN 5\n", ""},
      {"TRIG:ACQ:COUN?\n", "5\n"},
      {"TRIG:ACQ:DEL 0.25\n", ""},
      {"TRIG:ACQ:DEL?\n", "+2.500000E-01\n"},
      {"TRIG:ACQ:INT:STAT ON\n", ""},
      {"TRIG:ACQ:INT:STAT?\n", "1\n"},
      {"TRIG:ACQ:INT:TIME 1.000000000000000E-02\n", ""},
      {"TRIG:ACQ:INT:TIME?\n", "+1.000000E-02\n"},
      {"TRIG:ACQ:SOUR LOADOFF\n", ""},
      {"TRIG:ACQ:SOUR?\n", "LOADOFF\n"},
      {"TRIG:TRAN:DEL 1.500000000000000E+00\n", ""},
      {"TRIG:TRAN:DEL?\n", "+1.500000E+00\n"},
      {"TRIG:TRAN:SOUR MSYN\n", ""},
      {"TRIG:TRAN:SOUR?\n", "MSYN\n"},
      // input function, switch and cut-off
      {"FUNC CC;FUNC:CVOP 1\n", ""},
      {"FUNC?;FUNC:CVOP?\n", "CC;1\n"},
      {"FUNC CV\n", ""},
      {"FUNC?;FUNC:CVOP?\n", "CV;1\n"},
      {":FUNC:CVOP 0\n", ""},
      {":FUNC:CVOP?\n", "0\n"},
      {"INP 1,2500\n", ""},
      {"INP?\n", "1\n"},
      {"INP 0\n", ""},
      {"INP?\n", "0\n"},
      {"INP:CUTO:CAP 5\n", ""},
      {"INP:CUTO:CAP?\n", "+5.000000E+00\n"},
      {"INP:CUTO:CAP:STAT 1\n", ""},
      {"INP:CUTO:CAP:STAT?\n", "1\n"},
      {"INP:CUTO:ENER 10\n", ""},
      {"INP:CUTO:ENER?\n", "+1.000000E+01\n"},
      {"INP:CUTO:ENER:STAT 1\n", ""},
      {"INP:CUTO:ENER:STAT?\n", "1\n"},
      {"INP:CUTO:ETIM 3600\n", ""},
      {"INP:CUTO:ETIM?\n", "+3.600000E+03\n"},
      {"INP:CUTO:ETIM:STAT 0\n", ""},
      {"INP:CUTO:ETIM:STAT?\n", "0\n"},
      {"INP:CUTO:VOLT 0.5\n", ""},
      {"INP:CUTO:VOLT?\n", "+5.000000E-01\n"},
      {"INP:CUTO:VOLT:STAT 1\n", ""},
      {"INP:CUTO:VOLT:STAT?\n", "1\n"},
      // levels, ranges, protections
      {":CURR:RANG MED\n", ""},
      {":CURR:RANG?\n", "MED\n"},
      {":VOLT:RANG LOW\n", ""},
      {":VOLT:RANG?\n", "LOW\n"},
      {":CURR 12.5\n", ""},
      {":CURR?\n", "+1.250000E+01\n"},
      {":CURR:PROT 20\n", ""},
      {":CURR:PROT?\n", "+2.000000E+01\n"},
      {":CURR:PROT:STAT 1\n", ""},
      {":CURR:PROT:STAT?\n", "1\n"},
      {":POW 1.000000000000000E+02\n", ""},
      {":POW?\n", "+1.000000E+02\n"},
      {":POW:PROT 120\n", ""},
      {":POW:PROT?\n", "+1.200000E+02\n"},
      {":POW:PROT:STAT ON\n", ""},
      {":POWER:PROT:STATE?\n", "1\n"},
      {":POW:RANG MED\n", ""},
      {":POW:RANG?\n", "MED\n"},
      {":VOLT 5\n", ""},
      {":VOLT?\n", "+5.000000E+00\n"},
      {":VOLT:PROT:LOW 2\n", ""},
      {":VOLT:PROT:LOW?\n", "+2.000000E+00\n"},
      {":VOLT:PROT:STAT 1\n", ""},
      {":VOLT:PROT:STAT?\n", "1\n"},
      {":VOLT:PROT:ACT TRIP\n", ""},
      {":VOLT:PROT:ACT?\n", "TRIP\n"},
      {":VOLT:RESP FAST\n", ""},
      {":VOLT:RESP?\n", "FAST\n"},
      {":COND 0.5\n", ""},
      {":COND?\n", "+5.000000E-01\n"},
      {":COND:RESP FAST\n", ""},
      {"COND:RESP?\n", "FAST\n"},
      {":COND:RANG HIGH\n", ""},
      {":COND:RANG?\n", "HIGH\n"},
      {":CURR:SLEW 1\n", ""},
      {":CURR:SLEW?\n", "+1.000000E+00\n"},
      {"CURR:SST 0.05\n", ""},
      {"CURR:SST?\n", "+5.000000E-02\n"},
      {"INP:SHOR 1\n", ""},
      {"INP:SHOR?\n", "1\n"},
      {"STAT:OPER:COND?\n", "0\n"},
      {"STAT:QUES:COND?\n", "0\n"},
      // pulse and sine: one compound command each; the pulse frequency and
      // duty cycle are one setting for current and conductance
      {"CURR 1.5;CURR:PULS:LEV 0.5;FREQ 1000;DCYC 50\n", ""},
      {":CURR:PULS:LEV?;FREQ?;DCYC?\n", "+5.000000E-01;+1.000000E+03;+5.000000E+01\n"},
      {"COND 0.25;COND:PULS:LEV 0.125;FREQ 2.5;DCYC 12.5\n", ""},
      {":COND:PULS:LEV?;:CURR:PULS:FREQ?;DCYC?\n", "+1.250000E-01;+2.500000E+00;+1.250000E+01\n"},
      {"CURR 2;CURR:SINE:AMPL 0.5;FREQ 100\n", ""},
      {":CURR:SINE:AMPL?;FREQ?\n", "+5.000000E-01;+1.000000E+02\n"},
      // arbitrary I-V characteristic
      {":ARB:COUN 4\n", ""},
      {":ARB:COUN?\n", "4\n"},
      {"ARB:MAP 3,12.5,0.75\n", ""},
      {":ARB:APPL\n", ""},
      {":ARB:CLE\n", ""},
      {":ARB:RESP 2.000000000000000E+00\n", ""},
      {":ARB:RESP?\n", "+2.000000E+00\n"},
      // programs, steps and step triggers
      {"PROG:LIST?\n", "\"PROG1\"\n"},
      {"PROG:STEPS:COUN?\n", "1\n"},
      {":PROG:STEPS:COUN 3\n", ""},
      {"PROG:STEP3:INP 0\n", ""},
      {"PROG:STEP3:INP?\n", "0\n"},
      {"PROG:STEP3:TRAN RAMP\n", ""},
      {"PROG:STEP3:TRAN?\n", "RAMP\n"},
      {"PROG:STEP3:DWEL 2.500000000000000E+00\n", ""},
      {"PROG:STEP3:DWEL?\n", "+2.500000E+00\n"},
      {"PROG:STEP3:SLEW 1.000000000000000E+00\n", ""},
      {"PROG:STEP3:SLEW?\n", "+1.000000E+00\n"},
      {"PROG:STEP3:LEV 5.000000000000000E+00\n", ""},
      {"PROG:STEP3:LEV?\n", "+5.000000E+00\n"},
      {"PROG:STEP3:TRIG:GEN DIGITAL0,TAL\n", ""},
      {"PROG:STEP3:TRIG:GEN?\n", "DIGITAL0,TAL\n"},
      {"PROG:STEP3:TRIG:GEN NONE\n", ""},
      {"PROG:STEP3:TRIG:WAIT TRIGIN,MSYN\n", ""},
      {"PROG:STEP3:TRIG:WAIT?\n", "TRIGIN,MSYN\n"},
      {"PROG:STEP3:TRIG:WAIT BUS\n", ""},
      {"PROG:STEP2:TRIG:WAIT?\n", "IMM\n"},
      {":PROG:CRE \"P2\"\n", ""},
      {":PROG \"P2\"\n", ""},
      {":PROG:REN \"P3\"\n", ""},
      {"PROG:LIST?\n", "\"PROG1\",\"P3\"\n"},
      {":PROG:SAVE\n", ""},
      {":PROG:LOOP 3\n", ""},
      {":PROG:LOOP?\n", "3\n"},
      {":PROG:CVOP:LEV 5\n", ""},
      {":PROG:CVOP:LEV?\n", "+5.000000E+00\n"},
      {":PROG:LAST:INP ON\n", ""},
      {":PROG:LAST:INP?\n", "1\n"},
      {":PROG:LAST:STAT 1\n", ""},
      {":PROG:LAST:STAT?\n", "1\n"},
      {":PROG:LAST:LEV 2\n", ""},
      {":PROG:LAST:LEV?\n", "+2.000000E+00\n"},
      {":PROG:LAST:SLEW 1\n", ""},
      {":PROG:LAST:SLEW?\n", "+1.000000E+00\n"},
      {":PROG:CURR:PROT 10\n", ""},
      {":PROG:CURR:PROT?\n", "+1.000000E+01\n"},
      {":PROG:CURR:PROT:STAT ON\n", ""},
      {":PROG:CURR:PROT:STAT?\n", "1\n"},
      {":PROG:CURR:PROT:ACT TRIP\n", ""},
      {":PROG:CURR:PROT:ACT?\n", "TRIP\n"},
      {":PROG:POW:PROT 50\n", ""},
      {":PROG:POW:PROT?\n", "+5.000000E+01\n"},
      {":PROG:POW:PROT:STAT OFF\n", ""},
      {":PROG:POW:PROT:STAT?\n", "0\n"},
      {":PROG:POW:PROT:ACT LIM\n", ""},
      {":PROG:POW:PROT:ACT?\n", "LIM\n"},
      {":PROG:VOLT:PROT:LOW 2.5\n", ""},
      {":PROG:VOLT:PROT:LOW?\n", "+2.500000E+00\n"},
      {":PROG:VOLT:PROT:STAT ON\n", ""},
      {":PROG:VOLT:PROT:STAT?\n", "1\n"},
      {":PROG:VOLT:PROT:ACT TRIP\n", ""},
      {":PROG:VOLT:PROT:ACT?\n", "TRIP\n"},
      {":PROG \"\"\n", ""},
      {":PROG:DEL \"P3\"\n", ""},
      {"TRIG:TRAN:SOUR TAL\n", ""},
      {"TRIG:TRAN:SOUR?\n", "TAL\n"},
      // memories
      {"*SAV 5\n", ""},
      {"*RCL 19\n", ""},
      {"MEM:SAVE 2\n", ""},
      {"MEM:REC 0\n", ""},
  };
  for (const Exchange& exchange : exchanges) Expect(exchange);
}

TEST_F(InstrumentTest, AnswersLimitQueriesFromTheModelsRatings) {
  ServerOptions options;
  options.model = "ORX650NT";  // 130 A, 150 V, 650 W
  // Replaces the server from SetUp with one that simulates the given model, so the limits below
  // come from that model's ratings.
  Start(options);
  const Exchange exchanges[] = {
      {":CURR? MIN;CURR? MAX\n", "+0.000000E+00;+1.300000E+02\n"},
      {":POW? MIN;POW? MAX\n", "+0.000000E+00;+6.500000E+02\n"},
      {":VOLT? MIN;VOLT? MAX\n", "+0.000000E+00;+1.500000E+02\n"},
      {":COND? MIN;COND? MAX\n", "+0.000000E+00;+1.300000E+02\n"},
      {":CURR:SLEW? MIN;SLEW? MAX\n", "+1.300000E-02;+1.300000E+01\n"},
      {"INP:CUTO:CAP? MIN;CAP? MAX\n", "+0.000000E+00;+9.999990E+05\n"},
      {"INP:CUTO:ENER? MIN;ENER? MAX\n", "+0.000000E+00;+9.999990E+05\n"},
      {"INP:CUTO:VOLT? MIN;VOLT? MAX\n", "+0.000000E+00;+1.500000E+02\n"},
      {"INP:CUTO:ETIM? MIN;ETIM? MAX\n", "+0.000000E+00;+3.600000E+06\n"},
      {"TRIG:ACQ:COUN? MINIMUM;COUN? maximum;COUN? DEF\n", "1;10000;1\n"},
      {"CURR MAX;CURR?\n", "+1.300000E+02\n"},
      {"CURR MIN;CURR?\n", "+0.000000E+00\n"},
      {"CURR:PROT DEF;PROT?\n", "+1.430000E+02\n"},
      {"*IDN?\n", "Torvane,ORX650NT,SIM000001,1.00\n"},
  };
  for (const Exchange& exchange : exchanges) Expect(exchange);
}

TEST_F(InstrumentTest, AcceptsValuesWithUnitsAndKeywordsInEitherForm) {
  // A unit prefix scales the value: 1500 mA is stored as 1.5, and 2.5 kHz as 2500. Keywords are
  // accepted in either their long or short form, in any case, and an integer setting rounds 2.6 to
  // 3.
  const Exchange exchanges[] = {
      {"CURR 1500 mA;CURR?\n", "+1.500000E+00\n"},
      {"CURR 2A;CURR?\n", "+2.000000E+00\n"},
      {"CURR 1e-400;CURR?\n", "+0.000000E+00\n"},  // too small for a double: zero
      {"CURR 2;CURR -0.01E-999 mA;CURR?\n", "+0.000000E+00\n"},
      {"SENS:APER 100MS;APER?\n", "+1.000000E-01\n"},
      {"CURR:PULS:FREQ 2.5 kHz;FREQ?\n", "+2.500000E+03\n"},
      {"CURR:PULS:FREQ 0.01MHZ;FREQ?\n", "+1.000000E+04\n"},
      {"CURR:RANG medium;RANG?\n", "MED\n"},
      {"TRIG:ACQ:SOUR TALINK;SOUR?\n", "TAL\n"},
      {"TRIG:ACQ:COUN 2.6;COUN?\n", "3\n"},
      {"OUTP:PROT:WDOG 2;WDOG?\n", "1\n"},
      {"OUTP:PROT:WDOG off;WDOG?\n", "0\n"},
      {"DATA:FORM ENERGY , etim,CURR;FORM?\n", "ENER,ETIM,CURR\n"},
  };
  for (const Exchange& exchange : exchanges) Expect(exchange);
}

TEST_F(InstrumentTest, RefusesBadValuesWithTheirErrorAndEventStatusBit) {
  // Each case gives the error it queues and the event status register that follows; in IEEE 488.2,
  // 16 is the execution-error bit and 32 the command-error bit.
  struct Case {
    std::string_view message;
    std::string_view error;
    std::string_view esr;
  };
  const Case cases[] = {
      {"CURR 100\n", kOutOfRange, "16\n"},
      {"CURR -0.5\n", kOutOfRange, "16\n"},
      {"TRIG:ACQ:COUN 0\n", kOutOfRange, "16\n"},
      {"CURR:SST 0.2\n", kOutOfRange, "16\n"},
      {"CURR:RANG HUGE\n", "-224,\"Illegal parameter value\"\n", "16\n"},
      {"DATA:FORM CURR,CURR\n", "-224,\"Illegal parameter value\"\n", "16\n"},
      {"CURR? FOO\n", "-224,\"Illegal parameter value\"\n", "16\n"},
      {"CURR abc\n", "-104,\"Data type error\"\n", "32\n"},
      {"CURR \"1\"\n", "-104,\"Data type error\"\n", "32\n"},
      {"CURR 1.5 V\n", "-131,\"Invalid suffix\"\n", "32\n"},
      {"CURR 1.2.3\n", "-131,\"Invalid suffix\"\n", "32\n"},
      {"CURR -\n", "-120,\"Numeric data error\"\n", "32\n"},
      {"CURR\n", "-109,\"Missing parameter\"\n", "32\n"},
      {"CURR 1,2\n", "-108,\"Parameter not allowed\"\n", "32\n"},
      {"*IDN? 1\n", "-108,\"Parameter not allowed\"\n", "32\n"},
      {"FUNC? MAX\n", "-108,\"Parameter not allowed\"\n", "32\n"},
      {"CURR 1,\n", "-102,\"Syntax error\"\n", "32\n"},
      {"DATA:FORM C,C,C,C,C,C,C,C,C,C,C,C,C,C,C,C,C\n", "-108,\"Parameter not allowed\"\n", "32\n"},
      {"A:B:C:D:E:F:G:H:I:J:K:L:M?\n", kUndefinedHeader, "32\n"},
      {"CURR 1e999\n", "-120,\"Numeric data error\"\n", "32\n"},
      {"CURR 1000e306\n", "-120,\"Numeric data error\"\n", "32\n"},
      {"CURR:\n", "-102,\"Syntax error\"\n", "32\n"},
      {"PROG \"unterminated\n", "-150,\"String data error\"\n", "32\n"},
      {"PROG:STEP2:LEV 1\n", "-114,\"Header suffix out of range\"\n", "32\n"},
      {"PROG:DEL \"PROG1\"\n", "-221,\"Settings conflict\"\n", "16\n"},
  };
  // The *ESR? query clears the register, so every case starts from zero; the second ":SYST:ERR?"
  // proves that exactly one error was queued.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Send(c.message);
    EXPECT_EQ(Query("*ESR?\n"), c.esr);
    EXPECT_EQ(Query(":SYST:ERR?\n"), c.error);
    EXPECT_EQ(Query(":SYST:ERR?\n"), kNoError);
  }
  // None of the refused values was stored, so both settings still hold their zero defaults from
  // the start of the test.
  EXPECT_EQ(Query("CURR?;:CURR:SST?\n"), "+0.000000E+00;+0.000000E+00\n");  // nothing was stored
}

TEST_F(InstrumentTest, ReportsAnUnknownHeaderInTheEventStatusAndTheErrorQueue) {
  Send("FOO:BAR 1\n");
  EXPECT_EQ(Query("*ESR?\n"), "32\n");
  EXPECT_EQ(Query("*ESR?\n"), "0\n");  // reading clears it
  EXPECT_EQ(Query(":SYST:ERR?\n"), kUndefinedHeader);
  EXPECT_EQ(Query(":SYST:ERR?\n"), kNoError);
}

TEST_F(InstrumentTest, StopsAMessageAtACommandErrorButNotAtAnExecutionError) {
  // FOO is a command error, so the rest of the message is dropped and CURR 2 never runs.
  Send("CURR 1;FOO;CURR 2\n");
  EXPECT_EQ(Query("CURR?\n"), "+1.000000E+00\n");
  // CURR 100 is only an execution error, so that one command is skipped and VOLT 5 still runs.
  Send("CURR 1;CURR 100;VOLT 5\n");
  EXPECT_EQ(Query("CURR?;VOLT?\n"), "+1.000000E+00;+5.000000E+00\n");
  // The queue hands errors back oldest first: the undefined header from the first message, then
  // the range error from the second.
  EXPECT_EQ(Query(":SYST:ERR?;:SYST:ERR?;:SYST:ERR?\n"),
            "-113,\"Undefined header\";-222,\"Data out of range\";0,\"No error\"\n");
}

TEST_F(InstrumentTest, KeepsTheOldestErrorsAndMarksAQueueOverflow) {
  // Sending five messages more than the queue can hold overflows it.
  for (std::size_t i = 0; i < kErrorQueueSize + 5; ++i) Send("FOO\n");
  // 40 is 32 for the command errors plus 8, the device-dependent error bit, which the overflow
  // sets.
  EXPECT_EQ(Query("*ESR?\n"), "40\n");  // command error and device-specific error
  // The queue keeps the first kErrorQueueSize - 1 errors and uses its last slot for the overflow
  // entry; the later errors are lost.
  for (std::size_t i = 0; i + 1 < kErrorQueueSize; ++i)
    ASSERT_EQ(Query(":SYST:ERR?\n"), kUndefinedHeader) << i;
  EXPECT_EQ(Query(":SYST:ERR?\n"), "-350,\"Queue overflow\"\n");
  EXPECT_EQ(Query(":SYST:ERR?\n"), kNoError);
}

TEST_F(InstrumentTest, RefusesAQueryAfterTheIndefiniteIdentityResponse) {
  // Once *IDN? has answered, which is an indefinite response, no other query may follow in the
  // same message, so *OPC? gets no answer and the line holds only the identity.
  EXPECT_EQ(Query("*IDN?;*OPC?\n"), "Torvane,ORX130N,SIM000001,1.00\n");
  // 4 is the query-error bit of the event status register.
  EXPECT_EQ(Query("*ESR?\n"), "4\n");
  EXPECT_EQ(Query(":SYST:ERR?\n"), "-440,\"Query UNTERMINATED after indefinite response\"\n");
}

TEST_F(InstrumentTest, ClearStatusEmptiesTheQueueAndTheEventStatus) {
  // FOO queues an error and sets the command-error bit, and *OPC sets the operation-complete bit,
  // so both the queue and the register have something for *CLS to clear.
  Send("FOO;*OPC\n");
  Send("*CLS\n");
  EXPECT_EQ(Query("*ESR?;:SYST:ERR?\n"), "0;0,\"No error\"\n");
  Send("*OPC\n");
  // After *CLS, a fresh *OPC sets only bit 0, so the register reads 1.
  EXPECT_EQ(Query("*ESR?\n"), "1\n");
}

TEST_F(InstrumentTest, ResetRestoresTheDefaultsButKeepsStatusProgramsAndFaults) {
  // Changes settings that *RST restores together with settings it must keep: the *ESE mask and the
  // program loop count.
  Send("CURR 3;:FUNC CP;:INP 1;:DATA:FORM ENER;:TRIG:ACQ:SOUR BUS;:ARB:COUN 5;*ESE 32;:PROG:LOOP 7\n");
  Send(":SIM:FAUL:DEL 1\n");
  // Queues an error before the reset, so the last check can show that *RST leaves the error queue
  // alone.
  Send("FOO\n");
  EXPECT_EQ(Query("*RST;*OPC?\n"), "1\n");
  EXPECT_EQ(Query("CURR?;:FUNC?;:INP?;:DATA:FORM?;:TRIG:ACQ:SOUR?;:ARB:COUN?\n"),
            "+0.000000E+00;CC;0;CURR,VOLT,POW;IMM;2\n");
  // The enable mask, the program's loop count and the simulated fault delay all survive the reset.
  EXPECT_EQ(Query("*ESE?;:PROG:LOOP?;:SIM:FAUL:DEL?\n"), "32;7;1\n");
  EXPECT_EQ(Query(":SYST:ERR?\n"), kUndefinedHeader);
}

TEST_F(InstrumentTest, AcceptsABlockArgumentHoldingAnyBytesAndAnswersIt) {
  // Two values in millionths, least significant byte first; the second holds
  // an LF byte (0x0A).
  const std::string block("#18\x60\xe3\x16\x00\x0a\xd0\x03\x00", 11);
  Send("ARB:DATA " + block + "\r\n");
  Send("ARB:DATA?;*OPC?\n");
  // The reply holds an LF byte, so reading a single line would cut it short; the test reads
  // exactly the block plus ";1\n", 3 bytes more.
  EXPECT_EQ(m_client->Read(block.size() + 3), block + ";1\n");
  EXPECT_EQ(Query(":SYST:ERR?\n"), kNoError);

  const Exchange refused[] = {
      {"ARB:DATA #15abcde\n", "", "-161,\"Invalid block data\"\n"},  // not whole 32-bit values
      {"ARB:DATA #0abcd\n", "", "-161,\"Invalid block data\"\n"},    // indefinite form
      {"ARB:DATA 5\n", "", "-104,\"Data type error\"\n"},
  };
  for (const Exchange& exchange : refused) Expect(exchange);
  // The refused blocks left the data as it was: the block is answered unchanged, with 1 byte more
  // for the newline.
  Send("ARB:DATA?\n");
  EXPECT_EQ(m_client->Read(block.size() + 1), block + "\n");

  // Mapping and applying with a count of 2 replaces the data, which now comes back with the header
  // "#216": two length digits announcing 16 bytes, 21 bytes in all with the newline.
  Send(":ARB:COUN 2;:ARB:MAP 1,1.5,0.25;:ARB:MAP 2,10,1;:ARB:APPL\n");
  EXPECT_EQ(Query("ARB:DATA?\n"),
            std::string("#216\x60\xe3\x16\x00\x90\xd0\x03\x00\x80\x96\x98\x00\x40\x42\x0f\x00\n", 21));
}

TEST_F(InstrumentTest, MeasuresWhatTheSetUpDraws) {
  struct Case {
    std::string_view setUp;
    std::string_view reply;  // to "MEAS:CURR?;VOLT?;POW?;:STAT:OPER:COND?"
  };
  // With the input on, the simulated source gives 12 V. CC at 2 A draws 12 × 2 = 24 W; CR at 0.5 S
  // draws 0.5 × 12 = 6 A and 72 W; CP at 24 W draws 2 A. Each function sets its own bit in the
  // operation condition, 0 when the input is off.
  const Case cases[] = {
      {"FUNC CC;:CURR 2;:INP 1\n", "+2.000000E+00;+1.200000E+01;+2.400000E+01;2\n"},
      {"FUNC CR;:COND 0.5;:INP 1\n", "+6.000000E+00;+1.200000E+01;+7.200000E+01;4\n"},
      {"FUNC CP;:POW 24;:INP 1\n", "+2.000000E+00;+1.200000E+01;+2.400000E+01;8\n"},
      {"FUNC CV;:VOLT 5;:CURR 1;:INP 1\n", "+1.000000E+00;+5.000000E+00;+5.000000E+00;1\n"},
      {"FUNC CC;:CURR 2;:INP 0\n", "+0.000000E+00;+1.200000E+01;+0.000000E+00;0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setUp);
    Send(c.setUp);
    EXPECT_EQ(Query("MEAS:CURR?;VOLT?;POW?;:STAT:OPER:COND?\n"), c.reply);
  }
  Send("FUNC CC;:CURR 2;:INP 1;:DATA:FORM VOLT,CURR\n");
  // READ? and FETC? answer the fields DATA:FORM chose, in its order, voltage first here;
  // FETC:CURR? answers the current alone.
  EXPECT_EQ(Query("READ?;:FETC?;:FETC:CURR?\n"),
            "+1.200000E+01,+2.000000E+00;+1.200000E+01,+2.000000E+00;+2.000000E+00\n");
}

TEST_F(InstrumentTest, LogsAcquiredRecordsUntilTheyAreRemoved) {
  // With the default immediate trigger source, INIT:ACQ logs TRIG:ACQ:COUN records at once, each
  // made of the fields of DATA:FORM.
  Send("FUNC CC;:CURR 2;:INP 1;:DATA:FORM CURR,VOLT;:TRIG:ACQ:COUN 2;:INIT:ACQ\n");
  EXPECT_EQ(Query(":DATA:POIN?\n"), "2\n");
  // DATA:R? answers every logged record in turn and removes them, which is why the point count
  // drops back to 0.
  EXPECT_EQ(Query("DATA:R?\n"), "+2.000000E+00,+1.200000E+01,+2.000000E+00,+1.200000E+01\n");
  EXPECT_EQ(Query(":DATA:POIN?\n"), "0\n");
  // A trigger source other than IMM waits for its trigger.
  Send("TRIG:ACQ:SOUR MSYN;:INIT:ACQ\n");
  EXPECT_EQ(Query(":DATA:POIN?\n"), "0\n");
  // The MSYN trigger releases the pending acquisition, which then logs its two records.
  Send("TRIG:ACQ:MSYN\n");
  EXPECT_EQ(Query(":DATA:POIN?\n"), "2\n");
}

TEST_F(InstrumentTest, KeepsProgramsAndTheirStepsApart) {
  // Program B gets two steps, with level 3 on step 2; switching to PROG1 and back shows that each
  // program keeps its own steps.
  const Exchange exchanges[] = {
      {"PROG:CRE \"B\";:PROG \"B\";:PROG:STEPS:COUN 2;:PROG:STEP2:LEV 3\n", ""},
      {"PROG?;:PROG:STEP2:LEV?\n", "\"B\";+3.000000E+00\n"},
      {"PROG \"PROG1\";:PROG:STEPS:COUN?\n", "1\n"},
      {"PROG \"B\";:PROG:STEP2:LEV?\n", "+3.000000E+00\n"},
      {"PROG:STEPS:COUN 1;:PROG:STEPS:COUN 2;:PROG:STEP2:LEV?\n", "+0.000000E+00\n"},  // a cut step is gone
      {"PROG:CRE \"B\"\n", "", "-221,\"Settings conflict\"\n"},
      {"PROG \"NONE\"\n", "", "-224,\"Illegal parameter value\"\n"},
      {"PROG \"\";:PROG:LOOP?\n", "", "-221,\"Settings conflict\"\n"},
      {"PROG?;:PROG:LIST?\n", "\"\";\"PROG1\",\"B\"\n"},
      {"INIT:TRAN:PROG\n", "", "-221,\"Settings conflict\"\n"},
      {"PROG:DEL \"B\";:PROG:DEL \"PROG1\";:PROG:LIST?\n", "\"\"\n"},
  };
  for (const Exchange& exchange : exchanges) Expect(exchange);
}

TEST_F(InstrumentTest, SwitchesTheInputOffWhenItsCutOffTimerRunsOut) {
  // The second argument of INP sets a cut-off time; after sleeping 1.1 s, longer than that time,
  // the input must have been switched off.
  Send("INP 1,1\n");
  EXPECT_EQ(Query("INP?\n"), "1\n");
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(Query("INP?\n"), "0\n");
}

}  // namespace
}  // namespace orx::sim
