/*
 * Turns an input's interface pointer back into the concrete input object.
 */
#include "InputFixture.h"

#include "input/TorvaneOrx4nInput.h"

namespace inputtest {

TorvaneOrx4nInput* InputFixture::Object(::ITorvaneOrx4nInput* face) {
  return static_cast<TorvaneOrx4nInput*>(face);
}

}  // namespace inputtest
