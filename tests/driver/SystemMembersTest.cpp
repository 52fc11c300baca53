// Direct I/O (ITorvaneOrx4nSystem): raw reads and writes, the I/O timeout and the VISA-COM
// formatted-I/O object, against the instrument simulator over TCP (and a scripted peer for a
// reply past the read cap), and refused in simulation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MemberFixture.h"
#include "include/TorvaneOrx4n.h"
#include "io/visacom/VisaComSession.h"
#include "platform/com/SafeArray.h"
#include "support/HResults.h"
#include "support/ScriptedTcpPeer.h"

namespace {

using namespace std::chrono_literals;
using orxtest::FailsWith;
using orxtest::Succeeds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using orxtest::kIoError;
using orxtest::kNotInitialized;
using orxtest::kNullPointer;
using orxtest::kVisaTimeout;
constexpr const char* kNotInitializedText =
    "TorvaneOrx4n: A connection to the instrument has not been established.";
constexpr const char* kSimulationText =
    "TorvaneOrx4n: I/O error: Direct I/O operations are not available in simulation mode.";

com::SafeArrayPtr Bytes(std::string_view bytes) {
  com::SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size())));
  if (!bytes.empty()) {
    com::SafeArrayData data(array.Get());
    std::memcpy(data.Data(), bytes.data(), bytes.size());
  }
  return array;
}

std::string Text(SAFEARRAY* array) {
  if (!array) return "(null)";
  LONG upper = -1;
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  com::SafeArrayData data(array);
  return std::string(static_cast<const char*>(data.Data()), static_cast<size_t>(upper + 1));
}

class SystemMembersTest : public orxtest::MemberFixture {
 protected:
  com::ComPtr<ITorvaneOrx4nSystem> System() { return Face<ITorvaneOrx4nSystem>(); }

  HRESULT Write(std::string_view text) {
    const com::Bstr data = com::Bstr::FromUtf8(text);
    return System()->WriteString(data.Get());
  }
  // Logs 1000 records of all six quantities: a reply of some 84 kB.
  void LogALot() {
    com::SafeArrayPtr formats(SafeArrayCreateVector(VT_I4, 0, 6));
    {
      com::SafeArrayData data(formats.Get());
      for (int32_t i = 0; i < 6; ++i) static_cast<int32_t*>(data.Data())[i] = i;
    }
    SAFEARRAY* raw = formats.Get();
    ASSERT_EQ(Face<ITorvaneOrx4nData>()->SetDataFormat(&raw), S_OK);
    ASSERT_EQ(Face<ITorvaneOrx4nTrigger>()->put_AcquireCount(1000), S_OK);
    ASSERT_EQ(Face<ITorvaneOrx4nTrigger>()->InitiateAcquire(), S_OK);
  }
};

// What the instrument sent, byte for byte, LF included.
TEST_F(SystemMembersTest, AWrittenQueryIsAnsweredWithTheReplyAsTheInstrumentSentIt) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ForgetTranscript();
  ASSERT_EQ(Write("*IDN?\n"), S_OK);
  com::Bstr reply;
  ASSERT_THAT(System()->ReadString(reply.ReleaseAndGetAddressOf()), Succeeds());
  EXPECT_EQ(reply.ToUtf8(), "Torvane,ORX130N,SIM000001,1.00\n");

  ASSERT_EQ(Write("*IDN?\n"), S_OK);
  com::SafeArrayPtr bytes;
  ASSERT_THAT(System()->ReadBytes(bytes.ReleaseAndGetAddressOf()), Succeeds());
  EXPECT_EQ(Text(bytes.Get()), "Torvane,ORX130N,SIM000001,1.00\n");
  // No terminator is added and no status poll follows.
  EXPECT_THAT(Sent(), ElementsAre("*IDN?", "*IDN?"));
}

