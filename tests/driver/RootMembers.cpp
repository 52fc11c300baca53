// The member harness on the root, instantiated once for the driver's tests.
#include "MemberFixture.h"
#include "support/MemberHarnessRuns.h"

template class orxtest::MemberHarness<orxtest::MemberFixture>;
