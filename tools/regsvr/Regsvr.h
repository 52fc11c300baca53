// The registration tool: registers or unregisters COM server modules through
// their own entry points, and lists the in-process classes registered.
//
//   orx-regsvr [--user] MODULE...              register (DllRegisterServer;
//                                              per user: DllInstall(TRUE, "user"))
//   orx-regsvr --unregister [--user] MODULE... unregister (DllUnregisterServer;
//                                              per user: DllInstall(FALSE, "user"))
//   orx-regsvr --list [--machine | --user]     list the classes with an
//                                              InprocServer32 (default: the
//                                              merged classes view)
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace orx::regsvr {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a module failed to load or (un)register
inline constexpr int kExitUsage = 2;

// Runs the tool on its arguments (without the program name); listings go to
// out, diagnostics to err.
int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace orx::regsvr
