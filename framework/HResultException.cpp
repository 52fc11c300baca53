/*
 * Turns the exception currently being handled back into an HRESULT.
 */
#include "framework/HResultException.h"

#include <new>

namespace orx {

HRESULT HResultFromCurrentException() noexcept {
  try {
    // Rethrows the active exception so the catch clauses below can sort it by type.
    throw;
  } catch (const CHResultException& e) {
    return e.Result();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace orx
