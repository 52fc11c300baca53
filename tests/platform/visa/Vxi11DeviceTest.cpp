// The VXI-11 link against a loopback fake instrument: exact RPC arguments,
// how reads end, device errors and hostile or broken servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/visa/Vxi11Device.h"
#include "platform/visa/Xdr.h"
#include "support/FakeVxi11Server.h"
#include "support/JoiningThreads.h"
#include "support/Vxi11OtherClient.h"
#include "support/WaitUntil.h"

namespace visa {
namespace {

using orxtest::FakeVxi11Server;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

Bytes Words(std::initializer_list<uint32_t> words) {
  return FakeVxi11Server::Words(words);
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Opaque(const std::string& text) {
  XdrWriter writer;
  writer.PutString(text);
  return writer.Take();
}

std::string Text(std::span<const uint8_t> bytes, size_t count) {
  return std::string(bytes.begin(), bytes.begin() + count);
}

// A call of the device and the core RPC it must make, with its arguments.
struct ProcedureCase {
  const char* name;
  std::function<Status()> run;
  Vxi11Procedure procedure;
  Bytes args;
};

constexpr uint32_t kLid = FakeVxi11Server::kLinkId;
// Far beyond what a loaded machine needs: only a hang meets it.
constexpr uint32_t kIoTimeout = 60000;

// The device's clock: it stands where Hold put it until the test (or the
// stand-in, on its thread) moves it, so that the time a call gives the
// instrument and the deadline it waits until are exact. Its time is the
// steady clock's, so a deadline it sets passes when the real time does.
struct HeldClock {
  static RpcDeadline Now() { return RpcDeadline(std::chrono::nanoseconds(held.load())); }
  // Holds the clock at the real time now, or `ahead` of it; returns that
  // time. A clock held ahead gives the calls deadlines that the real time
  // reaches only that much later: a bound against hanging, where the test
  // waits for no timeout to pass.
  static RpcDeadline Hold(std::chrono::minutes ahead = std::chrono::minutes(0)) {
    const RpcDeadline now = RpcClock::now() + ahead;
    held.store(now.time_since_epoch().count());
    return now;
  }
  static void Advance(std::chrono::milliseconds by) {
    held.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
  }
  static inline std::atomic<int64_t> held{0};
};

class Vxi11DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { HeldClock::Hold(); }
  Vxi11Options Options() const {
    Vxi11Options options;
    options.host = "127.0.0.1";
    options.portmapperPort = server.PortmapperPort();
    options.clientId = 0x1234;
    options.ioTimeoutMs = kIoTimeout;
    options.openTimeoutMs = kIoTimeout;
    options.now = &HeldClock::Now;
    return options;
  }
  void Open() { ASSERT_EQ(device.Open(Options()), kSuccess) << device.LastError(); }
  // The core calls of one procedure, in order.
  std::vector<FakeVxi11Server::Call> CallsOf(Vxi11Procedure procedure) const {
    std::vector<FakeVxi11Server::Call> calls;
    for (const auto& call : server.CoreCalls()) {
      if (call.procedure == static_cast<uint32_t>(procedure)) calls.push_back(call);
    }
    return calls;
  }

  FakeVxi11Server server;
  Vxi11Device device;
};

TEST_F(Vxi11DeviceTest, OpenAsksThePortmapperThenCreatesTheLink) {
  struct Case {
    const char* deviceName;
    bool lockDevice;
    uint32_t lockTimeout;
    Bytes args;
  } cases[] = {
      {"inst0", false, 0, Cat(Words({0x1234, 0, 0}), Opaque("inst0"))},
      {"gpib0,5", true, 3000, Cat(Words({0x1234, 1, 3000}), Opaque("gpib0,5"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceName);
    Vxi11Options options = Options();
    options.deviceName = c.deviceName;
    options.lockDevice = c.lockDevice;
    options.lockTimeoutMs = c.lockTimeout;
    ASSERT_EQ(device.Open(options), kSuccess) << device.LastError();
    const auto lookups = server.PortmapperCalls();
    ASSERT_FALSE(lookups.empty());
    EXPECT_EQ(lookups.back().program, 100000u);
    EXPECT_EQ(lookups.back().version, 2u);
    EXPECT_EQ(lookups.back().procedure, 3u);
    EXPECT_EQ(lookups.back().args, Words({0x0607AF, 1, 6, 0}));
    const auto links = CallsOf(Vxi11Procedure::CreateLink);
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links.back().program, 0x0607AFu);
    EXPECT_EQ(links.back().version, 1u);
    EXPECT_EQ(links.back().args, c.args);
    EXPECT_EQ(device.MaxReceiveSize(), 1024u);
    EXPECT_EQ(device.Close(), kSuccess) << device.LastError();
    EXPECT_EQ(CallsOf(Vxi11Procedure::DestroyLink).back().args, Words({kLid}));
  }
}

TEST_F(Vxi11DeviceTest, WriteSplitsAtTheMaximumReceiveSizeWithEndOnTheLastChunk) {
  server.SetMaxReceiveSize(4);
  Open();
  struct Case {
    const char* data;
    bool sendEnd;
    std::vector<std::pair<uint32_t, std::string>> chunks;  // flags, data
  } cases[] = {
      {"ABCDEFGHIJ", true, {{0, "ABCD"}, {0, "EFGH"}, {8, "IJ"}}},
      {"ABCDEFGH", true, {{0, "ABCD"}, {8, "EFGH"}}},
      {"ABCDEFGHIJ", false, {{0, "ABCD"}, {0, "EFGH"}, {0, "IJ"}}},
      {"", true, {{8, ""}}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + (c.sendEnd ? " with END" : " without END"));
    const size_t before = CallsOf(Vxi11Procedure::DeviceWrite).size();
    device.SetSendEnd(c.sendEnd);
    const std::string data = c.data;
    size_t written = 99;
    ASSERT_EQ(device.Write({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, &written), kSuccess)
        << device.LastError();
    EXPECT_EQ(written, data.size());
    const auto writes = CallsOf(Vxi11Procedure::DeviceWrite);
    ASSERT_EQ(writes.size() - before, c.chunks.size());
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(writes[before + i].args,
                Cat(Words({kLid, kIoTimeout, 0, c.chunks[i].first}), Opaque(c.chunks[i].second)))
          << "chunk " << i;
    }
  }
}

// Calls of every size one after another, small ones and ones past the
// client's room for a small call, each with exactly its own bytes.
TEST_F(Vxi11DeviceTest, WritesOfEverySizeCarryExactlyTheirData) {
  Open();
  for (const size_t size :
       {size_t{3}, size_t{700}, size_t{1}, size_t{187}, size_t{190}, size_t{2}, size_t{1024}}) {
    SCOPED_TRACE(size);
    std::string data(size, ' ');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('A' + (i + size) % 26);
    size_t written = 0;
    ASSERT_EQ(device.Write({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, &written), kSuccess)
        << device.LastError();
    EXPECT_EQ(written, size);
    EXPECT_EQ(CallsOf(Vxi11Procedure::DeviceWrite).back().args,
              Cat(Words({kLid, kIoTimeout, 0, 8}), Opaque(data)));
  }
}

TEST_F(Vxi11DeviceTest, WriteContinuesAfterAPartlyAcceptedChunk) {
  server.SetMaxReceiveSize(4);
  server.SetHandler([](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
    if (call.procedure != 11) return std::nullopt;
    return FakeVxi11Server::Response{FakeVxi11Server::SuccessReply(call.xid, Words({0, 3}))};
  });
  Open();
  const std::string data = "ABCDEF";
  size_t written = 0;
  ASSERT_EQ(device.Write({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, &written), kSuccess);
  EXPECT_EQ(written, 6u);
  const auto writes = CallsOf(Vxi11Procedure::DeviceWrite);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].args, Cat(Words({kLid, kIoTimeout, 0, 0}), Opaque("ABCD")));
  EXPECT_EQ(writes[1].args, Cat(Words({kLid, kIoTimeout, 0, 8}), Opaque("DEF")));
}

TEST_F(Vxi11DeviceTest, ReadEndsOnEndOnTheTerminationCharacterOrOnTheCount) {
  using Reply = FakeVxi11Server::ReadReply;
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    size_t bufferSize;
    bool termCharEnabled;
    Status status;
    std::string data;
    std::vector<Bytes> requests;
  } cases[] = {
      {"END",
       {{0, 4, "hello\n"}},
       100,
       false,
       kSuccess,
       "hello\n",
       {Words({kLid, 100, kIoTimeout, 0, 0, 0})}},
      {"termination character",
       {{0, 2, "1.5\n"}},
       100,
       true,
       kSuccessTermChar,
       "1.5\n",
       {Words({kLid, 100, kIoTimeout, 0, 0x80, '\n'})}},
      {"count",
       {{0, 1, "abcd"}},
       4,
       false,
       kSuccessMaxCount,
       "abcd",
       {Words({kLid, 4, kIoTimeout, 0, 0, 0})}},
      {"END on the last byte of the count",
       {{0, 5, "abcd"}},
       4,
       false,
       kSuccess,
       "abcd",
       {Words({kLid, 4, kIoTimeout, 0, 0, 0})}},
      {"pieces until END",
       {{0, 0, "abc"}, {0, 4, "de"}},
       10,
       false,
       kSuccess,
       "abcde",
       {Words({kLid, 10, kIoTimeout, 0, 0, 0}), Words({kLid, 7, kIoTimeout, 0, 0, 0})}},
  };
  Open();
  device.SetTermChar('\n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = CallsOf(Vxi11Procedure::DeviceRead).size();
    for (const Reply& reply : c.replies) server.QueueRead(reply);
    device.SetTermCharEnabled(c.termCharEnabled);
    Bytes buffer(c.bufferSize);
    size_t received = 0;
    EXPECT_EQ(device.Read(buffer, &received), c.status) << device.LastError();
    EXPECT_EQ(Text(buffer, received), c.data);
    const auto reads = CallsOf(Vxi11Procedure::DeviceRead);
    ASSERT_EQ(reads.size() - before, c.requests.size());
    for (size_t i = 0; i < c.requests.size(); ++i)
      EXPECT_EQ(reads[before + i].args, c.requests[i]) << "request " << i;
  }
}

TEST_F(Vxi11DeviceTest, DeviceErrorsBecomeVisaStatusesWithTheirText) {
  struct Case {
    int32_t code;
    Status status;
    const char* text;
  } cases[] = {
      {15, kErrorTimeout, "device_read: the instrument reported VXI-11 error 15 (I/O timeout)"},
      {11, kErrorResourceLocked,
       "device_read: the instrument reported VXI-11 error 11 (device locked by another link)"},
      {17, kErrorIo, "device_read: the instrument reported VXI-11 error 17 (I/O error)"},
      {23, MakeStatus(0xBFFF0030), "device_read: the instrument reported VXI-11 error 23 (abort)"},
      {12, kErrorSessionNotLocked,
       "device_read: the instrument reported VXI-11 error 12 (no lock held by this link)"},
      {99, kErrorIo, "device_read: the instrument reported VXI-11 error 99 (unknown device error)"},
      // Last: the link is gone after it.
      {4, kErrorConnectionLost,
       "device_read: the instrument reported VXI-11 error 4 (invalid link identifier)"},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    server.QueueRead({c.code, 0, "ab"});
    Bytes buffer(10);
    size_t received = 0;
    EXPECT_EQ(device.Read(buffer, &received), c.status);
    EXPECT_EQ(device.LastError(), c.text);
    EXPECT_EQ(Text(buffer, received), "ab");  // what came with the error is kept
  }
}

TEST_F(Vxi11DeviceTest, StatusByteTriggerClearAndLocksSendTheirArguments) {
  server.SetStatusByte(0x42);
  Open();
  uint8_t statusByte = 0;
  const ProcedureCase cases[] = {
      {"readstb", [&] { return device.ReadStatusByte(&statusByte); }, Vxi11Procedure::DeviceReadStb,
       Words({kLid, 0, 0, kIoTimeout})},
      {"trigger", [&] { return device.Trigger(); }, Vxi11Procedure::DeviceTrigger,
       Words({kLid, 0, 0, kIoTimeout})},
      {"clear", [&] { return device.Clear(); }, Vxi11Procedure::DeviceClear, Words({kLid, 0, 0, kIoTimeout})},
      {"lock waiting", [&] { return device.Lock(500); }, Vxi11Procedure::DeviceLock, Words({kLid, 1, 500})},
      {"lock at once", [&] { return device.Lock(0); }, Vxi11Procedure::DeviceLock, Words({kLid, 0, 0})},
      {"unlock", [&] { return device.Unlock(); }, Vxi11Procedure::DeviceUnlock, Words({kLid})},
  };
  for (const ProcedureCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), kSuccess) << device.LastError();
    const auto calls = server.CoreCalls();
    EXPECT_EQ(calls.back().procedure, static_cast<uint32_t>(c.procedure));
    EXPECT_EQ(calls.back().args, c.args);
  }
  EXPECT_EQ(statusByte, 0x42);
}

