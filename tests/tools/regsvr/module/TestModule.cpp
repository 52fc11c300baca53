// A COM server module for the registration tool's tests: it registers one
// class naming its own file, and misbehaves as ORX_REGSVR_TEST_MODULE says:
//
//   print          prints a line with stdio, on stdout and on stderr, when
//                  loaded and in its entry point
//   fork-helper    forks, when loaded, a helper that lives until the
//                  descriptor ORX_REGSVR_TEST_HELPER_FD reads end of file
//   loop-in-loader never returns from its initialiser
//   hang           its entry points never return
//   held           its entry points wait for a byte on the descriptor
//                  ORX_REGSVR_TEST_GO_FD, then write what they write
//   fail           its entry points fail (E_FAIL) and write nothing
//   write-and-fail its entry points write what they write, then fail (E_FAIL)
//   crash          its entry points write what they write, then crash
//   nothing        its entry points succeed and write nothing
//   scribble-when-loaded    writes a line of text, when loaded, into each
//   scribble-after-writing  pipe above stdio that it may write and its parent
//                  alone reads, or into them once its entry point has written
//
// With ORX_REGSVR_TEST_PROGID or ORX_REGSVR_TEST_VERSION_INDEPENDENT_PROGID
// set, what it writes names its class under that ProgID too: the class's
// ProgID (or VersionIndependentProgID) key, and the ProgID's CLSID key.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/Types.h"
#include "platform/os/ModulePath.h"
#include "platform/os/Registry.h"

namespace {

constexpr std::string_view kClasses = "SOFTWARE\\Classes";
constexpr std::string_view kClsid = "{5A1E7E57-0000-4000-8000-0000000000A1}";
constexpr std::string_view kClassKey = "SOFTWARE\\Classes\\CLSID\\{5A1E7E57-0000-4000-8000-0000000000A1}";
// The keys of the class that name a ProgID, each with the variable that gives it.
constexpr std::pair<const char*, const char*> kProgIds[] = {
    {"ProgID", "ORX_REGSVR_TEST_PROGID"},
    {"VersionIndependentProgID", "ORX_REGSVR_TEST_VERSION_INDEPENDENT_PROGID"},
};

std::string_view Mode() {
  const char* mode = std::getenv("ORX_REGSVR_TEST_MODULE");
  return mode ? mode : "";
}

[[noreturn]] void NeverReturn() {
  for (;;) ::pause();
}

void Print(const char* text) {
  std::printf("%s\n", text);
  std::fprintf(stderr, "%s\n", text);
}

// The pipes that the parent process holds open for reading only, by device
// and inode.
std::vector<std::pair<dev_t, ino_t>> PipesTheParentReads() {
  std::vector<std::pair<dev_t, ino_t>> pipes;
  const std::string proc = "/proc/" + std::to_string(::getppid());
  DIR* const folder = ::opendir((proc + "/fd").c_str());
  if (!folder) return pipes;
  while (const dirent* entry = ::readdir(folder)) {
    struct stat status {};
    if (::stat((proc + "/fd/" + entry->d_name).c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) continue;
    std::ifstream info(proc + "/fdinfo/" + entry->d_name);
    std::string field;
    unsigned long flags = 0;
    while (info >> field && field != "flags:") {
    }
    if (info >> std::oct >> flags && (flags & O_ACCMODE) == O_RDONLY)
      pipes.emplace_back(status.st_dev, status.st_ino);
  }
  ::closedir(folder);
  return pipes;
}

// Writes a line of text into each pipe above stdio that this process may
// write and its parent alone reads: the pipe of the tool's answer, and no
// pipe that both inherited from elsewhere.
void Scribble() {
  const std::vector<std::pair<dev_t, ino_t>> parentReads = PipesTheParentReads();
  std::vector<std::pair<dev_t, ino_t>> ownReads;
  std::vector<std::pair<int, std::pair<dev_t, ino_t>>> writable;
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) continue;
    const std::pair<dev_t, ino_t> pipe(status.st_dev, status.st_ino);
    if ((flags & O_ACCMODE) != O_WRONLY) ownReads.push_back(pipe);
    if ((flags & O_ACCMODE) == O_WRONLY && fd > STDERR_FILENO) writable.emplace_back(fd, pipe);
  }
  const auto holds = [](const auto& pipes, const std::pair<dev_t, ino_t>& pipe) {
    return std::find(pipes.begin(), pipes.end(), pipe) != pipes.end();
  };
  for (const auto& [fd, pipe] : writable) {
    if (!holds(parentReads, pipe) || holds(ownReads, pipe)) continue;
    constexpr std::string_view kText = "a line the module wrote where it should not\n";
    (void)!::write(fd, kText.data(), kText.size());
  }
}

