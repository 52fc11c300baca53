// The IVI-C buffer rules: text into a caller's character buffer, SAFEARRAYs
// into a caller's array, caller's strings into BSTRs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "include/tvorx4n.h"
#include "ivic/Buffers.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"

namespace {

// Fill byte for every buffer cell, so any cell the copy did not write still holds it afterwards.
constexpr char kUntouched = '#';

struct TextCase {
  const char* what;
  const char16_t* text;  // null: a null BSTR
  bool nullBuffer;
  ViInt32 size;
  ViStatus status;
  std::string written;  // what the buffer holds up to its NUL; nothing when kNothing
};
const std::string kNothing = "(nothing)";

// Traced on "0123456789": it needs 11 bytes with its NUL, so size 10 writes the first 9 characters
// and a NUL and returns 11. Size 0 or no buffer writes nothing and returns 11. A negative size
// writes the whole text and returns 0. Sizes count UTF-8 bytes: U+20AC is 3 bytes and needs 4, so
// size 3 keeps only 2 of them.
TEST(Buffers, TextFollowsTheIviCBufferRule) {
  const TextCase cases[] = {
      {"fits with its NUL", u"0123456789", false, 11, 0, "0123456789"},
      {"one byte short: cut, needs 11", u"0123456789", false, 10, 11, "012345678"},
      {"size 1: an empty text", u"0123456789", false, 1, 11, ""},
      {"size 0 asks for the size", u"0123456789", false, 0, 11, kNothing},
      {"no buffer asks for the size", u"0123456789", true, 11, 11, kNothing},
      {"a negative size copies the whole text", u"0123456789", false, -1, 0, "0123456789"},
      {"a null BSTR is the empty text", nullptr, false, 5, 0, ""},
      {"a null BSTR needs 1", nullptr, false, 0, 1, kNothing},
      {"UTF-8 bytes are counted", u"\u20AC", false, 4, 0, "\xE2\x82\xAC"},
      {"a character may be cut", u"\u20AC", false, 3, 4, "\xE2\x82"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A null text yields a null BSTR, which both copies treat as the empty text. com::Bstr owns
    // the value and frees it when the case ends.
    const com::Bstr value(c.text ? SysAllocString(c.text) : nullptr);
    std::array<ViChar, 16> buffer;
    buffer.fill(kUntouched);
    ViChar* target = c.nullBuffer ? nullptr : buffer.data();
    // The Bstr-object overload and the raw-BSTR overload must give the same status. Both write
    // into the same buffer, so the checks below see what the second call left.
    EXPECT_EQ(CopyBstrObjectToBuffer(value, target, c.size), c.status);
    EXPECT_EQ(CopyBstrToBuffer(value.Get(), target, c.size), c.status);
    if (c.written == kNothing) {
      // The whole buffer, all 16 cells, must still hold the fill byte.
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), kUntouched));
    } else {
      // Reads only up to the first NUL, so this check also requires that a NUL was written.
      EXPECT_EQ(std::string(buffer.data()), c.written);
      // Nothing past the NUL is touched.
      for (std::size_t i = c.written.size() + 1; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], kUntouched) << i;
    }
  }
}

