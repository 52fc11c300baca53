/* A program that loads the IVI-C library at run time, from the path it is
 * given, and opens one session through it: C11, nothing but include/, and
 * not linked with the library, so that the file it loads is the only copy of
 * the driver in the process until the driver's own activation loads another.
 *
 *   ivic_c_open_by_path LIBRARY RESOURCE OPTIONS [global]
 *
 * With "global" it loads the library with RTLD_GLOBAL, as a program linked
 * with it has it: its symbols are then there for every file loaded later.
 * It opens with tvorx4n_InitWithOptions (ID query and reset on) and prints
 * what each step returned, one "name=value" line each, in this order: open
 * (the status), vi (1 when a session came back), getError (the status of
 * tvorx4n_GetError for VI_NULL), code and text (the error it gave), and,
 * after a successful open, close. Exit status 0 once it has opened, 2 when
 * the library or one of its functions cannot be found.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "LoadedLibrary.h"

int main(int argc, char** argv) {
  InitWithOptionsFunction initWithOptions = NULL;
  GetErrorFunction getError = NULL;
  CloseFunction closeSession = NULL;
  void* library = NULL;
  ViSession vi = VI_NULL;
  ViStatus open = VI_SUCCESS;
  ViStatus code = VI_SUCCESS;
  ViStatus got = VI_SUCCESS;
  ViChar text[1024] = "";
  if (argc != 4 && !(argc == 5 && strcmp(argv[4], "global") == 0)) {
    fprintf(stderr, "usage: ivic_c_open_by_path LIBRARY RESOURCE OPTIONS [global]\n");
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | (argc == 5 ? RTLD_GLOBAL : RTLD_LOCAL));
  if (!library) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  if (!Find(library, "tvorx4n_InitWithOptions", &initWithOptions, sizeof initWithOptions) ||
      !Find(library, "tvorx4n_GetError", &getError, sizeof getError) ||
      !Find(library, "tvorx4n_close", &closeSession, sizeof closeSession))
    return 2;

  open = initWithOptions(argv[2], VI_TRUE, VI_TRUE, argv[3], &vi);
  got = getError(VI_NULL, &code, (ViInt32)sizeof text, text);
  printf("open=%ld\nvi=%d\ngetError=%ld\ncode=%ld\ntext=%s\n", (long)open, vi != VI_NULL, (long)got,
         (long)code, text);
  if (vi != VI_NULL) printf("close=%ld\n", (long)closeSession(vi));
  return 0;
}
