// A shared library that loads and exports no registration entry point.
extern "C" __attribute__((visibility("default"))) int OrxRegsvrTestNoEntryPoint() {
  return 0;
}
