/*
 * Tests the SAFEARRAY functions. These cover creating vectors and multi-dimensional arrays, bounds
 * and element size, and locking with AccessData and UnaccessData. They also cover getting and
 * putting elements for plain values, BSTRs, interfaces and VARIANTs, and Redim, Copy and Destroy.
 * SafeArrayPtr owns an array and destroys it when it leaves scope, and CountedUnknown counts show
 * which calls take and release interface references. Element functions take one index per
 * dimension, in the order in which the bounds are stored.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/CountedUnknown.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

namespace {

using com::SafeArrayPtr;

TEST(SafeArray, VectorDescribesItself) {
  struct Case {
    VARTYPE vt;
    UINT size;
  } cases[] = {{VT_UI1, 1}, {VT_I1, 1},   {VT_I2, 2},      {VT_BOOL, 2},
               {VT_I4, 4},  {VT_R4, 4},   {VT_R8, 8},      {VT_I8, 8},
               {VT_UI8, 8}, {VT_BSTR, 8}, {VT_UNKNOWN, 8}, {VT_VARIANT, sizeof(VARIANT)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    // Lower bound 0 with 3 elements gives bounds 0..2, so the upper bound is 2 and the element
    // count is 3.
    SafeArrayPtr a(SafeArrayCreateVector(c.vt, 0, 3));
    ASSERT_TRUE(a);
    VARTYPE vt = 0;
    ASSERT_EQ(SafeArrayGetVartype(a.Get(), &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    EXPECT_EQ(SafeArrayGetDim(a.Get()), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(a.Get()), c.size);
    LONG lower = -1, upper = -1;
    ASSERT_EQ(SafeArrayGetLBound(a.Get(), 1, &lower), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(a.Get(), 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    EXPECT_EQ(com::ElementCount(a.Get()), 3u);
  }
}

TEST(SafeArray, ElementsStartZeroed) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_R8, 0, 4));
  com::SafeArrayData data(a.Get());
  ASSERT_EQ(data.Result(), S_OK);
  const auto* values = static_cast<const double*>(data.Data());
  // Fresh elements read as 0.0, so creation zero-fills the data.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i], 0.0);
}

TEST(SafeArray, EmptyVectorHasUpperBoundBelowLower) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_I4, 0, 0));
  ASSERT_TRUE(a);
  LONG upper = 0;
  ASSERT_EQ(SafeArrayGetUBound(a.Get(), 1, &upper), S_OK);
  // The upper bound is the lower bound plus the count minus 1: 0 + 0 - 1 = -1.
  EXPECT_EQ(upper, -1);
  void* data = reinterpret_cast<void*>(1);
  ASSERT_EQ(SafeArrayAccessData(a.Get(), &data), S_OK);
  // An empty array has no storage, so access succeeds with a null pointer, and the lock still has
  // to be released.
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(SafeArrayUnaccessData(a.Get()), S_OK);
}

TEST(SafeArray, RefusesBadRequests) {
  const SAFEARRAYBOUND one{1, 0};
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
  // A type value outside the accepted set gives no array.
  EXPECT_EQ(SafeArrayCreateVector(0x7FF, 0, 1), nullptr);
  // Zero dimensions, or a null bounds pointer, gives no array.
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
  // Sizes past the limit, or whose product overflows, are refused without allocating.
  EXPECT_EQ(SafeArrayCreateVector(VT_R8, 0, 0xFFFFFFFFu), nullptr);
  // Three dimensions of 0xFFFFFFFF elements each multiply past any size type, so the element count
  // itself overflows.
  const SAFEARRAYBOUND huge[] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 3, huge), nullptr);

  // On a null array the dimension count reads 0, bound and type queries give E_INVALIDARG, and
  // destroying it succeeds.
  EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
  LONG bound;
  VARTYPE vt;
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
  SafeArrayPtr a(SafeArrayCreateVector(VT_I4, 0, 1));
  // Dimensions are numbered from 1 to the dimension count, so 0 and 2 are out of range for a
  // vector.
  EXPECT_EQ(SafeArrayGetLBound(a.Get(), 0, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(a.Get(), 2, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, LockedArrayIsNeitherDestroyedNorResized) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, 2);
  void* data;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  // While AccessData holds the lock, destroy and redim are both refused with DISP_E_ARRAYISLOCKED.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  const SAFEARRAYBOUND bigger{5, 0};
  EXPECT_EQ(SafeArrayRedim(a, &bigger), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);  // not locked any more
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, ElementsByIndexRespectTheLowerBound) {
  // Lower bound 5 with 3 elements makes the valid indexes 5, 6 and 7.
  SafeArrayPtr a(SafeArrayCreateVector(VT_I4, 5, 3));
  for (LONG i = 5; i < 8; ++i) {
    LONG value = i * 10;
    ASSERT_EQ(SafeArrayPutElement(a.Get(), &i, &value), S_OK);
  }
  // 4 and 8 sit just outside each end, and -1 checks a negative index.
  for (LONG i : {4, 8, -1}) {
    SCOPED_TRACE(i);
    LONG value = 0;
    EXPECT_EQ(SafeArrayGetElement(a.Get(), &i, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(a.Get(), &i, &value), DISP_E_BADINDEX);
  }
  LONG index = 7, value = 0;
  ASSERT_EQ(SafeArrayGetElement(a.Get(), &index, &value), S_OK);
  EXPECT_EQ(value, 70);
}

TEST(SafeArray, BstrElementsAreCopiedAndOwned) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_BSTR, 0, 2));
  com::Bstr text = com::Bstr::FromUtf8("first");
  LONG index = 0;
  // For a BSTR array the value passed is the BSTR itself.
  ASSERT_EQ(SafeArrayPutElement(a.Get(), &index, text.Get()), S_OK);
  com::Bstr replacement = com::Bstr::FromUtf8("second");
  ASSERT_EQ(SafeArrayPutElement(a.Get(), &index, replacement.Get()), S_OK);  // frees "first"
  com::Bstr out;
  ASSERT_EQ(SafeArrayGetElement(a.Get(), &index, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out.ToUtf8(), "second");
  // The put copied the string, so the value read back is a different allocation from replacement.
  EXPECT_NE(out.Get(), replacement.Get());
  index = 1;
  ASSERT_EQ(SafeArrayGetElement(a.Get(), &index, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(out);  // an unset element is a null BSTR
}

TEST(SafeArray, InterfaceElementsHoldReferences) {
  comtest::CountedUnknown object;
  {
    SafeArrayPtr a(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
    LONG index = 0;
    // The put AddRefs the interface, taking the count from 1 to 2.
    ASSERT_EQ(SafeArrayPutElement(a.Get(), &index, static_cast<IUnknown*>(&object)), S_OK);
    EXPECT_EQ(object.Count(), 2u);
    IUnknown* out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(a.Get(), &index, &out), S_OK);
    EXPECT_EQ(out, &object);
    // The get AddRefs again for the caller, who releases it on the next line.
    EXPECT_EQ(object.Count(), 3u);
    out->Release();
    ASSERT_EQ(SafeArrayPutElement(a.Get(), &index, nullptr), S_OK);  // releases the element
    EXPECT_EQ(object.Count(), 1u);
    ASSERT_EQ(SafeArrayPutElement(a.Get(), &index, static_cast<IUnknown*>(&object)), S_OK);
  }
  EXPECT_EQ(object.Count(), 1u);  // destroying the array released it
}

TEST(SafeArray, VariantElementsAreCopied) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_VARIANT, 0, 1));
  com::Variant in;
  in->vt = VT_BSTR;
  in->bstrVal = com::BstrFromUtf8("inside");
  LONG index = 0;
  ASSERT_EQ(SafeArrayPutElement(a.Get(), &index, in.Get()), S_OK);
  com::Variant out;
  ASSERT_EQ(SafeArrayGetElement(a.Get(), &index, out.Get()), S_OK);
  ASSERT_EQ(out->vt, VT_BSTR);
  // Put and get each copy the VARIANT, so out's string is a separate BSTR with the same text.
  EXPECT_NE(out->bstrVal, in->bstrVal);
  EXPECT_EQ(com::Utf8FromBstr(out->bstrVal), "inside");
}

TEST(SafeArray, RedimKeepsThePrefixAndFreesWhatItDrops) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_BSTR, 0, 3));
  for (LONG i = 0; i < 3; ++i) {
    // Stores "a", "b" and "c" at indexes 0, 1 and 2.
    com::Bstr text = com::Bstr::FromUtf8(std::string(1, static_cast<char>('a' + i)));
    ASSERT_EQ(SafeArrayPutElement(a.Get(), &i, text.Get()), S_OK);
  }
  const SAFEARRAYBOUND shorter{1, 0};
  ASSERT_EQ(SafeArrayRedim(a.Get(), &shorter), S_OK);  // "b" and "c" are freed (ASan checks)
  EXPECT_EQ(com::ElementCount(a.Get()), 1u);
  const SAFEARRAYBOUND longer{4, 0};
  // Growing keeps index 0 and adds null elements, making the bounds 0..3.
  ASSERT_EQ(SafeArrayRedim(a.Get(), &longer), S_OK);
  LONG upper;
  ASSERT_EQ(SafeArrayGetUBound(a.Get(), 1, &upper), S_OK);
  EXPECT_EQ(upper, 3);
  com::Bstr out;
  LONG index = 0;
  ASSERT_EQ(SafeArrayGetElement(a.Get(), &index, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out.ToUtf8(), "a");
  index = 2;
  ASSERT_EQ(SafeArrayGetElement(a.Get(), &index, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(out);  // new elements start empty
  const SAFEARRAYBOUND none{0, 0};
  // Shrinking to 0 elements is allowed and leaves an empty array.
  ASSERT_EQ(SafeArrayRedim(a.Get(), &none), S_OK);
  EXPECT_EQ(com::ElementCount(a.Get()), 0u);
}

TEST(SafeArray, CopyIsDeep) {
  SafeArrayPtr a(SafeArrayCreateVector(VT_BSTR, 1, 1));
  com::Bstr text = com::Bstr::FromUtf8("value");
  LONG index = 1;
  ASSERT_EQ(SafeArrayPutElement(a.Get(), &index, text.Get()), S_OK);
  SafeArrayPtr copy;
  ASSERT_EQ(SafeArrayCopy(a.Get(), copy.ReleaseAndGetAddressOf()), S_OK);
  // Destroying the source frees its strings, so reading the copy afterwards shows that it holds
  // its own.
  a.Reset();  // the copy owns its own strings
  LONG lower;
  // The copy keeps the source's lower bound of 1.
  ASSERT_EQ(SafeArrayGetLBound(copy.Get(), 1, &lower), S_OK);
  EXPECT_EQ(lower, 1);
  com::Bstr out;
  ASSERT_EQ(SafeArrayGetElement(copy.Get(), &index, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out.ToUtf8(), "value");

  SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
  // Copying a null array succeeds and writes null over the sentinel.
  ASSERT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
  EXPECT_EQ(none, nullptr);
}

TEST(SafeArray, DimensionsAreNumberedInCreationOrder) {
  // Each SAFEARRAYBOUND is {element count, lower bound}: 2 elements from 10 and 3 from 20, 6 in
  // all.
  const SAFEARRAYBOUND bounds[] = {{2, 10}, {3, 20}};  // first dimension, second dimension
  SafeArrayPtr a(SafeArrayCreate(VT_I2, 2, bounds));
  ASSERT_TRUE(a);
  LONG lower;
  ASSERT_EQ(SafeArrayGetLBound(a.Get(), 1, &lower), S_OK);
  EXPECT_EQ(lower, 10);
  ASSERT_EQ(SafeArrayGetLBound(a.Get(), 2, &lower), S_OK);
  EXPECT_EQ(lower, 20);
  EXPECT_EQ(a.Get()->rgsabound[0].lLbound, 20);  // stored last dimension first
  EXPECT_EQ(com::ElementCount(a.Get()), 6u);
  // Index vectors follow rgsabound: {second-dimension index, first-dimension index}.
  const LONG index[] = {22, 11};
  SHORT value = 7;
  // 22 lies in the second dimension's range 20..22, and 11 lies in the first dimension's range
  // 10..11.
  ASSERT_EQ(SafeArrayPutElement(a.Get(), index, &value), S_OK);
  // 12 is one past the first dimension's last index, 11.
  const LONG outside[] = {22, 12};
  EXPECT_EQ(SafeArrayPutElement(a.Get(), outside, &value), DISP_E_BADINDEX);
}

}  // namespace
