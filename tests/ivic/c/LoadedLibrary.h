/* What the C programs that load the IVI-C library at run time (OpenByPath.c,
 * TwoCopies.c) share: the types of the functions they call and the look-up
 * of one of them. C11, nothing but include/. */
#ifndef ORX_TESTS_IVIC_C_LOADED_LIBRARY_H
#define ORX_TESTS_IVIC_C_LOADED_LIBRARY_H

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "tvorx4n.h"

typedef ViStatus (*InitWithOptionsFunction)(ViRsrc, ViBoolean, ViBoolean, ViConstString, ViSession*);
typedef ViStatus (*GetErrorFunction)(ViSession, ViStatus*, ViInt32, ViChar[]);
typedef ViStatus (*CloseFunction)(ViSession);

/* The function name of the library into *function (a function pointer of
 * size bytes); 0 when it exports none. */
static inline int Find(void* library, const char* name, void* function, size_t size) {
  void* const symbol = dlsym(library, name);
  if (!symbol) {
    fprintf(stderr, "no %s\n", name);
    return 0;
  }
  memcpy(function, &symbol, size);
  return 1;
}

#endif
