/* A C client whose first session is opened after the loader finalised
 * libtvorx4n.so, on the way out of exit (FiniProbe.c): that open is the
 * first to activate the driver class, so it loads the registered module,
 * this very library, by its path. It prints "open=STATUS" and "close=STATUS"
 * and exits with status 0. The driver must be registered in the registry
 * that ORX_REGISTRY_DIR names. C11, nothing but include/. */
#include <stdio.h>

#include "tvorx4n.h"

extern void (*orx_at_fini)(void);

static void OpenInSimulation(void) {
  ViSession vi = VI_NULL;
  const ViStatus opened = tvorx4n_InitWithOptions((ViRsrc) "TCPIP::127.0.0.1::5025::SOCKET", VI_TRUE,
                                                  VI_FALSE, "Simulate=1", &vi);
  printf("open=%ld\n", (long)opened);
  if (opened == VI_SUCCESS) printf("close=%ld\n", (long)tvorx4n_close(vi));
  fflush(stdout);
}

int main(void) {
  orx_at_fini = OpenInSimulation;
  return 0;
}
