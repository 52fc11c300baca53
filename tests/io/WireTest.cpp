// The driver's I/O session on the real wire: IEEE 488.2 blocks of every size
// over a TCP socket and over VXI-11, replies that come after their query
// timed out, writes that fail, and peers that trickle bytes without ever
// ending a message. Each case runs against a peer on 127.0.0.1.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VisaComFixture.h"
#include "io/visacom/VisaComSession.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/visa/LoopbackPeer.h"
#include "platform/visa/UsbtmcDevice.h"
#include "platform/visa/UsbtmcSystem.h"
#include "platform/visa/VisaTestSupport.h"
#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Xdr.h"
#include "support/FakeCallbacks.h"
#include "support/FakeVxi11Server.h"
#include "support/HResults.h"
#include "support/ScriptedTcpPeer.h"
#include "support/ShortTurns.h"
#include "tools/simulator/Server.h"

namespace {

using namespace std::chrono_literals;
using orxtest::ScriptedTcpPeer;

using orxtest::kVisaTimeout;
constexpr const char* kIdn = "TORVANE,ORX130N,SIM1,1.0";
// The session's timeout in a test about which bytes arrive, not how fast:
// far beyond what a loaded machine needs, it only keeps a hang from lasting.
constexpr int32_t kOnlyAHangTimesOut = 120000;

// Block data with line feeds (and every other byte value) inside: a prefix
// of one pattern, made once.
std::string BlockData(size_t size) {
  static const std::string pattern = [] {
    std::string data(size_t{16} << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
  }();
  return pattern.substr(0, size);
}

std::string DefiniteBlock(const std::string& data) {
  const std::string length = std::to_string(data.size());
  return "#" + std::to_string(length.size()) + length + data + "\n";
}

// "DATA? <n>" answers a definite block of n bytes, "IDATA? <n>" an
// indefinite one, "*IDN?" the identity.
std::optional<ScriptedTcpPeer::Reply> Instrument(const std::string& message, bool indefiniteWithoutLf) {
  if (message == "*IDN?") return ScriptedTcpPeer::Reply{std::string(kIdn) + "\n"};
  if (message.rfind("DATA? ", 0) == 0)
    return ScriptedTcpPeer::Reply{DefiniteBlock(BlockData(std::stoul(message.substr(6))))};
  if (message.rfind("IDATA? ", 0) == 0) {
    std::string data = BlockData(std::stoul(message.substr(7)));
    if (indefiniteWithoutLf) std::replace(data.begin(), data.end(), '\n', 'x');
    return ScriptedTcpPeer::Reply{"#0" + data + "\n"};
  }
  return std::nullopt;
}

class WireTest : public orxtest::VisaComFixture {
 protected:
  // Reads a block of `size` bytes in every form, each followed by a query
  // that must get its own reply.
  void ExpectBlocksOfEverySize(const char* command, bool indefinite, size_t largest = size_t{16} << 20) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{65537},
                              size_t{1} << 20, size_t{16} << 20}) {
      if (size > largest) continue;
      SCOPED_TRACE("block of " + std::to_string(size) + " bytes");
      std::string expected = BlockData(size);
      if (indefinite && m_indefiniteWithoutLf) std::replace(expected.begin(), expected.end(), '\n', 'x');
      const std::string query = std::string(command) + " " + std::to_string(size);

      // The format engine, into the caller's array.
      std::vector<BYTE> values(size + 1);
      int32_t count = static_cast<int32_t>(values.size());
      ASSERT_EQ(m_session->Queryf(query, "%#b", {&count, values.data()}), S_OK);
      ASSERT_EQ(count, static_cast<int32_t>(size));
      EXPECT_TRUE(size == 0 || std::memcmp(values.data(), expected.data(), size) == 0);
      ExpectOwnReply();
      if (indefinite) continue;  // the rest take definite blocks only

      // The format engine, into a new array.
      SAFEARRAY* psa = nullptr;
      ASSERT_EQ(m_session->Queryf(query, "%$Sb", {&psa}), S_OK);
      com::SafeArrayPtr owner(psa);
      ASSERT_EQ(com::ElementCount(psa), size);
      EXPECT_TRUE(size == 0 || std::memcmp(psa->pvData, expected.data(), size) == 0);
      ExpectOwnReply();

      // The typed read into a new array, the block finished.
      ASSERT_EQ(m_session->WriteString(query, true, kIoKeepTimeout), S_OK);
      ASSERT_EQ(m_session->ReadBinaryBlock(owner.ReleaseAndGetAddressOf(), IoElementType::Byte, false, true,
                                           kIoKeepTimeout),
                S_OK);
      ASSERT_EQ(com::ElementCount(owner.Get()), size);
      EXPECT_TRUE(size == 0 || std::memcmp(owner.Get()->pvData, expected.data(), size) == 0);
      ExpectOwnReply();

      // The typed read into the caller's memory.
      int read = -1;
      ASSERT_EQ(m_session->WriteString(query, true, kIoKeepTimeout), S_OK);
      ASSERT_EQ(m_session->ReadBinaryBlock(values.data(), static_cast<int>(size), &read, false, true,
                                           kIoKeepTimeout),
                S_OK);
      ASSERT_EQ(read, static_cast<int>(size));
      EXPECT_TRUE(size == 0 || std::memcmp(values.data(), expected.data(), size) == 0);
      ExpectOwnReply();
    }
  }

  void ExpectOwnReply() {
    std::string reply;
    EXPECT_EQ(m_session->QueryString("*IDN?", &reply, kIoKeepTimeout), S_OK);
    EXPECT_EQ(reply, kIdn);
  }

  bool m_indefiniteWithoutLf = true;
};

