/* A library that calls back into its program from its finaliser. A program
 * linked with libtvorx4n.so first and this library after it has the loader
 * run this finaliser after libtvorx4n's (the later of two libraries that do
 * not need each other is finalised later), so the callback runs where a
 * client's thread can find itself while exit runs: the driver's library
 * already finalised, its code still mapped. Needs nothing, libtvorx4n.so
 * least of all: a library that needed it would be finalised before it. */
void (*orx_at_fini)(void);

__attribute__((destructor)) static void RunAtFini(void) {
  if (orx_at_fini) orx_at_fini();
}
