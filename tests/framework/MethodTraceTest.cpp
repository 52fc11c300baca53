/*
 * Tests the XML that a traced call writes to the trace log. A CMethodTrace is built from a log, an
 * interface name, a method name, a pointer to the call's HRESULT and a list of parameter records.
 * Its element is written at entry, and its HRESULT and execution time are added when it goes out
 * of scope. The fixture's TraceToText opens a log, runs one call, closes the log and returns the
 * file's text, and Parameters cuts out just the parameter lines so that table cases can compare
 * them. Cases cover value formatting for each VARIANT type, arrays under the TraceArray settings,
 * error text, nesting, and how the end of a call deals with a log that is closed, reopened or
 * asked to close during the call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "TraceTestSupport.h"
#include "framework/trace/MethodTrace.h"
#include "framework/trace/TraceLog.h"
#include "platform/com/ErrorInfo.h"
#include "support/Matchers.h"

namespace {

using orxtest::HexHr;
using tracetest::IsWellFormedXml;
using tracetest::ReadFile;

// The values have gaps, so InEnum and OutEnum are seen to write the raw integer (3, 2) and not the
// position in the enum.
enum TestEnum : int32_t { kTestZero = 0, kTestTwo = 2, kTestThree = 3 };

// Adds two helpers to the trace fixture. One runs a single call against a fresh log file. The
// other extracts the parameter lines from that file's text.
class MethodTrace : public tracetest::TraceLogFixture {
 protected:
  // Opens a log, runs call, closes the log and returns the file's text.
  std::string TraceToText(const std::function<void(CTraceLog&)>& call) {
    // Each call gets a new file from Open, so cases never see each other's records.
    Open();
    call(m_log);
    // The path is taken before CloseAndRead, so the file can be removed after its text has been
    // read.
    const std::string path = m_log.GetFilePath();
    const std::string text = CloseAndRead();
    std::filesystem::remove(path);
    return text;
  }
  // What stands between the "Method" start tag and its "HRESULT" element.
  static std::string Parameters(const std::string& text) {
    // The search starts at the Method tag. Without that, the ">\r\n" ending the XML declaration or
    // the TraceRecords start tag would be found first.
    const size_t start = text.find(">\r\n", text.find("\t<Method "));
    const size_t end = text.find("\t\t<HRESULT ");
    // A text with no Method element, or with pieces in the wrong order, yields a marker string, so
    // a failing case prints something that can be read.
    if (start == std::string::npos || end == std::string::npos || end < start) return "(no method)";
    // The +3 skips the ">\r\n" of the start tag. A method without parameters gives an empty
    // string, because end then equals start + 3.
    return text.substr(start + 3, end - start - 3);
  }
};

// Checks the whole file for one call: declaration, root, Method with name, interface, start time,
// thread and timestamp, then one parameter, the HRESULT and the execution time, all with CRLF and
// tab indentation.
TEST_F(MethodTrace, WritesOneMethodElementExactly) {
  const std::string text = TraceToText([this](CTraceLog& log) {
    HRESULT hr = E_FAIL;
    const double val = 1.5;
    // The trace starts here and ends when the lambda returns. Everything set before that return is
    // what gets written at exit.
    CMethodTrace trace(&log, "ITorvaneOrx4nInputConductance", "put_Level", &hr,
                       {CTraceParameter::InDouble("val", val)});
    EXPECT_TRUE(trace.IsActive());
    // Execution time comes from the counter: 25 ticks are written as 2.500000e-05 seconds. The 7
    // ms clock advance that follows adds nothing to it.
    m_clock.AdvanceCounter(25);  // 25 us
    m_clock.AdvanceMilliseconds(7);
    // The trace reads the HRESULT through its pointer at exit, so the E_FAIL present at
    // construction never appears. The record shows 0x00000000.
    hr = S_OK;
  });
  // The Thread attribute is the OS thread id of the caller, so the expectation is built from
  // gettid rather than written as a literal.
  const std::string thread = std::to_string(::gettid());
  EXPECT_EQ(
      text,
      "<?xml version=\"1.0\"?>\r\n"
      "<TraceRecords>\r\n"
      "\t<Method Name=\"put_Level\" Interface=\"ITorvaneOrx4nInputConductance\" StartTime=\"16:45:9:250\" "
      "Thread=\"" +
          thread +
          "\" Timestamp=\"1000\">\r\n"
          "\t\t<Parameter Name=\"val\" Direction=\"In\" Value=\"1.5\" DataType=\"Double\"/>\r\n"
          "\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
          "\t\t<Execution ExecutionTime=\"2.500000e-05\"/>\r\n"
          "\t</Method>\r\n"
          "</TraceRecords>\r\n");
}

// Builds a record, runs a traced call with it, and lets the body set what
// the out-pointers get.
template <class Value, class Build>
std::function<void(CTraceLog&)> Call(Value initial, Value produced, Build build) {
  // The record is built from a pointer to value while value still holds initial, then value is set
  // to produced before the trace ends. Out cases therefore show produced, and an InOut case shows
  // both.
  return [=](CTraceLog& log) {
    Value value = initial;
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "ITest", "Member", &hr, {build(&value)});
    value = produced;
  };
}

// The record is captured by copy, so the lambda can outlive the temporary passed in.
std::function<void(CTraceLog&)> CallWith(CTraceParameter record) {
  return [=](CTraceLog& log) {
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "ITest", "Member", &hr, {record});
  };
}

// Stores the bits through the 64-bit union member. Narrower VARTYPEs read the same storage from
// its start, so VT_I2 with 0xFFFE reads -2 on a little-endian target.
VARIANT Scalar(VARTYPE type, int64_t bits) {
  VARIANT v{};
  v.vt = type;
  v.llVal = bits;
  return v;
}

TEST_F(MethodTrace, ParameterValuesAndTypes) {
  // The string holds a quote, an ampersand and angle brackets, so the case proves each is escaped
  // as an XML entity.
  static com::Bstr in = com::Bstr::FromUtf8("a\"b & <c>");
  static double nan = std::numeric_limits<double>::quiet_NaN();
  VARIANT real4{};
  real4.vt = VT_R4;
  real4.fltVal = 0.1f;
  VARIANT nullString{};
  nullString.vt = VT_BSTR;
  VARIANT byRefVariant{};
  byRefVariant.vt = VT_VARIANT | VT_BYREF;
  VARIANT nullReference{};
  nullReference.vt = VT_R8 | VT_BYREF;
  // Builds the expected self-closing Parameter line at the two-tab depth of a parameter inside a
  // Method element.
  const auto p = [](const char* name, const char* direction, const char* value, const char* type) {
    return std::string("\t\t<Parameter Name=\"") + name + "\" Direction=\"" + direction + "\" Value=\"" +
           value + "\" DataType=\"" + type + "\"/>\r\n";
  };
  // Each row names a case, the call to trace and its expected parameter lines. For example, 0.1 +
  // 0.2 is written as 0.3 because doubles get 15 significant digits, and a VT_R4 of 0.1f widened
  // to double shows its float error as 0.100000001490116.
  struct Case {
    const char* name;
    std::function<void(CTraceLog&)> call;
    std::string expected;
  } cases[] = {
      {"InBool", CallWith(CTraceParameter::InBool("on", -1)), p("on", "In", "true", "Boolean")},
      {"OutBool",
       Call<VARIANT_BOOL>(-1, 0, [](VARIANT_BOOL* v) { return CTraceParameter::OutBool("val", v); }),
       p("val", "Out", "false", "Boolean")},
      {"InLong", CallWith(CTraceParameter::InLong("n", -7)), p("n", "In", "-7", "Int32")},
      {"OutLong", Call<int32_t>(0, 42, [](int32_t* v) { return CTraceParameter::OutLong("val", v); }),
       p("val", "Out", "42", "Int32")},
      {"InDouble, 15 significant digits", CallWith(CTraceParameter::InDouble("x", 0.1 + 0.2)),
       p("x", "In", "0.3", "Double")},
      {"InDouble, small", CallWith(CTraceParameter::InDouble("x", 1e-7)), p("x", "In", "1e-07", "Double")},
      {"InDouble, NaN", CallWith(CTraceParameter::InDouble("x", nan)), p("x", "In", "nan", "Double")},
      {"OutDouble",
       Call<double>(0, 1234567.891, [](double* v) { return CTraceParameter::OutDouble("val", v); }),
       p("val", "Out", "1234567.891", "Double")},
      {"InString, escaped", CallWith(CTraceParameter::InString("s", in.Get())),
       p("s", "In", "a&quot;b &amp; &lt;c&gt;", "String")},
      {"InString, null", CallWith(CTraceParameter::InString("s", nullptr)), p("s", "In", "", "String")},
      {"OutString",
       [](CTraceLog& log) {
         BSTR value = nullptr;
         HRESULT hr = S_OK;
         {
           // The trace sees value as null at entry. The string is assigned inside this inner
           // scope, so the trace reads it at exit, before the string is freed below.
           CMethodTrace trace(&log, "ITest", "Member", &hr, {CTraceParameter::OutString("val", &value)});
           value = com::BstrFromUtf8("\xCE\xA9 'x'");
         }
         // The BSTR is freed only after the trace has ended; freeing it inside the scope would
         // leave the exit read pointing at freed memory.
         SysFreeString(value);
       },
       p("val", "Out", "\xCE\xA9 &apos;x&apos;", "String")},
      {"OutInt64 above 32 bits",
       Call<int64_t>(0, 5000000000, [](int64_t* v) { return CTraceParameter::OutInt64("val", v); }),
       p("val", "Out", "5000000000", "Int64")},
      {"InEnum", CallWith(CTraceParameter::InEnum("mode", kTestThree)), p("mode", "In", "3", "Int32")},
      {"OutEnum",
       Call<TestEnum>(kTestZero, kTestTwo, [](TestEnum* v) { return CTraceParameter::OutEnum("val", v); }),
       p("val", "Out", "2", "Int32")},
      {"OutInterface",
       Call<IUnknown*>(nullptr, nullptr,
                       [](IUnknown** v) { return CTraceParameter::OutInterface("val", v); }),
       p("val", "Out", "(interface)", "IUnknown")},
      {"VT_UI4 as signed", CallWith({"u", Scalar(VT_UI4, 0xFFFFFFFF), kTraceIn}),
       p("u", "In", "-1", "UInt32")},
      {"VT_I1 as a byte", CallWith({"c", Scalar(VT_I1, 0xFF), kTraceIn}), p("c", "In", "255", "Char")},
      {"VT_I2", CallWith({"s", Scalar(VT_I2, 0xFFFE), kTraceIn}), p("s", "In", "-2", "Int16")},
      {"VT_UI2", CallWith({"s", Scalar(VT_UI2, 0xFFFE), kTraceIn}), p("s", "In", "65534", "UInt16")},
      {"VT_UI8", CallWith({"q", Scalar(VT_UI8, -1), kTraceIn}),
       p("q", "In", "18446744073709551615", "UInt64")},
      {"VT_R4 widened", CallWith({"f", real4, kTraceIn}), p("f", "In", "0.100000001490116", "Single")},
      {"VT_EMPTY", CallWith({"e", Scalar(VT_EMPTY, 0), kTraceIn}), p("e", "In", "(empty)", "(unknown)")},
      {"VT_NULL", CallWith({"e", Scalar(VT_NULL, 0), kTraceIn}), p("e", "In", "(null)", "(unknown)")},
      {"VT_DATE", CallWith({"d", Scalar(VT_DATE, 0), kTraceIn}), p("d", "In", "(unknown)", "(unknown)")},
      {"by-reference VARIANT", CallWith({"v", byRefVariant, kTraceOut}),
       p("v", "Out", "(variant)", "VARIANT")},
      {"null reference", CallWith({"r", nullReference, kTraceOut}), p("r", "Out", "(null)", "Double")},
      {"null BSTR value", CallWith({"s", nullString, kTraceIn}), p("s", "In", "", "String")},
      {"InOut at entry and exit",
       Call<int32_t>(1, 2,
                     [](int32_t* v) {
                       // An InOut record is a by-reference VT_I4 VARIANT that points at the
                       // caller's value. It is read at entry (1) and at exit (2), which gives two
                       // Parameter lines.
                       VARIANT ref{};
                       ref.vt = VT_I4 | VT_BYREF;
                       ref.plVal = v;
                       return CTraceParameter("io", ref, kTraceInOut);
                     }),
       p("io", "InOut", "1", "Int32") + p("io", "InOut", "2", "Int32")},
  };
  // Each case writes its own file. The output is checked for well-formedness as a whole and for
  // its parameter lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = TraceToText(c.call);
    EXPECT_TRUE(IsWellFormedXml(text)) << text;
    EXPECT_EQ(Parameters(text), c.expected);
  }
}

// Direction 7 matches none of the direction values used here. The record is still written, with an
// empty Direction, and the call returns E_UNEXPECTED.
TEST_F(MethodTrace, UnknownDirectionIsWrittenEmptyAndFails) {
  Open();
  // No CMethodTrace is running here, so the test opens and closes the element that
  // WriteTraceParameter writes into by hand.
  m_log.StartTraceElement("Parameter", true);
  EXPECT_EQ(HexHr(WriteTraceParameter({"x", Scalar(VT_I4, 5), 7}, m_log)), HexHr(E_UNEXPECTED));
  m_log.EndTraceElement(true);
  const std::string text = CloseAndRead();
  EXPECT_NE(text.find("<Parameter Name=\"x\" Direction=\"\" Value=\"5\" DataType=\"Int32\"/>"),
            std::string::npos)
      << text;
}

// A SAFEARRAY of doubles 0, 0.5, 1, ...
com::SafeArrayPtr Doubles(ULONG count) {
  // Builds a vector with lower bound 0. EXPECT is used in the loop rather than ASSERT because
  // gtest's ASSERT macros only work in functions that return void.
  com::SafeArrayPtr array(SafeArrayCreateVector(VT_R8, 0, count));
  for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
    double value = i * 0.5;
    EXPECT_EQ(SafeArrayPutElement(array.Get(), &i, &value), S_OK);
  }
  return array;
}

TEST_F(MethodTrace, Arrays) {
  com::SafeArrayPtr doubles = Doubles(100);
  com::SafeArrayPtr three = Doubles(3);
  // Two dimensions: 2 elements from lower bound 0, and 3 elements from lower bound 1.
  SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 1}};
  com::SafeArrayPtr twoDims(SafeArrayCreate(VT_I4, 2, bounds));
  // A BSTR vector with lower bound 5, so its indices are 5 and 6; the trace must start at the
  // lower bound and not at 0.
  com::SafeArrayPtr strings(SafeArrayCreateVector(VT_BSTR, 5, 2));
  for (LONG i = 5; i < 7; ++i) {
    com::Bstr text = com::Bstr::FromUtf8(i == 5 ? "<a>" : "b&c");
    ASSERT_EQ(SafeArrayPutElement(strings.Get(), &i, text.Get()), S_OK);
  }
  // Elements of a VARIANT array are written with their own types (Int32, String) under the array's
  // VARIANT[] DataType.
  com::SafeArrayPtr variants(SafeArrayCreateVector(VT_VARIANT, 0, 2));
  {
    LONG i = 0;
    VARIANT v = Scalar(VT_I4, 7);
    ASSERT_EQ(SafeArrayPutElement(variants.Get(), &i, &v), S_OK);
    i = 1;
    com::Variant s;
    s->vt = VT_BSTR;
    s->bstrVal = com::BstrFromUtf8("x");
    // SafeArrayPutElement copies the VARIANT into the array, so s still owns and frees its own
    // BSTR.
    ASSERT_EQ(SafeArrayPutElement(variants.Get(), &i, s.Get()), S_OK);
  }
  const auto element = [](const char* value, const char* type) {
    return std::string("\t\t\t<Element Value=\"") + value + "\" DataType=\"" + type + "\"/>\r\n";
  };
  // The first ten of the hundred doubles: 0, 0.5, up to 4.5. %g gives the same short forms the
  // trace writes for them.
  std::string tenElements;
  for (double v = 0; v < 5; v += 0.5) {
    char text[16];
    std::snprintf(text, sizeof text, "%g", v);
    tenElements += element(text, "Double");
  }
  std::string dimSizes;
  // The sizes are read back from rgsabound, so the expectation follows whatever order the array
  // stores its dimensions in.
  for (UINT d = 0; d < 2; ++d)
    dimSizes += (d ? "," : "") + std::to_string(twoDims.Get()->rgsabound[d].cElements);
  // Two single-digit sizes and one comma make three characters; this guards the expectation built
  // above.
  ASSERT_EQ(dimSizes.size(), 3u);

  // Rows pair the TraceArray setting and element limit with a record. With 100 elements and a
  // limit of 10, DimSizes still says 100 but only ten Elements follow. A limit of 0 or below,
  // TraceArray off, or two dimensions each write a self-closing tag. A null array gives
  // NumDims="0" with no DataType.
  struct Case {
    const char* name;
    bool traceArray;
    int32_t sizeMax;
    CTraceParameter record;
    std::string expected;
  } cases[] = {
      {"100 doubles, ten written", true, 10, CTraceParameter::InArray("data", doubles.Get()),
       "\t\t<Parameter Name=\"data\" Direction=\"In\" NumDims=\"1\" DimSizes=\"100\" "
       "DataType=\"Double[]\">\r\n" +
           tenElements + "\t\t</Parameter>\r\n"},
      {"TraceArray off", false, 10, CTraceParameter::InArray("data", doubles.Get()),
       "\t\t<Parameter Name=\"data\" Direction=\"In\" NumDims=\"1\" DimSizes=\"100\" "
       "DataType=\"Double[]\"/>\r\n"},
      {"fewer elements than the limit", true, 10, CTraceParameter::InArray("data", three.Get()),
       "\t\t<Parameter Name=\"data\" Direction=\"In\" NumDims=\"1\" DimSizes=\"3\" "
       "DataType=\"Double[]\">\r\n" +
           element("0", "Double") + element("0.5", "Double") + element("1", "Double") +
           "\t\t</Parameter>\r\n"},
      {"a limit of 0", true, 0, CTraceParameter::InArray("data", three.Get()),
       "\t\t<Parameter Name=\"data\" Direction=\"In\" NumDims=\"1\" DimSizes=\"3\" "
       "DataType=\"Double[]\"/>\r\n"},
      {"a negative limit", true, -1, CTraceParameter::InArray("data", three.Get()),
       "\t\t<Parameter Name=\"data\" Direction=\"In\" NumDims=\"1\" DimSizes=\"3\" "
       "DataType=\"Double[]\"/>\r\n"},
      {"two dimensions: no elements", true, 10, CTraceParameter::InArray("m", twoDims.Get()),
       "\t\t<Parameter Name=\"m\" Direction=\"In\" NumDims=\"2\" DimSizes=\"" + dimSizes +
           "\" DataType=\"Int32[]\"/>\r\n"},
      {"strings from a lower bound of 5", true, 10, CTraceParameter::InArray("s", strings.Get()),
       "\t\t<Parameter Name=\"s\" Direction=\"In\" NumDims=\"1\" DimSizes=\"2\" DataType=\"String[]\">\r\n" +
           element("&lt;a&gt;", "String") + element("b&amp;c", "String") + "\t\t</Parameter>\r\n"},
      {"variants yield their own types", true, 10, CTraceParameter::InArray("v", variants.Get()),
       "\t\t<Parameter Name=\"v\" Direction=\"In\" NumDims=\"1\" DimSizes=\"2\" DataType=\"VARIANT[]\">\r\n" +
           element("7", "Int32") + element("x", "String") + "\t\t</Parameter>\r\n"},
      {"null In array", true, 10, CTraceParameter::InArray("data", nullptr),
       "\t\t<Parameter Name=\"data\" Direction=\"In\" NumDims=\"0\"/>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings persist in m_log across cases, so each row sets them again before its call.
    m_log.SetTraceArray(c.traceArray);
    m_log.SetTraceArraySizeMax(c.sizeMax);
    const std::string text = TraceToText(CallWith(c.record));
    EXPECT_TRUE(IsWellFormedXml(text)) << text;
    EXPECT_EQ(Parameters(text), c.expected);
  }
}

// An Out array is read when the trace ends: a null at entry and a filled array at exit gives one
// Element. An array never filled gives NumDims="0".
TEST_F(MethodTrace, OutArrayIsReadAtExit) {
  m_log.SetTraceArray(true);
  struct Case {
    const char* name;
    bool fill;
    std::string expected;
  } cases[] = {
      {"filled by the call", true,
       "\t\t<Parameter Name=\"val\" Direction=\"Out\" NumDims=\"1\" DimSizes=\"1\" DataType=\"Double[]\">\r\n"
       "\t\t\t<Element Value=\"0\" DataType=\"Double\"/>\r\n\t\t</Parameter>\r\n"},
      {"left null", false, "\t\t<Parameter Name=\"val\" Direction=\"Out\" NumDims=\"0\"/>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = TraceToText([&](CTraceLog& log) {
      SAFEARRAY* out = nullptr;
      HRESULT hr = S_OK;
      {
        CMethodTrace trace(&log, "ITest", "Fetch", &hr, {CTraceParameter::OutArray("val", &out)});
        // Detach hands ownership of the new array to out, which is destroyed below after the trace
        // has read it.
        if (c.fill) out = Doubles(1).Detach();
      }
      EXPECT_EQ(SafeArrayDestroy(out), S_OK);
    });
    EXPECT_EQ(Parameters(text), c.expected);
  }
}

// Message is written only for a failing HRESULT when error information is set; success codes never
// get one, even when error information is present. The thread's error object must still be there
// for the client afterwards.
TEST_F(MethodTrace, ResultAndErrorText) {
  struct Case {
    const char* name;
    HRESULT hr;
    const char16_t* description;  // null: no error information
    std::string expected;
  } cases[] = {
      {"failure with error information", static_cast<HRESULT>(0x80047010), u"Invalid value & <range> \"x\"",
       "<HRESULT Value=\"0x80047010\" Message=\"Invalid value &amp; &lt;range&gt; &quot;x&quot;\"/>"},
      {"failure without error information", E_FAIL, nullptr, "<HRESULT Value=\"0x80004005\"/>"},
      {"success with stale error information", S_OK, u"stale", "<HRESULT Value=\"0x00000000\"/>"},
      {"a warning carries no message", 0x00047065, u"a warning", "<HRESULT Value=\"0x00047065\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    com::ComPtr<IErrorInfo> before;
    const std::string text = TraceToText([&](CTraceLog& log) {
      HRESULT hr = S_OK;
      CMethodTrace trace(&log, "ITorvaneOrx4nInput", "put_VoltageLevel", &hr);
      // Clears any error information left by an earlier case, so the no-information row really has
      // none.
      ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
      if (c.description) {
        com::ErrorFields fields;
        fields.description = c.description;
        ASSERT_EQ(com::SetThreadError(fields), S_OK);
        // Keeps the object just set, to compare with what GetErrorInfo returns once the trace has
        // ended.
        ASSERT_EQ(com::PeekErrorInfo(before.ReleaseAndGetAddressOf()), S_OK);
      }
      hr = c.hr;
    });
    // The HRESULT line sits at two-tab depth inside the Method element; special characters in the
    // description are escaped.
    EXPECT_NE(text.find("\t\t" + c.expected + "\r\n"), std::string::npos) << text;
    // The client still receives the same error object.
    com::ComPtr<IErrorInfo> after;
    // GetErrorInfo returns S_FALSE when no object is set. Otherwise it must return the same
    // object, so writing the trace neither takes nor replaces it.
    ASSERT_EQ(GetErrorInfo(0, after.ReleaseAndGetAddressOf()), c.description ? S_OK : S_FALSE);
    EXPECT_EQ(after.Get(), before.Get());
  }
}

// A trace started while another is running is written inside the outer element, after its
// parameters and before its HRESULT and Execution.
TEST_F(MethodTrace, NestedCallsAreWrittenInsideTheOuterCall) {
  const std::string text = TraceToText([](CTraceLog& log) {
    HRESULT outerHr = S_OK;
    CMethodTrace outer(&log, "ITorvaneOrx4n", "Outer", &outerHr, {CTraceParameter::InLong("n", 1)});
    {
      HRESULT hr = S_OK;
      CMethodTrace inner(&log, "ITorvaneOrx4nInput", "Inner1", &hr);
    }
    {
      HRESULT hr = S_OK;
      CMethodTrace inner(&log, "ITorvaneOrx4nInput", "Inner2", &hr);
      HRESULT innermostHr = E_FAIL;
      // Built after Inner2 in the same scope and destroyed before it, so it becomes a child of
      // Inner2 rather than a sibling.
      CMethodTrace innermost(&log, "ITorvaneOrx4nInput", "Innermost", &innermostHr);
    }
  });
  pugi::xml_document doc;
  ASSERT_TRUE(IsWellFormedXml(text, &doc)) << text;
  const pugi::xml_node outer = doc.child("TraceRecords").child("Method");
  ASSERT_TRUE(outer);
  EXPECT_FALSE(outer.next_sibling());
  std::vector<std::string> children;
  for (pugi::xml_node child : outer.children())
    children.push_back(std::string(child.name()) + ":" + child.attribute("Name").value());
  EXPECT_EQ(children, (std::vector<std::string>{"Parameter:n", "Method:Inner1", "Method:Inner2",
                                                "HRESULT:", "Execution:"}));
  const pugi::xml_node innermost = outer.find_child_by_attribute("Method", "Name", "Inner2").child("Method");
  EXPECT_STREQ(innermost.attribute("Name").value(), "Innermost");
  EXPECT_STREQ(innermost.child("HRESULT").attribute("Value").value(), "0x80004005");
  // Nested elements are indented one TAB per level.
  EXPECT_NE(text.find("\n\t\t\t<Method Name=\"Innermost\""), std::string::npos) << text;
}

// Whether a trace is active is decided when it is built. Opening the log while it runs does not
// make it write, so the file holds only an empty TraceRecords.
TEST_F(MethodTrace, CallStartedWhileClosedIsNotTraced) {
  HRESULT hr = S_OK;
  {
    CMethodTrace trace(&m_log, "IIviDriver", "Initialize", &hr);
    EXPECT_FALSE(trace.IsActive());
    Open();
  }
  EXPECT_EQ(CloseAndRead(), "<?xml version=\"1.0\"?>\r\n<TraceRecords/>\r\n");
  // A null log also gives an inactive trace.
  CMethodTrace noLog(nullptr, "IIviDriver", "Reset", &hr);
  EXPECT_FALSE(noLog.IsActive());
}

// A Close asked for during a traced call first writes that call's record at exit, then closes the
// file, so the record is the file's last element.
TEST_F(MethodTrace, TracedCloseEndsTheFileAfterItsOwnRecord) {
  const std::string text = TraceToText([](CTraceLog& log) {
    HRESULT hr = S_OK;
    CMethodTrace trace(&log, "IIviDriver", "Close", &hr);
    log.SetClosePending();
  });
  // The log is already closed; CloseAndRead finds nothing more to write.
  EXPECT_EQ(m_log.GetState(), CTraceState::kClosed);
  // The close request is used up by the trace that carried it out.
  EXPECT_FALSE(m_log.IsClosePending());
  ASSERT_TRUE(IsWellFormedXml(text)) << text;
  EXPECT_NE(text.find("\t</Method>\r\n</TraceRecords>\r\n"), std::string::npos) << text;
}

// The end of a call, traced or not, carries out a Close that was asked for
// during it, and only then; a call that is not traced reaches the log for
// nothing else.
TEST_F(MethodTrace, TheEndOfACallTracedOrNotClosesTheLogOnlyWhenAskedTo) {
  // A call that is not traced still carries out a requested close. Without a request, it leaves
  // the state as it found it: a log never opened stays closed.
  struct Case {
    const char* name;
    bool open;          // the log is open as the call starts (the call is traced)
    bool closeAsked;    // a Close asks for the end of the log during the call
    CTraceState after;  // the log's state once the call has ended
  };
  const Case cases[] = {
      {"traced, close asked", true, true, CTraceState::kClosed},
      {"traced, no close", true, false, CTraceState::kOpen},
      {"not traced, close asked", false, true, CTraceState::kClosed},
      {"not traced, no close", false, false, CTraceState::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.open) Open();
    {
      HRESULT hr = S_OK;
      CMethodTrace trace(&m_log, "ITest", "Call", &hr);
      EXPECT_EQ(trace.IsActive(), c.open);
      if (c.closeAsked) m_log.SetClosePending();
    }
    EXPECT_FALSE(m_log.IsClosePending());
    EXPECT_EQ(m_log.GetState(), c.after);
    // Resets the log to closed so the next case starts from a known state.
    m_log.CloseTraceLog();
  }
}

// The outer trace begins on the first file, which is ended while it runs; the inner trace runs on
// a second file. Each file must hold exactly its own call, and the outer trace's exit must add
// nothing to the second.
TEST_F(MethodTrace, ExitNeverWritesIntoAFileOpenedDuringTheCall) {
  std::string first, second;
  {
    HRESULT hr = S_OK;
    Open();
    first = m_log.GetFilePath();
    CMethodTrace outer(&m_log, "ITest", "Outer", &hr);
    m_log.SetTrace(false);  // ends the first file
    Open();
    second = m_log.GetFilePath();
    HRESULT innerHr = S_OK;
    CMethodTrace inner(&m_log, "ITest", "Inner", &innerHr);
  }
  ASSERT_NE(first, second);
  m_log.CloseTraceLog();
  // Both files are read after the log is closed; each must be well formed with one Method element.
  for (const std::string& path : {first, second}) {
    SCOPED_TRACE(path);
    const std::string text = ReadFile(path);
    pugi::xml_document doc;
    ASSERT_TRUE(IsWellFormedXml(text, &doc)) << text;
    const pugi::xml_node method = doc.child("TraceRecords").child("Method");
    EXPECT_STREQ(method.attribute("Name").value(), path == first ? "Outer" : "Inner");
    EXPECT_FALSE(method.next_sibling());
  }
}

}  // namespace