// A reply of many chunks comes back whole, from both reads.
TEST_F(SystemMembersTest, AReplyLongerThanAChunkComesBackWhole) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  for (const bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "ReadString" : "ReadBytes");
    LogALot();
    ASSERT_EQ(Write("DATA:R?\n"), S_OK);
    std::string reply;
    if (asText) {
      com::Bstr text;
      ASSERT_THAT(System()->ReadString(text.ReleaseAndGetAddressOf()), Succeeds());
      reply = text.ToUtf8();
    } else {
      com::SafeArrayPtr bytes;
      ASSERT_THAT(System()->ReadBytes(bytes.ReleaseAndGetAddressOf()), Succeeds());
      reply = Text(bytes.Get());
    }
    ASSERT_GT(reply.size(), 10u * CVisaComSession::kDirectReadChunk);
    // The transcript shows the first bytes and the whole length, LF not counted.
    const std::string logged = LastReply();
    const std::size_t cut = logged.find("...(");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(reply.substr(0, cut), logged.substr(0, cut));
    EXPECT_EQ(logged.substr(cut), "...(" + std::to_string(reply.size() - 1) + " bytes)");
    EXPECT_EQ(reply.back(), '\n');
    EXPECT_EQ(std::count(reply.begin(), reply.end(), ','), 5999);
  }
}

// The bytes go out as they are: a NUL stays in its message, an LF ends one.
TEST_F(SystemMembersTest, WriteBytesSendsEveryByteAndCountsThem) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ForgetTranscript();
  const std::string bytes("*CLS\0X\nDATA:FORM VOLT,POW\n", 26);
  com::SafeArrayPtr buffer = Bytes(bytes);
  SAFEARRAY* raw = buffer.Get();
  int64_t written = -1;
  ASSERT_EQ(System()->WriteBytes(&raw, &written), S_OK);
  EXPECT_EQ(written, 26);
  // The message after the LF was taken as one: the format changed.
  SAFEARRAY* formats = nullptr;
  ASSERT_EQ(Face<ITorvaneOrx4nData>()->GetDataFormat(&formats), S_OK);
  com::SafeArrayPtr owner(formats);
  EXPECT_THAT(Sent(), ElementsAre("*CLS\\x00X", "DATA:FORM VOLT,POW", ":DATA:FORM?"));
  EXPECT_EQ(LastReply(), "VOLT,POW");

  com::SafeArrayPtr ten = Bytes("SENS:APER?");
  raw = ten.Get();
  ASSERT_EQ(System()->WriteBytes(&raw, &written), S_OK);
  EXPECT_EQ(written, 10);
}

TEST_F(SystemMembersTest, WritesRefuseWhatTheyCannotSendAndSendNothing) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  ForgetTranscript();
  int64_t written = -1;
  EXPECT_THAT(System()->WriteBytes(nullptr, &written),
              FailsWith(kNullPointer,
                        "TorvaneOrx4n: Null pointer passed for method 'WriteBytes', parameter 'Buffer'."));
  com::SafeArrayPtr buffer = Bytes("*CLS\n");
  SAFEARRAY* raw = buffer.Get();
  EXPECT_THAT(
      System()->WriteBytes(&raw, nullptr),
      FailsWith(kNullPointer, "TorvaneOrx4n: Null pointer passed for method 'WriteBytes', parameter 'val'."));
  // No array at all is named like a null pointer to one.
  SAFEARRAY* none = nullptr;
  EXPECT_THAT(System()->WriteBytes(&none, &written),
              FailsWith(kNullPointer,
                        "TorvaneOrx4n: Null pointer passed for method 'WriteBytes', parameter 'Buffer'."));
  com::SafeArrayPtr words(SafeArrayCreateVector(VT_I4, 0, 2));
  raw = words.Get();
  EXPECT_EQ(System()->WriteBytes(&raw, &written), E_INVALIDARG);
  EXPECT_EQ(written, 0);

  EXPECT_THAT(System()->WriteString(nullptr),
              FailsWith(kNullPointer,
                        "TorvaneOrx4n: Null pointer passed for method 'WriteString', parameter 'bstrData'."));
  // An empty string is a write of nothing.
  EXPECT_EQ(Write(""), S_OK);
  // Nothing went out before the query that follows.
  double aperture = 0;
  ASSERT_EQ(Face<ITorvaneOrx4nSense>()->get_Aperture(&aperture), S_OK);
  EXPECT_THAT(Sent(), ElementsAre("SENS:APER?"));
}

