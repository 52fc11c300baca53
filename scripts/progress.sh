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
  {
    local code=0
    "$@" 2>&1 || code=$?
    echo "$code" >"$log.status"
  } | tee "$log" | awk -v label="$label" '
    function show(done, all) { printf "\r\033[K%s: %d of %d (%d%%)", label, done, all, all ? 100 * done / all : 0; fflush() }
    match($0, /^\[[0-9]+\/[0-9]+\]/) { split(substr($0, 2, RLENGTH - 2), n, "/"); show(n[1], n[2]); next }
    match($0, /^ *[0-9]+\/[0-9]+ Test/) { split($1, n, "/"); show(n[1], n[2]) }
    END { printf "\r\033[K"; fflush() }'
  local status
  status=$(cat "$log.status")
  rm -f "$log.status"
  return "$status"
}
