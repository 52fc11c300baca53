# Sourced by the scripts that build: runs a long step with its output in a
# log, and on a terminal shows how far it is on one line that updates in
# place (Ninja's "[done/all]" steps, CTest's "done/all Test" lines).
#
#   progress LOG LABEL COMMAND...
#
# Returns the command's exit status. Off a terminal (CI, a pipe, a file) it
# prints nothing; the log holds the output either way.
progress() {
  local log=$1 label=$2
  shift 2
  if [ ! -t 1 ]; then
    "$@" >"$log" 2>&1
    return
  fi
  # The counter reads the output as it comes; the command's status is kept
  # apart, so that the pipe succeeds under `set -e` and the status is its own.
  # mawk (Debian's awk) reads a pipe in blocks of some 4 KiB, about 47 of
  # Ninja's lines, so the count would stand still between them; -W interactive
  # makes it read line by line. gawk takes each line as it comes.
  local awk_options=()
  case "$(awk -W version 2>&1 </dev/null)" in
    mawk*) awk_options=(-W interactive) ;;
  esac
  {
    local code=0
    "$@" 2>&1 || code=$?
    echo "$code" >"$log.status"
  } | tee "$log" | awk "${awk_options[@]}" -v label="$label" '
    function show(done, all) { printf "\r\033[K%s: %d of %d (%d%%)", label, done, all, all ? 100 * done / all : 0; fflush() }
    match($0, /^\[[0-9]+\/[0-9]+\]/) { split(substr($0, 2, RLENGTH - 2), n, "/"); show(n[1], n[2]); next }
    match($0, /^ *[0-9]+\/[0-9]+ Test/) { split($1, n, "/"); show(n[1], n[2]) }
    END { printf "\r\033[K"; fflush() }'
  local status
  status=$(cat "$log.status")
  rm -f "$log.status"
  return "$status"
}

# Sourced with progress, for the same scripts: checks, before anything is
# configured, that the current user can write the build folder.
#
#   writable_build_folder SCRIPT FOLDER [PATTERN]
#
# FOLDER must be writable, and so must all it holds, or, with PATTERN, the
# entries of FOLDER whose names match it and all they hold (the rest of FOLDER
# is not the script's). A FOLDER that is not there yet needs the folder that
# will hold it. When something is not writable (a run through sudo leaves a
# build folder that belongs to root, and CMake then fails with dozens of
# lines), it says on two lines whose it is and what to do, and returns 1.
writable_build_folder() {
  local script=$1 folder=$2 pattern=${3:-}
  local at=$folder bad
  while [ ! -e "$at" ]; do at=$(dirname "$at"); done
  if [ "$at" != "$folder" ]; then
    # Not there yet: the script creates it (and the folders up to it) in $at.
    bad=$(find "$at" -maxdepth 0 ! -writable -print 2>/dev/null)
  elif [ -n "$pattern" ]; then
    bad=$(find "$folder" -path "$folder/*" ! -path "$folder/$pattern" ! -path "$folder/$pattern/*" -prune \
      -o ! -type l ! -writable -print -quit 2>/dev/null)
  else
    bad=$(find "$folder" ! -type l ! -writable -print -quit 2>/dev/null)
  fi
  [ -n "$bad" ] || return 0
  local owner user fix sudo=""
  owner=$(stat -c %U "$bad")
  user=$(id -un)
  if [ "$owner" = "$user" ]; then
    echo "$script: $bad is read-only, so the build cannot write it." >&2
    fix="Make $at writable (chmod -R u+w $at)"
  else
    echo "$script: $bad belongs to $owner, so $user cannot write it (a run through sudo leaves it so)." >&2
    fix="Give $at to $user (sudo chown -R $user $at)"
    sudo="sudo "
  fi
  # The clone itself is not to be removed, only a build folder.
  [ "$at" = . ] || fix+=" or remove it (${sudo}rm -rf $at)"
  echo "$fix, then run $script again." >&2
  return 1
}