// A reply that goes on past 64 MiB is refused rather than gathered without
// bound; a scripted peer sends it, since the simulator caps its replies.
TEST_F(SystemMembersTest, AReadStopsWithAnErrorPastTheCap) {
  orxtest::ScriptedTcpPeer peer(
      [](const std::string& message) -> std::optional<orxtest::ScriptedTcpPeer::Reply> {
        if (message == "*IDN?") return orxtest::ScriptedTcpPeer::Reply{"Torvane,ORX130N,SIM000001,1.00\n"};
        if (message == "HUGE?")
          return orxtest::ScriptedTcpPeer::Reply{std::string(CVisaComSession::kMaxDirectReadBytes + 16, 'A') +
                                                 "\n"};
        return std::nullopt;
      });
  ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
  // The timeout bounds the whole read; 64 MiB take a while to arrive.
  ASSERT_EQ(System()->put_IOTimeout(120000), S_OK);
  ASSERT_EQ(Write("HUGE?\n"), S_OK);
  com::SafeArrayPtr bytes;
  EXPECT_THAT(System()->ReadBytes(bytes.ReleaseAndGetAddressOf()),
              FailsWith(kIoError, HasSubstr("ReadBytes stopped: the response is longer than 64 MiB.")));
  EXPECT_EQ(bytes.Get(), nullptr);
}

