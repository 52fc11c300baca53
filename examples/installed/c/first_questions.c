/* Answers, by running them, the questions a new user of the driver asks
 * first (the README's "First questions"): the I/O timeout, range checking,
 * the level of each mode, what simulation does, and how option names are
 * read. Made for orx-sim: the timeout is shown with the simulator's reply
 * delay (:SIM:FAUL:DEL), which a real instrument does not know.
 *
 *   tvorx4n_first_questions TCPIP::127.0.0.1::PORT::SOCKET
 *   tvorx4n_first_questions --help
 */
#include <stdio.h>
#include <string.h>

#include "tvorx4n.h"

static const char kUsage[] =
    "usage: tvorx4n_first_questions RESOURCE\n"
    "       tvorx4n_first_questions --help\n";

static const char kHelp[] =
    "\n"
    "Runs the answers to the README's first questions against orx-sim at RESOURCE\n"
    "(TCPIP::127.0.0.1::PORT::SOCKET) and prints each call with its status. It sets\n"
    "the simulator's reply delay to show a timeout. Exit status: 0 done, 1 a call\n"
    "that should succeed failed, 2 bad usage. The library must be registered first:\n"
    "orx-regsvr --user LIBDIR/libtvorx4n.so.1\n";

// Set to 1 by MustPass when a status is negative, and returned by main as the exit status. Calls
// made through Show alone are expected to fail and never set it.
static int g_failed = 0;

/* Prints a call's status and, for a status other than 0, the error text. */
static ViStatus Show(ViSession vi, const char* call, ViStatus status) {
  // Stays empty on success, so the line then ends after the status code. The format adds the
  // separating space only when there is text.
  ViChar text[512] = "";
  if (status != VI_SUCCESS) {
    // The status goes in and the recorded code comes out. Only the text is printed.
    ViStatus code = status;
    (void)tvorx4n_GetError(vi, &code, (ViInt32)sizeof text, text);
  }
  printf("  %-58s 0x%08X%s%s\n", call, (unsigned)status, text[0] ? " " : "", text);
  return status;
}

// Negative statuses are errors and count as a failure. Positive warnings are printed but do not.
static void MustPass(ViSession vi, const char* call, ViStatus status) {
  if (Show(vi, call, status) < 0) g_failed = 1;
}

/* Sends one command through direct I/O, with the line feed that ends it. */
static void Send(ViSession vi, const char* command) {
  // The commands sent here are short. For example ":SIM:FAUL:DEL 1000" is 18 characters plus the
  // line feed.
  char line[64];
  const int length = snprintf(line, sizeof line, "%s\n", command);
  ViInt64 written = 0;
  // The command itself serves as the printed label, and the line feed is not part of it.
  MustPass(vi, command, tvorx4n_viWrite(vi, (ViInt64)length, (const ViByte*)line, &written));
}

// Opens with ID query and reset. If the open fails, vi stays VI_NULL and the caller goes on with
// it, so the later calls show their own errors.
static ViSession Open(ViRsrc resource, const char* options) {
  ViSession vi = VI_NULL;
  printf("  open \"%s\"\n", options);
  MustPass(VI_NULL, "tvorx4n_InitWithOptions",
           tvorx4n_InitWithOptions(resource, VI_TRUE, VI_TRUE, options, &vi));
  return vi;
}

// Reads the default timeout and lowers it to 300 ms. It then makes the simulator answer 1000 ms
// late, so the measurement must time out.
static void Timeout(ViRsrc resource) {
  printf("The I/O timeout\n");
  ViSession vi = Open(resource, "");
  ViInt32 timeout = 0;
  MustPass(vi, "tvorx4n_GetAttributeViInt32(TVORX4N_ATTR_SYSTEM_IO_TIMEOUT)",
           tvorx4n_GetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, &timeout));
  printf("  default: %d ms\n", (int)timeout);
  // Set at 300 ms, well below the 1000 ms reply delay sent next.
  MustPass(vi, "tvorx4n_SetAttributeViInt32(TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, 300)",
           tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, 300));
  Send(vi, ":SIM:FAUL:DEL 1000");
  ViReal64 value = 0;
  // Shown rather than counted, because the timeout is the outcome this step demonstrates.
  Show(vi, "tvorx4n_Measure, the reply 1000 ms late",
       tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value));
  // The late reply is owed: with the default timeout back, the next message
  // waits for it and drops it, instead of starting over on a new connection
  // that the still delayed instrument could not answer in time.
  MustPass(vi, "tvorx4n_SetAttributeViInt32(TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, 2000)",
           tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, 2000));
  // Clears the delay so that the sections run after this one get prompt replies.
  Send(vi, ":SIM:FAUL:DEL 0");
  (void)tvorx4n_close(vi);
}

