// The rig's objects are made and linked here, once for the test executable;
// the input is made by the input layer's node factory, as the driver makes it,
// so that no test file compiles the input class's members.
#include "WireInput.h"

#include "input/TorvaneOrx4nInput.h"

namespace inputtest {

WireInput::WireInput() {
  rootRef = orxtest::Create<orxtest::TestDriver, orxtest::ITestRoot>(&driver);
  driver->SetRoot(driver);
  driver->SetInitialized(true);
  driver->SetModel("ORX650NT");
  driver->SetRangeCheck(true);
  EXPECT_EQ(session.Initialize("TCPIP::127.0.0.1::5025::SOCKET", &poller, driver->GetErrorReporter(), driver),
            S_OK);
  driver->wireSession = &session;

  CNode* node = orx::CreateInputNode();
  if (!node) {
    ADD_FAILURE() << "the input layer made no input";
    return;
  }
  // The client's reference, then the collection's.
  EXPECT_EQ(node->QueryInterface(ITorvaneOrx4nInput::kIid,
                                 reinterpret_cast<void**>(inputRef.ReleaseAndGetAddressOf())),
            S_OK);
  input = static_cast<TorvaneOrx4nInput*>(node);
  input->AddRef();
  input->SetName("Input1");
  input->SetIndex(0);
  input->SetRoot(driver->GetRootLink());
  input->SetParent(driver);
  driver->StoreChildren("TorvaneOrx4nInput", {input});
  EXPECT_EQ(input->OnInitialize(), S_OK);
}

WireInput::~WireInput() {
  (void)session.Close();
  for (CNode* child : driver->TakeChildren("TorvaneOrx4nInput")) {
    child->SetRoot(nullptr);
    child->SetParent(nullptr);
    child->Release();
  }
  driver->SetRoot(nullptr);
  driver->SetParent(nullptr);
  driver->wireSession = nullptr;
}

}  // namespace inputtest
