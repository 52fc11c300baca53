// orx-regsvr: registers COM server modules in the registry substitute.
#include <iostream>
#include <string_view>
#include <vector>

#include "tools/regsvr/Regsvr.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return orx::regsvr::Run(args, std::cout, std::cerr);
}