// ------------------------------------------------------------------- blocks

TEST_F(WireTest, BlocksOverASocket) {
  ScriptedTcpPeer peer([](const std::string& m) { return Instrument(m, true); });
  ASSERT_EQ(Open(peer.Resource()), S_OK);
  ASSERT_EQ(m_session->SetTimeout(kOnlyAHangTimesOut), S_OK);
  ExpectBlocksOfEverySize("DATA?", false);
  // A socket has no END: an indefinite block ends at the line feed, so its
  // data carries none.
  ExpectBlocksOfEverySize("IDATA?", true);
  bool termEnabled = false;
  EXPECT_EQ(m_session->GetTerminationCharacterEnabled(&termEnabled), S_OK);
  EXPECT_TRUE(termEnabled);
}

// "%#b" reads a block that fits the caller's array straight into it, in
// pieces as large as the transport hands out, and one that holds more through
// a bounded buffer: either way nothing lands past the count, a partial last
// element is dropped, wider elements come byte-reversed, and the next query
// gets its own reply. Queryf and WriteString with Scanf, on a socket.
TEST_F(WireTest, FormatEngineBlocksLandInTheCallersArrayAndNoFurther) {
  ScriptedTcpPeer peer([](const std::string& m) -> std::optional<ScriptedTcpPeer::Reply> {
    if (m == "HUGE?") return ScriptedTcpPeer::Reply{"#9999999999\n"};
    return Instrument(m, true);
  });
  ASSERT_EQ(Open(peer.Resource()), S_OK);
  ASSERT_EQ(m_session->SetTimeout(5000), S_OK);
  struct Case {
    size_t block;    // bytes the instrument sends
    int32_t count;   // elements the caller's array holds
    bool shorts;     // "%#hb" (16-bit, byte-reversed) instead of "%#b"
    int32_t stored;  // elements the read stores
  };
  const Case cases[] = {
      {65535, 65535, false, 65535}, {65536, 65536, false, 65536},
      {65537, 65537, false, 65537}, {131072, 131082, false, 131072},
      {65536, 4096, false, 4096},   {1 << 20, 1000, false, 1000},
      {65536, 32768, true, 32768},  {65535, 32768, true, 32767},
      {65536, 100, true, 100},      {(1 << 20) + 3, 1 << 20, false, 1 << 20},
  };
  constexpr uint8_t kGuard = 0xA5;
  for (const Case& c : cases) {
    for (const bool scanf : {false, true}) {
      SCOPED_TRACE(std::to_string(c.block) + " bytes into " + std::to_string(c.count) +
                   (c.shorts ? " shorts" : " bytes") + (scanf ? ", Scanf" : ", Queryf"));
      const size_t width = c.shorts ? 2 : 1;
      const size_t arrayBytes = static_cast<size_t>(c.count) * width;
      std::vector<uint8_t> memory(arrayBytes + 64, kGuard);
      const std::string query = "DATA? " + std::to_string(c.block);
      const char* format = c.shorts ? "%#hb" : "%#b";
      int32_t count = c.count;
      const auto read = [&](auto* array) {
        if (!scanf) return m_session->Queryf(query, format, {&count, array});
        const HRESULT hr = m_session->WriteString(query, true, kIoKeepTimeout);
        return FAILED(hr) ? hr : m_session->Scanf(format, {&count, array});
      };
      ASSERT_EQ(c.shorts ? read(reinterpret_cast<int16_t*>(memory.data())) : read(memory.data()), S_OK);
      ASSERT_EQ(count, c.stored);
      const std::string data = BlockData(c.block);
      const size_t storedBytes = static_cast<size_t>(c.stored) * width;
      std::string expected = data.substr(0, storedBytes);
      if (c.shorts) {
        for (size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
      }
      EXPECT_EQ(std::memcmp(memory.data(), expected.data(), storedBytes), 0);
      EXPECT_TRUE(std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(storedBytes), memory.end(),
                              [](uint8_t b) { return b == kGuard; }))
          << "a byte past what was stored changed";
      ExpectOwnReply();
    }
  }

  // A header that announces more than a reply may hold is refused before any
  // data is read or memory is taken for it.
  std::vector<uint8_t> memory(16, kGuard);
  int32_t count = 16;
  EXPECT_EQ(m_session->Queryf("HUGE?", "%#b", {&count, memory.data()}), E_UNEXPECTED);
  EXPECT_EQ(count, 16);
  EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](uint8_t b) { return b == kGuard; }));
}

