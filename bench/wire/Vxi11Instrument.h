// The plain SCPI instrument of ScpiLineServer behind VXI-11: the test suite's
// loopback VXI-11 server (portmapper and core channel on ephemeral 127.0.0.1
// ports) with a handler that takes the commands of device_write and serves
// their answers through device_read, request size, END and termination
// character honoured. The server keeps a record of every call, so make one
// instrument per benchmark run rather than one for the whole program.
#pragma once

#include <cstdint>
#include <memory>

#include "support/FakeVxi11Server.h"

namespace wirebench {

class Vxi11Instrument {
 public:
  Vxi11Instrument();
  ~Vxi11Instrument();

  uint16_t PortmapperPort() const { return m_server.PortmapperPort(); }

 private:
  struct State;
  std::shared_ptr<State> m_state;
  orxtest::FakeVxi11Server m_server;
};

}  // namespace wirebench
