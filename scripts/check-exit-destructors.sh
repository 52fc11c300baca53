#!/usr/bin/env bash
# Finds the functions of a shared library that register code to run at exit,
# as a CTest test (Statics.NoneDestroyedAtExit):
#
#   bash scripts/check-exit-destructors.sh LIBRARY [OBJDUMP]
#
# Process-wide objects never die: a client may call exit() while its other
# threads are inside library calls, and exit runs the registered destructors
# on the exiting thread, freeing what those calls still use. A static with a
# destructor is registered by a call to __cxa_atexit that the compiler puts
# where the static is built; a thread_local with a destructor by a call to
# __cxa_thread_atexit. The library is disassembled (objdump -d, demangled) and
# every function that calls or jumps to one of the symbols of the table below
# must be on that row's allow list, with its reason; each other one is a
# problem, one line each naming the function and the symbol, and the script
# then fails. The fix is os::NoDestructor (platform/os/NoDestructor.h);
# CONTRIBUTING.md says why.
#
# An allowed caller is an extended regular expression that the demangled
# function name must match whole. The optimiser may build an object inside
# each function that reaches it, so a row may name several.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 LIBRARY [OBJDUMP]" >&2
  exit 2
fi
library=$1
objdump=${2:-objdump}
[ -f "$library" ] || {
  echo "$library: no such file" >&2
  exit 2
}

# The forbidden calls: row | symbols (an extended regular expression) | what a call registers | the fix.
rows=(
  "exit|__cxa_atexit|a destructor or handler that exit() runs on the exiting thread|make the static an os::NoDestructor"
  "handler|atexit|a handler that exit() runs on the exiting thread|leave what must happen at exit to the objects' owners"
  "thread|__cxa_thread_atexit(_impl)?|the destructor of a thread_local, run as its thread ends, before the thread's own exit code is done with it|make it an os::ThreadLocal (platform/os/Thread.h)"
)

# Allowed callers: row | function (extended regular expression, the whole demangled name) | why.
allowed=(
  # glibc's atexit is linked into the library from libc_nonshared and
  # registers through __cxa_atexit; who calls it is the next row's question.
  "exit|atexit|glibc's own atexit, linked into the library; its callers are checked by the row 'handler'"
  # A trace file open at exit gets its closing tag (framework/trace/TraceExit.cpp).
  "handler|\(anonymous namespace\)::RegisterTraceExitHandler\(.*\)|the trace files' exit closer, which ends every open trace file under the writers' lock"
)

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
"$objdump" -d --no-show-raw-insn -C "$library" >"$listing"

status=0
found=0
for row in "${rows[@]}"; do
  IFS='|' read -r name symbols what fix <<<"$row"
  # Each function (not a PLT stub) that calls or jumps to one of the symbols,
  # once, with the symbol: "function<TAB>symbol".
  mapfile -t callers < <(awk -v symbols="$symbols" '
    /^[0-9a-f]+ <.*>:$/ {
      fn = $0
      sub(/^[0-9a-f]+ </, "", fn)
      sub(/>:$/, "", fn)
      next
    }
    fn !~ /@plt$/ && $0 ~ ("\t(call|jmp)[a-z]* .*<(" symbols ")(@[A-Za-z0-9_.]+)?>$") && !(fn in seen) {
      seen[fn] = 1
      target = $0
      sub(/^.*</, "", target)
      sub(/(@[A-Za-z0-9_.]+)?>$/, "", target)
      print fn "\t" target
    }' "$listing")
  for line in "${callers[@]}"; do
    caller=${line%$'\t'*}
    symbol=${line##*$'\t'}
    found=$((found + 1))
    reason=""
    for entry in "${allowed[@]}"; do
      [ "${entry%%|*}" = "$name" ] || continue
      rest=${entry#*|}
      pattern=${rest%|*}
      if [[ $caller =~ ^($pattern)$ ]]; then
        reason=${rest##*|}
        break
      fi
    done
    if [ -n "$reason" ]; then
      echo "allowed: $caller registers $what: $reason"
    else
      echo "$caller: calls $symbol, which registers $what; $fix" \
        "(or add the function to the allow list of row '$name' in scripts/check-exit-destructors.sh, with the reason)"
      status=1
    fi
  done
done

if [ $status -ne 0 ]; then
  echo "$(basename "$library"): functions register code to run at exit or thread exit that no allow list names"
  exit 1
fi
echo "$(basename "$library"): every function that registers code to run at exit or thread exit is allowed ($found)"