// Sends three values the driver or instrument should refuse, then prints the instrument's error
// queue. It repeats the out-of-range level in a session opened with QueryInstrStatus=true, so the
// two printed queues can be compared.
static void RangeChecking(ViRsrc resource) {
  printf("Range checking\n");
  ViSession vi = Open(resource, "");
  // The calls are shown, not counted, because their statuses are what this section prints.
  Show(vi, "tvorx4n_SetCurrentRange(7), an enum value it does not know", tvorx4n_SetCurrentRange(vi, "", 7));
  Show(vi, "tvorx4n_SetFunction(99), a mode it does not know", tvorx4n_SetFunction(vi, "", 99));
  Show(vi, "tvorx4n_SetCurrentLimit(1e6), a level", tvorx4n_SetCurrentLimit(vi, "", 1e6));
  ViInt32 code = 0;
  ViChar message[256] = "";
  MustPass(vi, "tvorx4n_error_query", tvorx4n_error_query(vi, &code, message));
  printf("  the instrument's error queue: %d, \"%s\"\n", (int)code, message);
  (void)tvorx4n_close(vi);
  // This is a fresh session, so only the option string differs from the first run.
  vi = Open(resource, "QueryInstrStatus=true");
  Show(vi, "tvorx4n_SetCurrentLimit(1e6)", tvorx4n_SetCurrentLimit(vi, "", 1e6));
  MustPass(vi, "tvorx4n_error_query", tvorx4n_error_query(vi, &code, message));
  printf("  the instrument's error queue: %d, \"%s\"\n", (int)code, message);
  (void)tvorx4n_close(vi);
}

// Before each level, selects the mode that the level belongs to. The combined modes CCCV and CRCV
// each take two levels.
static void Levels(ViRsrc resource) {
  printf("The level of each mode (orx-sim --log shows the SCPI)\n");
  ViSession vi = Open(resource, "");
  MustPass(vi, "tvorx4n_SetFunction(CC)", tvorx4n_SetFunction(vi, "", TorvaneOrx4nFunctionModeCC));
  MustPass(vi, "tvorx4n_SetCurrentLimit(2.5)  amperes", tvorx4n_SetCurrentLimit(vi, "", 2.5));
  MustPass(vi, "tvorx4n_SetFunction(CR)", tvorx4n_SetFunction(vi, "", TorvaneOrx4nFunctionModeCR));
  MustPass(vi, "tvorx4n_SetConductanceLevel(0.5)  siemens", tvorx4n_SetConductanceLevel(vi, "", 0.5));
  MustPass(vi, "tvorx4n_SetFunction(CV)", tvorx4n_SetFunction(vi, "", TorvaneOrx4nFunctionModeCV));
  MustPass(vi, "tvorx4n_SetVoltageLevel(12)  volts", tvorx4n_SetVoltageLevel(vi, "", 12));
  MustPass(vi, "tvorx4n_SetFunction(CP)", tvorx4n_SetFunction(vi, "", TorvaneOrx4nFunctionModeCP));
  // The CP level in watts is set twice: once through its function and once through the power limit
  // attribute.
  MustPass(vi, "tvorx4n_SetLimit2(30)  watts", tvorx4n_SetLimit2(vi, "", 30));
  MustPass(vi, "tvorx4n_SetAttributeViReal64(TVORX4N_ATTR_INPUT_POWER_LIMIT, 30)",
           tvorx4n_SetAttributeViReal64(vi, "", TVORX4N_ATTR_INPUT_POWER_LIMIT, 30));
  MustPass(vi, "tvorx4n_SetFunction(CCCV)", tvorx4n_SetFunction(vi, "", TorvaneOrx4nFunctionModeCCCV));
  MustPass(vi, "tvorx4n_SetCurrentLimit(2.5)", tvorx4n_SetCurrentLimit(vi, "", 2.5));
  MustPass(vi, "tvorx4n_SetVoltageLevel(12)", tvorx4n_SetVoltageLevel(vi, "", 12));
  MustPass(vi, "tvorx4n_SetFunction(CRCV)", tvorx4n_SetFunction(vi, "", TorvaneOrx4nFunctionModeCRCV));
  MustPass(vi, "tvorx4n_SetConductanceLevel(0.5)", tvorx4n_SetConductanceLevel(vi, "", 0.5));
  MustPass(vi, "tvorx4n_SetVoltageLevel(12)", tvorx4n_SetVoltageLevel(vi, "", 12));
  // The last mode set, CRCV, is read back and printed beside its enum value for comparison.
  ViInt32 function = 0;
  MustPass(vi, "tvorx4n_GetFunction", tvorx4n_GetFunction(vi, "", &function));
  printf("  function %d (TorvaneOrx4nFunctionModeCRCV is %d)\n", (int)function,
         (int)TorvaneOrx4nFunctionModeCRCV);
  (void)tvorx4n_close(vi);
}

