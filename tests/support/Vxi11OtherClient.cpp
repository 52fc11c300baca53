#include "support/Vxi11OtherClient.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/visa/Xdr.h"

namespace orxtest {
namespace {

// Far beyond what a loaded machine needs: only a hang meets it.
constexpr uint64_t kCallBoundMs = 60000;
// The client identifier of the other client's links.
constexpr uint32_t kClientId = 99;

}  // namespace

Vxi11OtherClient::Vxi11OtherClient(uint16_t corePort) : m_rpc(4096) {
  std::vector<visa::TcpEndpoint> endpoints;
  std::string error;
  EXPECT_EQ(visa::ResolveTcpHost("127.0.0.1", corePort, &endpoints, &error), visa::kSuccess) << error;
  EXPECT_EQ(m_rpc.Connect(endpoints, visa::DeadlineAfterMs(kCallBoundMs)), visa::kSuccess)
      << m_rpc.LastError();
}

int32_t Vxi11OtherClient::Call(visa::Vxi11Procedure procedure, std::span<const uint32_t> words,
                               std::optional<std::span<const uint8_t>> opaque) {
  std::span<const uint8_t> results;
  if (m_rpc.Call(visa::kVxi11CoreProgram, visa::kVxi11CoreVersion, static_cast<uint32_t>(procedure),
                 {words, opaque}, visa::DeadlineAfterMs(kCallBoundMs), &results) != visa::kSuccess)
    return -1;
  visa::XdrReader reader(results);
  int32_t error = -1;
  // Results too short to hold one word also give -1, just as a failed call does.
  return reader.GetInt32(&error) ? error : -1;
}

std::vector<uint8_t> Vxi11OtherClient::Results(visa::Vxi11Procedure procedure,
                                               const std::vector<uint8_t>& args) {
  // Only whole words are kept: 10 bytes give 2 words, and the last 2 bytes are dropped.
  std::vector<uint32_t> words(args.size() / 4);
  visa::XdrReader reader(args);
  for (uint32_t& word : words) (void)reader.GetUint32(&word);
  std::span<const uint8_t> results;
  if (m_rpc.Call(visa::kVxi11CoreProgram, visa::kVxi11CoreVersion, static_cast<uint32_t>(procedure),
                 {words, std::nullopt}, visa::DeadlineAfterMs(kCallBoundMs), &results) != visa::kSuccess) {
    ADD_FAILURE() << m_rpc.LastError();
    return {};
  }
  return {results.begin(), results.end()};
}

int32_t Vxi11OtherClient::Link() {
  const uint32_t create[] = {kClientId, 0, 0};
  const uint8_t name[] = {'i', 'n', 's', 't', '0'};
  return Call(visa::Vxi11Procedure::CreateLink, create, std::span(name));
}

int32_t Vxi11OtherClient::LinkAndLock(int32_t expectedLink) {
  if (const int32_t error = Link(); error != 0) return error;
  // The lock names the link number the test expects, not one taken from create_link's results:
  // Link returns only the error word.
  const uint32_t lock[] = {static_cast<uint32_t>(expectedLink), 0, 0};
  return Call(visa::Vxi11Procedure::DeviceLock, lock);
}

}  // namespace orxtest
