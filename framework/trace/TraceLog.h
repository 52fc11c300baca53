// CTraceLog: the driver's XML trace file and its trace listeners.
//
// Each driver object owns one log. While it is open, every traced COM call
// leaves one "Method" element in the file (CMethodTrace, MethodTrace.h), and
// each completed top-level "Method" element also goes, as text, to the trace
// listeners: the classes registered in the trace-listener component category,
// called late-bound through "OnTraceEvent" (process id VT_UI4, driver
// identifier VT_BSTR, kind VT_I4 = 1, text VT_BSTR).
//
// The file reads, line by line:
//   <?xml version="1.0"?>
//   <?xml-stylesheet type="text/xsl" href="file:///.../trace.xslt"?>   (when the stylesheet exists)
//   <TraceRecords>
//   \t<Method ...>            one per top-level call, nested calls inside it
//   </TraceRecords>           ("<TraceRecords/>" when no call was traced)
// with CR LF line ends. Values are escaped as TraceXml.h says, so the file is
// well-formed XML 1.0 in UTF-8 whatever they hold, and the root element is
// ended however the log closes: Close, Trace switched off, or destruction.
//
// File names: a TraceName is given ".xml" unless it ends in ".xml" (any
// case), is put in the current folder unless absolute, and an existing file
// of that name is replaced, unless a session, of this process or another, is
// still writing to it: that open is refused (a sharing violation), so that
// no session writes over another's records. A record lock that another
// program holds on the file refuses it too, and the text names that process.
// A session's close gives the file's lock back on its description, so a
// copy that a forked child holds does not keep the name from opening again. Without a TraceName the file is
// "<identifier>_YYYY-mm-dd_HH-MM-SS.xml" in the current folder, local time;
// it is created exclusively and never replaces a file: on a clash "_1",
// "_2", ... go before ".xml".
//
// Stylesheet: TraceTransform as given when it names a folder; otherwise the
// name (default "trace.xslt", ".xslt" added when it has no extension) in
// <IviStandardRootDir>/Components/<company>, where IviStandardRootDir is the
// value of HKEY_LOCAL_MACHINE\SOFTWARE\IVI and <company> this module's
// CompanyName, or "Quillonex" when that folder does not exist.
//
// Saving: the element writer keeps a small buffer that goes to the file at
// the end of each traced call's entry and exit (so a crash loses at most the
// element being written); CheckTraceLog, run after each traced call, syncs the
// file to disk once TraceSaveInterval minutes (total elapsed minutes) have
// passed since the last save, and then stops tracing (state full) when the
// file has grown past TraceSizeMax bytes. A negative TraceSizeMax never stops it.
//
// Exit: a file still open when the process exits (a client that calls exit()
// with its sessions open) is ended there, root element included, by a
// handler that the library registers with atexit as it is loaded (so it runs
// after the exit work of a client linked with it). Other threads
// may still be inside traced calls then: the handler waits for the one that
// is writing, and what a log writes after its file was ended is dropped. When
// exit() is called on a thread that was itself inside the writer (from a
// signal handler), the handler cannot finish what that thread was writing and
// does not wait for it: that file stays as it stands, cut in the record under
// way as after a crash, and every other file is ended (none, when that thread
// was opening or closing a file). A file opened after the handler has run
// (by another thread while exit goes on, or by exit work that runs after the
// handler's, such as a static destructor of a client that loaded the library
// later) is kept whole after each write: the end tags of its open
// elements follow what was written, and the next write goes over them. A new
// file gets its name only once its head and root element are in it (where
// the file system can: O_TMPFILE), so that the end of the process never
// leaves it empty.
//
// Processes: a file belongs to the process that opened it, as the kernel's
// process id tells (so a child made without fork handlers, by _Fork(), knows
// too). A forked child never writes to a file of its parent and never ends
// one: on a session it inherited, the log has no file (calls are not traced),
// and the child's exit leaves the parent's files alone; a session the child
// opens traces to a file of its own. The writer lock is taken around fork()
// (TraceWriterLock.h), so a child never inherits it held by a thread that it
// does not have, and the child lets go of its copies of the parent's files.
//
// Threads: every call on a driver and its inputs holds the driver-wide call
// lock (CallScope.h), which serialises all use of its log. The exit handler
// runs on the exiting thread without it, so the writer state (elements,
// buffer, capture, file) is guarded by one process-wide lock that the writer
// and the exit handler both take; the state and the file handle are atomic
// for the questions asked without it. The lock is held only for work on the
// buffers and writes to an open file, never while the instrument is talked
// to, nor while a file is created or synced (either can wait for good on a
// file system).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/com/Guid.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"

