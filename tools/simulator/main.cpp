// orx-sim: a loopback SCPI peer that answers like an Orx4n electronic load,
// for the driver's tests, its demo and its benchmarks.
//
// Usage:
//   orx-sim [--port N] [--model NAME] [--serial TEXT] [--firmware TEXT]
//           [--idle-timeout SECONDS] [--max-connections N] [--idle-grace MS]
//           [--log FILE] [--delay MS] [--drop-after BYTES] [--garbage]
//           [--block-fault oversized|malformed] [--silent]
//
//   --port N              TCP port on 127.0.0.1 (default 0: an ephemeral port)
//   --model NAME          model reported by *IDN? and rating the settings'
//                         limits: ORX130N (default), ORX270N, ORX880N,
//                         ORX9100NR, ORX14000NR, ORX650NT, ORX1300NT,
//                         ORX2600NT, ORX9100NT, ORX14000NT
//   --serial, --firmware  the last two fields of *IDN? (SIM000001, 1.00)
//   --idle-timeout S      stop after S seconds without a new connection or a
//                         byte either way, clients connected or not (600; 0: never)
//   --max-connections N   connections served at once (8)
//   --idle-grace MS       when all are taken, a new client replaces the
//                         connection idle longest (no byte either way) if that
//                         one has been idle MS milliseconds (1000); otherwise
//                         the new client is closed at once
//   --log FILE            write the transcript to FILE (created or emptied,
//                         mode 0600), a line per message, as it happens:
//                         "> CURR?" for a message received (terminator
//                         dropped), "< +1.000000E+00" for a reply sent (final
//                         LF dropped), "> ...(over N bytes)" for a message
//                         over the input limit; other bytes than printable
//                         ASCII written as \n \r \t \\ or \xHH, and past
//                         1024 bytes a line cut with "...(N bytes)"
//   --delay MS            delay every reply by MS milliseconds
//   --drop-after BYTES    close a connection once BYTES reply bytes went out
//   --garbage             answer every query with garbage bytes
//   --block-fault KIND    corrupt the header of block replies (ARB:DATA?)
//   --silent              never answer
//
// The first line on stdout is the port listened on; the program then serves
// until SIGINT, SIGTERM or the idle timeout, and exits with 0. A bad option
// exits with 2, a server that cannot start with 1.
//
// Line protocol: SCPI program messages ended by LF (CR LF accepted); replies
// end with LF. Faults can also be switched while running, over the wire, with
// the commands under :SIMulator:FAULt (see Faults.h), e.g. ":SIM:FAUL:DEL 500".
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/simulator/ModelTable.h"
#include "tools/simulator/Server.h"

namespace {

constexpr std::string_view kUsage =
    "usage: orx-sim [--port N] [--model NAME] [--serial TEXT] [--firmware TEXT]\n"
    "               [--idle-timeout SECONDS] [--max-connections N] [--idle-grace MS]\n"
    "               [--log FILE] [--delay MS] [--drop-after BYTES] [--garbage]\n"
    "               [--block-fault oversized|malformed] [--silent]\n"
    "       orx-sim --help\n";

constexpr std::string_view kHelp =
    "\n"
    "A loopback SCPI peer that answers like an Orx4n electronic load, on 127.0.0.1 only.\n"
    "It prints the port it listens on as its first line, then serves until SIGINT,\n"
    "SIGTERM or its idle timeout, and exits with 0 (2: bad option, 1: cannot start).\n"
    "\n"
    "  --port N              TCP port, 0 to 65535 (default 0: an ephemeral port, printed)\n"
    "  --model NAME          model reported by *IDN? and rating the limits of its settings\n"
    "                        (default ORX130N; one of ORX130N ORX270N ORX880N ORX9100NR\n"
    "                        ORX14000NR ORX650NT ORX1300NT ORX2600NT ORX9100NT ORX14000NT)\n"
    "  --serial TEXT         serial number field of *IDN? (default SIM000001)\n"
    "  --firmware TEXT       firmware field of *IDN? (default 1.00); both 1 to 64 printable\n"
    "                        characters without blank, ',', ';' or '\"'\n"
    "  --idle-timeout S      idle stop: exit after S seconds without a new connection or a\n"
    "                        byte received or sent, whether clients are connected or not\n"
    "                        (default 600; 0: never; at most 1000000000)\n"
    "  --max-connections N   connection limit: clients served at once, 1 to 1024\n"
    "                        (default 8); a client beyond it, see --idle-grace\n"
    "  --idle-grace MS       when all are taken, a new client replaces the connection idle\n"
    "                        longest (which is closed) if that one has been idle MS ms;\n"
    "                        otherwise the new client is closed at once (default 1000,\n"
    "                        0 to 3600000)\n"
    "  --log FILE            write the transcript to FILE (created or emptied, mode 0600):\n"
    "                        \"> MESSAGE\" received, \"< REPLY\" sent, one line each, bytes\n"
    "                        other than printable ASCII as \\n \\r \\t \\\\ or \\xHH\n"
    "                        (default: no transcript)\n"
    "  --delay MS            delay every reply by MS ms, 0 to 3600000 (default 0)\n"
    "  --drop-after BYTES    close a connection once BYTES reply bytes went out,\n"
    "                        0 to 2147483647 (default 0: never)\n"
    "  --garbage             answer every query with garbage bytes (default off)\n"
    "  --block-fault KIND    corrupt the header of block replies (ARB:DATA?): oversized\n"
    "                        or malformed (default: none)\n"
    "  --silent              never answer; commands still run (default off)\n"
    "  --help, -h            this text\n"
    "\n"
    "Faults can also be switched while running, for every connection, with\n"
    ":SIMulator:FAULt:DELay MS (0 to 60000), :DROP BYTES, :GARBage ON|OFF,\n"
    ":BLOCk NONE|OVERsized|MALFormed, :SILent ON|OFF and :CLEar, each with a query\n"
    "form, e.g. \":SIM:FAUL:DEL 500\".\n";

// "ORX130N, ORX270N, ...": the models --model takes.
std::string ModelNames() {
  std::string names;
  for (const auto& model : orx::sim::kModels) {
    if (!names.empty()) names += ", ";
    names += model.name;
  }
  return names;
}

bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size() && value <= max;
}