// A peer answers "TRICKLE?" with 4 KiB every 50 ms for 20 s, and never a line feed. Each direct read fails
// at the I/O timeout, which bounds the read as a whole: by then the peer has sent a few pieces, not the whole
// trickle that a timeout per chunk would have waited for (the trickle lasts long enough that a loaded
// machine's late timeout never comes near its end). The rest of the reply is owed: the next query of the
// driver never takes it for its own reply.
TEST_F(SystemMembersTest, ADirectReadEndsAtItsTimeoutAgainstAPeerThatTrickles) {
  using Reply = orxtest::ScriptedTcpPeer::Reply;
  constexpr size_t kPiece = 4096;
  constexpr size_t kPieces = 400;
  struct Case {
    const char* name;
    std::function<HRESULT(ITorvaneOrx4nSystem*)> read;
  };
  const Case cases[] = {
      {"ReadBytes",
       [](ITorvaneOrx4nSystem* system) {
         com::SafeArrayPtr bytes;
         const HRESULT hr = system->ReadBytes(bytes.ReleaseAndGetAddressOf());
         EXPECT_EQ(bytes.Get(), nullptr);
         return hr;
       }},
      {"ReadString",
       [](ITorvaneOrx4nSystem* system) {
         com::Bstr text;
         const HRESULT hr = system->ReadString(text.ReleaseAndGetAddressOf());
         EXPECT_EQ(text.Get(), nullptr);
         return hr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orxtest::ScriptedTcpPeer peer([](const std::string& message) -> std::optional<Reply> {
      if (message == "*IDN?") return Reply{"Torvane,ORX130N,SIM000001,1.00\n"};
      if (message == "TRICKLE?") return Reply{std::string(kPiece * kPieces, 'x'), {}, kPiece, 50ms};
      if (message == "SENS:APER?") return Reply{"+1.000000E-01\n"};
      if (message == "*OPC?") return Reply{"1\n"};  // proves the new connection
      return std::nullopt;
    });
    ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
    ASSERT_EQ(System()->put_IOTimeout(300), S_OK);
    ASSERT_EQ(Write("TRICKLE?\n"), S_OK);
    EXPECT_EQ(c.read(System().Get()), kVisaTimeout);
    EXPECT_LT(peer.BytesSent(), kPiece * kPieces / 2);

    // The trickle goes on; the query gets its own reply (on a new connection, since the owed reply never
    // ends). Its drop of the owed reply waits out the whole timeout; the new connection then has a timeout
    // of its own, with time to spare.
    ASSERT_EQ(System()->put_IOTimeout(2000), S_OK);
    double aperture = 0;
    EXPECT_EQ(Face<ITorvaneOrx4nSense>()->get_Aperture(&aperture), S_OK);
    EXPECT_EQ(aperture, 0.1);
    EXPECT_EQ(peer.Connections(), 2);
    ASSERT_EQ(driver->Close(), S_OK);
  }
}

// A client's own message may ask for a block whatever the driver asked last: its reply is framed as blocks,
// also right after the driver's own query read a text reply. Here the block is let go once the direct read
// has timed out, and comes in pieces, the first ending with a line feed of its data; the next aperture query,
// made at once, drops the whole block by its length, and each aperture read gets its own reply, on the same
// connection. A reply still owed when the client's message goes out keeps the framing of the query that owes
// it: in the cases "after an owed #211", the first aperture query times out and its text reply is let go
// then, looking like a block header (eleven bytes announced, none of them coming). The client's message drops
// it at its line feed and goes out at once; were the owed reply framed as a block, it would never end, and
// the message would go out on a new connection.
TEST_F(SystemMembersTest, AClientsOwnMessageAfterATextQueryHasItsLateBlockDroppedByItsLength) {
  using Reply = orxtest::ScriptedTcpPeer::Reply;
  // 16 data bytes, the sixth a line feed; in pieces of 10 bytes, the first ending with it.
  const std::string block =
      "#216" + std::string("\x01\x02\x03\x04\x05\n\x07\x08\x09\x0b\x0c\x0d\x0e\x0f\x10\x11", 16) + "\n";
  using Writer = std::function<HRESULT(std::string_view)>;
  const Writer writeString = [this](std::string_view text) { return Write(text); };
  const Writer writeBytes = [this](std::string_view text) {
    com::SafeArrayPtr buffer = Bytes(text);
    SAFEARRAY* raw = buffer.Get();
    int64_t written = -1;
    const HRESULT hr = System()->WriteBytes(&raw, &written);
    EXPECT_EQ(written, static_cast<int64_t>(text.size()));
    return hr;
  };
  struct Case {
    const char* name;
    Writer write;
    bool owedText;  // the first aperture query's reply, holding "#211", is still owed
  };
  const Case cases[] = {
      {"WriteString", writeString, false},
      {"WriteBytes", writeBytes, false},
      {"WriteString after an owed #211", writeString, true},
      {"WriteBytes after an owed #211", writeBytes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int apertures = 0;  // each aperture query is answered with the next tenth
    // The late replies are held until the read that gives up on them has timed out, and the
    // timeout is short only for those reads: every other wait, the drop of a late reply
    // included, has time to spare on a loaded machine.
    orxtest::ScriptedTcpPeer peer([&](const std::string& message) -> std::optional<Reply> {
      if (message == "*IDN?") return Reply{"Torvane,ORX130N,SIM000001,1.00\n"};
      if (message == "SENS:APER?") {
        if (++apertures == 1 && c.owedText) return Reply{.bytes = "#211\n", .held = true};
        return Reply{"+" + std::to_string(apertures) + ".000000E-01\n"};
      }
      if (message == "ARB:DATA?") return Reply{.bytes = block, .piece = 10, .pause = 40ms, .held = true};
      if (message == "*OPC?") return Reply{"1\n"};  // proves a new connection
      return std::nullopt;
    });
    ASSERT_EQ(Initialize(peer.Resource(), false, false, ""), S_OK);
    constexpr int32_t kGivingUp = 200;  // ms: a read of a held reply
    constexpr int32_t kSpare = 5000;    // ms: every other wait
    // Times out on its held reply, which is then let go.
    const auto timesOutOnAHeldReply = [&](const std::function<HRESULT()>& read) {
      ASSERT_EQ(System()->put_IOTimeout(kGivingUp), S_OK);
      EXPECT_EQ(read(), kVisaTimeout);
      peer.Release();
      ASSERT_EQ(System()->put_IOTimeout(kSpare), S_OK);
    };
    double aperture = 0;
    if (c.owedText) {
      timesOutOnAHeldReply([&] { return Face<ITorvaneOrx4nSense>()->get_Aperture(&aperture); });
    } else {
      ASSERT_EQ(System()->put_IOTimeout(kSpare), S_OK);
      ASSERT_EQ(Face<ITorvaneOrx4nSense>()->get_Aperture(&aperture), S_OK);
      EXPECT_EQ(aperture, 0.1);
    }
    ASSERT_EQ(c.write("ARB:DATA?\n"), S_OK);
    com::SafeArrayPtr bytes;
    timesOutOnAHeldReply([&] { return System()->ReadBytes(bytes.ReleaseAndGetAddressOf()); });
    for (const double expected : {0.2, 0.3}) {
      aperture = 0;
      EXPECT_EQ(Face<ITorvaneOrx4nSense>()->get_Aperture(&aperture), S_OK);
      EXPECT_EQ(aperture, expected);
    }
    std::vector<std::string> received;
    for (const orxtest::ScriptedTcpPeer::Message& m : peer.Messages())
      received.push_back(std::to_string(m.connection) + " " + m.text);
    EXPECT_THAT(received,
                ElementsAre("1 *IDN?", "1 SENS:APER?", "1 ARB:DATA?", "1 SENS:APER?", "1 SENS:APER?"));
    ASSERT_EQ(driver->Close(), S_OK);
  }
}

TEST_F(SystemMembersTest, TheTimeoutIsTheSessionsAndBoundsADirectRead) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  int32_t timeout = -1;
  ASSERT_EQ(System()->put_IOTimeout(5000), S_OK);
  ASSERT_EQ(System()->get_IOTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 5000);
  ASSERT_EQ(System()->put_IOTimeout(150), S_OK);
  ASSERT_EQ(System()->get_IOTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 150);
  // Nothing was asked, so nothing comes: the read ends at the timeout with
  // VISA-COM's own failure.
  com::Bstr reply;
  EXPECT_EQ(System()->ReadString(reply.ReleaseAndGetAddressOf()), kVisaTimeout);
  EXPECT_EQ(reply.Get(), nullptr);
  // The driver's own exchanges keep working after the read that timed out,
  // under a timeout that a starved simulator still meets. The read owes a
  // reply that never comes, so the exchange first waits one whole timeout
  // for it: a longer one only makes the test slower.
  ASSERT_EQ(System()->put_IOTimeout(5000), S_OK);
  double aperture = 0;
  EXPECT_EQ(Face<ITorvaneOrx4nSense>()->get_Aperture(&aperture), S_OK);
  EXPECT_EQ(aperture, 0.1);
}

TEST_F(SystemMembersTest, DirectIOIsTheSessionsFormattedIoAndTalksToTheInstrument) {
  ASSERT_EQ(InitializeOnSimulator(), S_OK);
  IFormattedIO488* first = nullptr;
  IFormattedIO488* second = nullptr;
  ASSERT_EQ(System()->get_DirectIO(&first), S_OK);
  ASSERT_EQ(System()->get_DirectIO(&second), S_OK);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  second->Release();
  com::ComPtr<IFormattedIO488> io;
  io.Attach(first);

  ForgetTranscript();
  const com::Bstr query = com::Bstr::FromUtf8("SENS:APER?\n");
  ASSERT_EQ(io->WriteString(query.Get(), VARIANT_TRUE), S_OK);
  com::Bstr reply;
  ASSERT_EQ(io->ReadString(reply.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(reply.ToUtf8(), "+1.000000E-01\n");
  EXPECT_THAT(Sent(), ElementsAre("SENS:APER?"));
  EXPECT_THAT(System()->get_DirectIO(nullptr),
              FailsWith(kNullPointer,
                        "TorvaneOrx4n: Null pointer passed for method 'get_DirectIO', parameter 'val'."));
}

// --- In simulation and before initialisation ---

// Each member with its out values set to garbage first; cleared says whether
// the body must have zeroed them (it does once the call passes the
// initialised check).
struct MemberCase {
  const char* name;
  std::function<HRESULT(ITorvaneOrx4nSystem*, bool cleared)> call;
};

const std::vector<MemberCase>& Members() {
  static const std::vector<MemberCase> cases = {
      {"ReadBytes",
       [](ITorvaneOrx4nSystem* system, bool cleared) {
         SAFEARRAY* const garbage = reinterpret_cast<SAFEARRAY*>(8);
         SAFEARRAY* bytes = garbage;
         const HRESULT hr = system->ReadBytes(&bytes);
         EXPECT_EQ(bytes, cleared ? nullptr : garbage);
         return hr;
       }},
      {"ReadString",
       [](ITorvaneOrx4nSystem* system, bool cleared) {
         const BSTR garbage = reinterpret_cast<BSTR>(8);
         BSTR text = garbage;
         const HRESULT hr = system->ReadString(&text);
         EXPECT_EQ(text, cleared ? nullptr : garbage);
         return hr;
       }},
      {"WriteBytes",
       [](ITorvaneOrx4nSystem* system, bool cleared) {
         com::SafeArrayPtr buffer = Bytes("*CLS\n");
         SAFEARRAY* raw = buffer.Get();
         int64_t written = -1;
         const HRESULT hr = system->WriteBytes(&raw, &written);
         EXPECT_EQ(written, cleared ? 0 : -1);
         return hr;
       }},
      {"WriteString",
       [](ITorvaneOrx4nSystem* system, bool) {
         const com::Bstr data = com::Bstr::FromUtf8("*CLS\n");
         return system->WriteString(data.Get());
       }},
      {"get_IOTimeout",
       [](ITorvaneOrx4nSystem* system, bool cleared) {
         int32_t timeout = -1;
         const HRESULT hr = system->get_IOTimeout(&timeout);
         EXPECT_EQ(timeout, cleared ? 0 : -1);
         return hr;
       }},
      {"put_IOTimeout", [](ITorvaneOrx4nSystem* system, bool) { return system->put_IOTimeout(5000); }},
      {"get_DirectIO",
       [](ITorvaneOrx4nSystem* system, bool cleared) {
         IFormattedIO488* const garbage = reinterpret_cast<IFormattedIO488*>(8);
         IFormattedIO488* io = garbage;
         const HRESULT hr = system->get_DirectIO(&io);
         EXPECT_EQ(io, cleared ? nullptr : garbage);
         return hr;
       }},
  };
  return cases;
}

TEST_F(SystemMembersTest, InSimulationEveryMemberFailsWithTheDirectIoText) {
  StartSimulator();
  ASSERT_EQ(InitializeSimulated(), S_OK);
  for (const MemberCase& c : Members()) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.call(System().Get(), true), FailsWith(kIoError, kSimulationText));
  }
  EXPECT_THAT(Transcript(), IsEmpty());
}

TEST_F(SystemMembersTest, BeforeInitializeAndAfterCloseEveryMemberFailsWithMessage12) {
  for (const char* when : {"before Initialize", "after Close"}) {
    for (const MemberCase& c : Members()) {
      SCOPED_TRACE(std::string(c.name) + " " + when);
      EXPECT_THAT(c.call(System().Get(), false), FailsWith(kNotInitialized, kNotInitializedText));
    }
    if (!server) {
      ASSERT_EQ(InitializeOnSimulator(), S_OK);
      ASSERT_EQ(driver->Close(), S_OK);
    }
  }
}

}  // namespace