TEST_F(Vxi11DeviceTest, LockHeldElsewhereFailsTheLock) {
  server.SetHandler([](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
    if (call.procedure != 18) return std::nullopt;
    return FakeVxi11Server::Response{FakeVxi11Server::SuccessReply(call.xid, Words({11}))};
  });
  Open();
  EXPECT_EQ(device.Lock(100), kErrorResourceLocked);
  EXPECT_THAT(device.LastError(), HasSubstr("device_lock: the instrument reported VXI-11 error 11"));
}

TEST_F(Vxi11DeviceTest, OpenFailuresSayWhatFailed) {
  // A loopback port with nobody listening.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t closedPort = ntohs(address.sin_port);
  ::close(probe);

  // create_link's answer, a link made and cut short after its identifier.
  const auto CutShort = [&](Vxi11Options&) {
    server.SetHandler([](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
      if (call.procedure != 10) return std::nullopt;
      return FakeVxi11Server::Response{FakeVxi11Server::SuccessReply(call.xid, Words({0, kLid + 3}))};
    });
  };
  constexpr uint32_t kCreate = 10, kDestroy = 23;
  struct Case {
    const char* name;
    std::function<void(Vxi11Options&)> setup;
    Status status;
    const char* text;
    std::vector<std::pair<uint32_t, Bytes>> coreCalls;  // procedure, arguments after create_link's
  } cases[] = {
      {"portmapper refuses",
       [&](Vxi11Options& o) { o.portmapperPort = closedPort; },
       kErrorMachineNotAvailable,
       "portmapper: cannot connect to 127.0.0.1:",
       {}},
      {"no core channel registered",
       [&](Vxi11Options&) { server.SetAdvertisedPort(0); },
       kErrorResourceNotFound,
       "has no VXI-11 core channel registered",
       {}},
      {"core channel refuses",
       [&](Vxi11Options&) { server.SetAdvertisedPort(closedPort); },
       kErrorMachineNotAvailable,
       "create_link: cannot connect to 127.0.0.1:",
       {}},
      {"device not accessible",
       [&](Vxi11Options&) {
         server.SetHandler([](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
           return FakeVxi11Server::Response{FakeVxi11Server::SuccessReply(call.xid, Words({3, 0, 0, 0}))};
         });
       },
       kErrorResourceNotFound,
       "create_link: the instrument reported VXI-11 error 3 (device not accessible)",
       {{kCreate, {}}}},
      // A link was made: the open that fails destroys it.
      {"maximum receive size 0",
       [&](Vxi11Options&) { server.SetMaxReceiveSize(0); },
       kErrorIo,
       "create_link: the instrument announced a maximum receive size of 0",
       {{kCreate, {}}, {kDestroy, Words({kLid})}}},
      {"answer cut short after the link",
       CutShort,
       kErrorIo,
       "create_link: malformed reply from 127.0.0.1:",
       {{kCreate, {}}, {kDestroy, Words({kLid + 3})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetAdvertisedPort(server.CorePort());
    server.SetMaxReceiveSize(1024);
    server.SetHandler(nullptr);
    Vxi11Options options = Options();
    c.setup(options);
    const size_t from = server.CoreCalls().size();
    EXPECT_EQ(device.Open(options), c.status);
    EXPECT_THAT(device.LastError(), HasSubstr(c.text));
    EXPECT_FALSE(device.IsOpen());
    const auto calls = server.CoreCalls();
    ASSERT_EQ(calls.size() - from, c.coreCalls.size());
    for (size_t i = 0; i < c.coreCalls.size(); ++i) {
      EXPECT_EQ(calls[from + i].procedure, c.coreCalls[i].first) << "call " << i;
      if (c.coreCalls[i].first != kCreate) {
        EXPECT_EQ(calls[from + i].args, c.coreCalls[i].second) << "call " << i;
      }
    }
    // The destroy_link of a failed open waits within the open's own time,
    // as create_link did: its timeout and the margin, nothing fixed.
    if (!c.coreCalls.empty() && c.coreCalls.back().first == kDestroy) {
      EXPECT_EQ(device.LastReplyDeadline(),
                HeldClock::Now() + std::chrono::milliseconds(kIoTimeout + kVxi11ReplyMarginMs));
    }
    EXPECT_EQ(server.Links(), std::vector<int32_t>{});
  }
}

TEST_F(Vxi11DeviceTest, BrokenAndHostileRepliesFailCleanlyAndCloseTheLink) {
  struct Case {
    const char* name;
    Bytes reply;
    Status status;
    const char* text;
  } cases[] = {
      {"closed mid-reply", Cat(Words({0x80000000u | 40}), Words({1, 2})), kErrorConnectionLost,
       "closed the connection"},
      {"huge last fragment", Words({0xFFFFFFFF, 0}), kErrorIo, "announced a reply of more than"},
      {"huge first fragment", Words({0x7FFFFFFF, 0}), kErrorIo, "announced a reply of more than"},
      {"one byte past the cap", Words({0x80000000u | (kVxi11MaxTransfer + 4096 + 1), 0}), kErrorIo,
       "announced a reply of more than 1052672 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes reply = c.reply;
    server.SetHandler([reply](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
      if (call.procedure != 12) return std::nullopt;
      return FakeVxi11Server::Response{reply, {}, true};
    });
    Open();
    Bytes buffer(10);
    size_t received = 0;
    EXPECT_EQ(device.Read(buffer, &received), c.status);
    EXPECT_THAT(device.LastError(), HasSubstr(c.text));
    EXPECT_EQ(device.Trigger(), kErrorConnectionLost);
    EXPECT_THAT(device.LastError(), HasSubstr("is not open"));
  }
}

TEST_F(Vxi11DeviceTest, MalformedOrRefusedRepliesAreIoErrors) {
  struct Case {
    const char* name;
    std::function<Bytes(uint32_t xid)> reply;
    const char* text;
  } cases[] = {
      {"results cut short",
       [](uint32_t xid) {
         return FakeVxi11Server::SuccessReply(xid, Words({0, 4}));
       },
       "device_read: malformed reply from 127.0.0.1:"},
      {"more data than asked for",
       [](uint32_t xid) {
         return FakeVxi11Server::SuccessReply(xid, Cat(Words({0, 4}), Opaque("01234567890")));
       },
       "device_read: malformed reply from 127.0.0.1:"},
      {"procedure unavailable", [](uint32_t xid) { return FakeVxi11Server::RefusedReply(xid, 3); },
       "device_read: the server refused the call: procedure unavailable"},
      {"garbage arguments", [](uint32_t xid) { return FakeVxi11Server::RefusedReply(xid, 4); },
       "device_read: the server refused the call: garbage arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = c.reply;
    server.SetHandler([reply](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
      if (call.procedure != 12) return std::nullopt;
      return FakeVxi11Server::Response{reply(call.xid)};
    });
    Open();
    Bytes buffer(10);
    size_t received = 0;
    EXPECT_EQ(device.Read(buffer, &received), kErrorIo);
    EXPECT_EQ(device.LastError().rfind(c.text, 0), 0u) << device.LastError();
    // The stream is still in step and the connection up: the link stays,
    // and the next call goes over it.
    EXPECT_FALSE(device.LinkGone());
    const size_t from = server.CoreCalls().size();
    EXPECT_EQ(device.Trigger(), kSuccess) << device.LastError();
    const auto calls = server.CoreCalls();
    ASSERT_EQ(calls.size(), from + 1);
    EXPECT_EQ(calls.back().procedure, static_cast<uint32_t>(Vxi11Procedure::DeviceTrigger));
    EXPECT_EQ(calls.back().args, Words({kLid, 0, 0, kIoTimeout}));
    EXPECT_EQ(server.Links(), std::vector<int32_t>{kLid});
  }
}

TEST_F(Vxi11DeviceTest, RepliesToOtherCallsAreSkipped) {
  // A stray reply before the real one, and a reply that arrives after its call
  // timed out locally: both are passed over by XID.
  auto reads = std::make_shared<int>(0);
  server.SetHandler([reads](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
    if (call.procedure != 12) return std::nullopt;
    visa::XdrWriter results;
    results.PutInt32(0);
    results.PutInt32(4);
    if ((*reads)++ == 0) {
      results.PutString("late");
      return FakeVxi11Server::Response{FakeVxi11Server::SuccessReply(call.xid, results.Bytes()),
                                       std::chrono::milliseconds(400)};
    }
    results.PutString("fresh");
    Bytes bytes = FakeVxi11Server::SuccessReply(call.xid + 1000, Words({0, 4, 0}));
    const Bytes real = FakeVxi11Server::SuccessReply(call.xid, results.Bytes());
    bytes.insert(bytes.end(), real.begin(), real.end());
    return FakeVxi11Server::Response{bytes};
  });
  Vxi11Options options = Options();
  options.ioTimeoutMs = 50;
  ASSERT_EQ(device.Open(options), kSuccess) << device.LastError();
  Bytes buffer(10);
  size_t received = 0;
  EXPECT_EQ(device.Read(buffer, &received), kErrorTimeout);
  EXPECT_THAT(device.LastError(), HasSubstr("device_read: no reply from 127.0.0.1:"));
  device.SetTimeout(kIoTimeout);
  EXPECT_EQ(device.Read(buffer, &received), kSuccess) << device.LastError();
  EXPECT_EQ(Text(buffer, received), "fresh");
}

// A reply is read where it lies when it comes as one whole fragment, and
// reassembled when it comes in several; reads of both kinds follow each other
// on one link.
TEST_F(Vxi11DeviceTest, RepliesInOneOrSeveralFragmentsAreReadAlike) {
  // The record of a one-fragment reply cut into fragments of these sizes (0: the rest).
  const auto Fragmented = [](const Bytes& record, std::vector<size_t> sizes) {
    const Bytes body(record.begin() + 4, record.end());
    Bytes out;
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const bool last = i + 1 == sizes.size();
      const size_t size = last ? body.size() - at : sizes[i];
      out = Cat(out, Words({(last ? 0x80000000u : 0u) | static_cast<uint32_t>(size)}));
      out.insert(out.end(), body.begin() + static_cast<ptrdiff_t>(at),
                 body.begin() + static_cast<ptrdiff_t>(at + size));
      at += size;
    }
    return out;
  };
  const struct {
    const char* name;
    std::vector<size_t> fragments;
    const char* text;
  } cases[] = {
      {"one fragment", {0}, "first"},
      {"two fragments", {10, 0}, "second"},
      {"one fragment after two", {0}, "third"},
      {"three fragments, one empty", {4, 0, 0}, "fourth"},
      {"a fragment per word", {4, 4, 4, 4, 4, 4, 4, 4, 4, 0}, "fifth"},
      {"one fragment again", {0}, "sixth"},
  };
  auto next = std::make_shared<size_t>(0);
  server.SetHandler([&cases, &Fragmented,
                     next](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
    if (call.procedure != 12) return std::nullopt;
    const auto& c = cases[(*next)++];
    const Bytes record = FakeVxi11Server::SuccessReply(call.xid, Cat(Words({0, 4}), Opaque(c.text)));
    return FakeVxi11Server::Response{Fragmented(record, c.fragments)};
  });
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer(10);
    size_t received = 0;
    EXPECT_EQ(device.Read(buffer, &received), kSuccess) << device.LastError();
    EXPECT_EQ(Text(buffer, received), c.text);
  }
}

// An instrument refuses every call on a link that it does not know, one
// destroyed or one never created, with the device error 4 and the rest of
// the procedure's reply zero; create_link gives a destroyed link's
// identifier out again.
TEST(FakeVxi11Server, RefusesCallsOnADestroyedOrUnknownLinkWithError4) {
  FakeVxi11Server server;
  orxtest::Vxi11OtherClient client(server.CorePort());
  using P = Vxi11Procedure;
  const Bytes create = Cat(Words({1, 0, 0}), Opaque("inst0"));
  ASSERT_EQ(client.Results(P::CreateLink, create), Words({0, kLid, 0, 1024}));
  EXPECT_EQ(client.Results(P::DestroyLink, Words({kLid})), Words({0}));
  EXPECT_EQ(server.Links(), std::vector<int32_t>{});
  struct Case {
    const char* name;
    Vxi11Procedure procedure;
    Bytes argsAfterLink;
    Bytes results;
  } cases[] = {
      {"device_write", P::DeviceWrite, Cat(Words({1000, 0, 8}), Opaque("*CLS\n")), Words({4, 0})},
      {"device_read", P::DeviceRead, Words({64, 1000, 0, 0, 0}), Words({4, 0, 0})},
      {"device_readstb", P::DeviceReadStb, Words({0, 0, 1000}), Words({4, 0})},
      {"device_trigger", P::DeviceTrigger, Words({0, 0, 1000}), Words({4})},
      {"device_clear", P::DeviceClear, Words({0, 0, 1000}), Words({4})},
      {"device_lock", P::DeviceLock, Words({0, 0}), Words({4})},
      {"device_unlock", P::DeviceUnlock, {}, Words({4})},
      {"destroy_link", P::DestroyLink, {}, Words({4})},
  };
  for (const uint32_t link : {kLid, kLid + 1}) {
    SCOPED_TRACE(link == kLid ? "destroyed" : "never created");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(client.Results(c.procedure, Cat(Words({link}), c.argsAfterLink)), c.results);
    }
  }
  // The identifier is free again, and the new link is served.
  ASSERT_EQ(client.Results(P::CreateLink, create), Words({0, kLid, 0, 1024}));
  EXPECT_EQ(client.Results(P::DeviceClear, Words({kLid, 0, 0, 1000})), Words({0}));
}

// An instrument has room for a few links: past them create_link is refused
// with error 9 (out of resources) until one ends, destroyed or with its
// connection; a create_link that asks for the lock held by another link is
// refused with error 11. It counts the core connections open until they end.
TEST(FakeVxi11Server, RefusesALinkPastItsLimitWithError9AndALockedOneWithError11) {
  FakeVxi11Server server;
  using P = Vxi11Procedure;
  const Bytes create = Cat(Words({1, 0, 0}), Opaque("inst0"));
  const Bytes createLocked = Cat(Words({1, 1, 0}), Opaque("inst0"));
  orxtest::Vxi11OtherClient client(server.CorePort());
  for (uint32_t i = 0; i < FakeVxi11Server::kDefaultLinkLimit; ++i)
    ASSERT_EQ(client.Results(P::CreateLink, create), Words({0, kLid + i, 0, 1024})) << i;
  EXPECT_EQ(client.Results(P::CreateLink, create), Words({9, 0, 0, 0}));
  EXPECT_EQ(client.Results(P::DestroyLink, Words({kLid + 1})), Words({0}));
  EXPECT_EQ(client.Results(P::DeviceLock, Words({kLid, 0, 0})), Words({0}));
  EXPECT_EQ(client.Results(P::CreateLink, createLocked), Words({11, 0, 0, 0}));
  EXPECT_EQ(client.Results(P::CreateLink, create), Words({0, kLid + 1, 0, 1024}));
  {
    orxtest::Vxi11OtherClient other(server.CorePort());
    EXPECT_EQ(other.Results(P::CreateLink, create), Words({9, 0, 0, 0}));
    EXPECT_EQ(server.OpenConnections(), 2u);
  }
  client.Close();
  orxtest::Vxi11OtherClient next(server.CorePort());
  ASSERT_TRUE(orxtest::WaitUntil([&] { return server.Links().empty(); }));
  EXPECT_EQ(next.Results(P::CreateLink, createLocked), Words({0, kLid, 0, 1024}));
  EXPECT_EQ(server.LockHolder(), std::optional<int32_t>(kLid));
  EXPECT_TRUE(orxtest::WaitUntil([&] { return server.OpenConnections() == 1; }));
  server.Restart();
  EXPECT_EQ(server.OpenConnections(), 0u);
}

// A link is gone once the instrument refuses it (another client destroyed
// it: a parent of fork() closing the session its child inherited) or closes
// its connection (it restarted). Every call then fails with the
// lost-connection status and sends nothing, and the close sends no
// destroy_link: the instrument may have given the identifier to another
// link already. A new link serves again.
TEST_F(Vxi11DeviceTest, ALinkThatIsGoneFailsEveryCallSendingNothingAndIsNeverDestroyed) {
  struct Case {
    const char* name;
    std::function<void()> end;  // ends the link behind the device's back
    bool seenByALook;           // CheckLink sees it (the connection closed); else the next call does
    const char* text;
  } cases[] = {
      {"destroyed by another client",
       [&] {
         orxtest::Vxi11OtherClient other(server.CorePort());
         EXPECT_EQ(other.Results(Vxi11Procedure::DestroyLink, Words({kLid})), Words({0}));
       },
       false, "device_write: the instrument reported VXI-11 error 4 (invalid link identifier)"},
      {"the instrument restarted", [&] { server.Restart(); }, true, "closed the VXI-11 core connection"},
  };
  const uint8_t message[] = {'*', 'C', 'L', 'S', '\n'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    c.end();
    EXPECT_FALSE(device.LinkGone());
    if (c.seenByALook) {
      // The closed connection is seen without a call, once its end has arrived.
      EXPECT_TRUE(orxtest::WaitUntil([&] { return device.CheckLink("device_write") != kSuccess; }));
      EXPECT_EQ(device.CheckLink("device_write"), kErrorConnectionLost);
    } else {
      EXPECT_EQ(device.CheckLink("device_write"), kSuccess) << device.LastError();
      size_t written = 0;
      EXPECT_EQ(device.Write(message, &written), kErrorConnectionLost);
    }
    EXPECT_THAT(device.LastError(), HasSubstr(c.text));
    EXPECT_TRUE(device.LinkGone());
    const size_t calls = server.CoreCalls().size();
    uint8_t statusByte = 0;
    size_t written = 0;
    EXPECT_EQ(device.Write(message, &written), kErrorConnectionLost);
    EXPECT_EQ(device.Clear(), kErrorConnectionLost);
    EXPECT_EQ(device.ReadStatusByte(&statusByte), kErrorConnectionLost);
    EXPECT_EQ(device.Close(), kSuccess);
    EXPECT_EQ(server.CoreCalls().size(), calls) << "a call went out on a link that is gone";
    // The next link is served.
    Open();
    EXPECT_EQ(device.Write(message, &written), kSuccess) << device.LastError();
    EXPECT_EQ(device.Close(), kSuccess);
  }
}

// An instrument that never answers (the network between is down): each call
// gives the instrument its timeout as io_timeout (lock_timeout 0, or the
// lock's own timeout for device_lock) and waits for the reply until that
// timeout and kVxi11ReplyMarginMs have passed, counted from the call's start:
// device_lock by its lock timeout, not the I/O timeout; the close's
// destroy_link by the I/O timeout, like any call.
TEST_F(Vxi11DeviceTest, ACallAtATimeoutWaitsThatTimeoutAndTheMarginForItsReply) {
  constexpr uint32_t kTimeout = 200;
  constexpr uint32_t kLockTimeout = 500;
  constexpr auto kMargin = std::chrono::milliseconds(100);  // the README's margin
  Open();
  server.SetHandler([](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
    if (call.procedure == 10) return std::nullopt;
    return FakeVxi11Server::Response{};  // no answer at all
  });
  const uint8_t message[] = {'*', 'C', 'L', 'S', '\n'};
  Bytes buffer(16);
  size_t count = 0;
  uint8_t statusByte = 0;
  using P = Vxi11Procedure;
  struct Case {
    ProcedureCase call;
    uint32_t waitMs;  // before the margin
  };
  const Case cases[] = {
      {{"device_write", [&] { return device.Write(message, &count); }, P::DeviceWrite,
        Cat(Words({kLid, kTimeout, 0, 8}), Opaque("*CLS\n"))},
       kTimeout},
      {{"device_read", [&] { return device.Read(buffer, &count); }, P::DeviceRead,
        Words({kLid, 16, kTimeout, 0, 0, 0})},
       kTimeout},
      {{"device_readstb", [&] { return device.ReadStatusByte(&statusByte); }, P::DeviceReadStb,
        Words({kLid, 0, 0, kTimeout})},
       kTimeout},
      {{"device_trigger", [&] { return device.Trigger(); }, P::DeviceTrigger, Words({kLid, 0, 0, kTimeout})},
       kTimeout},
      {{"device_clear", [&] { return device.Clear(); }, P::DeviceClear, Words({kLid, 0, 0, kTimeout})},
       kTimeout},
      {{"device_lock", [&] { return device.Lock(kLockTimeout); }, P::DeviceLock,
        Words({kLid, 1, kLockTimeout})},
       kLockTimeout},
      {{"device_unlock", [&] { return device.Unlock(); }, P::DeviceUnlock, Words({kLid})}, kTimeout},
      // Last: the device is closed after it.
      {{"destroy_link", [&] { return device.Close(); }, P::DestroyLink, Words({kLid})}, kTimeout},
  };
  device.SetTimeout(kTimeout);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.name);
    const size_t before = server.CoreCalls().size();
    const RpcDeadline start = HeldClock::Hold();
    EXPECT_EQ(c.call.run(), kErrorTimeout);
    EXPECT_THAT(device.LastError(), HasSubstr(std::string(c.call.name) + ": no reply from 127.0.0.1:"));
    EXPECT_EQ(device.LastReplyDeadline(), start + std::chrono::milliseconds(c.waitMs) + kMargin);
    // The stand-in records the call when its thread gets to it, which a
    // starved machine may put off past the call's own end.
    ASSERT_TRUE(orxtest::WaitUntil([&] { return server.CoreCalls().size() > before; }));
    const auto calls = server.CoreCalls();
    EXPECT_EQ(calls.back().procedure, static_cast<uint32_t>(c.call.procedure));
    EXPECT_EQ(calls.back().args, c.call.args);
    // A late reply is skipped by the next call.
    if (c.call.procedure != P::DestroyLink) {
      EXPECT_FALSE(device.LinkGone());
    }
  }
}

