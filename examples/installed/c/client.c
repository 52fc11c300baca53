/* An IVI-C client of the installed driver: opens a session with ID query and
 * reset, reads the driver and instrument revisions, runs the self test and
 * closes.
 *
 *   tvorx4n_c_client RESOURCE [OPTIONS]      e.g. TCPIP::127.0.0.1::5025::SOCKET "Simulate=true"
 *   tvorx4n_c_client --help
 */
#include <stdio.h>
#include <string.h>

#include "tvorx4n.h"

/* Reports a failed step and gives the program's exit status 1. A session handle other than VI_NULL
   is closed too. Callers pass VI_NULL when no session exists, either because the open failed or
   because the session was just closed, so nothing is closed twice. */
static int Fail(ViSession vi, const char* step, ViStatus status) {
  ViStatus code = status;
  /* Starts empty, so the message part prints blank if tvorx4n_GetError writes no text. */
  ViChar text[512] = "";
  (void)tvorx4n_GetError(vi, &code, (ViInt32)sizeof text, text);
  fprintf(stderr, "%s failed: 0x%08X %s\n", step, (unsigned)status, text);
  if (vi != VI_NULL) (void)tvorx4n_close(vi);
  return 1;
}

static const char kUsage[] =
    "usage: tvorx4n_c_client RESOURCE [OPTIONS]\n"
    "       tvorx4n_c_client --help\n";

static const char kHelp[] =
    "\n"
    "Opens an IVI-C session on RESOURCE with ID query and reset, prints the driver\n"
    "and instrument revisions, runs the self test and closes. Exit status: 0 done,\n"
    "1 a call failed (its status and message are printed), 2 bad usage.\n"
    "\n"
    "  RESOURCE   a VISA resource string or a name from the IVI Configuration Store:\n"
    "             TCPIP::HOST::PORT::SOCKET (e.g. orx-sim's TCPIP::127.0.0.1::PORT::SOCKET),\n"
    "             TCPIP::HOST::INSTR (VXI-11), ASRL/dev/ttyUSB0::INSTR (serial),\n"
    "             USB::VID::PID::SERIAL::INSTR (USBTMC)\n"
    "  OPTIONS    the option string (default: empty): name=value pairs separated by\n"
    "             commas, values true or false: Cache (default true), RangeCheck (true),\n"
    "             QueryInstrStatus (false), RecordCoercions (false), Simulate (false),\n"
    "             InterchangeCheck (false); then DriverSetup=KEY=VALUE, ... (Model,\n"
    "             Trace, TraceName, ...), e.g. \"Simulate=true, DriverSetup=Model=ORX270N\"\n"
    "  --help     this text\n"
    "\n"
    "The library must be registered first: orx-regsvr --user LIBDIR/libtvorx4n.so.1\n";

/* Parses the arguments, then opens one session, queries the revisions, self-tests and closes. The
   first failing call ends the program through Fail. */
int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("%s%s", kUsage, kHelp);
    return 0;
  }
  /* Any other first argument that begins with '-' is refused with status 2. This check runs before
     the count check, so "-x RES" reports the unknown option rather than the bare usage. */
  if (argc >= 2 && argv[1][0] == '-') {
    fprintf(stderr, "tvorx4n_c_client: unknown option '%s'\n%s", argv[1], kUsage);
    return 2;
  }
  /* Accepts RESOURCE alone or RESOURCE and OPTIONS, that is, argc 2 or 3. */
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "%s", kUsage);
    return 2;
  }
  ViSession vi = VI_NULL;
  /* ID query and reset are both requested. A missing OPTIONS becomes the empty option string. */
  ViStatus status = tvorx4n_InitWithOptions(argv[1], VI_TRUE, VI_TRUE, argc > 2 ? argv[2] : "", &vi);
  /* Any status other than VI_SUCCESS ends the program here, warnings included. */
  if (status != VI_SUCCESS) return Fail(VI_NULL, "tvorx4n_InitWithOptions", status);
  printf("session %lu open on %s\n", (unsigned long)vi, argv[1]);

  /* The revision query takes no buffer length, so the buffer sizes are chosen by the caller alone. */
  ViChar driverRevision[256];
  ViChar instrumentRevision[256];
  status = tvorx4n_revision_query(vi, driverRevision, instrumentRevision);
  if (status != VI_SUCCESS) return Fail(vi, "tvorx4n_revision_query", status);
  printf("driver %s, instrument firmware %s\n", driverRevision, instrumentRevision);

  /* Starts at -1 so that a result the call never wrote is not printed as 0. */
  ViInt16 result = -1;
  ViChar message[256];
  status = tvorx4n_self_test(vi, &result, message);
  if (status != VI_SUCCESS) return Fail(vi, "tvorx4n_self_test", status);
  printf("self test: %d %s\n", (int)result, message);

  /* Once the close has been attempted, Fail is given VI_NULL so that it does not close the session
     a second time. */
  status = tvorx4n_close(vi);
  if (status != VI_SUCCESS) return Fail(VI_NULL, "tvorx4n_close", status);
  printf("closed\n");
  return 0;
}
