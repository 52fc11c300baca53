// Repeated-capability selectors: the parser on every kind of selector,
// hostile ones included, and the resolver against a stand-in root object
// with inputs (FakeRoot.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "FakeRoot.h"
#include "include/TorvaneOrx4n.h"
#include "include/tvorx4n.h"
#include "ivic/Selector.h"
#include "ivic/Status.h"
#include "platform/os/Text.h"

namespace {

using ivictest::FakeRootFixture;
using ivictest::InputName;
using ivictest::TakeRecordedError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Checks the repeated-capability selector parser CRepCapSelector and the resolver functions
// GetRepCapInterfaces and GetRepCapInterface. The Parse helper clears the calling thread's error,
// parses, and joins each path's levels with ':'. It then checks that the recorded error carries
// the returned status and starts with SelectorTextStart's prefix, so every table row also checks
// error reporting. The resolver tests run on FakeRootFixture, which scripts the driver's inputs,
// opens a session and records each name get_Item is asked for (Seen().itemNames); ForgetCalls
// empties that record before a step. Those records show which selector texts a session resolves
// once and keeps, and which it asks the driver for again.
constexpr ViStatus kBadlyFormed = IVI_ERROR_BADLY_FORMED_SELECTOR;
constexpr ViStatus kBadRange = IVI_ERROR_INVALID_RANGE_IN_SELECTOR;
constexpr ViStatus kBadLevels = IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR;

// How the parser's own texts start: its words and the selector quoted (the
// whole texts: Selector.EachErrorTextQuotesTheSelectorAndSaysWhatIsWrong).
std::string SelectorTextStart(ViStatus status, const char* selector) {
  // A null selector is quoted as the empty text, so the prefix expected for nullptr is the same as
  // for "".
  const std::string quoted = os::QuotedText(selector ? selector : "");
  // Each prefix ends with ": ", where the parser's own reason begins.
  if (status == kBadlyFormed) return "The repeated capability selector " + quoted + " is badly-formed: ";
  if (status == kBadRange) return "Invalid range specified in repeated capability selector " + quoted + ": ";
  if (status == kBadLevels)
    return "Invalid or inconsistent number of levels specified in repeated capability selector " + quoted +
           ": ";
  // A status with no known prefix gives the empty string, which StartsWith accepts for any text.
  return "";
}

// The result of one parse, in a form the case tables compare directly: "[A,B]:[C,D]" becomes
// {"A:C", "A:D", "B:C", "B:D"}.
struct Parsed {
  ViStatus status = VI_SUCCESS;
  std::vector<std::string> paths;  // each path's levels joined by ':'
};

// Parses for the calling thread (VI_NULL), and checks the error recorded.
Parsed Parse(const char* selector, bool allowRanges) {
  (void)tvorx4n_ClearError(VI_NULL);
  CRepCapSelector parser(selector);
  Parsed parsed;
  // VI_NULL sends any error to the calling thread's record, which is taken just below.
  parsed.status = parser.Parse(VI_NULL, allowRanges);
  for (const CRepCapPath& path : parser.Paths()) {
    std::string joined;
    // The first level gets no separator, so a path of one empty level, as nullptr and "" give,
    // joins to "".
    for (std::size_t i = 0; i < path.size(); ++i) joined += (i ? ":" : "") + path[i];
    parsed.paths.push_back(joined);
  }
  // The record must hold the returned status, and on success no text at all.
  const ivictest::RecordedError recorded = TakeRecordedError(VI_NULL);
  EXPECT_EQ(recorded.code, parsed.status);
  if (parsed.status == VI_SUCCESS)
    EXPECT_EQ(recorded.text, "");
  else
    EXPECT_THAT(recorded.text, StartsWith(SelectorTextStart(parsed.status, selector)));
  // A failing parse must leave no partial paths, so a caller never acts on part of a selector.
  if (parsed.status != VI_SUCCESS) {
    EXPECT_THAT(parsed.paths, IsEmpty());
  }
  return parsed;
}

// These values are passed as Parse's allowRanges argument: a writer may use ranges
// (Input1-Input3), a reader may not.
constexpr bool kReader = false;
constexpr bool kWriter = true;

// nullptr and "" give one path of one empty level (the driver's only input), while blank or
// empty-list selectors give no path at all.
TEST(Selector, EverySelectorGivesItsPathsOrItsError) {
  using P = std::vector<std::string>;
  // Each row holds a selector, whether ranges are allowed, the expected status and the expected
  // joined paths (empty on failure).
  const struct {
    const char* selector;
    bool writer;
    ViStatus status;
    P paths;
  } cases[] = {
      // The driver's only input, and names as given.
      {nullptr, kReader, VI_SUCCESS, P{""}},
      {"", kReader, VI_SUCCESS, P{""}},
      {"Input1", kReader, VI_SUCCESS, P{"Input1"}},
      {" Input1 ", kReader, VI_SUCCESS, P{"Input1"}},
      {"\t\r\n\v\fInput1\n", kReader, VI_SUCCESS, P{"Input1"}},
      {"input1", kReader, VI_SUCCESS, P{"input1"}},
      {"Input1::", kReader, VI_SUCCESS, P{"Input1"}},
      {"::Input1", kReader, VI_SUCCESS, P{"Input1"}},
      {"A!_b9", kReader, VI_SUCCESS, P{"A!_b9"}},
      // Several paths, and repeats compared with case.
      {"Input1,Input1", kWriter, kBadlyFormed, P{}},
      {"Input1,input1", kReader, VI_SUCCESS, P{"Input1", "input1"}},
      {"Input1,,Input2", kWriter, VI_SUCCESS, P{"Input1", "Input2"}},
      {",Input1,", kWriter, VI_SUCCESS, P{"Input1"}},
      {"[Input1, Input1]", kWriter, kBadlyFormed, P{}},
      // Ranges: writers only, one prefix without regard to case, ascending.
      {"Input1-Input1", kReader, kBadlyFormed, P{}},
      {"Input1-Input1", kWriter, VI_SUCCESS, P{"Input1"}},
      {"Input1-INPUT1", kWriter, VI_SUCCESS, P{"Input1"}},
      {"Input01-Input03", kWriter, VI_SUCCESS, P{"Input1", "Input2", "Input3"}},
      {" Input1 -\tInput3 ", kWriter, VI_SUCCESS, P{"Input1", "Input2", "Input3"}},
      {"[A1-A2]:[x,y]", kWriter, VI_SUCCESS, P{"A1:x", "A1:y", "A2:x", "A2:y"}},
      {"Input3-Input1", kWriter, kBadRange, P{}},
      {"Input1-Output3", kWriter, kBadRange, P{}},
      {"Input1-In3", kWriter, kBadRange, P{}},
      {"1-3", kWriter, kBadlyFormed, P{}},
      {"Input1-3", kWriter, kBadlyFormed, P{}},
      {"Input1-", kWriter, kBadlyFormed, P{}},
      {"Input1--Input2", kWriter, kBadlyFormed, P{}},
      {"In2put1-In2put3", kWriter, kBadlyFormed, P{}},
      // Items and brackets.
      {"Input 1", kReader, kBadlyFormed, P{}},
      {"[Input1],Input2", kWriter, kBadlyFormed, P{}},
      {"Input1, ,Input2", kWriter, kBadlyFormed, P{}},
      {"Input1\n,Input2", kWriter, kBadlyFormed, P{}},
      {"[Input1", kReader, kBadlyFormed, P{}},
      {"[", kReader, kBadlyFormed, P{}},
      {"Input1]", kReader, kBadlyFormed, P{}},
      {"[[Input1]]", kReader, kBadlyFormed, P{}},
      {"In\xC3\xB6", kReader, kBadlyFormed, P{}},
      // Levels.
      {"Input1:Extra", kReader, VI_SUCCESS, P{"Input1:Extra"}},
      {"Input1:Extra,Input1", kWriter, kBadLevels, P{}},
      {"[A,B]:[C,D]", kWriter, VI_SUCCESS, P{"A:C", "A:D", "B:C", "B:D"}},
      {"A:B,C:D", kWriter, VI_SUCCESS, P{"A:B", "C:D"}},
      {"A:[B,C]", kWriter, VI_SUCCESS, P{"A:B", "A:C"}},
      {"A:B,C,D", kWriter, kBadLevels, P{}},
      // Selectors that name nothing.
      {"   ", kReader, VI_SUCCESS, P{}},
      {",", kWriter, VI_SUCCESS, P{}},
      {"[]", kWriter, VI_SUCCESS, P{}},
      {"Input1: ", kWriter, VI_SUCCESS, P{}},
      {":", kReader, kBadlyFormed, P{}},
      {":::", kWriter, kBadlyFormed, P{}},
      // Numbers beyond 32 bits and oversized ranges, refused before anything is made.
      {"Input2147483647-Input2147483647", kWriter, VI_SUCCESS, P{"Input2147483647"}},
      {"Input2147483648-Input2147483648", kWriter, kBadRange, P{}},
      {"Input1-Input99999999999999999999999", kWriter, kBadRange, P{}},
      {"Input1-Input99999999999999999999999", kReader, kBadlyFormed, P{}},
      {"Input0-Input2000000000", kWriter, kBadRange, P{}},
      {"Input1-Input10001", kWriter, kBadRange, P{}},
      {"Input0-Input2147483647", kWriter, kBadRange, P{}},
  };
  for (const auto& c : cases) {
    // The trace names the selector and the ranges rule, so a failing row can be found in the
    // table.
    SCOPED_TRACE(std::string(c.selector ? c.selector : "(null)") +
                 (c.writer ? " for a writer" : " for a reader"));
    // Parse also checks the recorded error for this row.
    const Parsed parsed = Parse(c.selector, c.writer);
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(parsed.paths, c.paths);
  }
}

// Each error says what is wrong with the selector, which it quotes (escaped,
// and cut short when long).
TEST(Selector, EachErrorTextQuotesTheSelectorAndSaysWhatIsWrong) {
  // 100 letters and a trailing '-' make a badly formed selector longer than the parser quotes, so
  // the expected text ends the quote with "...".
  const std::string longSelector = std::string(100, 'A') + "-";
  // Unlike the first table, each row here holds the whole expected text and not just its start.
  const struct {
    std::string selector;
    bool writer;
    ViStatus status;
    const char* text;
  } cases[] = {
      {"Input1-", kWriter, kBadlyFormed,
       "The repeated capability selector 'Input1-' is badly-formed: name an input (Input1), a list "
       "(Input1,Input2) or a range (Input1-Input3)."},
      {":", kReader, kBadlyFormed,
       "The repeated capability selector ':' is badly-formed: name an input (Input1), a list (Input1,Input2) "
       "or a range (Input1-Input3)."},
      {"Input1-Input2", kReader, kBadlyFormed,
       "The repeated capability selector 'Input1-Input2' is badly-formed: this function reads one input and "
       "takes no range."},
      {"Input1,Input1", kWriter, kBadlyFormed,
       "The repeated capability selector 'Input1,Input1' is badly-formed: it names an input twice."},
      {"[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]", kWriter,
       kBadlyFormed,
       "The repeated capability selector '[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]:[a,b]...' is "
       "badly-formed: it names more inputs than a selector may."},
      {"In\xC3\xB6\n", kReader, kBadlyFormed,
       "The repeated capability selector 'In\\xc3\\xb6\\n' is badly-formed: name an input (Input1), a list "
       "(Input1,Input2) or a range (Input1-Input3)."},
      {longSelector, kWriter, kBadlyFormed,
       "The repeated capability selector 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA...' is "
       "badly-formed: name an input (Input1), a list (Input1,Input2) or a range (Input1-Input3)."},
      {"Input3-Input1", kWriter, kBadRange,
       "Invalid range specified in repeated capability selector 'Input3-Input1': both names have the same "
       "prefix, the first number is not larger than the second, and a range names at most 10000 inputs."},
      {"A:B,C", kWriter, kBadLevels,
       "Invalid or inconsistent number of levels specified in repeated capability selector 'A:B,C': every "
       "entry of a list has the same number of levels, separated by ':'."},
  };
  // Unlike the Parse helper, each row compares the entire recorded text.
  for (const auto& c : cases) {
    // Only the first 40 characters go into the trace, because some selectors here are long.
    SCOPED_TRACE(c.selector.substr(0, 40));
    (void)tvorx4n_ClearError(VI_NULL);
    CRepCapSelector parser(c.selector.c_str());
    EXPECT_EQ(parser.Parse(VI_NULL, c.writer), c.status);
    const ivictest::RecordedError recorded = TakeRecordedError(VI_NULL);
    EXPECT_EQ(recorded.code, c.status);
    EXPECT_EQ(recorded.text, c.text);
  }
}

// A second Parse on the same object returns the same status and adds no paths again: two paths,
// not four.
TEST(Selector, ASecondParseChangesNothing) {
  CRepCapSelector parser("Input1,Input2");
  EXPECT_EQ(parser.Parse(VI_NULL, false), VI_SUCCESS);
  EXPECT_EQ(parser.Parse(VI_NULL, false), VI_SUCCESS);
  EXPECT_EQ(parser.Paths().size(), 2u);
}

// Concatenates piece the given number of times after a single reservation; zero times gives the
// empty string.
std::string Repeat(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Selectors that would take unbounded memory or stack if the parser followed
// them: each ends within the limits, with paths or with an error.
TEST(Selector, HostileSelectorsStayWithinTheLimits) {
  // 2^20 = 1048576 letters make one name of 1 MB.
  const std::string megabyteName = Repeat("A", std::size_t{1} << 20);
  // 10000 bracket pairs around one name; nested brackets are refused, as "[[Input1]]" is.
  const std::string nested = Repeat("[", 10000) + "Input1" + Repeat("]", 10000);
  // Input1 followed by 9999 ":[x]" levels makes one path of 10000 names, which must still parse.
  const std::string deep = "Input1" + Repeat(":[x]", 9999);
  // Input1 followed by kMaxSelectorNames ":x" levels gives one name more than the limit; since the
  // 10000-name path passes, that limit is above 10000.
  const std::string tooDeep = "Input1" + Repeat(":x", ivic::kMaxSelectorNames);
  // "Input1," is 7 bytes, so 1048576 / 7 = 149796 copies make about 1 MB of paths, and every copy
  // repeats Input1.
  const std::string manyPaths = Repeat("Input1,", (std::size_t{1} << 20) / 7);
  // "A1-A10000," is 10 bytes, so 104857 ranges of 10000 names each sit in one bracketed level.
  const std::string manyRanges = "[" + Repeat("A1-A10000,", (std::size_t{1} << 20) / 10) + "]";
  // 20 levels of two choices would multiply out to 2^20 = 1048576 paths.
  const std::string product = Repeat("[a,b]:", 20);
  const std::string longPrefix = Repeat("A", 500000);
  // Two names of about 500000 bytes each, and a range of 10000 such names, would take gigabytes if
  // expanded.
  const std::string longRange = longPrefix + "1-" + longPrefix + "10000";
  // A 1 MB name combined with nine range names would make nine paths that each carry the megabyte
  // name.
  const std::string bigNames = "[" + megabyteName + "]:[A1-A9]";
  // Each row refers to one of the strings above instead of copying it, and levels is checked only
  // when paths is not zero.
  const struct {
    const char* what;
    const std::string& selector;
    bool writer;
    ViStatus status;
    std::size_t paths;
    std::size_t levels;
  } cases[] = {
      {"a name of 1 MB", megabyteName, kReader, VI_SUCCESS, 1, 1},
      {"10,000 levels of brackets", nested, kReader, kBadlyFormed, 0, 0},
      {"10,000 levels", deep, kReader, VI_SUCCESS, 1, 10000},
      {"more names in a path than the limit", tooDeep, kReader, kBadlyFormed, 0, 0},
      {"1 MB of paths", manyPaths, kWriter, kBadlyFormed, 0, 0},
      {"1 MB of ranges in one level", manyRanges, kWriter, kBadlyFormed, 0, 0},
      {"a product of 2^20 paths", product, kWriter, kBadlyFormed, 0, 0},
      {"a range of 10,000 names of 0.5 MB", longRange, kWriter, kBadlyFormed, 0, 0},
      {"a name of 1 MB in 9 paths", bigNames, kWriter, kBadlyFormed, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CRepCapSelector parser(c.selector.c_str());
    EXPECT_EQ(parser.Parse(VI_NULL, c.writer), c.status);
    // ASSERT, because front() below must not run on an empty list.
    ASSERT_EQ(parser.Paths().size(), c.paths);
    if (c.paths) {
      EXPECT_EQ(parser.Paths().front().size(), c.levels);
    }
  }

  SCOPED_TRACE("the largest range");
  // 10000 names is the largest range accepted; the table refuses Input1-Input10001.
  CRepCapSelector largest("Input1-Input10000");
  ASSERT_EQ(largest.Parse(VI_NULL, kWriter), VI_SUCCESS);
  ASSERT_EQ(largest.Paths().size(), 10000u);
  EXPECT_THAT(largest.Paths().front(), ElementsAre("Input1"));
  EXPECT_THAT(largest.Paths().back(), ElementsAre("Input10000"));
}

using Resolver = FakeRootFixture;

// The names of the inputs behind the pointers.
template <class I>
std::vector<std::string> Names(const std::vector<com::ComPtr<I>>& found) {
  // Maps each interface pointer back to its input's name through InputName, keeping the order.
  std::vector<std::string> names;
  for (const com::ComPtr<I>& face : found) names.push_back(InputName(face.Get()));
  return names;
}

// An empty type that carries the interface types as a pack, so ForEachFace can deduce them from a
// value.
template <class... I>
struct FaceList {};
using InputFaces =
    FaceList<ITorvaneOrx4nInput, ITorvaneOrx4nInputArbitary, ITorvaneOrx4nInputConductance,
             ITorvaneOrx4nInputCurrent, ITorvaneOrx4nInputPower, ITorvaneOrx4nInputVoltage,
             ITorvaneOrx4nMemory, ITorvaneOrx4nProgram, ITorvaneOrx4nPrograms, ITorvaneOrx4nPulse,
             ITorvaneOrx4nSine, ITorvaneOrx4nStep, ITorvaneOrx4nStepTrigger>;
// The comma fold calls each.operator()<I>() once per type, in list order; this needs a lambda with
// an explicit template parameter list.
template <class... I, class Each>
void ForEachFace(FaceList<I...>, Each&& each) {
  (each.template operator()<I>(), ...);
}

// For every interface type an input offers, a list resolves in the selector's own order, with the
// blanks around names trimmed.
TEST_F(Resolver, EachInterfaceOfTheNamedInputsComesInSelectorOrder) {
  Script().inputs = {"Input1", "Input2", "Input3"};
  const ViSession vi = Open();
  bool first = true;  // the session asks the driver for a text's names once
  ForEachFace(InputFaces{}, [&]<class I>() {
    SCOPED_TRACE(typeid(I).name());
    // Clears the recorded get_Item calls, so each type's pass sees only its own lookups.
    ForgetCalls();
    std::vector<com::ComPtr<I>> found;
    // The text "input1" is passed to get_Item as written, and the input it finds reports its name
    // as "Input1".
    ASSERT_EQ(GetRepCapInterfaces(vi, "Input3, input1 ,Input2", true, &found), VI_SUCCESS);
    EXPECT_THAT(Names(found), ElementsAre("Input3", "Input1", "Input2"));
    for (const com::ComPtr<I>& face : found) {
      com::ComPtr<I> same;
      // Asking an interface for itself must return the very same pointer. Any other pointer means
      // the resolver returned a different interface.
      ASSERT_EQ(face.As(&same), S_OK);
      EXPECT_EQ(same.Get(), face.Get()) << "not a pointer to the interface asked for";
    }
    // Only the first type's pass reaches get_Item. The result a session keeps for a text serves
    // every interface type asked with that text.
    if (first) {
      EXPECT_THAT(Seen().itemNames, ElementsAre("Input3", "input1", "Input2"));
    } else {
      EXPECT_THAT(Seen().itemNames, IsEmpty());
    }
    first = false;

    com::ComPtr<I> one;
    // A single-interface lookup on a list returns the first name's input instead of an error.
    ASSERT_EQ(GetRepCapInterface(vi, "Input2,Input1", &one), VI_SUCCESS);
    EXPECT_EQ(InputName(one.Get()), "Input2");
  });
}

TEST_F(Resolver, TheEmptySelectorNamesTheOnlyInputAndDeeperLevelsAreNotLookedUp) {
  // The default script gives the driver a single input, Input1.
  const ViSession vi = Open();
  const struct {
    const char* selector;
    std::size_t asked;  // names get_Item is asked for: none for a text the session resolved before
  } cases[] = {{nullptr, 1}, {"", 0}, {"Input1:Extra", 1}, {"input1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector ? c.selector : "(null)");
    ForgetCalls();
    std::vector<com::ComPtr<ITorvaneOrx4nPulse>> found;
    // false means a reader, so ranges are refused.
    ASSERT_EQ(GetRepCapInterfaces(vi, c.selector, false, &found), VI_SUCCESS);
    EXPECT_THAT(Names(found), ElementsAre("Input1"));
    EXPECT_EQ(Seen().itemNames.size(), c.asked);
  }
}

TEST_F(Resolver, AnUnknownNameStopsTheResolutionAndIsNamed) {
  const ViSession vi = Open();
  std::vector<com::ComPtr<ITorvaneOrx4nInput>> found;
  // Only Input1 exists, so resolution stops at Input2 and Input3 is never asked for.
  EXPECT_EQ(GetRepCapInterfaces(vi, "Input1-Input3", true, &found), IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER);
  // Input1 came before the failure; the caller acts on none.
  EXPECT_THAT(Names(found), ElementsAre("Input1"));
  EXPECT_THAT(Seen().itemNames, ElementsAre("Input1", "Input2"));
  const ivictest::RecordedError error = TakeRecordedError(vi);
  EXPECT_EQ(error.code, IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER);
  // The text names the name that failed.
  EXPECT_EQ(error.text,
            "Unknown physical repeated capability selector: the driver has no input named 'Input2'.");
}

// Parsing comes before the session check: a malformed selector gives its parse error even with
// VI_NULL, while a well-formed one with VI_NULL gives an invalid session handle.
TEST_F(Resolver, AMalformedSelectorIsReportedBeforeAnythingIsLookedUp) {
  const ViSession vi = Open();
  const struct {
    const char* selector;
    ViStatus status;
  } cases[] = {{"Input1,Input1", kBadlyFormed}, {"Input1-Input3", kBadlyFormed}, {"A:B,C", kBadLevels}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    std::vector<com::ComPtr<ITorvaneOrx4nInput>> found;
    EXPECT_EQ(GetRepCapInterfaces(vi, c.selector, false, &found), c.status);
    EXPECT_THAT(found, IsEmpty());
    EXPECT_THAT(Seen().itemNames, IsEmpty());
    // With a valid session, the parse error is recorded on that session.
    EXPECT_THAT(TakeRecordedError(vi).text, StartsWith(SelectorTextStart(c.status, c.selector)));
    // With no session to reach, the error is the calling thread's.
    EXPECT_EQ(GetRepCapInterfaces(VI_NULL, c.selector, false, &found), c.status);
    EXPECT_EQ(TakeRecordedError(VI_NULL).code, c.status);
  }
}

// The selectors in this list parse to no paths: blanks only, an empty list, a lone comma, and a
// blank second level.
TEST_F(Resolver, ASelectorThatNamesNothingGivesWritersNothingAndReadersAnError) {
  const ViSession vi = Open();
  for (const char* selector : {"   ", "[]", ",", "Input1: "}) {
    SCOPED_TRACE(selector);
    std::vector<com::ComPtr<ITorvaneOrx4nInput>> found;
    // For the plural form, a writer with no paths gets success and an empty list.
    EXPECT_EQ(GetRepCapInterfaces(vi, selector, true, &found), VI_SUCCESS);
    EXPECT_THAT(found, IsEmpty());
    com::ComPtr<ITorvaneOrx4nInput> one;
    // The single form needs exactly one input, so no paths becomes a badly formed selector with
    // its own reason.
    EXPECT_EQ(GetRepCapInterface(vi, selector, &one), kBadlyFormed);
    // On failure, the out pointer is left null.
    EXPECT_EQ(one.Get(), nullptr);
    EXPECT_EQ(TakeRecordedError(vi).text,
              "The repeated capability selector " + os::QuotedText(selector) +
                  " is badly-formed: it names no input, and this function needs one.");
  }
  // None of these selectors reached get_Item.
  EXPECT_THAT(Seen().itemNames, IsEmpty());
}

TEST_F(Resolver, AnInputWithoutTheInterfaceGivesViError) {
  // The inputs answer ITorvaneOrx4nInput but not the other interfaces, so the cast to
  // ITorvaneOrx4nSine below fails.
  Script().bareInputs = true;
  const ViSession vi = Open();
  std::vector<com::ComPtr<ITorvaneOrx4nInput>> inputs;
  EXPECT_EQ(GetRepCapInterfaces(vi, "Input1", true, &inputs), VI_SUCCESS);
  EXPECT_EQ(inputs.size(), 1u);
  (void)IviCSetError(vi, IVI_ERROR_CANNOT_RECOVER, "an older error");
  std::vector<com::ComPtr<ITorvaneOrx4nSine>> sines;
  EXPECT_EQ(GetRepCapInterfaces(vi, "Input1", true, &sines), VI_ERROR);
  EXPECT_THAT(sines, IsEmpty());
  const ivictest::RecordedError error = TakeRecordedError(vi);
  EXPECT_EQ(error.code, VI_ERROR);
  EXPECT_EQ(error.text, "");
}

TEST_F(Resolver, ASelectorResolvedAgainGivesWhatItsOwnTextGives) {
  // Resolving keeps what a selector's text gave; only the same text, byte
  // for byte, with the same ranges rule, may give it again.
  Script().inputs = {"Input1", "Input2", "Input3"};
  const ViSession vi = Open();
  // A buffer the client owns. It is later rewritten in place to "Input3", which shows that kept
  // results are matched by the text's contents and not by its address.
  char buffer[32] = "Input1";
  const struct {
    const char* what;
    const char* text;  // null: the buffer as it is then
    bool writer;
    ViStatus status;
    std::vector<std::string> items;  // the names get_Item was asked for
  } steps[] = {
      {"a writer's range", "Input1-Input2", true, VI_SUCCESS, {"Input1", "Input2"}},
      {"the same range for a reader", "Input1-Input2", false, kBadlyFormed, {}},
      {"the same range for a reader again", "Input1-Input2", false, kBadlyFormed, {}},
      {"the range again for a writer", "Input1-Input2", true, VI_SUCCESS, {"Input1", "Input2"}},
      {"the client's buffer", nullptr, false, VI_SUCCESS, {"Input1"}},
      {"another spelling", "input1", false, VI_SUCCESS, {"input1"}},
      {"blanks around", " Input1 ", false, VI_SUCCESS, {"Input1"}},
      {"a repeated path", "Input1,Input1", true, kBadlyFormed, {}},
      {"a repeated path again", "Input1,Input1", true, kBadlyFormed, {}},
  };
  // The texts (and ranges rule) the session resolved: it asks for them no more.
  std::set<std::pair<std::string, bool>> resolved;
  // In the second round, every text that succeeded in the first round is kept, so those steps ask
  // nothing.
  for (int round = 0; round < 2; ++round) {
    // Restores "Input1", because the end of each round writes "Input3" into the buffer.
    std::snprintf(buffer, sizeof buffer, "%s", "Input1");
    for (const auto& step : steps) {
      SCOPED_TRACE(std::string(step.what) + (round ? " (second round)" : ""));
      ForgetCalls();
      std::vector<com::ComPtr<ITorvaneOrx4nInput>> found;
      const char* text = step.text ? step.text : buffer;
      EXPECT_EQ(GetRepCapInterfaces(vi, text, step.writer, &found), step.status);
      // emplace returns false in second when the text and rule were resolved before, and then the
      // session must ask nothing.
      const bool kept = !resolved.emplace(text, step.writer).second;
      EXPECT_EQ(Seen().itemNames, kept ? std::vector<std::string>{} : step.items);
      // A failed resolution is not kept; its items are empty anyway, because the parse fails
      // before any lookup.
      if (step.status != VI_SUCCESS) resolved.erase({text, step.writer});
      if (step.status != VI_SUCCESS) {
        EXPECT_THAT(TakeRecordedError(vi).text, StartsWith(SelectorTextStart(step.status, text)));
      }
    }
    // The client writes another name into the same buffer.
    std::snprintf(buffer, sizeof buffer, "%s", "Input3");
    com::ComPtr<ITorvaneOrx4nInput> one;
    // The same address with new contents must give Input3, not the Input1 that was kept for the
    // old contents.
    ASSERT_EQ(GetRepCapInterface(vi, buffer, &one), VI_SUCCESS);
    EXPECT_EQ(InputName(one.Get()), "Input3");
  }
  // Many other selectors in between: the first still gives its own inputs.
  for (int i = 0; i < 40; ++i) {
    // i blanks make 40 different texts that cycle through Input1 to Input3; they parse alike but
    // are different texts.
    const std::string other = "Input" + std::to_string(1 + i % 3) + std::string(static_cast<size_t>(i), ' ');
    com::ComPtr<ITorvaneOrx4nInput> one;
    ASSERT_EQ(GetRepCapInterface(vi, other.c_str(), &one), VI_SUCCESS);
    EXPECT_EQ(InputName(one.Get()), "Input" + std::to_string(1 + i % 3));
  }
  // After those 40 texts, the item count is not checked, since a session keeps only a bounded
  // number of texts; only the result is checked.
  ForgetCalls();
  std::vector<com::ComPtr<ITorvaneOrx4nInput>> found;
  ASSERT_EQ(GetRepCapInterfaces(vi, "Input1-Input2", true, &found), VI_SUCCESS);
  EXPECT_THAT(Names(found), ElementsAre("Input1", "Input2"));
}

TEST_F(Resolver, ASessionThatIsNotOpenFailsAWellFormedSelector) {
  std::vector<com::ComPtr<ITorvaneOrx4nInput>> found;
  // A well-formed selector fails on the session, unlike a malformed one; the empty text is well
  // formed.
  EXPECT_EQ(GetRepCapInterfaces(VI_NULL, "Input1", true, &found), IVI_ERROR_INVALID_SESSION_HANDLE);
  // A handle that was never opened is refused in the same way as VI_NULL.
  EXPECT_EQ(GetRepCapInterfaces(0xFFFFFFF0u, "", false, &found), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_THAT(found, IsEmpty());
}

}  // namespace

namespace {

// The pair of text and ranges rule is the key: each new pair asks the driver once per session, and
// a repeat asks nothing.
TEST_F(Resolver, ASessionKeepsWhatEachTextFoundUntilItCloses) {
  Script().inputs = {"Input1", "Input2", "Input3"};
  const struct {
    const char* text;
    bool writer;
    std::vector<std::string> names;
  } steps[] = {
      {"Input2", kReader, {"Input2"}},
      {"input2", kReader, {"Input2"}},  // another spelling is another text
      {"Input2", kWriter, {"Input2"}},  // so is the same text under the other ranges rule
      {"Input3,Input1", kWriter, {"Input3", "Input1"}},
      {"Input1-Input3", kWriter, {"Input1", "Input2", "Input3"}},
  };
  // The second session's driver is made anew: its inputs are asked for anew.
  for (int session = 0; session < 2; ++session) {
    // Each pass opens a new session with a new driver, so its first round asks get_Item again.
    const ViSession vi = Open();
    for (int round = 0; round < 2; ++round) {
      for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.text) + (step.writer ? " (writer)" : " (reader)") + ", session " +
                     std::to_string(session) + ", round " + std::to_string(round));
        ForgetCalls();
        std::vector<com::ComPtr<ITorvaneOrx4nInput>> found;
        ASSERT_EQ(GetRepCapInterfaces(vi, step.text, step.writer, &found), VI_SUCCESS);
        EXPECT_EQ(Names(found), step.names);
        // Each text asks the driver once per session; later it asks nothing.
        EXPECT_EQ(Seen().itemNames.size(), round == 0 ? step.names.size() : 0u);
      }
    }
    // An unknown name is asked for, and refused, every time.
    for (int round = 0; round < 2; ++round) {
      ForgetCalls();
      std::vector<com::ComPtr<ITorvaneOrx4nInput>> found;
      // Unknown names are not kept: every attempt asks get_Item and fails again.
      EXPECT_EQ(GetRepCapInterfaces(vi, "Input9", kReader, &found), IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER);
      EXPECT_THAT(Seen().itemNames, ElementsAre("Input9"));
      EXPECT_EQ(TakeRecordedError(vi).code, IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER);
    }
    // Closing lets go of everything kept: no root or input is left.
    ASSERT_EQ(tvorx4n_close(vi), VI_SUCCESS);
    ForgetSession();
    // Root().alive counts the root objects still alive; zero shows that what the session kept held
    // no references after the close.
    EXPECT_EQ(ivictest::Root().alive, 0);
  }
}

// Runs 40 texts and then the first one again, which shows that a session keeps fewer than 40
// texts.
TEST_F(Resolver, ASessionKeepsABoundedNumberOfTexts) {
  Script().inputs = {"Input1"};
  const ViSession vi = Open();
  // More texts than a session keeps, each with blanks of its own; then the
  // first again: it is asked for anew, and still gives its input.
  for (int i = 0; i < 40; ++i) {
    // i = 0 gives "Input1" itself, the text asked for again at the end.
    const std::string text = "Input1" + std::string(static_cast<std::size_t>(i), ' ');
    com::ComPtr<ITorvaneOrx4nInput> one;
    ASSERT_EQ(GetRepCapInterface(vi, text.c_str(), &one), VI_SUCCESS);
  }
  ForgetCalls();
  com::ComPtr<ITorvaneOrx4nInput> one;
  ASSERT_EQ(GetRepCapInterface(vi, "Input1", &one), VI_SUCCESS);
  EXPECT_EQ(InputName(one.Get()), "Input1");
  // One get_Item call shows that "Input1" was dropped from what the session keeps, and resolving
  // it again still works.
  EXPECT_THAT(Seen().itemNames, ElementsAre("Input1"));
}

}  // namespace