// The same instrument on the other end of a pseudo-terminal: a serial line
// has no END either, so it behaves as a socket does.
TEST_F(WireTest, BlocksOverASerialLine) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  ASSERT_EQ(Open("ASRL" + slave + "::INSTR"), S_OK);
  // A pseudo-terminal passes a few KiB at a time, each step a wake-up of both
  // threads: a 1 MiB block takes hundreds of them, however starved the
  // machine.
  ASSERT_EQ(m_session->SetTimeout(kOnlyAHangTimesOut), S_OK);
  int stop[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  // Both ends wake thousands of times for each large block.
  orxtest::AskForShortTurns();
  std::thread responder([&] {
    orxtest::AskForShortTurns();
    std::string pending;
    for (;;) {
      pollfd p[2] = {{master, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (::poll(p, 2, -1) <= 0 || p[1].revents != 0) return;
      char buffer[4096];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) return;
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
        const auto reply = Instrument(pending.substr(0, lf), true);
        pending.erase(0, lf + 1);
        for (size_t done = 0; reply && done < reply->bytes.size();) {
          const ssize_t sent = ::write(master, reply->bytes.data() + done, reply->bytes.size() - done);
          if (sent > 0)
            done += static_cast<size_t>(sent);
          else if (errno != EAGAIN && errno != EINTR)
            return;
        }
      }
    }
  });
  // Blocks up to 1 MiB, hundreds of the line's pieces each: the 16 MiB block
  // of the socket case would take minutes here on a loaded machine and show
  // nothing more of the line.
  ExpectBlocksOfEverySize("DATA?", false, size_t{1} << 20);
  ExpectBlocksOfEverySize("IDATA?", true, size_t{1} << 20);
  EXPECT_EQ(m_session->Close(), S_OK);
  (void)!::write(stop[1], "x", 1);
  responder.join();
  for (int fd : {master, stop[0], stop[1]}) ::close(fd);
}

// The instrument behind the kernel's USBTMC driver, through the seam of its
// system calls: a write that ends a message queues the reply; a read hands
// it out in transfers of the size asked for, ending at the termination
// character when the driver was told so, with EOM on the last.
class UsbtmcInstrument final : public visa::UsbtmcSystem {
 public:
  UsbtmcInstrument() { visa::UseUsbtmcSystem(this); }
  ~UsbtmcInstrument() override { visa::UseUsbtmcSystem(nullptr); }

