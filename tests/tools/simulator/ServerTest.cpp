// The simulator's server: faults on demand, the input limit, connections,
// and how it stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/WaitUntil.h"
#include "tools/simulator/LineClient.h"
#include "tools/simulator/Server.h"

namespace orx::sim {
namespace {

using namespace std::chrono_literals;
using orxtest::LineClient;

// The reply to ARB:DATA? after *RST: (0 V, 0 A), (10 V, 1 A) in millionths.
const std::string kDefaultArbData("\x00\x00\x00\x00\x00\x00\x00\x00\x80\x96\x98\x00\x40\x42\x0f\x00", 16);

class ServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {}) {
    // An idleTimeout left at its default is replaced by 0ms before the server is built; a test
    // that wants the server to stop by itself sets another value, as StopsByItselfWhenIdle does
    // with 100ms.
    if (options.idleTimeout == ServerOptions{}.idleTimeout) options.idleTimeout = 0ms;
    m_server = std::make_unique<Server>(std::move(options));
    std::string error;
    // A failed ASSERT here returns only from Start, not from the calling test, which goes on with
    // whatever m_server holds.
    ASSERT_TRUE(m_server->Start(error)) << error;
  }

  // Uses EXPECT rather than ASSERT because the function returns a value; a failed connection is
  // reported and the client is still handed back.
  std::unique_ptr<LineClient> Connect() const {
    auto client = std::make_unique<LineClient>(m_server->Port());
    EXPECT_TRUE(client->Connected());
    return client;
  }

  std::unique_ptr<Server> m_server;
};

// The garbage fault answers every query with kGarbageReply, whether it was set in the options or
// by command, and GetFaults reports the flag the command set.
TEST_F(ServerTest, AnswersGarbageWhenAskedToByOptionOrCommand) {
  Faults faults;
  faults.garbage = true;
  Start({.faults = faults});
  auto client = Connect();
  EXPECT_EQ(client->Query("*IDN?\n"), kGarbageReply);
  client->Send(":SIM:FAUL:CLE\n");  // commands still work
  EXPECT_EQ(client->Query("*OPC?\n"), "1\n");
  client->Send(":SIM:FAUL:GARB ON\n");
  EXPECT_EQ(client->Query("*OPC?\n"), kGarbageReply);
  EXPECT_TRUE(m_server->GetFaults().garbage);
}

TEST_F(ServerTest, NeverAnswersWhileSilent) {
  Start();
  auto client = Connect();
  // SIL ON takes effect inside its own message, so the *IDN? after the semicolon already goes
  // unanswered.
  client->Send(":SIM:FAUL:SIL ON;*IDN?\n");
  client->Send("*IDN?\n");
  client->Send(":SIM:FAUL:SIL OFF\n");
  // The first reply to arrive is the one asked for after the fault was lifted.
  EXPECT_EQ(client->Query("*OPC?\n"), "1\n");
}

TEST_F(ServerTest, DelaysEachReply) {
  Faults faults;
  faults.replyDelay = 150ms;
  Start({.faults = faults});
  auto client = Connect();
  // The clock starts before the query is sent, so the elapsed time covers at least one whole 150ms
  // delay.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client->Query("*OPC?\n"), "1\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  client->Send(":SIM:FAUL:DEL 0\n");
  EXPECT_EQ(client->Query(":SIM:FAUL:DEL?\n"), "0\n");
}

TEST_F(ServerTest, DropsTheConnectionAfterTheGivenReplyBytes) {
  Faults faults;
  // Worked count: "1\n" uses 2 of the 7 bytes, so only the first 5 bytes of the *IDN? reply,
  // "Torva", arrive before the close.
  faults.dropAfterBytes = 7;
  Start({.faults = faults});
  auto client = Connect();
  EXPECT_EQ(client->Query("*OPC?\n"), "1\n");
  client->Send("*IDN?\n");
  EXPECT_EQ(client->ReadToEnd(), "Torva");
  EXPECT_TRUE(client->Closed());
  // The count starts anew on each connection, and when the fault changes.
  auto next = Connect();
  // DROP 3 restarts the count on this new connection: "1;1" is 3 bytes, so the closing LF is never
  // sent.
  next->Send(":SIM:FAUL:DROP 3;*OPC?;*OPC?\n");
  EXPECT_EQ(next->ReadToEnd(), "1;1");
  EXPECT_TRUE(next->Closed());
}