// A call of several RPCs (a write in chunks, a read in pieces) gives each
// the time left of its timeout, so that the instrument's own timeout answer
// still comes within the call's; once the timeout is over no RPC follows.
TEST_F(Vxi11DeviceTest, EachRpcOfACallGivesTheInstrumentTheTimeLeft) {
  constexpr uint32_t kTimeout = 1000;
  constexpr auto kStep = std::chrono::milliseconds(300);
  server.SetMaxReceiveSize(4);
  // Each write chunk and each read piece takes the instrument kStep.
  server.SetHandler([&](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
    if (call.procedure == 11 || call.procedure == 12) HeldClock::Advance(kStep);
    return std::nullopt;
  });
  Open();
  device.SetTimeout(kTimeout);
  using Reply = FakeVxi11Server::ReadReply;
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // a read; none: a write of "ABCDEFGHIJKLMNOPQR"
    Status status;
    std::vector<Bytes> requests;
  } cases[] = {
      {"write in chunks",
       {},
       kErrorTimeout,
       {Cat(Words({kLid, 1000, 0, 0}), Opaque("ABCD")), Cat(Words({kLid, 700, 0, 0}), Opaque("EFGH")),
        Cat(Words({kLid, 400, 0, 0}), Opaque("IJKL")), Cat(Words({kLid, 100, 0, 0}), Opaque("MNOP"))}},
      {"read in pieces",
       {{0, 0, "ab"}, {0, 0, "cd"}, {0, 4, "e"}},
       kSuccess,
       {Words({kLid, 10, 1000, 0, 0, 0}), Words({kLid, 8, 700, 0, 0, 0}), Words({kLid, 6, 400, 0, 0, 0})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every answer comes at once: the real time never nears the deadlines.
    const RpcDeadline start = HeldClock::Hold(std::chrono::minutes(10));
    const size_t from = server.CoreCalls().size();
    if (c.replies.empty()) {
      const std::string data = "ABCDEFGHIJKLMNOPQR";
      size_t written = 0;
      EXPECT_EQ(device.Write({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, &written),
                c.status);
      EXPECT_EQ(written, 16u);
      EXPECT_EQ(device.LastError(), "device_write: timeout after 16 bytes");
    } else {
      for (const Reply& reply : c.replies) server.QueueRead(reply);
      Bytes buffer(10);
      size_t received = 0;
      EXPECT_EQ(device.Read(buffer, &received), c.status) << device.LastError();
      EXPECT_EQ(Text(buffer, received), "abcde");
    }
    const auto calls = server.CoreCalls();
    ASSERT_EQ(calls.size() - from, c.requests.size());
    for (size_t i = 0; i < c.requests.size(); ++i) EXPECT_EQ(calls[from + i].args, c.requests[i]) << i;
    EXPECT_EQ(device.LastReplyDeadline(), start + std::chrono::milliseconds(1000 + 100));
  }
}

// An instrument that stopped answering (its connection still up) and a
// device whose I/O timeout is infinite: the close is the way out, so its
// destroy_link waits kVxi11InfiniteCloseWaitMs and the margin, and the
// connection ends after it, unanswered: the instrument drops the link with
// it. A close that hung is let go of by the instrument's restart.
TEST_F(Vxi11DeviceTest, ACloseAtAnInfiniteTimeoutEndsWhenTheInstrumentStoppedAnswering) {
  Open();
  server.SetHandler([](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
    if (call.procedure != static_cast<uint32_t>(Vxi11Procedure::DestroyLink)) return std::nullopt;
    return FakeVxi11Server::Response{};  // no answer at all
  });
  device.SetTimeout(kTimeoutInfinite);
  const size_t from = server.CoreCalls().size();
  const RpcDeadline start = HeldClock::Hold();
  Status closed = kSuccess;
  {
    orxtest::JoiningThreads closer([&] { server.Restart(); });
    closer.Start([&] { closed = device.Close(); });
    closer.Join();
  }
  EXPECT_EQ(closed, kErrorTimeout);
  EXPECT_THAT(device.LastError(), HasSubstr("destroy_link: no reply from 127.0.0.1:"));
  EXPECT_EQ(device.LastReplyDeadline(),
            start + std::chrono::milliseconds(kVxi11InfiniteCloseWaitMs + kVxi11ReplyMarginMs));
  ASSERT_TRUE(orxtest::WaitUntil([&] { return server.CoreCalls().size() > from; }));
  const auto calls = server.CoreCalls();
  ASSERT_EQ(calls.size() - from, 1u);
  EXPECT_EQ(calls[from].procedure, static_cast<uint32_t>(Vxi11Procedure::DestroyLink));
  EXPECT_EQ(calls[from].args, Words({kLid}));
  EXPECT_TRUE(orxtest::WaitUntil([&] { return server.OpenConnections() == 0; }));
  EXPECT_EQ(server.Links(), std::vector<int32_t>{});
}

// An instrument that answers a call with replies meant for earlier calls
// and goes on sending them without end: the call skips them until its
// deadline (the timeout and the margin) and then fails with the timeout;
// the stream does not hold it. A call that hung is let go of by the
// instrument's restart.
TEST_F(Vxi11DeviceTest, ACallWhileTheInstrumentStreamsRepliesToOtherCallsEndsAtItsDeadline) {
  constexpr uint32_t kTimeout = 200;
  Open();
  server.SetHandler([](const FakeVxi11Server::Call& call) -> std::optional<FakeVxi11Server::Response> {
    if (call.procedure != static_cast<uint32_t>(Vxi11Procedure::DeviceRead)) return std::nullopt;
    Bytes strays;
    for (uint32_t i = 1; i <= 1000; ++i)
      strays = Cat(std::move(strays),
                   FakeVxi11Server::SuccessReply(call.xid - i, Cat(Words({0, 4}), Opaque("x"))));
    FakeVxi11Server::Response response{strays};
    response.stream = strays;
    return response;
  });
  device.SetTimeout(kTimeout);
  const RpcDeadline start = HeldClock::Hold();
  Status read = kSuccess;
  {
    orxtest::JoiningThreads reader([&] { server.Restart(); });
    reader.Start([&] {
      Bytes buffer(16);
      size_t received = 0;
      read = device.Read(buffer, &received);
    });
    reader.Join();
  }
  server.StopStreaming();
  EXPECT_EQ(read, kErrorTimeout);
  EXPECT_THAT(device.LastError(), HasSubstr("device_read: no reply from 127.0.0.1:"));
  EXPECT_EQ(device.LastReplyDeadline(), start + std::chrono::milliseconds(kTimeout + kVxi11ReplyMarginMs));
  EXPECT_EQ(CallsOf(Vxi11Procedure::DeviceRead).back().args, Words({kLid, 16, kTimeout, 0, 0, 0}));
}

TEST(Vxi11PortmapperPort, ComesFromTheOptionTheEnvironmentOrTheDefault) {
  struct Case {
    uint16_t configured;
    const char* environment;
    Status status;
    uint16_t port;
  } cases[] = {
      {0, nullptr, kSuccess, 111},        {4000, "5000", kSuccess, 4000},
      {0, "5000", kSuccess, 5000},        {0, " 65535 ", kSuccess, 65535},
      {0, "0", kErrorInvalidSetup, 0},    {0, "65536", kErrorInvalidSetup, 0},
      {0, "12ab", kErrorInvalidSetup, 0}, {0, "", kErrorInvalidSetup, 0},
      {0, "-1", kErrorInvalidSetup, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment ? c.environment : "(unset)");
    uint16_t port = 0;
    std::string error;
    EXPECT_EQ(Vxi11PortmapperPort(c.configured, c.environment, &port, &error), c.status);
    if (c.status == kSuccess) {
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_THAT(error, HasSubstr("ORX_VXI11_PORTMAPPER_PORT is not a port number"));
    }
  }
}

}  // namespace
}  // namespace visa