namespace orx::trace {
struct CreatedFile;
}

// The component category of the driver framework's trace listeners.
inline constexpr CATID CATID_TorvaneOrx4nTraceListener =
    com::MakeGuid("{34533E81-3445-4063-9E03-039BBB85BAEC}");

enum class CTraceState : int32_t { kOpen = 0, kClosed = 1, kFull = 2 };

// What the log asks of the system for its file names; tests replace it.
struct CTraceEnvironment {
  // The process's current folder ("" when it cannot be read).
  std::function<std::string()> currentDirectory;
  // The CompanyName of this module's version information ("" when unknown).
  std::function<std::string()> moduleCompanyName;
};

class CTraceLog {
 public:
  // Element names of the file.
  static constexpr std::string_view kRootElement = "TraceRecords";
  // The "OnTraceEvent" kind of a completed top-level call.
  static constexpr int32_t kMethodEvent = 1;
  // Default names tried before a default file name is given up.
  static constexpr int kMaxNameSuffix = 999;
  // Captured text of one top-level call beyond which no event is sent for it.
  static constexpr size_t kMaxCaptureBytes = size_t{16} << 20;

  CTraceLog();
  // Ends an open file (root element included), then releases the listeners.
  ~CTraceLog();
  CTraceLog(const CTraceLog&) = delete;
  CTraceLog& operator=(const CTraceLog&) = delete;

  // --- Options (DriverSetup keys of the same names) ---

  bool GetTrace() const noexcept { return m_trace; }
  // Off also ends an open or full file, end tag included.
  void SetTrace(bool on) noexcept;
  const std::string& GetTraceName() const noexcept { return m_traceName; }
  void SetTraceName(std::string name) { m_traceName = std::move(name); }
  int32_t GetTraceSizeMax() const noexcept { return m_traceSizeMax; }
  void SetTraceSizeMax(int32_t bytes) noexcept { m_traceSizeMax = bytes; }
  bool GetTraceArray() const noexcept { return m_traceArray; }
  void SetTraceArray(bool on) noexcept { m_traceArray = on; }
  int32_t GetTraceArraySizeMax() const noexcept { return m_traceArraySizeMax; }
  void SetTraceArraySizeMax(int32_t count) noexcept { m_traceArraySizeMax = count; }
  int32_t GetTraceSaveInterval() const noexcept { return m_traceSaveInterval; }
  void SetTraceSaveInterval(int32_t minutes) noexcept { m_traceSaveInterval = minutes; }
  // "TraceTransform"; after a file was opened, the resolved stylesheet path.
  const std::string& GetStylesheet() const noexcept { return m_stylesheet; }
  void SetTraceTransform(std::string stylesheet) { m_stylesheet = std::move(stylesheet); }

  // --- State ---

