// The registration tool: registers or unregisters COM server modules through
// their own entry points, and lists the in-process classes registered.
//
//   orx-regsvr [--user] MODULE...              register (DllRegisterServer;
//                                              per user: DllInstall(TRUE, "user"))
//   orx-regsvr --unregister [--user] MODULE... unregister (DllUnregisterServer;
//                                              per user: DllInstall(FALSE, "user"));
//                                              a MODULE file that is gone: every
//                                              registration that names its path
//   orx-regsvr --list [--machine | --user]     list the classes with an
//                                              InprocServer32 (default: the
//                                              merged classes view)
//
// Each module is loaded, and its entry point run, in a child process: a
// damaged file that crashes the loader fails with what the child died of,
// and writes nothing (--unregister removes what names the file, as of a
// file that does not load). A child that has not answered within
// kAnswerBound (a loader or entry point that never returns) is killed and
// reported as such. --unregister of a module without the entry point, or
// whose entry point fails, dies or never returns, removes what names the
// file too. Each registration or removal prints one line: what it registered or removed,
// of which file, in which store file. A store that cannot be written is named,
// with the way out (root for the machine's, --user for one's own).
//
// A registration that replaces what another file registered (a second copy
// of a module registering the same classes, or a module taking over the
// ProgIDs of another file's class) says so, with the file that had them. A
// registration that fails once the module may have written (its entry point
// failed, died, never returned or answered with garbled records) leaves the
// store as it was before it: it takes out the rows that it added, puts back
// the file's own earlier registration and what it had taken over of other
// files' (classes, ProgIDs, type libraries), and says what it took out and
// what it put back.
//
// The pipe that carries the child's answer never takes the place of a
// standard descriptor, even when the tool was started with them closed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <span>
#include <string_view>

namespace orx::regsvr {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a module failed to load or (un)register
inline constexpr int kExitUsage = 2;

// How long a module may take to load and run its entry point.
inline constexpr std::chrono::milliseconds kAnswerBound{std::chrono::seconds(30)};

// Runs the tool on its arguments (without the program name); listings go to
// out, diagnostics to err.
int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);
// The same with another bound than kAnswerBound on each module's load.
int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
        std::chrono::milliseconds answerBound);

// Called, in the tool, after each read of a child's answer and before the
// tool looks again whether the child has ended, with the child's pid: a test
// ends the child there to prove that what it wrote last is still read.
using AfterRead = std::function<void(pid_t child)>;
// The same with afterRead called as above.
int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
        std::chrono::milliseconds answerBound, const AfterRead& afterRead);

}  // namespace orx::regsvr
