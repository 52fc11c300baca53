// "Nothing was sent" cannot be seen right after a call: a message written
// without a reply reaches the instrument some time after its call returned.
// A query through the driver's own direct I/O, on the same connection, settles
// it: once its reply is read, everything the driver sent before it has
// arrived. The driver sends the same query by itself only to prove a new
// connection, before the message that goes out on it: the sync is the last
// one received.
//
//   orxtest::SyncWithInstrument(driver);
//   EXPECT_THAT(orxtest::BeforeSync(Sent()), IsEmpty());
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "include/TorvaneOrx4n.h"
#include "platform/com/Bstr.h"
#include "support/Matchers.h"

namespace orxtest {

inline constexpr const char* kSyncQuery = "*OPC?";

// Sends the sync query through the driver's direct I/O and reads its reply. A
// driver that simulates has no connection to use: it leaves simulation for
// the query and goes back to it.
inline void SyncWithInstrument(IUnknown* driver) {
  com::ComPtr<IIviDriverOperation> operation;
  ASSERT_EQ(driver->QueryInterface(IIviDriverOperation::kIid,
                                   reinterpret_cast<void**>(operation.ReleaseAndGetAddressOf())),
            S_OK);
  VARIANT_BOOL simulating = VARIANT_FALSE;
  ASSERT_EQ(operation->get_Simulate(&simulating), S_OK);
  if (simulating) {
    ASSERT_EQ(operation->put_Simulate(VARIANT_FALSE), S_OK);
  }
  com::ComPtr<ITorvaneOrx4nSystem> system;
  ASSERT_EQ(driver->QueryInterface(ITorvaneOrx4nSystem::kIid,
                                   reinterpret_cast<void**>(system.ReleaseAndGetAddressOf())),
            S_OK);
  const com::Bstr query = com::Bstr::FromUtf8(std::string(kSyncQuery) + "\n");
  EXPECT_THAT(system->WriteString(query.Get()), Succeeds())
      << "the driver has no connection to the instrument";
  com::Bstr reply;
  EXPECT_THAT(system->ReadString(reply.ReleaseAndGetAddressOf()), Succeeds());
  EXPECT_EQ(reply.ToUtf8(), "1\n");
  if (simulating) {
    EXPECT_EQ(operation->put_Simulate(VARIANT_TRUE), S_OK);
  }
}

// The messages received before the sync query (the last one of its text);
// a failure when it is not among them.
inline std::vector<std::string> BeforeSync(std::vector<std::string> received) {
  const auto sync = std::find(received.rbegin(), received.rend(), kSyncQuery);
  if (sync == received.rend()) {
    ADD_FAILURE() << "the sync query never reached the instrument";
    return received;
  }
  received.erase(std::prev(sync.base()), received.end());
  return received;
}

}  // namespace orxtest
