// A driver as a client gets it from the module, with the input layer's
// factory, and its one input:
//
//   class MyTest : public inputtest::InputFixture {};
//   TEST_F(MyTest, ...) {
//     ASSERT_EQ(InitializeSimulated(), S_OK);
//     com::ComPtr<ITorvaneOrx4nInput> input = Input();
//     ...
//   }
#pragma once

#include <gtest/gtest.h>

#include "driver/RootFixture.h"
#include "include/TorvaneOrx4n.h"
#include "input/InputFactory.h"
#include "platform/com/Bstr.h"

class TorvaneOrx4nInput;

namespace inputtest {

class InputFixture : public orxtest::RootFixture {
 protected:
  void SetUp() override {
    orx::SetInputFactory(&orx::CreateInputNode);
    RootFixture::SetUp();
  }
  void TearDown() override {
    RootFixture::TearDown();
    orx::SetInputFactory(nullptr);
  }

  // The driver's input, as get_Item gives it.
  com::ComPtr<ITorvaneOrx4nInput> Input() {
    com::ComPtr<ITorvaneOrx4nInputs> inputs;
    EXPECT_EQ(driver->get_Inputs(inputs.ReleaseAndGetAddressOf()), S_OK);
    com::ComPtr<ITorvaneOrx4nInput> input;
    if (inputs) {
      const com::Bstr name = com::Bstr::FromUtf8("Input1");
      EXPECT_EQ(inputs->get_Item(name.Get(), input.ReleaseAndGetAddressOf()), S_OK);
    }
    return input;
  }
  // The object behind a face of the input (InputFixture.cpp: a file that only
  // drives the input through its faces does not include the input class).
  static TorvaneOrx4nInput* Object(::ITorvaneOrx4nInput* face);
};

// The number of references on an object.
inline ULONG References(IUnknown* object) {
  const ULONG count = object->AddRef();
  object->Release();
  return count - 1;
}

// The object's identity: its IUnknown.
inline void* Identity(IUnknown* face) {
  void* identity = nullptr;
  EXPECT_EQ(face->QueryInterface(IID_IUnknown, &identity), S_OK);
  if (identity) static_cast<IUnknown*>(identity)->Release();
  return identity;
}

}  // namespace inputtest