  std::vector<std::string> ListDirectory(const std::string& path) override {
    if (path == visa::kUsbmiscClassPath) return {"usbtmc0"};
    return {};
  }
  std::optional<std::string> ReadAttribute(const std::string& path) override {
    const std::string device = std::string(visa::kUsbmiscClassPath) + "/usbtmc0/device";
    if (path == device + "/../idVendor") return "0957\n";
    if (path == device + "/../idProduct") return "1755\n";
    if (path == device + "/../serial") return "MY123\n";
    if (path == device + "/bInterfaceNumber") return "00\n";
    return std::nullopt;
  }
  int Open(const std::string&) override { return 7; }
  void Close(int) override {}
  ssize_t Write(int, const void* data, size_t count) override {
    m_message.append(static_cast<const char*>(data), count);
    if (!m_message.empty() && m_message.back() == '\n') {
      m_message.pop_back();
      if (auto reply = Instrument(m_message, false)) m_output += reply->bytes;
      m_message.clear();
    }
    return static_cast<ssize_t>(count);
  }
  ssize_t Read(int, void* buffer, size_t count) override {
    if (m_sent == m_output.size()) return -ETIMEDOUT;
    size_t n = std::min(count, m_output.size() - m_sent);
    m_attributes = 0;
    if (m_termCharEnabled) {
      const size_t at = m_output.find(static_cast<char>(m_termChar), m_sent);
      if (at != std::string::npos && at < m_sent + n) {
        n = at + 1 - m_sent;
        m_attributes |= 0x02;  // TermChar
      }
    }
    std::memcpy(buffer, m_output.data() + m_sent, n);
    m_sent += n;
    if (m_sent == m_output.size()) {
      m_attributes |= 0x01;  // EOM
      m_output.clear();
      m_sent = 0;
    }
    return static_cast<ssize_t>(n);
  }
  int Ioctl(int, unsigned long request, void* argument) override {
    if (request == USBTMC_IOCTL_CONFIG_TERMCHAR) {
      const auto* termChar = static_cast<usbtmc_termchar*>(argument);
      m_termChar = termChar->term_char;
      m_termCharEnabled = termChar->term_char_enabled != 0;
    } else if (request == USBTMC_IOCTL_MSG_IN_ATTR) {
      *static_cast<uint8_t*>(argument) = m_attributes;
    } else if (request == USBTMC_IOCTL_CLEAR) {
      m_output.clear();
      m_sent = 0;
    }
    return 0;
  }

 private:
  std::string m_message;
  std::string m_output;
  size_t m_sent = 0;  // bytes of m_output handed out
  uint8_t m_termChar = '\n';
  bool m_termCharEnabled = false;
  uint8_t m_attributes = 0;
};

TEST_F(WireTest, BlocksOverUsbtmcWithTheTerminationCharacterOffAndOn) {
  UsbtmcInstrument instrument;
  ASSERT_EQ(Open("USB::0x0957::0x1755::MY123::INSTR"), S_OK);
  m_indefiniteWithoutLf = false;  // EOM ends every message
  ExpectBlocksOfEverySize("DATA?", false);
  ExpectBlocksOfEverySize("IDATA?", true);
  ASSERT_EQ(m_session->SetTerminationCharacterEnabled(true), S_OK);
  ExpectBlocksOfEverySize("DATA?", false);
  EXPECT_EQ(m_session->Close(), S_OK);
}

// A VXI-11 instrument: device_write takes a message, device_read hands out
// its reply in pieces of the size asked for, with END on the last piece, or
// stops at the termination character when the client asks for that.
class Vxi11Instrument {
 public:
  explicit Vxi11Instrument(orxtest::FakeVxi11Server& server) {
    server.SetMaxReceiveSize(1 << 20);
    server.SetHandler([this](const orxtest::FakeVxi11Server::Call& call) { return Answer(call); });
  }

 private:
  std::optional<orxtest::FakeVxi11Server::Response> Answer(const orxtest::FakeVxi11Server::Call& call) {
    visa::XdrReader reader(call.args);
    visa::XdrWriter results;
    std::lock_guard lock(m_mutex);
    if (call.procedure == 11) {  // device_write: lid, timeout, lock timeout, flags, data
      uint32_t word = 0;
      std::span<const uint8_t> data;
      for (int i = 0; i < 4; ++i) (void)reader.GetUint32(&word);
      (void)reader.GetOpaque(SIZE_MAX, &data);
      m_message.append(data.begin(), data.end());
      if ((word & 8) != 0) {  // END: the message is complete
        std::string text = m_message;
        m_message.clear();
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (auto reply = Instrument(text, false)) m_output += reply->bytes;
      }
      results.PutUint32(0);
      results.PutUint32(static_cast<uint32_t>(data.size()));
    } else if (call.procedure == 12) {  // device_read: lid, size, timeout, lock timeout, flags, term char
      uint32_t lid = 0, size = 0, ioTimeout = 0, lockTimeout = 0, flags = 0, termChar = 0;
      (void)reader.GetUint32(&lid);
      (void)reader.GetUint32(&size);
      (void)reader.GetUint32(&ioTimeout);
      (void)reader.GetUint32(&lockTimeout);
      (void)reader.GetUint32(&flags);
      (void)reader.GetUint32(&termChar);
      if (m_sent == m_output.size()) {
        results.PutInt32(15);  // I/O timeout
        results.PutInt32(0);
        results.PutString("");
      } else {
        size_t n = std::min<size_t>(size, m_output.size() - m_sent);
        int32_t reason = 1;  // count
        if ((flags & 0x80) != 0) {
          const size_t at = m_output.find(static_cast<char>(termChar), m_sent);
          if (at != std::string::npos && at < m_sent + n) {
            n = at + 1 - m_sent;
            reason = 2;  // termination character
          }
        }
        if (m_sent + n == m_output.size()) reason |= 4;  // END
        results.PutInt32(0);
        results.PutInt32(reason);
        results.PutString(std::string_view(m_output).substr(m_sent, n));
        m_sent += n;
        if (m_sent == m_output.size()) {
          m_output.clear();
          m_sent = 0;
        }
      }
    } else {
      return std::nullopt;
    }
    return orxtest::FakeVxi11Server::Response{
        orxtest::FakeVxi11Server::SuccessReply(call.xid, results.Bytes())};
  }

