/* An IVI-C client of the installed driver that sets up a load input and
 * takes a reading: opens a session with ID query and reset, puts Input1 into
 * constant-current mode with its level and protections, switches it on,
 * measures its current and voltage and one whole reading, switches it off
 * and closes. A failed step prints the driver's error text, switches the
 * input off and ends the program with status 1.
 *
 *   tvorx4n_input_setup RESOURCE [OPTIONS]   e.g. TCPIP::127.0.0.1::5025::SOCKET
 *   tvorx4n_input_setup --help
 */
#include <stdio.h>
#include <string.h>

#include "tvorx4n.h"

/* The input it sets up. */
static const char kInput[] = "Input1";

/* The most values one reading holds (one per quantity of the data format). */
#define MAX_VALUES 6

/* Prints the error recorded for the failed step, switches the input off and
 * closes the session; the program's exit status. */
static int Fail(ViSession vi, const char* step, ViStatus status) {
  ViStatus code = status;
  ViChar text[512] = "";
  (void)tvorx4n_GetError(vi, &code, (ViInt32)sizeof text, text);
  fprintf(stderr, "%s failed: 0x%08X %s\n", step, (unsigned)status, text);
  if (vi != VI_NULL) {
    (void)tvorx4n_SetEnabled(vi, kInput, VI_FALSE);
    (void)tvorx4n_close(vi);
  }
  return 1;
}

/* Runs one step: a failure ends the program through Fail; a warning is
 * printed and the program goes on. */
#define STEP(name, call)                                                                     \
  do {                                                                                       \
    const ViStatus stepStatus = (call);                                                      \
    if (stepStatus < 0) return Fail(vi, name, stepStatus);                                   \
    if (stepStatus > 0) fprintf(stderr, "%s: warning 0x%08X\n", name, (unsigned)stepStatus); \
  } while (0)

static const char kUsage[] =
    "usage: tvorx4n_input_setup RESOURCE [OPTIONS]\n"
    "       tvorx4n_input_setup --help\n";

