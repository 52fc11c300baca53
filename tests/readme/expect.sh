#!/usr/bin/env bash
# Runs scripts/readme-check.sh on tests/readme/fixtures/NAME.md and fails
# unless what it prints (stdout and stderr) and its exit status are those of
# NAME.expected, whose last line is "exit STATUS". CTest runs one fixture as
# ReadmeCheck.NAME; a fixture is a small Markdown file that holds one fault
# of the kind the check names (or none, good.md).
#
#   bash tests/readme/expect.sh NAME
set -uo pipefail
name=${1:?usage: expect.sh NAME}
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/fixtures" || exit 2
[ -r "$name.expected" ] || {
  echo "expect: fixtures/$name.expected is missing: what readme-check.sh must print for $name.md, then \"exit STATUS\"" >&2
  exit 2
}
# The file name as given is how the check names the file in each line.
actual=$(
  bash "$here/../../scripts/readme-check.sh" "$name.md" 2>&1
  echo "exit $?"
)
if ! diff -u --label "expected ($name.expected)" --label "readme-check.sh $name.md" "$name.expected" - <<<"$actual"; then
  echo "expect: readme-check.sh does not give $name.md the verdict of $name.expected (- expected, + printed)" >&2
  exit 1
fi
echo "expect: readme-check.sh gives $name.md the verdict of $name.expected ($(tail -n 1 "$name.expected"))"