  std::mutex m_mutex;
  std::string m_message;
  std::string m_output;
  size_t m_sent = 0;  // bytes of m_output handed out
};

TEST_F(WireTest, BlocksOverVxi11WithTheTerminationCharacterOffAndOn) {
  orxtest::FakeVxi11Server server;
  Vxi11Instrument instrument(server);
  ::setenv(visa::kVxi11PortmapperPortVariable, std::to_string(server.PortmapperPort()).c_str(), 1);
  ASSERT_EQ(Open("TCPIP::127.0.0.1::inst0::INSTR"), S_OK);
  ::unsetenv(visa::kVxi11PortmapperPortVariable);
  ASSERT_EQ(m_session->SetTimeout(kOnlyAHangTimesOut), S_OK);
  // END ends every message: line feeds inside an indefinite block are data.
  m_indefiniteWithoutLf = false;
  ExpectBlocksOfEverySize("DATA?", false);
  ExpectBlocksOfEverySize("IDATA?", true);
  // With the termination character on, a definite block still reads whole.
  ASSERT_EQ(m_session->SetTerminationCharacterEnabled(true), S_OK);
  ExpectBlocksOfEverySize("DATA?", false);
}

// A block whose last data byte is a line feed, then the next message: the
// instrument simulator gets two messages and reports no error.
TEST_F(WireTest, ABlockEndingWithALineFeedIsTerminatedBeforeTheNextMessage) {
  orx::sim::Server server({.idleTimeout = 0ms, .transcriptLines = 16});
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  ASSERT_EQ(Open("TCPIP::127.0.0.1::" + std::to_string(server.Port()) + "::SOCKET"), S_OK);
  const BYTE data[] = {0x00, 0x01, 0x02, 0x0A};
  EXPECT_EQ(m_session->WriteBinaryBlock("ARB:DATA ", data, 4, true, kIoKeepTimeout), S_OK);
  EXPECT_EQ(m_session->WriteString("*CLS", true, kIoKeepTimeout), S_OK);
  std::string reply;
  EXPECT_EQ(m_session->QueryString("SYST:ERR?", &reply, kIoKeepTimeout), S_OK);
  EXPECT_EQ(reply, "0,\"No error\"");
  EXPECT_THAT(server.Transcript(), ::testing::ElementsAre("> ARB:DATA #14\\x00\\x01\\x02\\n", "> *CLS",
                                                          "> SYST:ERR?", "< 0,\"No error\""));
  server.Stop();
}

// ------------------------------------------------------ replies that come late

