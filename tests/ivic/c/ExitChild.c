/* One run of a C client that calls exit(0) while its threads are inside
 * library calls, which is legal and common (an error path, a signal flag
 * checked in main, a test harness). ExitWhileCallingTest starts it again and
 * again and expects status 0 every time: a crash shows as a signal.
 *
 *   tvorx4n_exit_child PORT SEED TRACE
 *
 * Main opens four sessions on the instrument simulator at 127.0.0.1:PORT,
 * starts eight threads that keep calling on them (a measurement, the model
 * string, an integer attribute, a setting and its read-back, the I/O timeout
 * set through its attribute, a query inside the session lock) and two that
 * keep opening a session in simulation with an ID query and closing it, then
 * calls exit(0) after 20 to 40 ms (SEED picks the time). The first session
 * traces its calls to the file TRACE, which must still get its closing tag
 * at exit while calls on that session go on. The driver must be
 * registered in the registry that ORX_REGISTRY_DIR names. Exit status 2: a
 * wrong command line; 3: the sessions could not be opened or the threads not
 * started (the reason on stderr). C11 and POSIX threads, nothing but
 * include/. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tvorx4n.h"

enum { kSessions = 4, kCallers = 8, kOpeners = 2 };

static ViSession g_sessions[kSessions];

/* What the calls return no longer matters once exit has begun: the threads
 * only keep calling. */
static void* CallAgainAndAgain(void* arg) {
  const ViSession vi = g_sessions[(size_t)arg % kSessions];
  const ViInt32 timeout = 2000 + (ViInt32)(size_t)arg;
  ViChar model[64];
  ViReal64 value = 0;
  ViInt32 number = 0;
  ViBoolean hasLock = VI_FALSE;
  for (unsigned i = 0;; ++i) {
    (void)tvorx4n_Measure(vi, "", TorvaneOrx4nMeasurementVoltage, &value);
    (void)tvorx4n_GetAttributeViString(vi, "", TVORX4N_ATTR_INSTRUMENT_MODEL, (ViInt32)sizeof model, model);
    (void)tvorx4n_GetAttributeViInt32(vi, "", TVORX4N_ATTR_CURRENT_RANGE, &number);
    (void)tvorx4n_SetVoltageLevel(vi, "", (ViReal64)(i % 50));
    (void)tvorx4n_GetVoltageLevel(vi, "", &value);
    (void)tvorx4n_SetAttributeViInt32(vi, "", TVORX4N_ATTR_SYSTEM_IO_TIMEOUT, timeout);
    if (tvorx4n_LockSession(vi, &hasLock) == VI_SUCCESS) {
      (void)tvorx4n_GetVoltageLevel(vi, "", &value);
      (void)tvorx4n_UnlockSession(vi, &hasLock);
    }
  }
  return NULL;
}

static void* OpenAndCloseAgainAndAgain(void* arg) {
  (void)arg;
  for (;;) {
    ViSession vi = VI_NULL;
    if (tvorx4n_InitWithOptions((ViRsrc) "TCPIP::127.0.0.1::5025::SOCKET", VI_TRUE, VI_FALSE, "Simulate=1",
                                &vi) == VI_SUCCESS)
      (void)tvorx4n_close(vi);
  }
  return NULL;
}

int main(int argc, char** argv) {
  char resource[64];
  char* end = NULL;
  unsigned long port = 0;
  unsigned long seed = 0;
  pthread_t thread;
  size_t i = 0;
  struct timespec delay = {0, 0};
  char traceOptions[512];
  if (argc != 4) {
    fprintf(stderr, "usage: %s PORT SEED TRACE\n", argv[0]);
    return 2;
  }
  port = strtoul(argv[1], &end, 10);
  if (*end != '\0' || port == 0 || port > 65535) {
    fprintf(stderr, "not a port: %s\n", argv[1]);
    return 2;
  }
  seed = strtoul(argv[2], &end, 10);
  if (*end != '\0') {
    fprintf(stderr, "not a seed: %s\n", argv[2]);
    return 2;
  }
  srand((unsigned)seed);
  snprintf(resource, sizeof resource, "TCPIP::127.0.0.1::%lu::SOCKET", port);
  if ((size_t)snprintf(traceOptions, sizeof traceOptions, "DriverSetup=Trace=true, TraceName=%s", argv[3]) >=
      sizeof traceOptions) {
    fprintf(stderr, "trace file name too long: %s\n", argv[3]);
    return 2;
  }
  for (i = 0; i < kSessions; ++i) {
    const ViStatus status =
        tvorx4n_InitWithOptions(resource, VI_FALSE, VI_FALSE, i == 0 ? traceOptions : "", &g_sessions[i]);
    if (status != VI_SUCCESS) {
      ViChar text[512] = "";
      ViStatus code = VI_SUCCESS;
      (void)tvorx4n_GetError(VI_NULL, &code, (ViInt32)sizeof text, text);
      fprintf(stderr, "cannot open session %u on %s: %ld %s\n", (unsigned)i, resource, (long)status, text);
      return 3;
    }
  }
  for (i = 0; i < kCallers + kOpeners; ++i) {
    void* (*body)(void*) = i < kCallers ? CallAgainAndAgain : OpenAndCloseAgainAndAgain;
    if (pthread_create(&thread, NULL, body, (void*)i) != 0) {
      fprintf(stderr, "cannot start thread %u\n", (unsigned)i);
      return 3;
    }
  }
  delay.tv_nsec = (20 + rand() % 21) * 1000000L;
  nanosleep(&delay, NULL);
  exit(0);
}