  // Closed in a forked child for a file of its parent.
  CTraceState GetState() const noexcept {
    const CTraceState state = m_state.load(std::memory_order_relaxed);
    return state == CTraceState::kClosed || IsOwnedHere() ? state : CTraceState::kClosed;
  }
  bool IsOpen() const noexcept { return GetState() == CTraceState::kOpen; }
  // Set by the driver's Close: the trace of that Close call ends the file.
  void SetClosePending() noexcept { m_closePending = true; }
  bool IsClosePending() const noexcept { return m_closePending; }
  const std::string& GetDriverIdentifier() const noexcept { return m_driverIdentifier; }
  void SetDriverIdentifier(std::string identifier) { m_driverIdentifier = std::move(identifier); }
  // The file now or last written; "" before the first.
  const std::string& GetFilePath() const noexcept { return m_filePath; }
  // Counts the files opened; a method trace writes its exit only into the
  // file it entered.
  uint64_t GetFileGeneration() const noexcept { return m_generation; }
  // True while a file of this process is open (state open or full).
  bool HasFile() const noexcept { return m_fd.load(std::memory_order_relaxed) >= 0 && IsOwnedHere(); }
  // The number of open elements, the root included.
  size_t GetDepth() const noexcept;
  size_t GetListenerCount() const noexcept { return m_listeners.size(); }
  void SetEnvironment(CTraceEnvironment environment);

  // --- Start and stop ---

  // The trace step of the driver's Initialize: keeps the identifier, loads
  // the listeners, and opens the file when Trace is on. The first failure.
  [[nodiscard]] HRESULT StartTrace(std::string driverIdentifier);
  // What the last failed StartTrace, LoadTraceListeners, OpenTraceLog or
  // CreateTraceFile could not do, with the file and the system's reason
  // ("Cannot create the trace file '/logs/t1.xml': No such file or
  // directory"); "" after a success. No driver prefix, no final period.
  const std::string& GetFailureText() const noexcept { return m_failure; }
  // Undoes what the last StartTrace did, for a failed Initialize: a file it
  // opened is ended, listeners it loaded are released.
  void UndoStartTrace() noexcept;
  // Loads the registered trace listeners once per log; later calls do
  // nothing. A failure to reach the categories manager is returned; a
  // listener that cannot be created or has no IDispatch is skipped. The
  // calling thread must be in COM (CoInitializeEx).
  [[nodiscard]] HRESULT LoadTraceListeners();
  // Releases the listeners; the next LoadTraceListeners loads them again.
  void ReleaseListeners() noexcept;
  // Picks the file name and creates the file; E_UNEXPECTED when open.
  [[nodiscard]] HRESULT OpenTraceLog();
  // Creates the file and writes its head. exclusive: never replaces a file
  // and tries the numbered names on a clash. The failure's Win32 error as an
  // HRESULT (0x80070003 for a missing folder).
  [[nodiscard]] HRESULT CreateTraceFile(const std::string& path, bool exclusive);
  // Ends every open element, then the file. Clears close pending; the state
  // becomes closed.
  void CloseTraceLog() noexcept;
  // What the process does at exit: ends the file of every log that has one
  // open, as CloseTraceLog would. Those logs are closed then; what they are
  // asked to write afterwards is dropped.
  // When the calling thread is itself inside the writer (exit() from a
  // signal handler), the file it was writing is left as it stands, cut in the
  // record under way (every file, when it was opening or closing one). In a
  // forked child, the parent's files are left alone.
  // Files opened afterwards are kept whole after each write.
  static void CloseAllFiles() noexcept;
  // In a forked child: lets go of every file of the parent (closes its
  // copies), writing nothing.
  static void LetGoOfInheritedFiles() noexcept;
  // The kernel's id of the calling thread, as the records give it; a forked
  // child's own.
  static int32_t CurrentThreadId() noexcept;

  // --- File and stylesheet names ---

  std::string MakeTraceFilePath() const;
  // milliseconds as os::Clock gives them.
  std::string MakeDefaultTraceFilePath(int64_t milliseconds) const;
  std::string MakeTraceStylesheetPath(std::string_view name) const;
  std::string GetTraceStylesheetFolder() const;
  std::string GetCurrentDirectoryPath() const;
  // The registry's IviStandardRootDir (text values only); "" when missing.
  static std::string GetIviStandardRootDir();
  // The CompanyName of the module that holds this code; "" when unknown.
  static std::string GetModuleCompanyName();