// ":VOLT?" is answered late (or never); ":CURR?" at once. Whatever the delay,
// ":CURR?" returns its own reply or fails: never the voltage. A reply meant
// to come after its call timed out is also held until the test has seen that
// call (or the next one) return, so that a loaded machine, slow to run the
// calls, cannot see it in time.
TEST_F(WireTest, ALateReplyNeverAnswersALaterQuery) {
  // Long enough for the exchanges that must succeed (their replies come at
  // once) to get through on a starved machine, where the peer's threads, too,
  // wait for a processor.
  constexpr auto kWait = 1000ms;
  enum class Held { No, UntilItsCallReturned, UntilTheNextCallReturned };
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> delay;  // none: never answered
    Held held;
    bool voltageTimesOut;  // the query answered late fails
    bool currentAnswered;  // the later query must succeed (not only never cross)
    bool newConnection;    // the reply still owed after one more timeout is cut off with its connection
  };
  const Case cases[] = {
      {"half a timeout", kWait / 2, Held::No, false, true, false},
      {"one timeout", kWait, Held::No, false, false, false},
      // Comes while the next call waits for it (or, on a loaded machine, after).
      {"one and a half timeouts, after its call", kWait * 3 / 2, Held::UntilItsCallReturned, true, true,
       false},
      {"three timeouts, after the next call", kWait * 3, Held::UntilTheNextCallReturned, true, true, true},
      {"never", std::nullopt, Held::No, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    ScriptedTcpPeer peer([&](const std::string& m) -> std::optional<ScriptedTcpPeer::Reply> {
      if (m == ":VOLT?") {
        if (!c.delay) return std::nullopt;
        ScriptedTcpPeer::Reply reply{"+1.5E+00\n", *c.delay};
        if (c.held != Held::No) reply.after = released;
        return reply;
      }
      if (m == ":CURR?") return ScriptedTcpPeer::Reply{"+2.5E+00\n"};
      if (m == "*OPC?") return ScriptedTcpPeer::Reply{"1\n"};  // proves a new connection
      return std::nullopt;
    });
    ASSERT_EQ(Open(peer.Resource()), S_OK);
    ASSERT_EQ(m_session->SetTimeout(static_cast<int32_t>(kWait.count())), S_OK);
    std::string voltage, current;
    const HRESULT first = m_session->QueryStringNoPoll(":VOLT?", &voltage, kIoKeepTimeout);
    if (c.held == Held::UntilItsCallReturned) release.set_value();
    if (SUCCEEDED(first)) {
      EXPECT_EQ(voltage, "+1.5E+00");
    }
    if (c.voltageTimesOut) {
      EXPECT_EQ(first, kVisaTimeout);
    }

    const HRESULT second = m_session->QueryStringNoPoll(":CURR?", &current, kIoKeepTimeout);
    if (c.held == Held::UntilTheNextCallReturned) release.set_value();
    if (SUCCEEDED(second)) {
      EXPECT_EQ(current, "+2.5E+00");
    }
    if (c.currentAnswered) {
      EXPECT_EQ(second, S_OK);
    }
    // And the session goes on pairing queries with their replies.
    EXPECT_EQ(m_session->QueryStringNoPoll(":CURR?", &current, kIoKeepTimeout), S_OK);
    EXPECT_EQ(current, "+2.5E+00");
    if (c.newConnection) {
      EXPECT_EQ(peer.Connections(), 2);
    }
    EXPECT_EQ(m_session->Close(), S_OK);
  }
}

// The call right after a timeout waits at most one timeout for each of three
// exchanges: the reply owed by the query that timed out, the "*OPC?" that
// proves the new connection made when it did not come, and its own query. So
// a reply that comes within its own timeout is read, however long the three
// take together. The owed reply is held until that call has returned, so
// that it never comes while the call waits for it, whatever the load.
TEST_F(WireTest, TheCallAfterATimeoutGivesEachExchangeATimeoutOfItsOwn) {
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds late;   // the reply to the query that times out
    std::chrono::milliseconds delay;  // every reply after it: within one timeout, two of them together not
  };
  const Case cases[] = {
      {"as reported", 300ms, 1000ms, 200ms},
      // A reply that leaves a starved peer half a second late still comes
      // within its timeout.
      {"with wider margins", 1500ms, 5000ms, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    ScriptedTcpPeer peer([&](const std::string& m) -> std::optional<ScriptedTcpPeer::Reply> {
      if (m == ":VOLT?")
        return ScriptedTcpPeer::Reply{.bytes = "+1.5E+00\n", .delay = c.late, .after = released};
      if (m == ":CURR?") return ScriptedTcpPeer::Reply{.bytes = "+2.5E+00\n", .delay = c.delay};
      if (m == "*OPC?") return ScriptedTcpPeer::Reply{.bytes = "1\n", .delay = c.delay};
      return std::nullopt;
    });
    ASSERT_EQ(Open(peer.Resource()), S_OK);
    ASSERT_EQ(m_session->SetTimeout(static_cast<int32_t>(c.timeout.count())), S_OK);
    std::string reply;
    EXPECT_EQ(m_session->QueryStringNoPoll(":VOLT?", &reply, kIoKeepTimeout), kVisaTimeout);
    EXPECT_EQ(m_session->QueryStringNoPoll(":CURR?", &reply, kIoKeepTimeout), S_OK);
    EXPECT_EQ(reply, "+2.5E+00");
    release.set_value();
    // The call after it has one exchange, on the new connection.
    EXPECT_EQ(m_session->QueryStringNoPoll(":CURR?", &reply, kIoKeepTimeout), S_OK);
    EXPECT_EQ(reply, "+2.5E+00");
    std::vector<std::string> received;
    for (const ScriptedTcpPeer::Message& m : peer.Messages())
      received.push_back(std::to_string(m.connection) + " " + m.text + "\n");
    EXPECT_THAT(received, ::testing::ElementsAre("1 :VOLT?\n", "2 *OPC?\n", "2 :CURR?\n", "2 :CURR?\n"));
    EXPECT_EQ(m_session->Close(), S_OK);
  }
}

