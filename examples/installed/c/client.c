/* An IVI-C client of the installed driver: opens a session with ID query and
 * reset, reads the driver and instrument revisions, runs the self test and
 * closes.
 *
 *   tvorx4n_c_client RESOURCE [OPTIONS]      e.g. TCPIP::127.0.0.1::5025::SOCKET "Simulate=true"
 */
#include <stdio.h>

#include "tvorx4n.h"

static int Fail(ViSession vi, const char* step, ViStatus status) {
  ViStatus code = status;
  ViChar text[512] = "";
  (void)tvorx4n_GetError(vi, &code, (ViInt32)sizeof text, text);
  fprintf(stderr, "%s failed: 0x%08X %s\n", step, (unsigned)status, text);
  if (vi != VI_NULL) (void)tvorx4n_close(vi);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s RESOURCE [OPTIONS]\n", argv[0]);
    return 2;
  }
  ViSession vi = VI_NULL;
  ViStatus status = tvorx4n_InitWithOptions(argv[1], VI_TRUE, VI_TRUE, argc > 2 ? argv[2] : "", &vi);
  if (status != VI_SUCCESS) return Fail(VI_NULL, "tvorx4n_InitWithOptions", status);
  printf("session %lu open on %s\n", (unsigned long)vi, argv[1]);

  ViChar driverRevision[256];
  ViChar instrumentRevision[256];
  status = tvorx4n_revision_query(vi, driverRevision, instrumentRevision);
  if (status != VI_SUCCESS) return Fail(vi, "tvorx4n_revision_query", status);
  printf("driver %s, instrument firmware %s\n", driverRevision, instrumentRevision);

  ViInt16 result = -1;
  ViChar message[256];
  status = tvorx4n_self_test(vi, &result, message);
  if (status != VI_SUCCESS) return Fail(vi, "tvorx4n_self_test", status);
  printf("self test: %d %s\n", (int)result, message);

  status = tvorx4n_close(vi);
  if (status != VI_SUCCESS) return Fail(VI_NULL, "tvorx4n_close", status);
  printf("closed\n");
  return 0;
}
