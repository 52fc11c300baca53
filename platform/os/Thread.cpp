#include "platform/os/Thread.h"

#include <climits>

namespace os {
namespace {

// The hooks of one thread. Trivially destructible, so that the C++ runtime
// never ends it: it stands for as long as the thread runs any code.
struct ThreadHooks {
  ThreadEndHook* first = nullptr;
  int visits = 0;         // calls of EndThread so far: the round of key destructors
  bool deferred = false;  // the hooks of now waited one round already
};
static_assert(std::is_trivially_destructible_v<ThreadHooks>);

thread_local ThreadHooks t_hooks;

void EndThread(void* value) noexcept;

struct Key {
  pthread_key_t key{};
  bool made = false;
};

// The library's thread-end key, made once. Without a key (the process has
// used them all up) nothing is ended: a thread's objects are then left when
// it ends.
const Key& TheKey() noexcept {
  static const Key key = [] {
    Key made;
    made.made = ::pthread_key_create(&made.key, &EndThread) == 0;
    return made;
  }();
  return key;
}

bool AnyHeld(const ThreadHooks& hooks) noexcept {
  for (const ThreadEndHook* hook = hooks.first; hook; hook = hook->next)
    if (hook->held && hook->held(hook->object)) return true;
  return false;
}

// The thread's key destructor, called once in each round of key destructors
// while the key is set. It sets the key again for every round but the last,
// so that it counts the rounds, and so that a hook added late (an object used
// again by a key destructor that runs after it) is run in the next round.
// Hooks added while it runs (an object used again by what another's end
// releases) run too.
void EndThread(void* value) noexcept {
  auto& hooks = *static_cast<ThreadHooks*>(value);
  ++hooks.visits;
  const bool again =
      hooks.visits < PTHREAD_DESTRUCTOR_ITERATIONS && ::pthread_setspecific(TheKey().key, value) == 0;
  if (again && !hooks.deferred && AnyHeld(hooks)) {
    hooks.deferred = true;
    return;
  }
  hooks.deferred = false;
  while (ThreadEndHook* hook = hooks.first) {
    hooks.first = hook->next;
    hook->next = nullptr;
    hook->end(hook->object);
  }
}

}  // namespace

void AtThreadEnd(ThreadEndHook& hook) noexcept {
  ThreadHooks& hooks = t_hooks;
  hook.next = hooks.first;
  hooks.first = &hook;
  const Key& key = TheKey();
  // Set at each new hook: the value is cleared before the destructor runs,
  // and a hook added after that needs it set again to run.
  if (key.made) (void)::pthread_setspecific(key.key, &hooks);
}

}  // namespace os
