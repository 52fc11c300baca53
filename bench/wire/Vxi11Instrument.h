// The plain SCPI instrument of ScpiLineServer behind VXI-11, as lean a peer
// as that server: a portmapper stand-in and a core channel on ephemeral
// 127.0.0.1 ports, each connection served by its own thread with blocking
// sockets and a fixed receive buffer, nothing recorded. device_write takes
// the commands; device_read serves their answers, request size, END and
// termination character honoured, and gets error 15 (I/O timeout) at once
// when nothing waits. create_link announces a maximum receive size of
// visa::kVxi11MaxTransfer; the other core calls succeed. Each connection
// holds at most one link, from its create_link to its destroy_link: a call
// on any other link identifier is refused with error 4.
#pragma once

#include <cstdint>

#include "LoopbackServer.h"

namespace wirebench {

class Vxi11Instrument {
 public:
  // Listens; throws std::runtime_error.
  Vxi11Instrument();

  uint16_t PortmapperPort() const { return m_portmapper.Port(); }

 private:
  static void ServeCore(int fd);
  void ServePortmapper(int fd) const;

  LoopbackServer m_core;
  LoopbackServer m_portmapper;  // GETPORT answers m_core's port
};

}  // namespace wirebench