// Each case checks that the fault replaces only the block header, keeping the "1;" of *OPC? and
// the payload, and that NONE restores the definite-length header "#216" (2 length digits, 16
// bytes).
TEST_F(ServerTest, CorruptsTheHeaderOfBlockRepliesOnly) {
  struct Case {
    BlockFault fault;
    std::string_view command;
    std::string header;
  };
  const Case cases[] = {
      {BlockFault::Oversized, ":SIM:FAUL:BLOC OVER\n", "#9999999999"},
      {BlockFault::Malformed, ":SIM:FAUL:BLOC MALFORMED\n", "#Z16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Faults faults;
    faults.block = c.fault;
    // Start replaces m_server, so each case begins on a fresh server and the previous one is
    // destroyed.
    Start({.faults = faults});
    auto client = Connect();
    EXPECT_EQ(client->Query("*OPC?;ARB:DATA?\n"), "1;" + c.header + kDefaultArbData + "\n");
    // A reply without a block passes unchanged while the fault is on.
    EXPECT_EQ(client->Query("*OPC?\n"), "1\n");
    client->Send(":SIM:FAUL:BLOC NONE\n");
    EXPECT_EQ(client->Query("ARB:DATA?\n"), "#216" + kDefaultArbData + "\n");
    client->Send(c.command);
    EXPECT_EQ(client->Query("ARB:DATA?\n"), c.header + kDefaultArbData + "\n");
  }
}

TEST_F(ServerTest, DiscardsAnOversizedMessageAndReportsTheOverrun) {
  ServerOptions options;
  options.maxMessageBytes = 64;
  Start(options);
  auto client = Connect();
  // At the limit a message still runs; one byte more and it is dropped whole.
  EXPECT_EQ(client->Query("CURR 1;CURR?" + std::string(64 - 12, ' ') + "\n"), "+1.000000E+00\n");
  // 12 bytes plus 53 spaces make 65, one over, so CURR 2 never runs and CURR? below still reads 1.
  client->Send("CURR 2;CURR?" + std::string(64 - 11, ' ') + "\n");
  EXPECT_EQ(client->Query("*ESR?;:SYST:ERR?;:CURR?\n"), "8;-363,\"Input buffer overrun\";+1.000000E+00\n");
}

TEST_F(ServerTest, DiscardsAMessageOverOneMebibyteByDefault) {
  Start();
  auto client = Connect();
  client->Send(std::string(kMaxMessageBytes + 1, 'A') + "\n");
  EXPECT_EQ(client->Query(":SYST:ERR?\n"), "-363,\"Input buffer overrun\"\n");
  // A block that claims more than the limit is skipped to its end, LF bytes included.
  client->Send("ARB:DATA #72000000" + std::string(2000000, '\n') + "\n");
  EXPECT_EQ(client->Query(":SYST:ERR?;:SYST:ERR?\n"), "-363,\"Input buffer overrun\";0,\"No error\"\n");
}

// Both connections drive the same instrument state: a setting made on one is read on the other,
// and closing one leaves the other working.
TEST_F(ServerTest, ServesSeveralConnectionsWithOneInstrument) {
  Start();
  auto first = Connect();
  auto second = Connect();
  first->Send("CURR 3\n");
  EXPECT_EQ(first->Query("*OPC?\n"), "1\n");
  EXPECT_EQ(second->Query("CURR?\n"), "+3.000000E+00\n");
  first.reset();
  EXPECT_EQ(second->Query("*OPC?\n"), "1\n");
}

// With one slot the second connection is accepted at the socket level and then closed, while the
// first keeps working.
TEST_F(ServerTest, ClosesConnectionsBeyondItsLimit) {
  ServerOptions options;
  options.maxConnections = 1;
  Start(options);
  auto first = Connect();
  EXPECT_EQ(first->Query("*OPC?\n"), "1\n");
  auto second = Connect();
  EXPECT_TRUE(second->Closed());
  EXPECT_EQ(first->Query("*OPC?\n"), "1\n");
}

using orxtest::WaitUntil;

TEST_F(ServerTest, GivesANewClientTheSlotOfTheConnectionIdleLongest) {
  ServerOptions options;
  options.idleGrace = 100ms;
  options.faults.replyDelay = 1s;
  options.transcriptLines = 100;
  Start(options);
  // The first connection has moved no byte for longest, but its reply is
  // being held back: it is busy, not idle.
  auto busy = Connect();
  busy->Send("*OPC?\n");
  // Waiting for the transcript line makes sure busy's message is in the server, its reply held by
  // the delay, before the silent connections open.
  ASSERT_TRUE(WaitUntil([&] { return m_server->Transcript() == std::vector<std::string>{"> *OPC?"}; }))
      << "the server never had the message";
  std::vector<std::unique_ptr<LineClient>> silent;
  for (int i = 1; i < 8; ++i) silent.push_back(Connect());
  // Once all eight are accepted the silent ones idle from then on, and the
  // server's grace counts from there.
  ASSERT_TRUE(WaitUntil([&] { return m_server->OpenConnections() == 8; }));
  // Sleeps 1ms past the grace so every silent connection has been idle longer than idleGrace when
  // the next one arrives.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + options.idleGrace + 1ms);

  auto next = Connect();
  EXPECT_TRUE(silent.front()->Closed());  // the silent one accepted first made room
  // Clearing the faults removes the 1s delay, so next gets its *IDN? reply at once; busy still
  // receives its own held reply.
  m_server->SetFaults({});
  EXPECT_EQ(next->Query("*IDN?\n"), "Torvane,ORX130N,SIM000001,1.00\n");
  EXPECT_EQ(busy->ReadLine(), "1\n");
  // Only one slot was freed, so the remaining silent connections are left alone.
  for (std::size_t i = 1; i < silent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(silent[i]->Quiet());
  }
}

// The file's whole content, once the server has written it.
std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes as written; a file that cannot be opened yields an empty string.
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(ServerTest, WritesEveryMessageAndReplyAsAnEscapedTranscriptLine) {
  ServerOptions options;
  // The process id in the name keeps concurrent test runs from sharing one log file.
  options.logFile = ::testing::TempDir() + "orx-sim-transcript-" + std::to_string(::getpid()) + ".log";
  options.transcriptLines = 100;
  options.maxMessageBytes = 4096;
  Start(options);
  auto client = Connect();
  EXPECT_EQ(client->Query("*IDN?\n"), "Torvane,ORX130N,SIM000001,1.00\n");
  client->Send(":CURR 5\r\n");
  client->Send("\tCURR 1;\\\n");  // a syntax error; nothing runs, nothing answers
  EXPECT_EQ(client->Query("*OPC?;ARB:DATA?\n"), "1;#216" + kDefaultArbData + "\n");
  client->Send(std::string(5000, 'A') + "\n");
  std::string manyQueries = "*OPC?";
  std::string manyReplies = "1";
  for (int i = 1; i < 600; ++i) manyQueries += ";*OPC?", manyReplies += ";1";
  EXPECT_EQ(client->Query(manyQueries + "\n"), manyReplies + "\n");

  // Messages are logged with "> " and replies with "< ", line ends dropped; tab, backslash and
  // unprintable bytes are escaped. The 5000-byte message is over the 4096 limit and logged only by
  // size. The 600 queries are 5 + 599 × 6 = 3599 bytes and the replies 1 + 599 × 2 = 1199, both
  // cut to kLogBytes and followed by their full length.
  const std::vector<std::string> expected = {
      "> *IDN?",
      "< Torvane,ORX130N,SIM000001,1.00",
      "> :CURR 5",
      "> \\tCURR 1;\\\\",
      "> *OPC?;ARB:DATA?",
      "< 1;#216\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x80\\x96\\x98\\x00@B\\x0f\\x00",
      "> ...(over 4096 bytes)",
      "> " + manyQueries.substr(0, kLogBytes) + "...(3599 bytes)",
      "< " + manyReplies.substr(0, kLogBytes) + "...(1199 bytes)",
  };
  EXPECT_EQ(m_server->Transcript(), expected);
  std::string lines;
  for (const std::string& line : expected) lines += line + "\n";
  EXPECT_EQ(ReadFile(options.logFile), lines);  // there already while the server runs
  struct stat status {};
  ASSERT_EQ(::stat(options.logFile.c_str(), &status), 0);
  // The log file must be readable and writable by its owner only.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A new server empties the file; the memory keeps only the latest lines.
  m_server.reset();
  options.transcriptLines = 1;
  Start(options);
  EXPECT_EQ(Connect()->Query("*OPC?\n"), "1\n");
  // With one line of memory only the reply is kept, while the file holds both lines.
  EXPECT_EQ(m_server->Transcript(), std::vector<std::string>{"< 1"});
  EXPECT_EQ(ReadFile(options.logFile), "> *OPC?\n< 1\n");
  ::unlink(options.logFile.c_str());
}

TEST_F(ServerTest, StopClosesItsConnections) {
  Start();
  auto client = Connect();
  EXPECT_EQ(client->Query("*OPC?\n"), "1\n");
  m_server->Stop();
  EXPECT_FALSE(m_server->Running());
  EXPECT_TRUE(client->Closed());
  // After Stop the port no longer accepts connections.
  EXPECT_FALSE(LineClient(m_server->Port()).Connected());
}

TEST_F(ServerTest, StopsByItselfWhenIdle) {
  ServerOptions options;
  options.idleTimeout = 100ms;
  Start(options);
  auto client = Connect();  // a silent connection does not keep it alive
  // Wait returns once the idle timeout stops the server; the open but silent connection does not
  // count as activity.
  m_server->Wait();
  EXPECT_FALSE(m_server->Running());
  EXPECT_TRUE(client->Closed());
}

TEST_F(ServerTest, RefusesBadOptionsWithAReason) {
  struct Case {
    ServerOptions options;
    std::string_view reason;
  };
  const Case cases[] = {
      {{.model = "ORX1N"}, "unknown model 'ORX1N'"},
      {{.serial = "A,B"}, "serial number and firmware"},
      {{.firmware = ""}, "serial number and firmware"},
      {{.maxConnections = 0}, "limits must be at least 1"},
      {{.logFile = "/nonexistent/orx-sim.log"},
       "cannot open the log file '/nonexistent/orx-sim.log': No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Server server(c.options);
    std::string error;
    EXPECT_FALSE(server.Start(error));
    // Only a substring is matched, so an error message may carry more detail around the reason.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }

  Start();
  std::string error;
  EXPECT_FALSE(m_server->Start(error));
  EXPECT_EQ(error, "the server was already started");
  // A second server on a port already in use fails to listen, and its error names the loopback
  // address.
  Server samePort({.port = m_server->Port()});
  EXPECT_FALSE(samePort.Start(error));
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:"), std::string::npos) << error;
}

}  // namespace
}  // namespace orx::sim
