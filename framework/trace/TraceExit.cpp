// Ending trace files: by the log (Close, Trace off, destruction), by the
// exit handler for every file still open when the process exits, and by a
// forked child for the copies of its parent's files, which it only lets go.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/trace/TraceFile.h"
#include "framework/trace/TraceLog.h"
#include "framework/trace/TraceWriterLock.h"

namespace {

using orx::trace::CWriterScope;
using orx::trace::kTable;
using orx::trace::TraceFiles;

void CloseTraceFilesAtExit() {
  CTraceLog::CloseAllFiles();
}

// Registers the exit handler once, under the lock. A function of its own, so
// that the check of what the library registers to run at exit
// (scripts/check-exit-destructors.sh) finds the one call by its name.
[[gnu::noinline]] void RegisterTraceExitHandler(TraceFiles& files) noexcept {
  if (!files.exitHandlerRegistered) files.exitHandlerRegistered = std::atexit(CloseTraceFilesAtExit) == 0;
}

// The handler is registered as the library is loaded (and again with a file,
// should that have failed), before a client's own exit work, so that it runs
// at every exit after that work: a file that is opened after it has run,
// however late in the exit (by another thread, as the process ends), is known
// to be so and kept whole.
[[gnu::constructor]] void RegisterTraceExitHandlerAtLoad() noexcept {
  TraceFiles& files = orx::trace::Files();
  const CWriterScope lock(kTable);
  RegisterTraceExitHandler(files);
}

}  // namespace

void orx::trace::RegisterExitHandlerLocked() noexcept {
  RegisterTraceExitHandler(Files());
}

void CTraceLog::CloseTraceLog() noexcept {
  const CWriterScope lock(kTable);
  EndFileLocked();
  m_closePending = false;
}

void CTraceLog::EndFileLocked() noexcept {
  if (m_fd.load(std::memory_order_relaxed) >= 0) {
    // A forked child only lets go of its copy of the parent's file.
    if (IsOwnedHere() && m_keptWhole) {
      while (!m_elements.empty()) EndElementLocked(false);
      WritePendingLocked();
    } else if (IsOwnedHere()) {
      WritePendingLocked();
      // The end tags go to the file from a buffer on the stack: nothing is
      // allocated, since the exit handler may run in a signal handler that
      // interrupted the allocator.
      const int fd = m_fd.load(std::memory_order_relaxed);
      const int32_t owner = m_owner.load(std::memory_order_relaxed);
      char text[256];
      size_t used = 0;
      const auto put = [&](std::string_view piece) {
        if (used + piece.size() > sizeof text) {
          (void)orx::trace::WriteAll(fd, std::string_view(text, used), owner);
          used = 0;
        }
        if (piece.size() > sizeof text) {
          (void)orx::trace::WriteAll(fd, piece, owner);
          return;
        }
        std::memcpy(text + used, piece.data(), piece.size());
        used += piece.size();
      };
      for (size_t i = m_elements.size(); i-- > 0;)
        orx::trace::ForEachEndTagPiece(m_elements[i].hasContent, m_elements[i].name, i, put);
      (void)orx::trace::WriteAll(fd, std::string_view(text, used), owner);
    }
    // The session's lock is given back on the file's description, for every
    // copy that forked children hold; a child only closes its copy.
    const int fd = m_fd.exchange(-1, std::memory_order_relaxed);
    if (IsOwnedHere())
      orx::trace::CloseWithoutLock(fd);
    else
      ::close(fd);
    std::vector<CTraceLog*>& open = orx::trace::Files().open;
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
  }
  m_state.store(CTraceState::kClosed, std::memory_order_relaxed);
  m_startTagOpen = false;
  m_elements.clear();
  m_buffer.clear();
  m_capture.clear();
  m_captureOverflow = false;
}

void CTraceLog::CloseAllFiles() noexcept {
  TraceFiles& files = orx::trace::Files();
  // Said before the openers are asked about: a file made meanwhile is
  // either seen here or kept whole by its log (both in one total order).
  files.exitHandlerRan.store(true);
  // No file of this process was ever made: in a forked child, the copies
  // of the parent's files are left alone.
  if (files.lastOpener.load() != orx::trace::ProcessId()) return;
  if (files.lock.HeldByThisThread()) {
    // exit() on a thread in the middle of the writer, from a signal handler
    // (or in the child of a fork made there): the lock stays held by the
    // frame it interrupted, which never resumes. What that frame was
    // changing is left as it stands; the rest is consistent (the other
    // threads wait for the lock) and is ended.
    const void* const writing = orx::trace::Writing();
    if (writing == kTable) return;
    for (size_t i = files.open.size(); i-- > 0;)
      if (files.open[i] != writing) files.open[i]->EndFileLocked();
    return;
  }
  const CWriterScope lock(kTable);
  // Each log takes itself off the list as its file ends.
  while (!files.open.empty()) files.open.back()->EndFileLocked();
}

void CTraceLog::LetGoOfInheritedFiles() noexcept {
  TraceFiles& files = orx::trace::Files();
  const CWriterScope lock(kTable);
  // Each is the parent's: its log closes its copy and takes itself off.
  while (!files.open.empty()) files.open.back()->EndFileLocked();
}
