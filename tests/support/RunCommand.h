// Running a program of the tests' own (a child process, a tool) through the
// shell and taking its output, for tests whose subject is a process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildWatch.h"

extern char** environ;

namespace orxtest {

// A path or argument quoted for the shell (it holds no single quote).
inline std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

struct CommandResult {
  bool ran = false;  // the shell could be started
  int status = -1;   // as waitpid gives it
  std::string output;

  bool hung = false;  // killed at the deadline (RunProgram)
  // With kSinceProgress: the bound, and the last progress line the program
  // said before it was killed (empty: none).
  long long boundSeconds = 0;
  bool sinceProgress = false;
  std::string lastProgress;

  bool ExitedWith(int code) const { return ran && WIFEXITED(status) && WEXITSTATUS(status) == code; }
  // How the program ended, for a failure's message.
  std::string Ending() const {
    if (!ran) return "not started";
    if (hung && !sinceProgress)
      return "hung (killed at the deadline, " + std::to_string(boundSeconds) + " s)";
    if (hung)
      return "hung (killed after " + std::to_string(boundSeconds) +
             " s without a step forward; the last step: " +
             (lastProgress.empty() ? std::string("none") : "'" + lastProgress + "'") + ")";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
  }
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

// Runs argv[0] with argv and the environment extraEnv added to this
// process's (an entry "NAME=..." replaces NAME), in a process group of its
// own, and takes its standard output (its error output goes to this
// process's) until every process that holds it, the program's own children
// too, has closed it, and then the program's status. The deadline is a hang
// detector, far beyond any run: when it passes, the whole group is killed
// and the result says hung.
//
// With kSinceProgress the deadline is one for progress, for a program whose
// run is long on a starved machine (many forks, say): the program is given a
// descriptor of its own (ChildWatch.h, ORX_PROGRESS_FD) on which it writes a
// line at each step forward, and the deadline starts again at each line; the
// result keeps the last one, which a hang's message names.
enum class Bound { kWhole, kSinceProgress };
inline CommandResult RunProgram(const std::vector<std::string>& argv, std::vector<std::string> extraEnv,
                                std::chrono::seconds deadline, Bound bound = Bound::kWhole) {
  CommandResult result;
  result.boundSeconds = deadline.count();
  result.sinceProgress = bound == Bound::kSinceProgress;
  // The progress descriptor's number in the program.
  constexpr int kProgressFd = 9;
  int progress[2] = {-1, -1};
  if (result.sinceProgress) {
    if (::pipe2(progress, O_CLOEXEC) != 0) return result;
    extraEnv.push_back(std::string(kProgressFdVariable) + "=" + std::to_string(kProgressFd));
  }
  const auto closeProgress = [&] {
    for (int& fd : progress)
      if (fd >= 0) ::close(std::exchange(fd, -1));
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& extra : extraEnv)
      replaced = replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    closeProgress();
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (progress[1] >= 0) posix_spawn_file_actions_adddup2(&actions, progress[1], kProgressFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  if (progress[1] >= 0) ::close(std::exchange(progress[1], -1));
  if (error != 0) {
    ::close(out[0]);
    closeProgress();
    result.output = std::string("cannot start ") + argv[0] + ": " + strerror(error);
    return result;
  }
  result.ran = true;
  auto end = std::chrono::steady_clock::now() + deadline;
  const auto left = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
            .count());
  };
  // Reads the progress lines there are: each starts the deadline again.
  std::string progressText;
  const auto readProgress = [&] {
    char buffer[4096];
    const ssize_t n = ::read(progress[0], buffer, sizeof buffer);
    if (n == 0) closeProgress();  // every holder has closed it
    if (n <= 0) return;
    progressText.append(buffer, static_cast<size_t>(n));
    for (std::string::size_type newline; (newline = progressText.find('\n')) != std::string::npos;) {
      result.lastProgress = progressText.substr(0, newline);
      progressText.erase(0, newline + 1);
    }
    end = std::chrono::steady_clock::now() + deadline;
  };
  for (;;) {
    if (left() <= 0) {
      result.hung = true;
      break;
    }
    pollfd readable[2] = {{out[0], POLLIN, 0}, {progress[0], POLLIN, 0}};
    const int ready = ::poll(readable, progress[0] >= 0 ? 2 : 1, left());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    if (progress[0] >= 0 && readable[1].revents != 0) readProgress();
    if (readable[0].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  while (!result.hung) {
    const pid_t ended = ::waitpid(pid, &result.status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) {
      closeProgress();
      return result;
    }
    if (progress[0] >= 0) {
      pollfd readable{progress[0], POLLIN, 0};
      if (::poll(&readable, 1, 0) > 0) readProgress();
    }
    if (left() <= 0) result.hung = true;
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  closeProgress();
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &result.status, 0);
  return result;
}

}  // namespace orxtest