// In a simulating session, shows which calls still succeed and what they read back. The calls that
// would need the instrument are shown rather than counted.
static void Simulation(ViRsrc resource) {
  printf("Simulation\n");
  ViSession vi = Open(resource, "Simulate=true");
  MustPass(vi, "tvorx4n_SetCurrentLimit(2.5)", tvorx4n_SetCurrentLimit(vi, "", 2.5));
  ViReal64 level = 0;
  MustPass(vi, "tvorx4n_GetCurrentLimit", tvorx4n_GetCurrentLimit(vi, "", &level));
  printf("  the current limit read back: %g\n", level);
  /* The mode's code is checked by the step that talks to the instrument only. */
  MustPass(vi, "tvorx4n_SetFunction(99)", tvorx4n_SetFunction(vi, "", 99));
  ViInt32 function = 0;
  MustPass(vi, "tvorx4n_GetFunction", tvorx4n_GetFunction(vi, "", &function));
  printf("  the mode read back: %d\n", (int)function);
  ViInt16 result = 0;
  ViChar message[256] = "";
  MustPass(vi, "tvorx4n_self_test", tvorx4n_self_test(vi, &result, message));
  ViReal64 value = 0;
  Show(vi, "tvorx4n_Measure", tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value));
  ViInt64 written = 0;
  // The length 6 is the five characters of "*IDN?" plus the line feed.
  Show(vi, "tvorx4n_viWrite", tvorx4n_viWrite(vi, 6, (const ViByte*)"*IDN?\n", &written));
  ViInt32 timeout = 0;
  Show(vi, "tvorx4n_GetAttributeViInt32(TVORX4N_ATTR_SYSTEM_IO_TIMEOUT)",
       tvorx4n_GetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, &timeout));
  (void)tvorx4n_close(vi);
}

// Opens with a correct option, a misspelled one, and a DriverSetup given before Simulate. For
// each, it prints whether the session simulates and what DriverSetup holds.
static void OptionNames(ViRsrc resource) {
  printf("Option names\n");
  const char* const options[] = {"Simulate=true", "Simulat=true", "DriverSetup=Model=ORX270N, Simulate=true"};
  // Walks the three option strings, since sizeof options / sizeof options[0] is 3.
  for (size_t i = 0; i < sizeof options / sizeof options[0]; ++i) {
    ViSession vi = Open(resource, options[i]);
    ViBoolean simulate = VI_FALSE;
    ViChar setup[256] = "";
    MustPass(vi, "tvorx4n_GetAttributeViBoolean(TVORX4N_ATTR_SIMULATE)",
             tvorx4n_GetAttributeViBoolean(vi, "", TVORX4N_ATTR_SIMULATE, &simulate));
    MustPass(vi, "tvorx4n_GetAttributeViString(TVORX4N_ATTR_DRIVER_SETUP)",
             tvorx4n_GetAttributeViString(vi, "", TVORX4N_ATTR_DRIVER_SETUP, (ViInt32)sizeof setup, setup));
    printf("  simulates: %s; DriverSetup: \"%s\"\n", simulate ? "yes" : "no", setup);
    (void)tvorx4n_close(vi);
  }
}

// Runs the five sections in order, each with sessions of its own. A failure does not stop the
// later sections, and the exit status is g_failed.
int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("%s%s", kUsage, kHelp);
    return 0;
  }
  // Exactly one argument is accepted, and it must not begin with '-'.
  if (argc != 2 || argv[1][0] == '-') {
    fprintf(stderr, "%s", kUsage);
    return 2;
  }
  // Runs first, and clears the simulator's reply delay before returning, so the sections after it
  // are not slowed.
  Timeout(argv[1]);
  RangeChecking(argv[1]);
  Levels(argv[1]);
  Simulation(argv[1]);
  OptionNames(argv[1]);
  return g_failed;
}
