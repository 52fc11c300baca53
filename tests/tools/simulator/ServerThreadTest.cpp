// The server under concurrent clients, and stopped while they talk.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/simulator/LineClient.h"
#include "tools/simulator/Scpi.h"
#include "tools/simulator/Server.h"

namespace orx::sim {
namespace {

using namespace std::chrono_literals;
using orxtest::LineClient;

TEST(ServerThreads, SerialisesTheMessagesOfConcurrentClients) {
  ServerOptions options;
  options.idleTimeout = 0ms;
  Server server(options);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;

  // Each client writes and reads back settings of its own, in one message,
  // so another client's message can never fall between the two.
  const std::vector<std::string> headers = {"CURR", "VOLT", "POW", "COND"};
  std::vector<std::thread> clients;
  std::atomic<int> mismatches{0};
  for (const std::string& header : headers) {
    clients.emplace_back([&, header] {
      LineClient client(server.Port());
      for (int i = 1; i <= 50; ++i) {
        const std::string value = FormatNr3(0.25 * i);
        if (client.Query(header + " " + value + ";" + header + "?\n") != value + "\n") ++mismatches;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ServerThreads, StopsWhileClientsAreTalking) {
  ServerOptions options;
  options.idleTimeout = 0ms;
  options.faults.replyDelay = 20ms;
  Server server(options);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&] {
      LineClient client(server.Port());
      while (!client.Query("*IDN?\n").empty()) {
      }
    });
  }
  std::this_thread::sleep_for(50ms);
  server.Stop();
  for (auto& client : clients) client.join();
  EXPECT_FALSE(server.Running());
}

TEST(ServerThreads, MakesRoomForNewClientsWhileOthersTalk) {
  ServerOptions options;
  options.idleTimeout = 0ms;
  options.maxConnections = 4;
  options.idleGrace = 20ms;
  options.transcriptLines = 64;
  Server server(options);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;

  // Two clients talk all along; each new one asks once and then falls
  // silent, so one of those, idle for longest, makes room for the next.
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> talkers;
  for (int i = 0; i < 2; ++i) {
    talkers.emplace_back([&] {
      auto client = std::make_unique<LineClient>(server.Port());
      while (!stop) {
        const std::string reply = client->Query("*OPC?\n");
        if (reply.empty()) {
          client = std::make_unique<LineClient>(server.Port());  // it made room: only if stalled longest
        } else if (reply != "1\n") {
          ++wrong;
        }
      }
    });
  }
  std::vector<std::unique_ptr<LineClient>> silent;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    silent.push_back(std::make_unique<LineClient>(server.Port()));
    EXPECT_EQ(silent.back()->Query("*OPC?\n"), "1\n");
    std::this_thread::sleep_for(25ms);  // past the grace
  }
  stop = true;
  for (auto& talker : talkers) talker.join();
  EXPECT_EQ(wrong.load(), 0);
  const std::vector<std::string> transcript = server.Transcript();
  EXPECT_EQ(transcript.size(), 64u);
  for (const std::string& line : transcript) EXPECT_TRUE(line == "> *OPC?" || line == "< 1") << line;
}

}  // namespace
}  // namespace orx::sim