static const char kHelp[] =
    "\n"
    "Opens an IVI-C session on RESOURCE with ID query and reset and sets up Input1:\n"
    "constant-current mode at 2.5 A (half the input's maximum if that is less than\n"
    "5 A), overcurrent protection at 1.2 times the level (trip), undervoltage\n"
    "protection at 1 V (on). Then it switches the input on, measures its current and\n"
    "voltage and one whole reading, switches it off and closes, printing each step.\n"
    "Exit status: 0 done, 1 a call failed (its status and message are printed, and\n"
    "the input is switched off), 2 bad usage.\n"
    "\n"
    "  RESOURCE   a VISA resource string or a name from the IVI Configuration Store,\n"
    "             e.g. orx-sim's TCPIP::127.0.0.1::PORT::SOCKET\n"
    "  OPTIONS    the option string (default: empty), e.g. \"QueryInstrStatus=true\"\n"
    "  --help     this text\n"
    "\n"
    "The library must be registered first: orx-regsvr --user LIBDIR/libtvorx4n.so.1\n";

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (argc >= 2 && argv[1][0] == '-') {
    fprintf(stderr, "tvorx4n_input_setup: unknown option '%s'\n%s", argv[1], kUsage);
    return 2;
  }
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "%s", kUsage);
    return 2;
  }
  ViSession vi = VI_NULL;
  ViStatus status = tvorx4n_InitWithOptions(argv[1], VI_TRUE, VI_TRUE, argc > 2 ? argv[2] : "", &vi);
  if (status < 0) return Fail(VI_NULL, "tvorx4n_InitWithOptions", status);
  printf("session %lu open on %s\n", (unsigned long)vi, argv[1]);

  /* The current level: 2.5 A, or half the most the input takes. */
  ViReal64 minCurrent = 0;
  ViReal64 maxCurrent = 0;
  STEP("tvorx4n_QueryCurrentLimitMinMax",
       tvorx4n_QueryCurrentLimitMinMax(vi, kInput, &minCurrent, &maxCurrent));
  const ViReal64 level = maxCurrent >= 5.0 ? 2.5 : maxCurrent / 2;
  const ViReal64 overCurrent = level * 1.2;
  const ViReal64 underVoltage = 1.0;
  printf("%s: current level from %g A to %g A\n", kInput, minCurrent, maxCurrent);

  STEP("tvorx4n_SetFunction", tvorx4n_SetFunction(vi, kInput, TorvaneOrx4nFunctionModeCC));
  STEP("tvorx4n_SetCurrentLimit", tvorx4n_SetCurrentLimit(vi, kInput, level));
  STEP("tvorx4n_SetOCP", tvorx4n_SetOCP(vi, kInput, overCurrent));
  STEP("tvorx4n_SetOCPBehavior", tvorx4n_SetOCPBehavior(vi, kInput, TorvaneOrx4nProtectionTrip));
  STEP("tvorx4n_SetUVP", tvorx4n_SetUVP(vi, kInput, underVoltage));
  STEP("tvorx4n_SetUVPEnabled", tvorx4n_SetUVPEnabled(vi, kInput, VI_TRUE));

  /* What the instrument holds now. */
  ViInt32 function = 0;
  ViReal64 current = 0;
  ViReal64 ocp = 0;
  ViReal64 uvp = 0;
  STEP("tvorx4n_GetFunction", tvorx4n_GetFunction(vi, kInput, &function));
  STEP("tvorx4n_GetCurrentLimit", tvorx4n_GetCurrentLimit(vi, kInput, &current));
  STEP("tvorx4n_GetOCP", tvorx4n_GetOCP(vi, kInput, &ocp));
  STEP("tvorx4n_GetUVP", tvorx4n_GetUVP(vi, kInput, &uvp));
  printf("%s: function %s, current level %g A, OCP %g A (trip), UVP %g V (on)\n", kInput,
         function == TorvaneOrx4nFunctionModeCC ? "CC" : "other", current, ocp, uvp);

  STEP("tvorx4n_SetEnabled", tvorx4n_SetEnabled(vi, kInput, VI_TRUE));
  ViBoolean enabled = VI_FALSE;
  ViBoolean constantCurrent = VI_FALSE;
  STEP("tvorx4n_GetEnabled", tvorx4n_GetEnabled(vi, kInput, &enabled));
  STEP("tvorx4n_QueryState",
       tvorx4n_QueryState(vi, kInput, TorvaneOrx4nInputStateConstantCurrent, &constantCurrent));
  printf("%s: %s, %s\n", kInput, enabled ? "on" : "off",
         constantCurrent ? "regulating constant current" : "not regulating constant current");

  ViReal64 measuredCurrent = 0;
  ViReal64 measuredVoltage = 0;
  STEP("tvorx4n_Measure", tvorx4n_Measure(vi, kInput, TorvaneOrx4nMeasurementCurrent, &measuredCurrent));
  STEP("tvorx4n_Measure", tvorx4n_Measure(vi, kInput, TorvaneOrx4nMeasurementVoltage, &measuredVoltage));
  printf("%s: measured %g A at %g V\n", kInput, measuredCurrent, measuredVoltage);

  ViReal64 reading[MAX_VALUES];
  ViInt32 count = 0;
  STEP("tvorx4n_MeasureAll", tvorx4n_MeasureAll(vi, kInput, MAX_VALUES, reading, &count));
  printf("%s: one reading of %d values:", kInput, (int)count);
  for (ViInt32 i = 0; i < count; ++i) printf(" %g", reading[i]);
  printf("\n");

  STEP("tvorx4n_SetEnabled", tvorx4n_SetEnabled(vi, kInput, VI_FALSE));
  printf("%s: off\n", kInput);

  status = tvorx4n_close(vi);
  if (status < 0) return Fail(VI_NULL, "tvorx4n_close", status);
  printf("closed\n");
  return 0;
}
