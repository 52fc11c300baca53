/*
 * Holds the standard description of each VISA completion and error code this library defines, and
 * looks one up for a status. The rows pair a Status with a string literal. The lookup scans them
 * in order and returns the first match, so the table needs no particular order. A status with no
 * row yields an empty view. ReportStatus depends on that: it then uses the caller's detail as the
 * whole text.
 */
#include "platform/visa/VisaStatus.h"

namespace visa {
namespace {

// One row of the table. The text points to a string literal, so a view returned from it stays
// valid for the life of the program.
struct StatusText {
  Status status;
  std::string_view text;
};

// Each Status defined in VisaStatus.h has exactly one row here. A status added there without a row
// here is reported without any standard text. The order of the rows follows the header's but does
// not matter to the lookup.
constexpr StatusText kStatusTexts[] = {
    {kSuccess, "Operation completed successfully."},
    {kSuccessEventEnabled,
     "Specified event is already enabled for at least one of the specified mechanisms."},
    {kSuccessEventDisabled,
     "Specified event is already disabled for at least one of the specified mechanisms."},
    {kSuccessQueueEmpty, "Operation completed successfully, but queue was already empty."},
    {kSuccessTermChar, "The specified termination character was read."},
    {kSuccessMaxCount, "The number of bytes read is equal to the input count."},
    {kSuccessNestedShared, "Operation completed successfully, and this session has nested shared locks."},
    {kSuccessNestedExclusive,
     "Operation completed successfully, and this session has nested exclusive locks."},
    {kErrorSystem, "Unknown system error."},
    {kErrorInvalidObject, "The given session or object reference is invalid."},
    {kErrorResourceLocked,
     "Specified type of lock cannot be obtained, or specified operation cannot be performed, "
     "because the resource is locked."},
    {kErrorResourceNotFound,
     "Insufficient location information or the requested device or resource is not present "
     "in the system."},
    {kErrorInvalidResourceName, "Invalid resource reference specified. Parsing error."},
    {kErrorInvalidAccessMode, "Invalid access mode."},
    {kErrorTimeout, "Timeout expired before operation completed."},
    {kErrorClosingFailed, "The VISA driver failed to properly close the session or object reference."},
    {kErrorUnsupportedAttribute,
     "The specified attribute is not defined or supported by the referenced session."},
    {kErrorUnsupportedAttributeState,
     "The specified state of the attribute is not valid, or is not supported as "
     "defined by the session."},
    {kErrorAttributeReadOnly, "The specified attribute is read-only."},
    {kErrorInvalidLockType, "The specified type of lock is not supported by this resource."},
    {kErrorInvalidAccessKey, "The access key to the resource associated with this session is invalid."},
    {kErrorInvalidEvent, "Specified event type is not supported by the resource."},
    {kErrorInvalidMechanism, "Invalid mechanism specified."},
    {kErrorHandlerNotInstalled, "A handler is not currently installed for the specified event."},
    {kErrorInvalidHandlerRef, "The given handler reference is invalid."},
    {kErrorNotEnabled,
     "The session must be enabled for events of the specified type in order to receive them."},
    {kErrorInvalidSetup,
     "Unable to start operation because setup is invalid (due to attributes being set to an "
     "inconsistent state)."},
    {kErrorAlloc, "Insufficient system resources to perform necessary memory allocation."},
    {kErrorIo, "Could not perform operation because of I/O error."},
    {kErrorUnsupportedOperation, "The given session or object reference does not support this operation."},
    {kErrorResourceBusy, "The resource is valid, but VISA cannot currently access it."},
    {kErrorInvalidParameter, "The value of some parameter is invalid."},
    {kErrorInvalidProtocol, "The protocol specified is invalid."},
    {kErrorNotImplemented, "The given operation is not implemented."},
    {kErrorSessionNotLocked, "The current session did not have any lock on the resource."},
    {kErrorLibraryNotFound, "A code library required by VISA could not be located or loaded."},
    {kErrorConnectionLost, "The connection for the given session has been lost."},
    {kErrorMachineNotAvailable, "The remote machine does not exist or is not accepting any connections."},
    {kErrorNoPermission, "Access to the resource or remote machine is denied."},
};

}  // namespace

// Linear search over the table. It runs only when a failure or a non-plain success is being
// described, so its cost stays off the normal I/O path.
std::string_view StatusDescription(Status status) {
  for (const StatusText& row : kStatusTexts)
    if (row.status == status) return row.text;
  // An empty view is returned for kVisaErrorAbort and for any other value not in the table.
  return {};
}

}  // namespace visa
