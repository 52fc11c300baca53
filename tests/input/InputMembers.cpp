// The member harness on the input, instantiated once for the input's tests.
#include "InputMembers.h"

#include "support/MemberHarnessRuns.h"

template class orxtest::MemberHarness<inputtest::InputFixture>;
