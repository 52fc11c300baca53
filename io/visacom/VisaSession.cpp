/*
 * Finishes opening a VISA session by reading the interface type, resource class and name, then,
 * for serial and TCP/IP socket resources, setting a line-feed termination character, enabling it
 * and enabling END on sends. A failure of any of these reads or settings except the class or name
 * read ends the open with that result.
 */
#include "io/visacom/VisaSession.h"

#include <string>

#include "platform/os/Text.h"

HRESULT CVisaSession::CompleteOpen() {
  VisaInterfaceType type = VisaInterfaceType::Other;
  HRESULT hr = GetInterfaceType(&type);
  if (FAILED(hr)) return hr;

  std::string resourceClass;
  // A failed class or name read falls back to a fixed text, so it never fails the open.
  if (FAILED(GetResourceClass(resourceClass))) resourceClass.assign("OTHER");
  std::string name;
  if (FAILED(GetResourceName(name))) name.assign("UNKNOWN");
  name = os::UpperAscii(name);
  // The name is uppercased first, so a TCP/IP resource whose name contains "::socket" in any case
  // counts as a socket, whatever class it reports.
  if (type == VisaInterfaceType::Tcpip && name.find("::SOCKET") != std::string::npos)
    resourceClass.assign("SOCKET");

  // Serial lines and raw sockets carry no END: a line feed ends each message.
  if (type == VisaInterfaceType::Asrl || (type == VisaInterfaceType::Tcpip && resourceClass == "SOCKET")) {
    hr = SetTerminationCharacter('\n');
    if (FAILED(hr)) return hr;
    hr = SetTerminationCharacterEnabled(true);
    if (FAILED(hr)) return hr;
    hr = SetSendEndEnabled(true);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
