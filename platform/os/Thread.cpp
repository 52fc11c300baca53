#include "platform/os/Thread.h"

#include <mutex>

namespace os {
namespace {

// The hooks of one thread. Trivially destructible, so that the C++ runtime
// never ends it: it stands for as long as the thread runs any code.
struct ThreadHooks {
  ThreadEndHook* first = nullptr;
  int visits = 0;  // calls of EndThread so far
};
static_assert(std::is_trivially_destructible_v<ThreadHooks>);

thread_local ThreadHooks t_hooks;

void EndThread(void* value) noexcept;

struct Key {
  pthread_key_t key{};
  bool made = false;
};

// The library's thread-end key, made once, by the process's first call that
// needs it: a client's keys made before then end a thread's objects before
// the library's do, in each round. Made under std::call_once (pthread_once),
// not as a function-local static: the C library starts a once over in a
// child forked while a parent thread ran it, so a fork never leaves the
// child waiting for it. Without a key (the process has used them all up)
// nothing is ended: a thread's objects are then left when it ends.
constinit Key g_key;
constinit std::once_flag g_keyOnce;

const Key& TheKey() noexcept {
  std::call_once(g_keyOnce, [] { g_key.made = ::pthread_key_create(&g_key.key, &EndThread) == 0; });
  return g_key;
}

bool AnyHeld(const ThreadHooks& hooks) noexcept {
  for (const ThreadEndHook* hook = hooks.first; hook; hook = hook->next)
    if (hook->held && hook->held(hook->object)) return true;
  return false;
}

// The thread's key destructor: called in the first round of key
// destructors, and again in a later round whenever a hook was added after
// it ran. Only its first call waits a round: hooks added later belong to the
// thread's exit code itself. (It sets the key again only then: a runtime
// that ends its own record of the thread in the last round, as the
// sanitizers do, is not called into after that.) Hooks added while it runs
// (an object used again by what another's end releases) run too.
void EndThread(void* value) noexcept {
  auto& hooks = *static_cast<ThreadHooks*>(value);
  if (++hooks.visits == 1 && AnyHeld(hooks) && ::pthread_setspecific(TheKey().key, value) == 0) return;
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
