// Running a program of the tests' own (a child process, a tool) through the
// shell and taking its output, for tests whose subject is a process.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace orxtest {

// A path or argument quoted for the shell (it holds no single quote).
inline std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

struct CommandResult {
  bool ran = false;  // the shell could be started
  int status = -1;   // as waitpid gives it
  std::string output;

  bool ExitedWith(int code) const { return ran && WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Runs command with sh -c and takes its standard output (redirect stderr in
// the command to take that too).
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* const pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  result.ran = true;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.status = ::pclose(pipe);
  return result;
}

}  // namespace orxtest
