/*
 * Checks the VARIANT helpers against the behaviour the tests name as OLE Automation's. Most
 * conversions run from one table of ConversionCase rows, where each row builds a fresh source,
 * converts it with VariantChangeType and compares the result as text produced by Describe.
 * Separate tests cover locale independence, in-place conversion, reading through references,
 * interface targets, the ownership rules of VariantClear and VariantCopy, and the case-blind name
 * lookup of FindDispIds. Test objects are built with the small Text, Long, Real, Bool and Of
 * helpers.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "platform/com/CountedUnknown.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"
#include "support/Matchers.h"

namespace {

using com::Variant;
using orxtest::HexHr;

// Fills the VARIANT in place through the wrapper's arrow operator, storing a BSTR made from the
// UTF-8 text.
Variant Text(const char* text) {
  Variant v;
  v->vt = VT_BSTR;
  v->bstrVal = com::BstrFromUtf8(text);
  return v;
}

// Sets vt first and lets the caller fill the matching union member, so one helper serves any type
// that has no named builder.
Variant Of(VARTYPE vt, auto assign) {
  Variant v;
  v->vt = vt;
  assign(*v.Get());
  return v;
}

Variant Long(LONG value) {
  return Of(VT_I4, [&](VARIANT& v) { v.lVal = value; });
}
Variant Real(double value) {
  return Of(VT_R8, [&](VARIANT& v) { v.dblVal = value; });
}
Variant Bool(bool value) {
  return Of(VT_BOOL, [&](VARIANT& v) { v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; });
}

// The converted value as text, for comparing any result type in one table.
std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
      return "empty";
    case VT_NULL:
      return "null";
    case VT_BSTR:
      return "'" + com::Utf8FromBstr(v.bstrVal) + "'";
    case VT_BOOL:
      // Only the two canonical truth values read as true or false; any other bit pattern shows as
      // "bad bool", so a conversion that stores 1 instead of VARIANT_TRUE fails the comparison.
      return v.boolVal == VARIANT_TRUE ? "true" : (v.boolVal == VARIANT_FALSE ? "false" : "bad bool");
    case VT_R8:
      // std::to_string prints six decimals, which is why the table expects "1.500000" rather than
      // "1.5".
      return std::to_string(v.dblVal);
    case VT_R4:
      return std::to_string(v.fltVal);
    case VT_I1:
      // cVal is a char; going through int8_t and then int prints it as a signed number, so -1
      // reads "-1" and not as a character.
      return std::to_string(static_cast<int>(static_cast<int8_t>(v.cVal)));
    case VT_UI1:
      return std::to_string(v.bVal);
    case VT_I2:
      return std::to_string(v.iVal);
    case VT_UI2:
      return std::to_string(v.uiVal);
    case VT_I4:
      return std::to_string(v.lVal);
    case VT_UI4:
      return std::to_string(v.ulVal);
    case VT_I8:
      return std::to_string(v.llVal);
    case VT_UI8:
      return std::to_string(v.ullVal);
    default:
      return "vt " + std::to_string(v.vt);
  }
}

// One row of a conversion table; source is a plain function pointer, so each row's captureless
// lambda builds its own fresh VARIANT.
struct ConversionCase {
  const char* name;
  Variant (*source)();
  VARTYPE target;
  HRESULT hr;
  const char* expected;  // Describe() of the result when hr is S_OK
  // Conversion flags passed straight to VariantChangeType; only the VARIANT_ALPHABOOL row sets
  // them.
  USHORT flags = 0;
};

void RunConversions(const ConversionCase* begin, const ConversionCase* end) {
  for (const ConversionCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    Variant source = c->source();
    Variant result;
    const HRESULT hr = VariantChangeType(result.Get(), source.Get(), c->flags, c->target);
    // Comparing through HexHr makes a mismatch print both codes in hex.
    EXPECT_EQ(HexHr(hr), HexHr(c->hr));
    if (SUCCEEDED(hr) && SUCCEEDED(c->hr)) {
      // When both sides succeeded, the result must carry exactly the target type as well as the
      // expected text.
      EXPECT_EQ(result->vt, c->target);
      EXPECT_EQ(Describe(*result.Get()), c->expected);
    } else {
      // This branch also runs when the call succeeded but a failure was expected; the HRESULT
      // check above has then already failed.
      EXPECT_EQ(result->vt, VT_EMPTY);  // a failure leaves dest untouched
    }
  }
}

// Rounding rows show banker's rounding: 2.5 becomes 2, 3.5 becomes 4, and -2.5 becomes -2. For the
// same reason, 2147483647.5 rounds to the even 2147483648, which no longer fits a long and
// overflows.
const ConversionCase kConversions[] = {
    // Text to numbers, C locale, blanks allowed around the number.
    {"text to double", [] { return Text(" 1.5 "); }, VT_R8, S_OK, "1.500000"},
    {"exponent text to double", [] { return Text("-2.5E+01"); }, VT_R8, S_OK, "-25.000000"},
    {"text to long", [] { return Text("+42"); }, VT_I4, S_OK, "42"},
    {"real text rounds half to even", [] { return Text("2.5"); }, VT_I4, S_OK, "2"},
    {"and up when odd", [] { return Text("3.5"); }, VT_I4, S_OK, "4"},
    {"negative half", [] { return Text("-2.5"); }, VT_I4, S_OK, "-2"},
    {"long max", [] { return Text("2147483647"); }, VT_I4, S_OK, "2147483647"},
    {"past long max", [] { return Text("2147483648"); }, VT_I4, DISP_E_OVERFLOW, ""},
    {"unsigned 64-bit max", [] { return Text("18446744073709551615"); }, VT_UI8, S_OK,
     "18446744073709551615"},
    {"signed 64-bit min", [] { return Text("-9223372036854775808"); }, VT_I8, S_OK, "-9223372036854775808"},
    {"past every type", [] { return Text("1e999"); }, VT_I4, DISP_E_OVERFLOW, ""},
    {"negative to unsigned", [] { return Text("-1"); }, VT_UI1, DISP_E_OVERFLOW, ""},
    {"not a number", [] { return Text("abc"); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"trailing garbage", [] { return Text("12V"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    {"empty text", [] { return Text(""); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    {"only a sign", [] { return Text("-"); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"infinity is not a number", [] { return Text("inf"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
    // Text to boolean.
    {"True in any case", [] { return Text("tRUE"); }, VT_BOOL, S_OK, "true"},
    {"False", [] { return Text(" False "); }, VT_BOOL, S_OK, "false"},
    {"number text to bool", [] { return Text("2"); }, VT_BOOL, S_OK, "true"},
    {"zero text to bool", [] { return Text("0.0"); }, VT_BOOL, S_OK, "false"},
    {"other text to bool", [] { return Text("yes"); }, VT_BOOL, DISP_E_TYPEMISMATCH, ""},
    // Numbers to text.
    {"double to text", [] { return Real(0.1); }, VT_BSTR, S_OK, "'0.1'"},
    {"large double to text", [] { return Real(1e20); }, VT_BSTR, S_OK, "'1E+20'"},
    {"fifteen digits", [] { return Real(1.0 / 3); }, VT_BSTR, S_OK, "'0.333333333333333'"},
    {"long to text", [] { return Long(-7); }, VT_BSTR, S_OK, "'-7'"},
    {"bool to text", [] { return Bool(true); }, VT_BSTR, S_OK, "'-1'"},
    {"bool to words", [] { return Bool(false); }, VT_BSTR, S_OK, "'False'", VARIANT_ALPHABOOL},
    {"float to text", [] { return Of(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }); }, VT_BSTR, S_OK, "'0.1'"},
    {"unsigned 64 to text", [] { return Of(VT_UI8, [](VARIANT& v) { v.ullVal = 18446744073709551615ull; }); },
     VT_BSTR, S_OK, "'18446744073709551615'"},
    // Numbers among themselves.
    {"double to long", [] { return Real(-1.5); }, VT_I4, S_OK, "-2"},
    {"double past long", [] { return Real(2147483647.5); }, VT_I4, DISP_E_OVERFLOW, ""},
    {"nan to long", [] { return Real(std::nan("")); }, VT_I4, DISP_E_OVERFLOW, ""},
    {"long to unsigned short", [] { return Long(65535); }, VT_UI2, S_OK, "65535"},
    {"long past unsigned short", [] { return Long(65536); }, VT_UI2, DISP_E_OVERFLOW, ""},
    {"negative long to unsigned", [] { return Long(-1); }, VT_UI4, DISP_E_OVERFLOW, ""},
    {"long to bool", [] { return Long(5); }, VT_BOOL, S_OK, "true"},
    {"bool to long", [] { return Bool(true); }, VT_I4, S_OK, "-1"},
    {"double past float", [] { return Real(1e300); }, VT_R4, DISP_E_OVERFLOW, ""},
    {"unsigned 64 to double", [] { return Of(VT_UI8, [](VARIANT& v) { v.ullVal = 1ull << 63; }); }, VT_R8,
     S_OK, "9223372036854775808.000000"},
    // Empty and null.
    {"empty to long", [] { return Variant(); }, VT_I4, S_OK, "0"},
    {"empty to text", [] { return Variant(); }, VT_BSTR, S_OK, "''"},
    {"null to long", [] { return Of(VT_NULL, [](VARIANT&) {}); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
    {"anything to empty", [] { return Long(3); }, VT_EMPTY, S_OK, "empty"},
    // Targets that cannot be made.
    {"to a bad type", [] { return Long(3); }, 0x7FF, DISP_E_BADVARTYPE, ""},
    {"to a by-reference type", [] { return Long(3); }, VT_I4 | VT_BYREF, DISP_E_TYPEMISMATCH, ""},
    {"to an array", [] { return Long(3); }, VT_I4 | VT_ARRAY, DISP_E_TYPEMISMATCH, ""},
};

TEST(Variant, ChangeTypeConvertsAsOleAutomationDoes) {
  RunConversions(std::begin(kConversions), std::end(kConversions));
}

// The conversions must read and write a decimal point even while the process locale uses a decimal
// comma.
TEST(Variant, ChangeTypeIgnoresTheProcessLocale) {
  // A locale with a decimal comma, where one is installed; the C locale otherwise.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_ALL, name)) break;
  // Only the HRESULT and dblVal are checked here, so the expected text column is left empty.
  const ConversionCase cases[] = {
      {"text to double", [] { return Text("1.5"); }, VT_R8, S_OK, ""},
      {"comma is not a decimal point", [] { return Text("1,5"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Variant source = c.source();
    Variant result;
    EXPECT_EQ(HexHr(VariantChangeType(result.Get(), source.Get(), 0, c.target)), HexHr(c.hr));
    if (c.hr == S_OK) {
      EXPECT_EQ(result->dblVal, 1.5);
    }
  }
  Variant text;
  // The temporary Real(2.25) lives until the end of the full expression, so its pointer stays
  // valid for the call.
  ASSERT_EQ(VariantChangeType(text.Get(), Real(2.25).Get(), 0, VT_BSTR), S_OK);
  EXPECT_EQ(com::Utf8FromBstr(text->bstrVal), "2.25");
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(Variant, ChangeTypeInPlaceFreesTheOldValue) {
  Variant v = Text("12");
  // Source and destination are the same VARIANT, so the old BSTR must be released only after the
  // number has been read from it.
  ASSERT_EQ(VariantChangeType(v.Get(), v.Get(), 0, VT_I4), S_OK);  // the BSTR is freed (ASan checks)
  EXPECT_EQ(v->vt, VT_I4);
  EXPECT_EQ(v->lVal, 12);
  // A failed conversion leaves the value as it was.
  Variant w = Text("twelve");
  // A failed conversion must leave the original BSTR in place and still readable.
  EXPECT_EQ(VariantChangeType(w.Get(), w.Get(), 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(w->vt, VT_BSTR);
  EXPECT_EQ(com::Utf8FromBstr(w->bstrVal), "twelve");
}

// VT_BYREF sources are read through their pointer, and VT_VARIANT|VT_BYREF follows the pointer to
// the inner VARIANT.
TEST(Variant, ChangeTypeReadsThroughAReference) {
  double value = 2.5;
  Variant ref;
  ref->vt = VT_R8 | VT_BYREF;
  ref->pdblVal = &value;
  Variant result;
  ASSERT_EQ(VariantChangeType(result.Get(), ref.Get(), 0, VT_BSTR), S_OK);
  EXPECT_EQ(com::Utf8FromBstr(result->bstrVal), "2.5");

  Variant inner = Long(9);
  Variant refToVariant;
  refToVariant->vt = VT_VARIANT | VT_BYREF;
  refToVariant->pvarVal = inner.Get();
  ASSERT_EQ(VariantChangeType(result.Get(), refToVariant.Get(), 0, VT_R8), S_OK);
  EXPECT_EQ(result->dblVal, 9.0);

  Variant nullRef;
  nullRef->vt = VT_I4 | VT_BYREF;
  nullRef->plVal = nullptr;
  // A by-reference source whose pointer is null is refused with E_INVALIDARG.
  EXPECT_EQ(VariantChangeType(result.Get(), nullRef.Get(), 0, VT_R8), E_INVALIDARG);
}

TEST(Variant, ChangeTypeBetweenInterfacesQueries) {
  // The object answers IUnknown only, so a conversion to VT_DISPATCH cannot find the interface it
  // asks for.
  comtest::CountedUnknown object;  // answers IUnknown only
  Variant unknown;
  unknown->vt = VT_UNKNOWN;
  unknown->punkVal = &object;
  // This AddRef stands for the reference that the unknown VARIANT holds.
  object.AddRef();
  Variant result;
  EXPECT_EQ(VariantChangeType(result.Get(), unknown.Get(), 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(result.Get(), unknown.Get(), 0, VT_I4), DISP_E_TYPEMISMATCH);
  // After two refused conversions the count is still 2, so a failed conversion keeps no reference.
  EXPECT_EQ(object.Count(), 2u);
  ASSERT_EQ(VariantChangeType(result.Get(), unknown.Get(), 0, VT_UNKNOWN), S_OK);
  // A successful conversion to VT_UNKNOWN gives the result its own reference, which raises the
  // count to 3.
  EXPECT_EQ(object.Count(), 3u);
}

TEST(Variant, ClearFreesWhatItOwns) {
  comtest::CountedUnknown object;
  Variant v;
  v->vt = VT_UNKNOWN;
  v->punkVal = &object;
  object.AddRef();
  ASSERT_EQ(VariantClear(v.Get()), S_OK);
  // Clearing released the VARIANT's reference, so only the object's own count of 1 remains.
  EXPECT_EQ(object.Count(), 1u);
  EXPECT_EQ(v->vt, VT_EMPTY);

  // By reference: nothing is owned, nothing is freed.
  BSTR text = SysAllocString(u"mine");
  v->vt = VT_BSTR | VT_BYREF;
  v->pbstrVal = &text;
  ASSERT_EQ(VariantClear(v.Get()), S_OK);
  EXPECT_EQ(com::Utf8FromBstr(text), "mine");
  SysFreeString(text);

  // An array is destroyed with the VARIANT (ASan checks), unless it is locked.
  v->vt = VT_ARRAY | VT_BSTR;
  // A two-element BSTR vector owned by the VARIANT.
  v->parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  void* data;
  // SafeArrayAccessData locks the array, and VariantClear then refuses to destroy it and leaves vt
  // as it was.
  ASSERT_EQ(SafeArrayAccessData(v->parray, &data), S_OK);
  EXPECT_EQ(VariantClear(v.Get()), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v->vt, VT_ARRAY | VT_BSTR);
  ASSERT_EQ(SafeArrayUnaccessData(v->parray), S_OK);
  EXPECT_EQ(VariantClear(v.Get()), S_OK);

  v->vt = 0x7FF;
  EXPECT_EQ(VariantClear(v.Get()), DISP_E_BADVARTYPE);
  // The bad type is reset so that v holds nothing invalid after the check.
  v->vt = VT_EMPTY;
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, CopyIsDeepAndKeepsEmbeddedZeros) {
  Variant source;
  source->vt = VT_BSTR;
  // SysAllocStringLen keeps the zero in the middle, so the string is three characters long, not
  // one.
  source->bstrVal = SysAllocStringLen(u"a\0b", 3);
  // The destination starts as a long, so VariantCopy must first clear whatever it already holds.
  Variant copy = Long(1);
  ASSERT_EQ(VariantCopy(copy.Get(), source.Get()), S_OK);
  ASSERT_EQ(copy->vt, VT_BSTR);
  EXPECT_NE(copy->bstrVal, source->bstrVal);
  // The length comes from the BSTR's own length, not from its first zero character.
  EXPECT_EQ(SysStringLen(copy->bstrVal), 3u);
  EXPECT_EQ(VariantCopy(copy.Get(), copy.Get()), S_OK);  // copying onto itself changes nothing

  Variant array;
  array->vt = VT_ARRAY | VT_I4;
  array->parray = SafeArrayCreateVector(VT_I4, 0, 2);
  ASSERT_EQ(VariantCopy(copy.Get(), array.Get()), S_OK);
  // The array copy is deep: a new SAFEARRAY holding the same two elements.
  EXPECT_NE(copy->parray, array->parray);
  EXPECT_EQ(com::ElementCount(copy->parray), 2u);

  Variant bad;
  bad->vt = 0x7FF;
  EXPECT_EQ(VariantCopy(copy.Get(), bad.Get()), DISP_E_BADVARTYPE);
  // The bad type is reset so that bad holds nothing invalid afterwards.
  bad->vt = VT_EMPTY;
  EXPECT_EQ(copy->vt, VT_ARRAY | VT_I4);  // unchanged by the refused copy
}

TEST(Dispatch, FindsNamesWithoutRegardToCase) {
  // Each name maps to the DISPID that FindDispIds reports for it.
  const com::DispatchName table[] = {{u"OnTraceEvent", 1}, {u"Other", 2}};
  std::u16string name = u"ontraceevent";
  // LPOLESTR points into the u16string's buffer, so the string must outlive the call.
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  ASSERT_EQ(com::FindDispIds(table, names, 1, &id), S_OK);
  EXPECT_EQ(id, 1);
  std::u16string unknown = u"OnTrace";
  names[0] = unknown.data();
  // Names are matched as whole names: a prefix such as "OnTrace" is unknown, and the id is set to
  // DISPID_UNKNOWN.
  EXPECT_EQ(com::FindDispIds(table, names, 1, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // Asking for zero names is refused with E_INVALIDARG.
  EXPECT_EQ(com::FindDispIds(table, names, 0, &id), E_INVALIDARG);
}

}  // namespace