// A one-dimensional SAFEARRAY of T's type with the values, from lower bound.
template <class T>
SAFEARRAY* MakeArray(const std::vector<T>& values, LONG lower = 0) {
  // Only a 4-byte T gets VT_I4; every other size gets VT_R8. The helper is therefore only
  // meaningful for ViInt32 and ViReal64.
  SAFEARRAY* psa =
      SafeArrayCreateVector(sizeof(T) == 4 ? VT_I4 : VT_R8, lower, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  // Access and Unaccess must pair up, or the array stays locked. The tests check later that cLocks
  // is back to 0.
  EXPECT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  if (!values.empty()) std::memcpy(data, values.data(), values.size() * sizeof(T));
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  return psa;
}

// These two overloads let CheckArrayRule reach the right copy function from the type of the
// caller's array alone.
[[nodiscard]] ViStatus CopyArray(SAFEARRAY** array, ViInt32 size, ViInt32 out[], ViInt32* actual) {
  return CopySafeArrayToInt32Buffer(array, size, out, actual);
}
[[nodiscard]] ViStatus CopyArray(SAFEARRAY** array, ViInt32 size, ViReal64 out[], ViInt32* actual) {
  return CopySafeArrayToReal64Buffer(array, size, out, actual);
}

template <class T>
void CheckArrayRule() {
  // Sentinels that no copy produces: -7 in the caller's array and -99 in the actual count mark
  // what was left unwritten.
  constexpr T kFill = T(-7);
  constexpr ViInt32 kActualUntouched = -99;
  const std::vector<T> three = {T(1), T(2), T(3)};
  struct Case {
    const char* what;
    bool noArray;     // no SAFEARRAY at all
    bool nullTarget;  // the caller's array is null
    bool nullActual;  // no actual-size pointer
    LONG lower;
    ViInt32 size;
    ViStatus status;
    ViInt32 actual;
    std::vector<T> out;  // the caller's array of 5 afterwards
  };
  // "lower bound other than 0": a SAFEARRAY with bounds 1 to 3 still lands at out[0..2], with
  // actual 3. "cut to the size": size 2 writes out[0..1] and reports actual 2, not 3.
  const Case cases[] = {
      {"all fit", false, false, false, 0, 5, 0, 3, {T(1), T(2), T(3), kFill, kFill}},
      {"cut to the size", false, false, false, 0, 2, 0, 2, {T(1), T(2), kFill, kFill, kFill}},
      {"size 0 copies nothing", false, false, false, 0, 0, 0, 0, {kFill, kFill, kFill, kFill, kFill}},
      {"no SAFEARRAY", true, false, false, 0, 5, 0, 0, {kFill, kFill, kFill, kFill, kFill}},
      {"no actual-size pointer",
       false,
       false,
       true,
       0,
       5,
       0,
       kActualUntouched,
       {T(1), T(2), T(3), kFill, kFill}},
      {"a lower bound other than 0 copies the elements there are",
       false,
       false,
       false,
       1,
       5,
       0,
       3,
       {T(1), T(2), T(3), kFill, kFill}},
      {"a null caller's array", false, true, false, 0, 5, VI_ERROR, kActualUntouched, {}},
      {"a negative size is refused, nothing written",
       false,
       false,
       false,
       0,
       -1,
       IVI_ERROR_INVALID_VALUE,
       kActualUntouched,
       {kFill, kFill, kFill, kFill, kFill}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SafeArrayPtr owns the array. psa is a separate copy of the pointer, so its address can be
    // handed to the copy function.
    com::SafeArrayPtr array(c.noArray ? nullptr : MakeArray(three, c.lower));
    SAFEARRAY* psa = array.Get();
    std::vector<T> out(5, kFill);
    ViInt32 actual = kActualUntouched;
    EXPECT_EQ(CopyArray(&psa, c.size, c.nullTarget ? nullptr : out.data(), c.nullActual ? nullptr : &actual),
              c.status);
    EXPECT_EQ(actual, c.actual);
    if (!c.nullTarget) {
      EXPECT_EQ(out, c.out);
    }
    // A copy that locked the data and returned without unlocking it would leave cLocks above 0.
    if (psa) {
      EXPECT_EQ(psa->cLocks, 0u) << "the data was left locked";
    }
  }
  // A null SAFEARRAY** is not an error: it succeeds and reports 0 elements copied.
  SCOPED_TRACE("no address of a SAFEARRAY");
  std::vector<T> out(5, kFill);
  ViInt32 actual = kActualUntouched;
  EXPECT_EQ(CopyArray(nullptr, 5, out.data(), &actual), VI_SUCCESS);
  EXPECT_EQ(actual, 0);
}

TEST(Buffers, ArraysOfInt32FollowTheArrayRule) {
  CheckArrayRule<ViInt32>();
}

TEST(Buffers, ArraysOfReal64FollowTheArrayRule) {
  CheckArrayRule<ViReal64>();
}

// An array of another element size or shape would be read past its end.
TEST(Buffers, AnArrayOfAnotherShapeIsNeverReadPastItsEnd) {
  // Each SAFEARRAYBOUND is {cElements, lLbound}, so this builds a 2 by 2 array with both lower
  // bounds at 0.
  const SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
  struct Case {
    const char* what;
    SAFEARRAY* array;
  };
  const Case cases[] = {
      {"2-byte elements", SafeArrayCreateVector(VT_I2, 0, 3)},
      {"8-byte elements into 4-byte ones", SafeArrayCreateVector(VT_R8, 0, 3)},
      {"two dimensions", SafeArrayCreate(VT_I4, 2, square)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    com::SafeArrayPtr owner(c.array);
    SAFEARRAY* psa = owner.Get();
    std::vector<ViInt32> out(8, -7);
    ViInt32 actual = -99;
    // Every mismatched shape must be refused with VI_ERROR. The caller's array must stay all -7
    // and the data must not stay locked.
    EXPECT_EQ(CopySafeArrayToInt32Buffer(&psa, 8, out.data(), &actual), VI_ERROR);
    EXPECT_EQ(out, std::vector<ViInt32>(8, -7));
    EXPECT_EQ(psa->cLocks, 0u);
  }
  // The reverse mismatch: 4-byte VT_I4 elements into an 8-byte ViReal64 array must also be refused
  // without writing.
  com::SafeArrayPtr ints(SafeArrayCreateVector(VT_I4, 0, 2));
  SAFEARRAY* psa = ints.Get();
  std::vector<ViReal64> reals(2, -7);
  ViInt32 actual = -99;
  EXPECT_EQ(CopySafeArrayToReal64Buffer(&psa, 2, reals.data(), &actual), VI_ERROR);
  EXPECT_EQ(reals, std::vector<ViReal64>(2, -7));
}

TEST(Buffers, ANegativeArraySizeIsRefusedWithATextNamingIt) {
  (void)tvorx4n_ClearError(VI_NULL);
  EXPECT_EQ(IviCCheckArraySize(VI_NULL, 0, "tvorx4n_GetDataFormat", "ArraySize"), VI_SUCCESS);
  EXPECT_EQ(IviCCheckArraySize(VI_NULL, 12, "tvorx4n_GetDataFormat", "ArraySize"), VI_SUCCESS);
  ViStatus code = 0;
  ViChar text[256] = "";
  // Sizes 0 and 12 must pass without recording any error for the null session.
  EXPECT_EQ(tvorx4n_GetError(VI_NULL, &code, sizeof text, text), VI_SUCCESS);
  EXPECT_EQ(code, VI_SUCCESS);

  const struct {
    ViInt32 size;
    const char* text;
  } cases[] = {
      {-1, "Invalid value '-1' for function 'tvorx4n_GetDataFormat', parameter 'ArraySize'."},
      {-2147483647 - 1,
       "Invalid value '-2147483648' for function 'tvorx4n_GetDataFormat', parameter 'ArraySize'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(IviCCheckArraySize(VI_NULL, c.size, "tvorx4n_GetDataFormat", "ArraySize"),
              IVI_ERROR_INVALID_VALUE);
    EXPECT_EQ(tvorx4n_GetError(VI_NULL, &code, sizeof text, text), VI_SUCCESS);
    EXPECT_EQ(code, IVI_ERROR_INVALID_VALUE);
    // The recorded text quotes the refused value in decimal, along with the function and parameter
    // names passed in.
    EXPECT_STREQ(text, c.text);
  }
}

TEST(Buffers, ACallersStringBecomesABstr) {
  // A null string gives a null BSTR, while "" gives a non-null BSTR of length 0.
  EXPECT_EQ(AnsiToBstr(nullptr).Get(), nullptr);
  const com::Bstr empty = AnsiToBstr("");
  ASSERT_NE(empty.Get(), nullptr);
  EXPECT_EQ(empty.Length(), 0u);
  // The caller's bytes are read as UTF-8: the two bytes C3 B6 become the single UTF-16 character
  // U+00F6.
  EXPECT_EQ(com::View(AnsiToBstr("Input1 h\xC3\xB6").Get()), std::u16string_view(u"Input1 h\u00F6"));
}

}  // namespace