// Waits for a byte on the descriptor ORX_REGSVR_TEST_GO_FD.
void AwaitGo() {
  const char* fd = std::getenv("ORX_REGSVR_TEST_GO_FD");
  char byte;
  while (fd && ::read(std::atoi(fd), &byte, 1) < 0 && errno == EINTR) {
  }
}

bool g_perUser = false;

HRESULT Run(bool registering, const char* entryPoint) {
  const std::string_view mode = Mode();
  if (mode == "print") Print((std::string(entryPoint) + " ran").c_str());
  if (mode == "hang") NeverReturn();
  if (mode == "held") AwaitGo();
  if (mode == "fail") return E_FAIL;
  if (mode == "nothing") return S_OK;
  const std::string path = os::ModulePath();
  const os::Status s =
      os::Registry().Update(g_perUser ? os::RegScope::kUser : os::RegScope::kMachine, [&](os::RegTree& tree) {
        const std::string server = std::string(kClassKey) + "\\InprocServer32";
        if (!registering) {
          const os::Status deleted = tree.DeleteTree(kClassKey);
          return deleted.Code() == os::Error::kFileNotFound ? os::Status() : deleted;
        }
        if (os::Status created = tree.CreateKey(server); !created.IsOk()) return created;
        for (const auto& [subKey, variable] : kProgIds) {
          const char* progId = std::getenv(variable);
          if (!progId) continue;
          if (os::Status set =
                  tree.SetValue(std::string(kClassKey) + "\\" + subKey, "", os::RegValue::Sz(progId));
              !set.IsOk())
            return set;
          if (os::Status set = tree.SetValue(std::string(kClasses) + "\\" + progId + "\\CLSID", "",
                                             os::RegValue::Sz(std::string(kClsid)));
              !set.IsOk())
            return set;
        }
        return tree.SetValue(server, "", os::RegValue::Sz(path));
      });
  if (mode == "crash") ::raise(SIGSEGV);
  if (mode == "scribble-after-writing") Scribble();
  if (mode == "write-and-fail") return E_FAIL;
  return s.IsOk() ? S_OK : E_FAIL;
}

__attribute__((constructor)) void Loaded() {
  const std::string_view mode = Mode();
  if (mode == "print") Print("the module is loaded");
  if (mode == "loop-in-loader") NeverReturn();
  if (mode == "scribble-when-loaded") Scribble();
  if (mode != "fork-helper") return;
  const char* fd = std::getenv("ORX_REGSVR_TEST_HELPER_FD");
  if (!fd || ::fork() != 0) return;
  // The helper: a daemon of the module's, with every other descriptor it
  // was given still open.
  for (const int stdio : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(stdio);
  char byte;
  while (::read(std::atoi(fd), &byte, 1) != 0) {
  }
  ::_exit(0);
}

}  // namespace

extern "C" ORX_EXPORT HRESULT DllRegisterServer() {
  return Run(true, "DllRegisterServer");
}

extern "C" ORX_EXPORT HRESULT DllUnregisterServer() {
  return Run(false, "DllUnregisterServer");
}

extern "C" ORX_EXPORT HRESULT DllInstall(INT install, const OLECHAR* commandLine) {
  g_perUser = commandLine && std::u16string_view(commandLine) == u"user";
  return Run(install != 0, "DllInstall");
}
