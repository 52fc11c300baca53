// The ten attribute functions (include/tvorx4n_attributes.def): each checks
// the ID, the value type and the direction against the attribute table
// (ivic/AttributeTable.h) and hands the call to the attribute's callback.
// Each is defined against its declaration in include/tvorx4n.h.
#include "include/tvorx4n.h"
#include "ivic/AttributeTable.h"
#include "ivic/Status.h"
#include "platform/com/Types.h"

namespace {

// The dispatch of all ten: a refusal is recorded with its status's text,
// filled in with the attribute and the types, and no callback runs; else the callback's status is the result.
// The functions check neither the session, nor the selector, nor the value: the callbacks do.
template <class Callback, class... Args>
ViStatus Dispatch(ViSession Vi, ViConstString RepCapIdentifier, ViAttr AttributeID, Args... args) noexcept {
  return IviCGuarded(Vi, [&]() -> ViStatus {
    CIviCAttributeMap& map = ivic::AttributeMap();
    const CIviCAttribute* entry = nullptr;
    const ViStatus refused = map.Lookup<Callback>(AttributeID, &entry);
    if (refused != VI_SUCCESS) return map.ReportRefusal<Callback>(Vi, refused, AttributeID);
    const Callback callback = entry->CallbackOf<Callback>();
    if (!callback)
      return map.ReportError(Vi, VI_ERROR);  // a type code without its callback: never in the table
    return callback(Vi, RepCapIdentifier, args...);
  });
}

}  // namespace

extern "C" ORX_EXPORT ViStatus tvorx4n_GetAttributeViInt32(ViSession Vi, ViConstString RepCapIdentifier,
                                                           ViAttr AttributeID, ViInt32* AttributeValue) {
  return Dispatch<AttributeGetterCallback<ViInt32>>(Vi, RepCapIdentifier, AttributeID, AttributeValue);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_GetAttributeViReal64(ViSession Vi, ViConstString RepCapIdentifier,
                                                            ViAttr AttributeID, ViReal64* AttributeValue) {
  return Dispatch<AttributeGetterCallback<ViReal64>>(Vi, RepCapIdentifier, AttributeID, AttributeValue);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_GetAttributeViBoolean(ViSession Vi, ViConstString RepCapIdentifier,
                                                             ViAttr AttributeID, ViBoolean* AttributeValue) {
  return Dispatch<AttributeGetterCallback<ViBoolean>>(Vi, RepCapIdentifier, AttributeID, AttributeValue);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_GetAttributeViSession(ViSession Vi, ViConstString RepCapIdentifier,
                                                             ViAttr AttributeID, ViSession* AttributeValue) {
  return Dispatch<AttributeGetterCallback<ViSession>>(Vi, RepCapIdentifier, AttributeID, AttributeValue);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_GetAttributeViString(ViSession Vi, ViConstString RepCapIdentifier,
                                                            ViAttr AttributeID, ViInt32 BufferSize,
                                                            ViChar AttributeValue[]) {
  return Dispatch<AttributeStringGetterCallback>(Vi, RepCapIdentifier, AttributeID, BufferSize,
                                                 AttributeValue);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_SetAttributeViInt32(ViSession Vi, ViConstString RepCapIdentifier,
                                                           ViAttr AttributeID, ViInt32 AttributeValue) {
  return Dispatch<AttributeSetterCallback<ViInt32>>(Vi, RepCapIdentifier, AttributeID, AttributeValue);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_SetAttributeViReal64(ViSession Vi, ViConstString RepCapIdentifier,
                                                            ViAttr AttributeID, ViReal64 AttributeValue) {
  return Dispatch<AttributeSetterCallback<ViReal64>>(Vi, RepCapIdentifier, AttributeID, AttributeValue);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_SetAttributeViBoolean(ViSession Vi, ViConstString RepCapIdentifier,
                                                             ViAttr AttributeID, ViBoolean AttributeValue) {
  return Dispatch<AttributeSetterCallback<ViBoolean>>(Vi, RepCapIdentifier, AttributeID, AttributeValue);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_SetAttributeViSession(ViSession Vi, ViConstString RepCapIdentifier,
                                                             ViAttr AttributeID, ViSession AttributeValue) {
  return Dispatch<AttributeSetterCallback<ViSession>>(Vi, RepCapIdentifier, AttributeID, AttributeValue);
}

extern "C" ORX_EXPORT ViStatus tvorx4n_SetAttributeViString(ViSession Vi, ViConstString RepCapIdentifier,
                                                            ViAttr AttributeID,
                                                            ViConstString AttributeValue) {
  return Dispatch<AttributeSetterCallback<ViConstString>>(Vi, RepCapIdentifier, AttributeID, AttributeValue);
}