// Each reply is framed by what was asked. A reply read as text ("*IDN?"
// answers arbitrary ASCII: a serial number may look like a block header)
// ends at its terminator, whatever "#" it holds, also when it comes late and
// is owed: the next query goes out at once, on the same connection. A late
// reply to a query that reads a block is framed as a block: one that does not
// end within one more timeout is cut off with its connection.
TEST_F(WireTest, EachReplyIsFramedByWhatWasAsked) {
  for (const char* serial : {"#211", "#9999999999", "SN#12"}) {
    SCOPED_TRACE(serial);
    const std::string identity = std::string("TORVANE,ORX130N,") + serial + ",1.0";
    ScriptedTcpPeer peer([&](const std::string& m) -> std::optional<ScriptedTcpPeer::Reply> {
      if (m == "*IDN?") return ScriptedTcpPeer::Reply{identity + "\n"};
      if (m == "LATE?") return ScriptedTcpPeer::Reply{identity + "\n", 500ms};
      if (m == ":CURR?") return ScriptedTcpPeer::Reply{"+2.5E+00\n"};
      if (m == "*OPC?") return ScriptedTcpPeer::Reply{"1\n"};  // proves a new connection
      return std::nullopt;
    });
    ASSERT_EQ(Open(peer.Resource()), S_OK);
    ASSERT_EQ(m_session->SetTimeout(300), S_OK);
    const auto expectCurrent = [&] {
      double current = 0;
      EXPECT_EQ(m_session->QueryNumberNoPoll(":CURR?", &current, true, kIoKeepTimeout), S_OK);
      EXPECT_EQ(current, 2.5);
    };
    std::string reply;
    ASSERT_EQ(m_session->QueryStringNoPoll("*IDN?", &reply, kIoKeepTimeout), S_OK);
    EXPECT_EQ(reply, identity);
    expectCurrent();
    ASSERT_EQ(m_session->QueryfNoPoll("*IDN?", "%*t", {}), S_OK);
    expectCurrent();
    EXPECT_EQ(m_session->QueryStringNoPoll("LATE?", &reply, kIoKeepTimeout), kVisaTimeout);
    expectCurrent();
    EXPECT_EQ(peer.Connections(), 1);

    std::vector<BYTE> values(16);
    int32_t count = static_cast<int32_t>(values.size());
    EXPECT_EQ(m_session->QueryfNoPoll("LATE?", "%#b", {&count, values.data()}), kVisaTimeout);
    expectCurrent();
    std::vector<std::string> received;
    for (const ScriptedTcpPeer::Message& m : peer.Messages())
      received.push_back(std::to_string(m.connection) + " " + m.text);
    std::vector<std::string> expected = {"1 *IDN?", "1 :CURR?", "1 *IDN?", "1 :CURR?",
                                         "1 LATE?", "1 :CURR?", "1 LATE?"};
    // "SN#12" holds no block header: the late reply ends at its terminator.
    if (std::string(serial) == "SN#12") {
      expected.push_back("1 :CURR?");
    } else {
      expected.insert(expected.end(), {"2 *OPC?", "2 :CURR?"});
    }
    EXPECT_EQ(received, expected);
    EXPECT_EQ(m_session->Close(), S_OK);
  }
}

// The instrument simulator delays every reply by one and a half timeouts:
// each query fails, none returns another's reply.
TEST_F(WireTest, ALateReplyOfTheSimulatorNeverAnswersALaterQuery) {
  orx::sim::ServerOptions options{.idleTimeout = 0ms};
  options.faults.replyDelay = 300ms;
  orx::sim::Server server(options);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  ASSERT_EQ(Open("TCPIP::127.0.0.1::" + std::to_string(server.Port()) + "::SOCKET"), S_OK);
  ASSERT_EQ(m_session->SetTimeout(200), S_OK);
  std::string reply;
  EXPECT_EQ(m_session->QueryStringNoPoll(":MEAS:CURR?", &reply, kIoKeepTimeout), kVisaTimeout);
  for (int i = 0; i < 3; ++i) {
    const HRESULT hr = m_session->QueryStringNoPoll("*IDN?", &reply, kIoKeepTimeout);
    if (SUCCEEDED(hr)) {
      EXPECT_THAT(reply, ::testing::StartsWith("Torvane,"));
    } else {
      EXPECT_EQ(hr, kVisaTimeout);
    }
  }
  // Without the delay, the next query gets its own reply.
  orx::sim::Faults faults = server.GetFaults();
  faults.replyDelay = 0ms;
  server.SetFaults(faults);
  EXPECT_EQ(m_session->QueryStringNoPoll(":MEAS:CURR?", &reply, kIoKeepTimeout), S_OK);
  EXPECT_THAT(reply, ::testing::Not(::testing::StartsWith("Torvane,")));
  server.Stop();
}

