/*
 * Rethrows the exception being handled so that the catch clauses, tried in order, pick its
 * HRESULT.
 */
#include "platform/com/Exceptions.h"

#include <new>

namespace com {

[[nodiscard]] HRESULT HResultFromCurrentException() noexcept {
  try {
    throw;
  } catch (const HResultError& e) {
    return e.Result();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace com
