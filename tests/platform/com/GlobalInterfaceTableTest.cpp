/*
 * Tests the process-wide global interface table obtained through CoCreateInstance. It is the same
 * object on every request, and it holds one reference per registered interface until the cookie is
 * revoked. It refuses null arguments without taking references. The fixture joins a multithreaded
 * apartment and gets the table in SetUp, then drops the table before CoUninitialize in TearDown.
 * CountedUnknown supplies the reference counts the tests compare.
 */
#include <gtest/gtest.h>

#include "platform/com/Activation.h"
#include "platform/com/CountedUnknown.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/GlobalInterfaceTable.h"

namespace {

class GlobalInterfaceTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GE accepts both S_OK and S_FALSE, since either leaves the thread initialized and needing a
    // CoUninitialize.
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL, IID_IGlobalInterfaceTable,
                               reinterpret_cast<void**>(m_table.ReleaseAndGetAddressOf())),
              S_OK);
  }
  void TearDown() override {
    // Released before CoUninitialize, so the release happens while the apartment is still
    // initialized.
    m_table = nullptr;
    CoUninitialize();
  }
  com::ComPtr<IGlobalInterfaceTable> m_table;
};

TEST_F(GlobalInterfaceTableTest, IsOneObjectForTheProcess) {
  com::ComPtr<IGlobalInterfaceTable> again;
  ASSERT_EQ(
      CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IGlobalInterfaceTable, reinterpret_cast<void**>(again.ReleaseAndGetAddressOf())),
      S_OK);
  EXPECT_EQ(again.Get(), m_table.Get());
  // com::GlobalInterfaceTable() returns that same object.
  EXPECT_EQ(m_table.Get(), com::GlobalInterfaceTable());
}

TEST_F(GlobalInterfaceTableTest, HoldsOneReferenceUntilRevoked) {
  comtest::CountedUnknown object;
  DWORD cookie = 0;
  ASSERT_EQ(m_table->RegisterInterfaceInGlobal(&object, IID_IUnknown, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // 1 for the stack object's own reference plus 1 held by the table.
  EXPECT_EQ(object.Count(), 2u);

  IUnknown* fetched = nullptr;
  ASSERT_EQ(m_table->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&fetched)), S_OK);
  EXPECT_EQ(fetched, &object);
  // The fetch adds a reference for the caller, giving 3 until the Release below.
  EXPECT_EQ(object.Count(), 3u);
  fetched->Release();

  void* other = reinterpret_cast<void*>(1);
  // An interface the object lacks fails as the object's own QueryInterface does, and out is
  // cleared.
  EXPECT_EQ(m_table->GetInterfaceFromGlobal(cookie, IID_ISupportErrorInfo, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  ASSERT_EQ(m_table->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(object.Count(), 1u);
  // After revoking, the cookie is unknown, so revoking or fetching with it gives E_INVALIDARG.
  EXPECT_EQ(m_table->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  EXPECT_EQ(m_table->GetInterfaceFromGlobal(cookie, IID_IUnknown, &other), E_INVALIDARG);
}

TEST_F(GlobalInterfaceTableTest, CookiesAreDistinct) {
  comtest::CountedUnknown a, b;
  DWORD first = 0, second = 0;
  ASSERT_EQ(m_table->RegisterInterfaceInGlobal(&a, IID_IUnknown, &first), S_OK);
  ASSERT_EQ(m_table->RegisterInterfaceInGlobal(&b, IID_IUnknown, &second), S_OK);
  EXPECT_NE(first, second);
  ASSERT_EQ(m_table->RevokeInterfaceFromGlobal(first), S_OK);
  ASSERT_EQ(m_table->RevokeInterfaceFromGlobal(second), S_OK);
}

TEST_F(GlobalInterfaceTableTest, RefusesNullArguments) {
  comtest::CountedUnknown object;
  DWORD cookie;
  EXPECT_EQ(m_table->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &cookie), E_INVALIDARG);
  EXPECT_EQ(m_table->RegisterInterfaceInGlobal(&object, IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(m_table->GetInterfaceFromGlobal(1, IID_IUnknown, nullptr), E_INVALIDARG);
  // The count is still 1, so none of the refused calls took a reference.
  EXPECT_EQ(object.Count(), 1u);
}

}  // namespace
