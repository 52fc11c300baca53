// The global resource manager: opens sessions by resource name.
#pragma once

#include <span>

#include "platform/com/ErrorInfo.h"
#include "platform/com/Object.h"
#include "platform/visa/VisaCom.h"

namespace visa {

class ResourceManager final : public com::Object<ResourceManager, IResourceManager, ISupportErrorInfo> {
 public:
  // A resource name that does not parse fails with VI_ERROR_INV_RSRC_NAME and
  // the reason; one that parses but cannot be opened with the transport's
  // status (VI_ERROR_RSRC_NFOUND for a host that does not resolve,
  // VI_ERROR_MACHINE_NAVAIL for a refused connection, VI_ERROR_TMO,
  // VI_ERROR_NIMPL_OPER for a kind without transport yet,
  // VI_ERROR_LIBRARY_NFOUND for GPIB).
  [[nodiscard]] HRESULT Open(BSTR resourceName, AccessMode mode, LONG openTimeout, BSTR optionString,
                             IVisaSession** vi) override;
  [[nodiscard]] HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

}  // namespace visa
