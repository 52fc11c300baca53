/*
 * Tests how CTraceLog turns a trace name into a file path, when an existing file is kept or
 * replaced, how an open can fail, where the XSL stylesheet instruction comes from, and when the
 * save-interval and size checks mark the log full. Most tests call the fixture's Open, trace calls
 * through CMethodTrace or the StartTraceElement, WriteTraceAttribute and EndTraceElement writer,
 * then close and parse the file with the strict XML check. One rule recurs throughout: every way
 * of ending a log must leave a well-formed file with its root element closed. That includes
 * process exit and a log opened after the exit handler ran.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TraceTestSupport.h"
#include "framework/trace/MethodTrace.h"
#include "framework/trace/TraceLog.h"
#include "platform/os/Path.h"
#include "support/Matchers.h"

namespace {

using orxtest::HexHr;
using tracetest::IsWellFormedXml;
using tracetest::ReadFile;
using tracetest::WriteFile;

using TraceLog = tracetest::TraceLogFixture;

// These are the exact bytes of a log closed with nothing traced: the declaration and an empty root
// element, each line ending in CRLF, with no stylesheet instruction.
constexpr std::string_view kEmptyFile = "<?xml version=\"1.0\"?>\r\n<TraceRecords/>\r\n";

// One traced call with no parameters.
void TraceOneCall(CTraceLog& log, const char* method = "Reset") {
  const HRESULT hr = S_OK;
  CMethodTrace trace(&log, "IIviDriverUtility", method, &hr);
}

// Each case sets a trace name, opens the log and checks the path. ".xml" is appended unless the
// name already ends in it in any letter case, so "run7.txt" becomes "run7.txt.xml". Relative names
// resolve against the fixture's current folder with "." and ".." folded. An empty name gives the
// default name built from the driver identifier and the clock time.
TEST_F(TraceLog, FileNamesFromTraceName) {
  const std::string absolute = m_other / "logs/t1";
  std::filesystem::create_directories(m_other / "logs");
  std::filesystem::create_directories(m_cwd / "sub");
  struct Case {
    std::string traceName;
    std::string path;
  } cases[] = {
      {absolute, absolute + ".xml"},         {absolute + ".xml", absolute + ".xml"},
      {"t1.XML", m_cwd / "t1.XML"},          {"run7", m_cwd / "run7.xml"},
      {"run7.txt", m_cwd / "run7.txt.xml"},  {"sub/run7", m_cwd / "sub/run7.xml"},
      {"./sub/../run8", m_cwd / "run8.xml"}, {"", DefaultName()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TraceName '" + c.traceName + "'");
    m_log.SetTraceName(c.traceName);
    Open();
    EXPECT_EQ(m_log.GetFilePath(), c.path);
    EXPECT_EQ(m_log.GetState(), CTraceState::kOpen);
    m_log.CloseTraceLog();
    EXPECT_EQ(ReadFile(c.path), kEmptyFile);
    // Removing the file keeps any later case from finding one left by an earlier case.
    std::filesystem::remove(c.path);
  }
}

// With the default name and its _1 variant both taken, the log picks the next numbered suffix, _2,
// and leaves both existing files as they were. A name the caller gave is opened over an existing
// file and truncated, so none of the longer old text remains.
TEST_F(TraceLog, DefaultNameNeverReplacesAFileButAGivenNameDoes) {
  WriteFile(DefaultName(), "first");
  WriteFile(m_cwd / "TorvaneOrx4n_2026-12-13_16-45-09_1.xml", "second");
  Open();
  EXPECT_EQ(m_log.GetFilePath(), m_cwd / "TorvaneOrx4n_2026-12-13_16-45-09_2.xml");
  m_log.CloseTraceLog();
  EXPECT_EQ(ReadFile(DefaultName()), "first");
  EXPECT_EQ(ReadFile(m_cwd / "TorvaneOrx4n_2026-12-13_16-45-09_1.xml"), "second");

  WriteFile(m_cwd / "given.xml", "old content that is longer than the new file");
  m_log.SetTraceName("given");
  Open();
  EXPECT_EQ(CloseAndRead(), kEmptyFile);
}

TEST_F(TraceLog, ANameThatASessionWritesToIsNotOpenedAgainUntilItIsClosed) {
  // The second log's open would truncate the file under the first, which
  // would go on writing at its old place: refused, with the first's file
  // untouched. Once the first is closed, the name is free to replace.
  m_log.SetTraceName("shared");
  Open();
  TraceOneCall(m_log, "Reset");
  CTraceLog second;
  // The second log shares the fixture's current folder, so its trace name resolves to the same
  // file as the first log's.
  second.SetEnvironment({[this] { return m_cwd.Path(); }, [] { return std::string("Torvane"); }});
  second.SetTraceName("shared");
  second.SetTrace(true);
  const std::string path = m_cwd / "shared.xml";
  EXPECT_EQ(HexHr(second.OpenTraceLog()), HexHr(HRESULT_FROM_WIN32(32)));  // a sharing violation
  EXPECT_EQ(second.GetFailureText(),
            "Cannot create the trace file '" + path + "': another session is writing to it");
  EXPECT_EQ(second.GetState(), CTraceState::kClosed);
  TraceOneCall(m_log, "Disable");
  const std::string first = CloseAndRead();
  pugi::xml_document doc;
  ASSERT_TRUE(IsWellFormedXml(first, &doc)) << first;
  EXPECT_TRUE(doc.child("TraceRecords").find_child_by_attribute("Method", "Name", "Disable")) << first;

  // Once the first log has closed, the second can open the same name, and the file is replaced by
  // an empty log at once.
  ASSERT_EQ(second.OpenTraceLog(), S_OK);
  EXPECT_EQ(ReadFile(path), kEmptyFile);  // whole as soon as it has its name
  second.CloseTraceLog();
  EXPECT_EQ(ReadFile(path), kEmptyFile);
}

// A missing folder yields ERROR_PATH_NOT_FOUND as an HRESULT, puts the system's message in the
// failure text and creates no file. A good open then clears that text. A second open while the log
// is still open returns E_UNEXPECTED and leaves the path unchanged.
TEST_F(TraceLog, OpenFailuresLeaveTheLogClosed) {
  m_log.SetTraceName(m_other / "missing/t1");
  m_log.SetTrace(true);
  EXPECT_EQ(HexHr(m_log.OpenTraceLog()), HexHr(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)));
  EXPECT_EQ(m_log.GetFailureText(),
            "Cannot create the trace file '" + (m_other / "missing/t1.xml") + "': No such file or directory");
  EXPECT_EQ(m_log.GetState(), CTraceState::kClosed);
  EXPECT_FALSE(m_log.HasFile());

  m_log.SetTraceName("");
  ASSERT_EQ(m_log.OpenTraceLog(), S_OK);
  EXPECT_EQ(m_log.GetFailureText(), "");
  EXPECT_EQ(HexHr(m_log.OpenTraceLog()), HexHr(E_UNEXPECTED));
  EXPECT_EQ(m_log.GetFailureText(), "Cannot open the trace file: '" + DefaultName() + "' is still open");
  EXPECT_EQ(m_log.GetFilePath(), DefaultName());
}

// Each case rebuilds the IVI root folder, with or without the company folder under Components,
// writes the listed stylesheet files, and checks both the resolved stylesheet path and the href
// that gets written. An empty transform means trace.xslt. A bare name gets ".xslt", a name with
// another extension is kept, and a path is used as given.
TEST_F(TraceLog, StylesheetInstruction) {
  const std::string root = m_other / "ivi";
  const std::string torvane = root + "/Components/Torvane";
  const std::string quillonex = root + "/Components/Quillonex";
  const std::string special = m_other / "odd & 'dir'/<sheet> \"#1%\".xslt";
  // Without the company folder, the other folder under Components is used. When the resolved file
  // is absent, no instruction is written, though GetStylesheet still reports the path. The href is
  // a file URL in which space, <, >, double quote, # and % are percent-encoded, while & and ' are
  // left as they are.
  struct Case {
    const char* name;
    bool companyFolder;              // Components/Torvane exists
    std::vector<std::string> files;  // stylesheet files that exist
    std::string transform;
    std::string stylesheet;  // the resolved path
    std::string href;        // "" when no instruction is written
  } cases[] = {
      {"default name in the company folder",
       true,
       {torvane + "/trace.xslt"},
       "",
       torvane + "/trace.xslt",
       "file://" + torvane + "/trace.xslt"},
      {"no company folder: Quillonex",
       false,
       {quillonex + "/trace.xslt"},
       "",
       quillonex + "/trace.xslt",
       "file://" + quillonex + "/trace.xslt"},
      {"stylesheet missing: no instruction", true, {}, "", torvane + "/trace.xslt", ""},
      {"a bare name gets .xslt",
       true,
       {torvane + "/my.xslt"},
       "my",
       torvane + "/my.xslt",
       "file://" + torvane + "/my.xslt"},
      {"another extension stays",
       true,
       {torvane + "/my.xsl"},
       "my.xsl",
       torvane + "/my.xsl",
       "file://" + torvane + "/my.xsl"},
      {"a path is used unchanged",
       true,
       {m_other / "x/my.xsl"},
       m_other / "x/my.xsl",
       m_other / "x/my.xsl",
       "file://" + (m_other / "x/my.xsl")},
      {"special characters",
       true,
       {special},
       special,
       special,
       "file://" + m_other.Path() + "/odd%20&%20'dir'/%3Csheet%3E%20%22%231%25%22.xslt"},
  };
  // The root is stored in the registry once; only the folder contents change from case to case.
  SetIviRoot(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(c.companyFolder ? torvane : root);
    for (const std::string& file : c.files) WriteFile(file, "<xsl/>");
    m_log.SetTraceTransform(c.transform);
    Open();
    EXPECT_EQ(m_log.GetStylesheet(), c.stylesheet);
    const std::string text = CloseAndRead();
    pugi::xml_document doc;
    ASSERT_TRUE(IsWellFormedXml(text, &doc)) << text;
    const pugi::xml_node instruction = doc.find_child([](pugi::xml_node n) {
      return n.type() == pugi::node_pi && std::string(n.name()) == "xml-stylesheet";
    });
    if (c.href.empty()) {
      EXPECT_EQ(text, kEmptyFile);
      continue;
    }
    ASSERT_TRUE(instruction);
    // The pseudo-attributes are not parsed by pugixml; read them back through an element.
    pugi::xml_document attributes;
    const std::string element = std::string("<a ") + instruction.value() + "/>";
    ASSERT_TRUE(IsWellFormedXml(element, &attributes)) << element;
    EXPECT_EQ(std::string(attributes.child("a").attribute("type").value()), "text/xsl");
    EXPECT_EQ(std::string(attributes.child("a").attribute("href").value()), c.href);
    // The instruction must come directly after the declaration and before the root element.
    EXPECT_EQ(text.find("<?xml version=\"1.0\"?>\r\n<?xml-stylesheet "), 0u) << text;
    std::filesystem::remove(m_log.GetFilePath());
  }
}

// With the registry empty, the root is an empty string. A REG_SZ value is returned as stored and a
// REG_EXPAND_SZ value unexpanded, while a DWORD or a string of os::kMaxPath characters gives an
// empty result. Each case overwrites the same value.
TEST_F(TraceLog, IviStandardRootDirTakesTextValuesOnly) {
  EXPECT_EQ(CTraceLog::GetIviStandardRootDir(), "");
  struct Case {
    const char* name;
    os::RegValue value;
    std::string expected;
  } cases[] = {
      {"REG_SZ", os::RegValue::Sz("/opt/ivi"), "/opt/ivi"},
      {"REG_EXPAND_SZ, not expanded", os::RegValue::ExpandSz("$HOME/ivi"), "$HOME/ivi"},
      {"REG_DWORD", os::RegValue::Dword(7), ""},
      {"too long", os::RegValue::Sz(std::string(os::kMaxPath, 'a')), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_registry.Store()
                    .SetValue(os::RegRoot::kLocalMachine, "SOFTWARE\\IVI", "IviStandardRootDir", c.value)
                    .IsOk());
    EXPECT_EQ(CTraceLog::GetIviStandardRootDir(), c.expected);
  }
}

// A check passes once TraceSaveInterval whole minutes have gone by since the
// last one that passed; a passing check with a file past TraceSizeMax makes
// the log full, which is what these cases observe.
TEST_F(TraceLog, SaveIntervalCountsTotalElapsedMinutes) {
  struct Case {
    int32_t interval;  // minutes
    int64_t elapsed;   // seconds since the last passing check
    bool passes;
  } cases[] = {
      {1, 30, false},    {1, 59, false},   {1, 60, true},     {1, 90, true},
      {1, 3630, true},   {2, 119, false},  {60, 3599, false}, {60, 3630, true},
      {90, 3630, false}, {90, 5400, true}, {0, 0, true},      {-5, 0, true},
  };
  // For example, interval 1 with 3630 s gives 60 whole minutes, which is at least 1, so the check
  // passes. Interval 90 with 3630 s gives the same 60 minutes, short of 90, so it does not. An
  // interval of 0 or less passes even when no time has gone by.
  for (const Case& c : cases) {
    SCOPED_TRACE("interval " + std::to_string(c.interval) + " min, " + std::to_string(c.elapsed) + " s");
    m_clock.SetMilliseconds(tracetest::kStartMs);
    Open();
    m_log.SetTraceSaveInterval(c.interval);
    m_log.SetTraceSizeMax(10);  // the head alone is larger
    m_clock.AdvanceMilliseconds(c.elapsed * 1000);
    EXPECT_EQ(m_log.CheckTraceLog(), S_OK);
    EXPECT_EQ(m_log.GetState(), c.passes ? CTraceState::kFull : CTraceState::kOpen);
    ASSERT_TRUE(IsWellFormedXml(CloseAndRead()));
    // Clearing the folder lets each case open the default name fresh, since the clock is reset to
    // the same start and an existing file would push the name to a numbered suffix.
    std::filesystem::remove_all(m_cwd.Path());
    std::filesystem::create_directories(m_cwd.Path());
  }
}

// At 90 s the check passes while the size is still allowed, which restarts the count. At 30 s
// after that restart the lowered limit is not acted on, because no whole minute has passed. At 60
// s after the restart the check passes and the log becomes full.
TEST_F(TraceLog, SaveIntervalRestartsAtEachPassingCheck) {
  Open();
  m_log.SetTraceSaveInterval(1);
  m_clock.AdvanceMilliseconds(90'000);
  ASSERT_EQ(m_log.CheckTraceLog(), S_OK);  // passes, size below the limit
  EXPECT_EQ(m_log.GetState(), CTraceState::kOpen);
  m_log.SetTraceSizeMax(10);
  m_clock.AdvanceMilliseconds(30'000);
  ASSERT_EQ(m_log.CheckTraceLog(), S_OK);
  EXPECT_EQ(m_log.GetState(), CTraceState::kOpen);
  m_clock.AdvanceMilliseconds(30'000);
  ASSERT_EQ(m_log.CheckTraceLog(), S_OK);
  EXPECT_EQ(m_log.GetState(), CTraceState::kFull);
}

// With an interval of 0, every traced call's check passes, so calls go on until the file first
// exceeds 1000 bytes. After that, calls write nothing, and the bound of 100 calls keeps a log that
// never fills from looping forever.
TEST_F(TraceLog, SizeLimitStopsTracingAndCloseStillEndsTheRoot) {
  Open();
  m_log.SetTraceSaveInterval(0);
  m_log.SetTraceSizeMax(1000);
  int calls = 0;
  while (m_log.IsOpen() && calls < 100) {
    TraceOneCall(m_log);
    ++calls;
  }
  ASSERT_EQ(m_log.GetState(), CTraceState::kFull);
  const auto sizeWhenFull = std::filesystem::file_size(m_log.GetFilePath());
  EXPECT_GT(sizeWhenFull, 1000u);
  TraceOneCall(m_log, "NotTraced");
  EXPECT_EQ(std::filesystem::file_size(m_log.GetFilePath()), sizeWhenFull);

  // The Close call is not traced either, but still ends the file.
  m_log.SetClosePending();
  TraceOneCall(m_log, "Close");
  EXPECT_EQ(m_log.GetState(), CTraceState::kClosed);
  const std::string text = ReadFile(m_log.GetFilePath());
  pugi::xml_document doc;
  ASSERT_TRUE(IsWellFormedXml(text, &doc));
  // Only the calls made before the log filled appear in the file.
  EXPECT_EQ(std::distance(doc.child("TraceRecords").children("Method").begin(),
                          doc.child("TraceRecords").children("Method").end()),
            calls);
  // The number 17 is the length of "</TraceRecords>\r\n".
  EXPECT_EQ(text.substr(text.size() - 17), "</TraceRecords>\r\n");
}

// A negative size limit never marks the log full, even though every call's check passes.
TEST_F(TraceLog, NegativeSizeMaxNeverFills) {
  Open();
  m_log.SetTraceSaveInterval(0);
  m_log.SetTraceSizeMax(-1);
  for (int i = 0; i < 20; ++i) TraceOneCall(m_log);
  EXPECT_EQ(m_log.GetState(), CTraceState::kOpen);
}

// Each case ends a log in a different way while a Method element is still open. Afterwards the
// file must parse, must include that element, and must contain nothing written after the close.
// The last case runs CloseAllFiles, the same work as at process exit.
TEST_F(TraceLog, EveryWayOfClosingEndsTheRootElement) {
  struct Case {
    const char* name;
    void (*close)(std::unique_ptr<CTraceLog>& log);
  } cases[] = {
      {"CloseTraceLog", [](std::unique_ptr<CTraceLog>& log) { log->CloseTraceLog(); }},
      {"Trace switched off", [](std::unique_ptr<CTraceLog>& log) { log->SetTrace(false); }},
      {"destroyed while open", [](std::unique_ptr<CTraceLog>& log) { log.reset(); }},
      {"the process exits", [](std::unique_ptr<CTraceLog>&) { CTraceLog::CloseAllFiles(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_unique<CTraceLog>();
    // The company name is empty here; the log still opens in the fixture's folder under the case's
    // own name.
    log->SetEnvironment({[this] { return m_cwd.Path(); }, [] { return std::string(); }});
    log->SetTraceName(c.name);
    log->SetTrace(true);
    ASSERT_EQ(log->OpenTraceLog(), S_OK);
    const std::string path = log->GetFilePath();
    TraceOneCall(*log);
    // An element left open by a call still in progress is ended as well.
    log->StartTraceElement("Method", true);
    log->WriteTraceAttribute("Name", "InProgress");
    c.close(log);
    // Only the destroyed case leaves no log to keep calling.
    if (log) {
      EXPECT_EQ(log->GetState(), CTraceState::kClosed);
      // The call in progress goes on; what it writes now is dropped.
      log->WriteTraceAttribute("Late", "1");
      log->EndTraceElement(true);
      TraceOneCall(*log, "Late");
      log->WritePending();
      EXPECT_EQ(log->CheckTraceLog(), S_OK);
    }
    const std::string text = ReadFile(path);
    pugi::xml_document doc;
    ASSERT_TRUE(IsWellFormedXml(text, &doc)) << text;
    EXPECT_TRUE(doc.child("TraceRecords").find_child_by_attribute("Method", "Name", "InProgress"));
    EXPECT_EQ(text.find("Late"), std::string::npos) << text;
  }
}

TEST_F(TraceLog, AFileStillOpenAtExitEndsWithItsRootElement) {
  // A client that exits with its session open, in the middle of a call.
  m_log.SetTraceName("exit");
  // EXPECT_EXIT runs the block in a child process that opens the log and exits mid-call; the
  // parent then reads the file the child left behind.
  EXPECT_EXIT(
      {
        Open();
        TraceOneCall(m_log);
        m_log.StartTraceElement("Method", true);
        m_log.WriteTraceAttribute("Name", "InProgress");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = ReadFile(m_cwd / "exit.xml");
  pugi::xml_document doc;
  ASSERT_TRUE(IsWellFormedXml(text, &doc)) << text;
  EXPECT_TRUE(doc.child("TraceRecords").find_child_by_attribute("Method", "Name", "Reset"));
  EXPECT_TRUE(doc.child("TraceRecords").find_child_by_attribute("Method", "Name", "InProgress"));
}

TEST_F(TraceLog, AFileOpenedAfterTheExitHandlerRanIsWholeAfterEveryWrite) {
  // Nothing ends it any more: the end tags of its open elements follow each
  // write, and the next write goes over them. Once ended, it reads as any
  // other file.
  std::string wholeFile;
  {
    m_log.SetTraceName("whole");
    Open();
    TraceOneCall(m_log, "Reset");
    wholeFile = CloseAndRead();
  }
  // Running the exit handler now means the log opened next counts as opened after it.
  CTraceLog::CloseAllFiles();
  m_log.SetTraceName("kept-whole");
  Open();
  const std::string path = m_log.GetFilePath();
  EXPECT_EQ(ReadFile(path), kEmptyFile);
  std::vector<std::string> seen;
  {
    const HRESULT hr = S_OK;
    CMethodTrace trace(&m_log, "IIviDriverUtility", "Reset", &hr);
    seen.push_back(ReadFile(path));  // the call's entry: an element without content
  }
  seen.push_back(ReadFile(path));
  m_log.StartTraceElement("Method", true);
  m_log.WriteTraceAttribute("Name", "Outer");
  m_log.StartTraceElement("Parameter", true);
  m_log.WriteTraceAttribute("Name", "a");
  m_log.WritePending();
  seen.push_back(ReadFile(path));  // two levels open, the inner start tag too
  m_log.EndTraceElement(true);
  m_log.WritePending();
  seen.push_back(ReadFile(path));
  for (const std::string& text : seen) {
    pugi::xml_document doc;
    EXPECT_TRUE(IsWellFormedXml(text, &doc)) << text;
    EXPECT_TRUE(doc.child("TraceRecords").find_child_by_attribute("Method", "Name", "Reset")) << text;
  }
  EXPECT_NE(
      seen[2].find(
          "\t<Method Name=\"Outer\">\r\n\t\t<Parameter Name=\"a\"/>\r\n\t</Method>\r\n</TraceRecords>\r\n"),
      std::string::npos)
      << seen[2];
  EXPECT_EQ(seen[3], seen[2]);  // ending an element writes what its end tag was
  m_log.EndTraceElement(true);
  const std::string text = CloseAndRead();
  // The call's record as in a file written before exit, then the elements added here.
  const std::string_view rootEnd = "</TraceRecords>\r\n";
  // Everything before the Outer element matches a normally closed file minus its root end tag. So
  // the end tags written after each write were overwritten each time and left nothing behind.
  EXPECT_EQ(text.substr(0, text.find("\t<Method Name=\"Outer\"")),
            wholeFile.substr(0, wholeFile.size() - rootEnd.size()));
  ASSERT_TRUE(IsWellFormedXml(text)) << text;
}

// Quotes, ampersands, angle brackets, tab and newline come back unchanged after parsing. The
// control byte 0x01 is stored as the text "[0x01]", and the 0xFF byte is stored as the byte
// sequence the expected value shows. The trailing "]]></TraceRecords>" stays inside the value and
// does not end the document.
TEST_F(TraceLog, AttributeValuesAreEscaped) {
  Open();
  const std::string hostile = std::string("q\"a&b<c>d'e\tf\ng\x01h\xFF") + "]]></TraceRecords>";
  m_log.StartTraceElement("Method", true);
  m_log.WriteTraceAttribute("Name", hostile);
  m_log.EndTraceElement(true);
  const std::string text = CloseAndRead();
  pugi::xml_document doc;
  ASSERT_TRUE(IsWellFormedXml(text, &doc)) << text;
  EXPECT_EQ(std::string(doc.child("TraceRecords").child("Method").attribute("Name").value()),
            "q\"a&b<c>d'e\tf\ng[0x01]h\xEF\xBF\xBD]]></TraceRecords>");
}

// Writer calls made before any open change nothing: the depth stays 0, the check succeeds, and a
// later open still produces an empty log.
TEST_F(TraceLog, WriterDoesNothingWhileClosed) {
  m_log.StartTraceElement("Method", true);
  m_log.WriteTraceAttribute("Name", "x");
  m_log.EndTraceElement(true);
  EXPECT_EQ(m_log.GetDepth(), 0u);
  EXPECT_EQ(m_log.CheckTraceLog(), S_OK);
  Open();
  EXPECT_EQ(CloseAndRead(), kEmptyFile);
}

}  // namespace