// ---------------------------------------------------------- a failed write

// A write that times out sends each byte of its message at most once, and
// none of the rest later: everything the session sends until it closes the
// connection is a prefix of that message and then the next one.
TEST_F(WireTest, AWriteThatTimesOutSendsNothingTwiceAndNothingLater) {
  visa::test::LoopbackPeer peer;
  ASSERT_EQ(Open(peer.Resource()), S_OK);
  ASSERT_TRUE(peer.Accept());
  ASSERT_EQ(m_session->SetTimeout(200), S_OK);
  // The peer reads nothing: the socket's buffers fill and the write times out.
  std::string big = "ABCDEFGHIJKLMNOPQRSTUVW";
  while (big.size() < (size_t{32} << 20)) big += big;
  big.resize(size_t{32} << 20);
  EXPECT_EQ(m_session->WriteStringNoPoll(big, true, kIoKeepTimeout), kVisaTimeout);
  // From now on the peer reads, to the end of the connection.
  ASSERT_EQ(m_session->SetTimeout(kOnlyAHangTimesOut), S_OK);
  std::string received;
  std::thread reader([&] { received = peer.ReceiveToEnd(); });
  EXPECT_EQ(m_session->WriteStringNoPoll("AFTER?", true, kIoKeepTimeout), S_OK);
  EXPECT_EQ(m_session->Close(), S_OK);
  reader.join();
  // What went out of the big message is a prefix of it, each byte once; the
  // next message follows it directly, and nothing follows that.
  ASSERT_GE(received.size(), 7u);
  const std::string head = received.substr(0, received.size() - 7);
  EXPECT_EQ(received.substr(received.size() - 7), "AFTER?\n");
  EXPECT_LT(head.size(), big.size());
  EXPECT_TRUE(big.compare(0, head.size(), head) == 0);
}

// ------------------------------------------------- a peer that trickles bytes

// 100 bytes every 50 ms, never a terminator: each call ends at its timeout,
// not at the timeout of each read inside it.
TEST_F(WireTest, TheTimeoutBoundsTheWholeCall) {
  struct Case {
    const char* name;
    std::function<HRESULT(CVisaComSession&)> call;
  };
  const Case cases[] = {
      {"QueryString",
       [](CVisaComSession& s) {
         std::string reply;
         return s.QueryStringNoPoll("*IDN?", &reply, kIoKeepTimeout);
       }},
      {"ReadBinaryBlock, header search",
       [](CVisaComSession& s) {
         SAFEARRAY* psa = nullptr;
         const HRESULT hr = s.ReadBinaryBlockNoPoll(&psa, IoElementType::Byte, true, true, kIoKeepTimeout);
         (void)SafeArrayDestroy(psa);
         return hr;
       }},
      {"ReadBinaryBlock, block data",
       [](CVisaComSession& s) {
         std::vector<BYTE> data(1 << 20);
         int read = 0;
         return s.ReadBinaryBlockNoPoll(data.data(), static_cast<int>(data.size()), &read, false, true,
                                        kIoKeepTimeout);
       }},
      {"IFormattedIO488::ReadString",
       [](CVisaComSession& s) {
         com::ComPtr<IFormattedIO488> io;
         if (HRESULT hr = s.GetIFormattedIO488Pointer(io.ReleaseAndGetAddressOf()); FAILED(hr)) return hr;
         com::Bstr text;
         return io->ReadString(text.ReleaseAndGetAddressOf());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    visa::test::LoopbackPeer peer;
    ASSERT_EQ(Open(peer.Resource()), S_OK);
    ASSERT_TRUE(peer.Accept());
    ASSERT_EQ(m_session->SetTimeout(400), S_OK);
    const std::string header = std::string(c.name).find("data") != std::string::npos ? "#71048576" : "";
    const std::string bytes = header + std::string(100000, 'x');
    peer.SendSlowly(bytes, 100, 50ms);
    EXPECT_EQ(c.call(*m_session), kVisaTimeout);
    // A call that gave each read the whole timeout would have waited for the
    // last byte (50 s away) and for one timeout more.
    EXPECT_LT(peer.SentSlowly(), bytes.size());
    peer.StopSender();
    EXPECT_EQ(m_session->Close(), S_OK);
  }
}

}  // namespace