// Fills options from the arguments; false, with a message printed, on a bad one.
bool ParseArguments(int argc, char** argv, orx::sim::ServerOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const auto needValue = [&](std::string_view& value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "orx-sim: %.*s needs a value (try --help)\n", static_cast<int>(option.size()),
                     option.data());
        return false;
      }
      value = argv[++i];
      return true;
    };
    // allowed: what the option takes, for the message.
    const auto badValue = [&](std::string_view value, const char* allowed) {
      std::fprintf(stderr, "orx-sim: bad value '%.*s' for %.*s; it takes %s\n",
                   static_cast<int>(value.size()), value.data(), static_cast<int>(option.size()),
                   option.data(), allowed);
      return false;
    };
    std::string_view value;
    std::uint64_t number = 0;
    if (option == "--help" || option == "-h") {
      std::printf("%.*s%.*s", static_cast<int>(kUsage.size()), kUsage.data(), static_cast<int>(kHelp.size()),
                  kHelp.data());
      std::exit(0);
    } else if (option == "--garbage") {
      options.faults.garbage = true;
    } else if (option == "--silent") {
      options.faults.silent = true;
    } else if (option == "--port") {
      if (!needValue(value)) return false;
      if (!ParseUnsigned(value, 65535, number)) return badValue(value, "a port number from 0 to 65535");
      options.port = static_cast<std::uint16_t>(number);
    } else if (option == "--model") {
      if (!needValue(value)) return false;
      if (!orx::sim::FindModel(value)) {
        std::fprintf(stderr, "orx-sim: unknown model '%.*s'; the models are %s\n",
                     static_cast<int>(value.size()), value.data(), ModelNames().c_str());
        return false;
      }
      options.model = value;
    } else if (option == "--serial") {
      if (!needValue(value)) return false;
      options.serial = value;
    } else if (option == "--firmware") {
      if (!needValue(value)) return false;
      options.firmware = value;
    } else if (option == "--idle-timeout") {
      if (!needValue(value)) return false;
      if (!ParseUnsigned(value, 1000000000, number))
        return badValue(value, "seconds from 0 (never) to 1000000000");
      options.idleTimeout = std::chrono::seconds(number);
    } else if (option == "--max-connections") {
      if (!needValue(value)) return false;
      if (!ParseUnsigned(value, 1024, number) || number == 0)
        return badValue(value, "a number from 1 to 1024");
      options.maxConnections = number;
    } else if (option == "--idle-grace") {
      if (!needValue(value)) return false;
      if (!ParseUnsigned(value, 3600000, number)) return badValue(value, "milliseconds from 0 to 3600000");
      options.idleGrace = std::chrono::milliseconds(number);
    } else if (option == "--log") {
      if (!needValue(value)) return false;
      if (value.empty()) return badValue(value, "a file name");
      options.logFile = value;
    } else if (option == "--delay") {
      if (!needValue(value)) return false;
      if (!ParseUnsigned(value, 3600000, number)) return badValue(value, "milliseconds from 0 to 3600000");
      options.faults.replyDelay = std::chrono::milliseconds(number);
    } else if (option == "--drop-after") {
      if (!needValue(value)) return false;
      if (!ParseUnsigned(value, 2147483647, number))
        return badValue(value, "bytes from 0 (never) to 2147483647");
      options.faults.dropAfterBytes = number;
    } else if (option == "--block-fault") {
      if (!needValue(value)) return false;
      if (value == "oversized") {
        options.faults.block = orx::sim::BlockFault::Oversized;
      } else if (value == "malformed") {
        options.faults.block = orx::sim::BlockFault::Malformed;
      } else {
        return badValue(value, "oversized or malformed");
      }
    } else {
      std::fprintf(stderr, "orx-sim: unknown option '%.*s'\n%.*s", static_cast<int>(option.size()),
                   option.data(), static_cast<int>(kUsage.size()), kUsage.data());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  orx::sim::ServerOptions options;  // idle timeout 600 s unless told otherwise
  if (!ParseArguments(argc, argv, options)) return 2;

  // SIGINT and SIGTERM are taken with sigtimedwait below, never by a handler;
  // the server's threads inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const auto idleTimeout = std::chrono::duration_cast<std::chrono::seconds>(options.idleTimeout);
  orx::sim::Server server(std::move(options));
  std::string error;
  if (!server.Start(error)) {
    std::fprintf(stderr, "orx-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(server.Port()));
  std::fflush(stdout);

  const timespec tick{0, 200 * 1000 * 1000};
  bool signalled = false;
  while (server.Running()) {
    if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
      signalled = true;
      break;
    }
  }
  server.Stop();
  // A stop that no signal asked for is the idle stop: say so, or a client would see only a closed port.
  if (!signalled)
    std::fprintf(stderr,
                 "orx-sim: stopped: no connection was made and no byte was received or sent for %lld s "
                 "(--idle-timeout %lld; 0 never stops)\n",
                 static_cast<long long>(idleTimeout.count()), static_cast<long long>(idleTimeout.count()));
  return 0;
}
