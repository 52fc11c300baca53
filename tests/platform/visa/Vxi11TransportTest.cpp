// TCPIP INSTR resources through the Transport interface, against the loopback
// fake instrument found through the portmapper variable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/visa/Vxi11Transport.h"
#include "platform/visa/Xdr.h"
#include "support/FakeVxi11Server.h"

namespace visa {
namespace {

using orxtest::FakeVxi11Server;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLid = FakeVxi11Server::kLinkId;

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Vxi11TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string port = std::to_string(server.PortmapperPort());
    ::setenv(kVxi11PortmapperPortVariable, port.c_str(), 1);
  }
  void TearDown() override { ::unsetenv(kVxi11PortmapperPortVariable); }

  std::unique_ptr<Transport> Open(const char* resourceName, IoStatus& status, std::string& detail) {
    const ParseResult parsed = ParseResource(resourceName);
    EXPECT_TRUE(parsed.resource) << parsed.error;
    if (!parsed.resource) return nullptr;
    TransportOptions options;
    options.openDeadline = Deadline::After(2000);
    return Vxi11Transport::Open(*parsed.resource, options, status, detail);
  }

  FakeVxi11Server server;
};

TEST_F(Vxi11TransportTest, WritesAndReadsThroughTheLink) {
  IoStatus status = IoStatus::kIoError;
  std::string detail;
  auto transport = Open("TCPIP0::127.0.0.1::inst1::INSTR", status, detail);
  ASSERT_TRUE(transport) << detail;
  XdrWriter name;
  name.PutString("inst1");
  EXPECT_EQ(server.CoreCalls().back().args,
            Cat(FakeVxi11Server::Words({static_cast<uint32_t>(::getpid()), 0, 0}), name.Bytes()));

  const std::string query = "*IDN?\n";
  const IoResult written = transport->Write({reinterpret_cast<const uint8_t*>(query.data()), query.size()},
                                            true, Deadline::Never());
  EXPECT_EQ(written.status, IoStatus::kSuccess);
  EXPECT_EQ(written.count, query.size());
  XdrWriter data;
  data.PutString(query);
  EXPECT_EQ(server.CoreCalls().back().args,
            Cat(FakeVxi11Server::Words({kLid, 0xFFFFFFFF, 0, 8}), data.Bytes()));

  struct Case {
    FakeVxi11Server::ReadReply reply;
    EndRule rule;
    size_t count;
    IoStatus status;
    Bytes request;
  } cases[] = {
      {{0, 4, "ORX,130N"}, {}, 64, IoStatus::kEnd, FakeVxi11Server::Words({kLid, 64, 0xFFFFFFFF, 0, 0, 0})},
      {{0, 2, "1.5\n"},
       {true, '\n', 0},
       64,
       IoStatus::kTermChar,
       FakeVxi11Server::Words({kLid, 64, 0xFFFFFFFF, 0, 0x80, '\n'})},
      {{0, 1, "#18"}, {}, 3, IoStatus::kCountReached, FakeVxi11Server::Words({kLid, 3, 0xFFFFFFFF, 0, 0, 0})},
      {{15, 0, ""}, {}, 64, IoStatus::kTimeout, FakeVxi11Server::Words({kLid, 64, 0xFFFFFFFF, 0, 0, 0})},
      {{11, 0, ""}, {}, 64, IoStatus::kIoError, FakeVxi11Server::Words({kLid, 64, 0xFFFFFFFF, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.data + " reason " + std::to_string(c.reply.reason));
    server.QueueRead(c.reply);
    Bytes buffer(c.count);
    const IoResult read = transport->Read(buffer, c.rule, Deadline::Never());
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(read.count)), c.reply.data);
    EXPECT_EQ(server.CoreCalls().back().args, c.request);
  }
  EXPECT_EQ(transport->ErrorDetail(),
            "device_read: the instrument reported VXI-11 error 11 (device locked by another link)");

  uint8_t statusByte = 0;
  EXPECT_EQ(transport->ReadStatusByte(statusByte, Deadline::Never()), IoStatus::kSuccess);
  EXPECT_EQ(transport->Lock(Deadline::Never()), IoStatus::kSuccess);
  EXPECT_EQ(server.CoreCalls().back().args, FakeVxi11Server::Words({kLid, 1, 0xFFFFFFFF}));
  EXPECT_EQ(transport->Unlock(), IoStatus::kSuccess);
  EXPECT_EQ(transport->Clear(Deadline::Never()), IoStatus::kSuccess);
  EXPECT_EQ(server.CoreCalls().back().procedure, static_cast<uint32_t>(Vxi11Procedure::DeviceClear));
  transport.reset();
  EXPECT_EQ(server.CoreCalls().back().procedure, static_cast<uint32_t>(Vxi11Procedure::DestroyLink));
}

TEST_F(Vxi11TransportTest, OpenFailureGivesStatusAndText) {
  server.SetAdvertisedPort(0);
  IoStatus status = IoStatus::kSuccess;
  std::string detail;
  EXPECT_FALSE(Open("TCPIP::127.0.0.1::INSTR", status, detail));
  EXPECT_EQ(status, IoStatus::kNotFound);
  EXPECT_THAT(detail, HasSubstr("'127.0.0.1' has no VXI-11 core channel registered"));
}

}  // namespace
}  // namespace visa
