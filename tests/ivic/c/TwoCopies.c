/* A program that loads files of the IVI-C library at run time and opens
 * sessions through them, in the order given: C11, nothing but include/, and
 * not linked with the library, so that the files it loads are the only
 * copies of the driver in the process.
 *
 *   ivic_c_two_copies LIBRARY RESOURCE OPTIONS [LIBRARY RESOURCE OPTIONS]...
 *
 * Each open is one LIBRARY RESOURCE OPTIONS triple: tvorx4n_InitWithOptions
 * of that library, with ID query and reset on. A LIBRARY written
 * "global:PATH" is loaded with RTLD_GLOBAL, as a program linked with it has
 * it; a plain PATH with RTLD_LOCAL, as a plug-in has it. Each file is loaded
 * just before its open (a file loaded already is the same library again).
 * After the opens, each session
 * that opened sets the current range of its inputs to 7, which the driver
 * refuses, and then closes. It prints what each step returned, one
 * "N.name=value" line each, N the open's place (1, 2, ...): open (the
 * status), vi (1 when a session came back), code and text (the error that
 * tvorx4n_GetError gave for VI_NULL after the open), then, for a session,
 * range (the status of the refused call), rangeCode and rangeText (its
 * error), and close. A text's line breaks are written as "\n". Exit status 0 once it has run every step, 2
 * when a library or one of its functions cannot be found.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "LoadedLibrary.h"

typedef ViStatus (*SetCurrentRangeFunction)(ViSession, ViConstString, ViInt32);

enum { kMaxOpens = 6 };

struct Library {
  InitWithOptionsFunction initWithOptions;
  GetErrorFunction getError;
  SetCurrentRangeFunction setCurrentRange;
  CloseFunction closeSession;
  ViSession vi;
};

/* Prints "N.name=text", each line break of text written as "\n". */
static void PrintText(int n, const char* name, const char* text) {
  printf("%d.%s=", n, name);
  for (; *text; ++text) {
    if (*text == '\n')
      fputs("\\n", stdout);
    else
      putchar(*text);
  }
  putchar('\n');
}

/* Loads the file that argument names ("global:PATH" or PATH) into *out; 0
 * when it or one of its functions cannot be found. */
static int Load(const char* argument, struct Library* out) {
  static const char kGlobal[] = "global:";
  const int global = strncmp(argument, kGlobal, sizeof kGlobal - 1) == 0;
  const char* const path = global ? argument + sizeof kGlobal - 1 : argument;
  void* const library = dlopen(path, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (!library) {
    fprintf(stderr, "%s\n", dlerror());
    return 0;
  }
  return Find(library, "tvorx4n_InitWithOptions", &out->initWithOptions, sizeof out->initWithOptions) &&
         Find(library, "tvorx4n_GetError", &out->getError, sizeof out->getError) &&
         Find(library, "tvorx4n_SetCurrentRange", &out->setCurrentRange, sizeof out->setCurrentRange) &&
         Find(library, "tvorx4n_close", &out->closeSession, sizeof out->closeSession);
}

int main(int argc, char** argv) {
  struct Library libraries[kMaxOpens];
  const int count = (argc - 1) / 3;
  int i = 0;
  if (argc < 4 || (argc - 1) % 3 != 0 || count > kMaxOpens) {
    fprintf(stderr, "usage: ivic_c_two_copies LIBRARY RESOURCE OPTIONS [LIBRARY RESOURCE OPTIONS]...\n");
    return 2;
  }
  memset(libraries, 0, sizeof libraries);
  for (i = 0; i < count; ++i) {
    struct Library* const library = &libraries[i];
    char* const* const open = &argv[1 + 3 * i];
    ViStatus status = VI_SUCCESS;
    ViStatus code = VI_SUCCESS;
    ViChar text[1024] = "";
    if (!Load(open[0], library)) return 2;
    status = library->initWithOptions(open[1], VI_TRUE, VI_TRUE, open[2], &library->vi);
    (void)library->getError(VI_NULL, &code, (ViInt32)sizeof text, text);
    printf("%d.open=%ld\n%d.vi=%d\n%d.code=%ld\n", i + 1, (long)status, i + 1, library->vi != VI_NULL, i + 1,
           (long)code);
    PrintText(i + 1, "text", text);
  }
  for (i = 0; i < count; ++i) {
    struct Library* const library = &libraries[i];
    ViStatus range = VI_SUCCESS;
    ViStatus code = VI_SUCCESS;
    ViChar text[1024] = "";
    if (library->vi == VI_NULL) continue;
    range = library->setCurrentRange(library->vi, "", 7);
    (void)library->getError(library->vi, &code, (ViInt32)sizeof text, text);
    printf("%d.range=%ld\n%d.rangeCode=%ld\n", i + 1, (long)range, i + 1, (long)code);
    PrintText(i + 1, "rangeText", text);
    printf("%d.close=%ld\n", i + 1, (long)library->closeSession(library->vi));
  }
  return 0;
}