  // --- Element writer (writes nothing while no file is open) ---
  //
  // capture also appends the text to the listeners' capture, which happens
  // only while listeners are loaded. Attributes are captured whenever
  // listeners are loaded. Failures to write are not reported.

  void StartTraceElement(std::string_view name, bool capture) noexcept;
  // Only while a start tag is open; the value is escaped.
  void WriteTraceAttribute(std::string_view name, std::string_view value) noexcept;
  void EndTraceElement(bool capture) noexcept;
  // Hands the buffered text to the file.
  void WritePending() noexcept;

  // The save-interval check after a traced call: sync, size limit. The
  // sync's failure is returned (the file stays open).
  [[nodiscard]] HRESULT CheckTraceLog() noexcept;

  // --- Listeners ---

  // After a top-level "Method" element ended: sends the captured element to
  // the listeners and empties the capture. Does nothing without listeners.
  void FireCapturedTraceEvent() noexcept;
  // Calls "OnTraceEvent" on each listener; their failures are ignored.
  [[nodiscard]] HRESULT Fire_OnTraceEvent(int32_t kind, std::string_view text) noexcept;

 private:
  struct Element {
    std::string name;
    bool hasContent;
  };

  // Under the writer lock (TraceWriterLock.h).
  void Emit(std::string_view text, bool capture);
  void EmitTabs(size_t count, bool capture);
  void StartElementLocked(std::string_view name, bool capture) noexcept;
  void EndElementLocked(bool capture) noexcept;
  void WritePendingLocked() noexcept;
  // Hands text to the file: appended, or, once the file is kept whole,
  // written where the end tags of the open elements stand, and they after it.
  void WriteOutLocked(std::string_view text) noexcept;
  // Puts into tail what ending every open element would write.
  void MakeTail(std::string& tail) const;
  void EndFileLocked() noexcept;
  // The process that opened the file is this one.
  bool IsOwnedHere() const noexcept;
  // Makes a file created with its head the log's, under the writer lock.
  [[nodiscard]] HRESULT Publish(orx::trace::CreatedFile&& file) noexcept;
  // The head of a new file, up to the root element: the XML declaration and
  // the stylesheet instruction when the stylesheet exists.
  std::string MakeHead();
  std::string ResolveStylesheet() const;

  std::string m_traceName;
  std::string m_driverIdentifier;
  std::string m_stylesheet;
  std::string m_filePath;
  bool m_closePending = false;
  int64_t m_openTime = 0;       // seconds since 1970
  int64_t m_lastCheckTime = 0;  // seconds since 1970
  std::atomic<CTraceState> m_state{CTraceState::kClosed};
  bool m_trace = false;
  int32_t m_traceSizeMax = 1000000;
  bool m_traceArray = false;
  int32_t m_traceArraySizeMax = 10;
  int32_t m_traceSaveInterval = 1;
  bool m_startTagOpen = false;
  std::atomic<int> m_fd{-1};
  std::atomic<int32_t> m_owner{0};  // the process id of the file's opener
  bool m_keptWhole = false;         // opened after the exit handler ran
  uint64_t m_end = 0;               // kept whole: where the end tags stand
  uint64_t m_fileSize = 0;          // kept whole: what was written, end tags included
  uint64_t m_generation = 0;
  std::string m_buffer;  // written text not yet handed to the file
  std::string m_capture;
  std::string m_scratch;  // an escaped value, kept for its capacity
  std::string m_tail;     // kept whole: the end tags, kept for their capacity
  bool m_captureOverflow = false;
  bool m_firing = false;
  std::vector<Element> m_elements;
  std::vector<com::ComPtr<IDispatch>> m_listeners;
  bool m_listenersLoaded = false;
  bool m_startLoadedListeners = false;
  bool m_startOpenedFile = false;
  std::string m_failure;
  CTraceEnvironment m_environment;
};
