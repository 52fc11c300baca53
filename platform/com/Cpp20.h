// The COM runtime's headers and the driver's COM header (TorvaneOrx4n.h) are
// C++20 (consteval, concepts, std::span). A client compiled for an older
// standard stops at the first of them with one error instead of dozens about
// code it cannot parse: the include of a file that does not exist, whose name
// is the message, ends the compilation there (the compiler adds "No such file
// or directory", clang "file not found"). C clients use tvorx4n.h, which
// needs no C++20.
#pragma once

#if defined(__cplusplus) && __cplusplus < 202002L
// clang-format off
#include <tvorx4n: the COM headers need C++20: compile with -std=c++20 (the CMake target tvorx4n::tvorx4n sets it; with pkg-config, give it yourself)>
// clang-format on
#endif
