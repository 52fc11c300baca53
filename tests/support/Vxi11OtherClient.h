// Another client of a VXI-11 instrument's core channel (FakeVxi11Server's),
// as another process of the instrument's clients would be: raw calls on a
// connection of its own, for links and locks that the code under test must
// live beside.
//
//   orxtest::Vxi11OtherClient other(server.CorePort());
//   EXPECT_EQ(other.LinkAndLock(FakeVxi11Server::kLinkId), 0);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/visa/OncRpc.h"
#include "platform/visa/Vxi11Device.h"

namespace orxtest {

class Vxi11OtherClient {
 public:
  // Connects to the core channel on 127.0.0.1 (a failure fails the test).
  explicit Vxi11OtherClient(uint16_t corePort);

  // The first word of the call's results (its device error), or -1 when the call failed.
  int32_t Call(visa::Vxi11Procedure procedure, std::span<const uint32_t> words,
               std::optional<std::span<const uint8_t>> opaque = std::nullopt);
  // The results of a call with these XDR arguments (whole words), or none
  // when the call failed (which fails the test).
  std::vector<uint8_t> Results(visa::Vxi11Procedure procedure, const std::vector<uint8_t>& args);
  // Creates a link to "inst0", which the stand-in numbers `expectedLink`,
  // and asks for the device lock at once: the first device error, or -1.
  int32_t LinkAndLock(int32_t expectedLink);
  // Creates a link to "inst0": create_link's device error, or -1.
  int32_t Link();
  // Ends the connection, and with it the links it created.
  void Close() { m_rpc.Close(); }

 private:
  visa::OncRpcClient m_rpc;
};

}  // namespace orxtest
