#!/usr/bin/env bash
# Finds the function-local statics of a shared library that are built on
# their first use, as a CTest test (Statics.NoneBuiltAfterLoad):
#
#   bash scripts/check-guard-variables.sh LIBRARY [NM]
#
# A function-local static with dynamic initialisation has a guard variable
# that marks it "in construction" while its first caller builds it; every
# other caller waits until the mark clears (__cxa_guard_acquire). fork()
# copies the mark but not the building thread, so a child forked while a
# parent thread built such a static waits for good at its first use. Every
# process-wide object of the library is therefore built while the library
# loads, through os::AtLoad (platform/os/AtLoad.h), or at compile time
# (constexpr, constinit). std::call_once is no guard: it is pthread_once,
# which the C library restarts in a child forked during it.
#
# The guard variables are read from the library's symbol table (nm): those
# of function-local statics (mangled _ZGVZ...) must each match an entry of
# the allow list below, with the reason a fork can never find it in
# construction; each other one is a problem, one line each, and the script
# then fails. Guards of namespace-scope variables (inline variables and
# variable templates, mangled _ZGV without Z) are counted only: the
# library's load-time initialisers set them, with no lock, before any call
# of a client's thread can reach the library.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 LIBRARY [NM]" >&2
  exit 2
fi
library=$1
nm=${2:-nm}
[ -f "$library" ] || {
  echo "$library: no such file" >&2
  exit 2
}

# Allowed function-local statics: the whole demangled name (an extended
# regular expression) | why a fork never finds it in construction.
allowed=(
  # os::AtLoad names a load-time initialiser beside its getter, which calls
  # it: every object of this form is whole before the library's loader
  # returns, so before any thread of the client calls or forks beside it.
  'os::AtLoad<.*>::Get\(\)::value|built while the library loads, by the initialiser that os::AtLoad instantiates with it'
)

symbols=$("$nm" "$library" | awk '{ print $NF }' | grep '^_ZGV' | sort -u || true)
local_guards=$(grep '^_ZGVZ' <<<"$symbols" || true)
scope_guards=$(grep -c -v '^_ZGVZ' <<<"$symbols" || true)
[ -z "$symbols" ] && scope_guards=0

status=0
allowed_count=0
if [ -n "$local_guards" ]; then
  while read -r name; do
    name=${name#guard variable for }
    reason=""
    for entry in "${allowed[@]}"; do
      pattern=${entry%%|*}
      if [[ $name =~ ^($pattern)$ ]]; then
        reason=${entry#*|}
        break
      fi
    done
    if [ -n "$reason" ]; then
      allowed_count=$((allowed_count + 1))
    else
      echo "$name: a function-local static built on its first use, which a fork can find in construction;" \
        "build it at load (os::AtLoad, platform/os/AtLoad.h) or at compile time (constexpr, constinit)" \
        "(or add it to the allow list of scripts/check-guard-variables.sh, with the reason)"
      status=1
    fi
  done < <(c++filt <<<"$local_guards" | sort)
fi

if [ $status -ne 0 ]; then
  echo "$(basename "$library"): function-local statics are built on first use that no allow list names"
  exit 1
fi
echo "$(basename "$library"): every function-local static is built at load ($allowed_count through os::AtLoad);" \
  "$scope_guards namespace-scope variables are initialised at load"
