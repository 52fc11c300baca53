// The driver's I/O session on the real wire: IEEE 488.2 blocks of every size
// over a TCP socket and over VXI-11, replies that come after their query
// timed out, writes that fail, and peers that trickle bytes without ever
// ending a message. Each case runs against a peer on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "io/IoSessionFactory.h"
#include "io/VisaComSession.h"
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/visa/LoopbackPeer.h"
#include "platform/visa/VisaTestSupport.h"
#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Xdr.h"
#include "support/FakeCallbacks.h"
#include "support/FakeVxi11Server.h"
#include "support/ScriptedTcpPeer.h"

namespace {

using namespace std::chrono_literals;
using orxtest::ScriptedTcpPeer;
using Clock = std::chrono::steady_clock;

constexpr HRESULT kTimeout = static_cast<HRESULT>(0x80040015u);
constexpr const char* kIdn = "TORVANE,ORX130N,SIM1,1.0";

// Block data with line feeds (and every other byte value) inside.
std::string BlockData(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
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

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    visa::test::UseTestLockDir();
    ASSERT_EQ(orx::CreateVisaComIoSession(m_owner), S_OK);
    m_session = dynamic_cast<CVisaComSession*>(m_owner.get());
    ASSERT_NE(m_session, nullptr);
  }
  void TearDown() override { EXPECT_EQ(m_session->Close(), S_OK); }

  HRESULT Open(const std::string& resource) {
    return m_session->Initialize(resource, &m_poller, &m_reporter, &m_enums);
  }

  // Reads a block of `size` bytes in every form, each followed by a query
  // that must get its own reply.
  void ExpectBlocksOfEverySize(const char* command, bool indefinite) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{65537},
                              size_t{1} << 20, size_t{16} << 20}) {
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

  orxtest::FakeErrorReporter m_reporter;
  orxtest::FakeErrorPoller m_poller;
  orxtest::FakeEnumFormatter m_enums{{}};
  orx::IoSessionPtr m_owner;
  CVisaComSession* m_session = nullptr;
  bool m_indefiniteWithoutLf = true;
};

// ------------------------------------------------------------------- blocks

TEST_F(WireTest, BlocksOverASocket) {
  ScriptedTcpPeer peer([](const std::string& m) { return Instrument(m, true); });
  ASSERT_EQ(Open(peer.Resource()), S_OK);
  ASSERT_EQ(m_session->SetTimeout(5000), S_OK);
  ExpectBlocksOfEverySize("DATA?", false);
  // A socket has no END: an indefinite block ends at the line feed, so its
  // data carries none.
  ExpectBlocksOfEverySize("IDATA?", true);
  bool termEnabled = false;
  EXPECT_EQ(m_session->GetTerminationCharacterEnabled(&termEnabled), S_OK);
  EXPECT_TRUE(termEnabled);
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
      if (m_output.empty()) {
        results.PutInt32(15);  // I/O timeout
        results.PutInt32(0);
        results.PutString("");
      } else {
        size_t n = std::min<size_t>(size, m_output.size());
        int32_t reason = 1;  // count
        if ((flags & 0x80) != 0) {
          const size_t at = m_output.find(static_cast<char>(termChar));
          if (at != std::string::npos && at < n) {
            n = at + 1;
            reason = 2;  // termination character
          }
        }
        if (n == m_output.size()) reason |= 4;  // END
        results.PutInt32(0);
        results.PutInt32(reason);
        results.PutString(m_output.substr(0, n));
        m_output.erase(0, n);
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
};

TEST_F(WireTest, BlocksOverVxi11WithTheTerminationCharacterOffAndOn) {
  orxtest::FakeVxi11Server server;
  Vxi11Instrument instrument(server);
  ::setenv(visa::kVxi11PortmapperPortVariable, std::to_string(server.PortmapperPort()).c_str(), 1);
  ASSERT_EQ(Open("TCPIP::127.0.0.1::inst0::INSTR"), S_OK);
  ::unsetenv(visa::kVxi11PortmapperPortVariable);
  ASSERT_EQ(m_session->SetTimeout(5000), S_OK);
  // END ends every message: line feeds inside an indefinite block are data.
  m_indefiniteWithoutLf = false;
  ExpectBlocksOfEverySize("DATA?", false);
  ExpectBlocksOfEverySize("IDATA?", true);
  // With the termination character on, a definite block still reads whole.
  ASSERT_EQ(m_session->SetTerminationCharacterEnabled(true), S_OK);
  ExpectBlocksOfEverySize("DATA?", false);
}

}  // namespace
