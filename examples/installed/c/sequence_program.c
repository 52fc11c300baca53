/* An IVI-C client of the installed driver that builds and runs a sequence
 * program: opens a session with ID query and reset, creates a two-step
 * program on Input1 (each step a level held for a time) that starts as soon
 * as it is initiated, saves it, runs it, prints its execution state and
 * closes. A failed step prints the driver's error text and ends the program
 * with status 1.
 *
 *   tvorx4n_sequence_program RESOURCE [OPTIONS]   e.g. TCPIP::127.0.0.1::5025::SOCKET
 *   tvorx4n_sequence_program --help
 */
#include <stdio.h>
#include <string.h>

#include "tvorx4n.h"

/* The input and the program */
static const char kInput[] = "Input1";
static const char kProgram[] = "EXAMPLE SEQ";

/* The steps: a level (in the unit of the input's mode) held for a time in seconds. */
static const struct {
  ViReal64 value;
  ViReal64 time;
} kSteps[] = {{1.0, 0.5}, {2.0, 1.5}};
#define STEP_COUNT ((ViInt32)(sizeof kSteps / sizeof kSteps[0]))

/* Prints the error recorded for the failed step and closes the session; the
 * program's exit status. */
static int Fail(ViSession vi, const char* step, ViStatus status) {
  ViStatus code = status;
  ViChar text[512] = "";
  (void)tvorx4n_GetError(vi, &code, (ViInt32)sizeof text, text);
  fprintf(stderr, "%s failed: 0x%08X %s\n", step, (unsigned)status, text);
  if (vi != VI_NULL) (void)tvorx4n_close(vi);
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

static const char* StateName(ViInt32 state) {
  switch (state) {
    case TorvaneOrx4nExecutionStateRun:
      return "running";
    case TorvaneOrx4nExecutionStateStop:
      return "stopped";
    case TorvaneOrx4nExecutionStatePause:
      return "paused";
    default:
      return "unknown";
  }
}

static const char kUsage[] =
    "usage: tvorx4n_sequence_program RESOURCE [OPTIONS]\n"
    "       tvorx4n_sequence_program --help\n";

static const char kHelp[] =
    "\n"
    "Opens an IVI-C session on RESOURCE with ID query and reset and builds the\n"
    "sequence program \"EXAMPLE SEQ\" on Input1 (one it left there before is deleted\n"
    "first): two steps, 1 for 0.5 s and 2 for 1.5 s (in the unit of the input's mode),\n"
    "started as soon as it is initiated. It saves and runs the program, prints its\n"
    "execution state and closes; the program goes on running. Exit status: 0 done,\n"
    "1 a call failed (its status and message are printed), 2 bad usage.\n"
    "\n"
    "  RESOURCE   a VISA resource string or a name from the IVI Configuration Store,\n"
    "             e.g. orx-sim's TCPIP::127.0.0.1::PORT::SOCKET\n"
    "  OPTIONS    the option string (default: \"QueryInstrStatus=true\", so that a\n"
    "             command the instrument refuses fails the step that sent it)\n"
    "  --help     this text\n"
    "\n"
    "The library must be registered first: orx-regsvr --user LIBDIR/libtvorx4n.so.1\n";

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (argc >= 2 && argv[1][0] == '-') {
    fprintf(stderr, "tvorx4n_sequence_program: unknown option '%s'\n%s", argv[1], kUsage);
    return 2;
  }
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "%s", kUsage);
    return 2;
  }
  ViSession vi = VI_NULL;
  ViStatus status =
      tvorx4n_InitWithOptions(argv[1], VI_TRUE, VI_TRUE, argc > 2 ? argv[2] : "QueryInstrStatus=true", &vi);
  if (status < 0) return Fail(VI_NULL, "tvorx4n_InitWithOptions", status);
  printf("session %lu open on %s\n", (unsigned long)vi, argv[1]);

  /* The program of an earlier run goes first. The instrument deletes no
   * program that is selected, so none is; and it refuses to delete one it
   * does not have, which only means that there is nothing to delete. */
  STEP("tvorx4n_Select", tvorx4n_Select(vi, kInput, ""));
  status = tvorx4n_Delete(vi, kInput, kProgram);
  if (status == IVI_ERROR_INSTRUMENT_STATUS) {
    ViInt32 code = 0;
    ViChar message[256];
    STEP("tvorx4n_error_query",
         tvorx4n_error_query(vi, &code, message)); /* takes the refusal off its queue */
  } else if (status < 0) {
    return Fail(vi, "tvorx4n_Delete", status);
  }

  STEP("tvorx4n_Create", tvorx4n_Create(vi, kInput, kProgram));
  STEP("tvorx4n_Select", tvorx4n_Select(vi, kInput, kProgram));
  STEP("tvorx4n_SetStepCount", tvorx4n_SetStepCount(vi, kInput, STEP_COUNT));
  for (ViInt32 step = 1; step <= STEP_COUNT; ++step) {
    STEP("tvorx4n_Select2", tvorx4n_Select2(vi, kInput, step));
    STEP("tvorx4n_SetValue", tvorx4n_SetValue(vi, kInput, kSteps[step - 1].value));
    STEP("tvorx4n_SetTime", tvorx4n_SetTime(vi, kInput, kSteps[step - 1].time));
    printf("%s: step %d of \"%s\": %g for %g s\n", kInput, (int)step, kProgram, kSteps[step - 1].value,
           kSteps[step - 1].time);
  }
  STEP("tvorx4n_SetTriggerSource", tvorx4n_SetTriggerSource(vi, kInput, TorvaneOrx4nTriggerSourceImmediate));
  STEP("tvorx4n_Save", tvorx4n_Save(vi, kInput));
  printf("%s: \"%s\" saved, starting on initiate\n", kInput, kProgram);

  STEP("tvorx4n_InitiateProgram", tvorx4n_InitiateProgram(vi));
  ViInt32 state = 0;
  ViInt32 programNo = 0;
  ViInt32 stepNo = 0;
  ViInt32 loopCount = 0;
  STEP("tvorx4n_QueryExecutionState",
       tvorx4n_QueryExecutionState(vi, kInput, &state, &programNo, &stepNo, &loopCount));
  printf("%s: sequence %s (state %d), program %d, step %d, loop %d\n", kInput, StateName(state), (int)state,
         (int)programNo, (int)stepNo, (int)loopCount);

  status = tvorx4n_close(vi);
  if (status < 0) return Fail(VI_NULL, "tvorx4n_close", status);
  printf("closed\n");
  return 0;
}
