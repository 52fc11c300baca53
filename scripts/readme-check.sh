#!/usr/bin/env bash
# Checks that a Markdown file renders as it reads: renders it with cmark, the
# CommonMark reference renderer, and fails when the renderer takes for code
# what the file shows as text.
#
#   bash scripts/readme-check.sh [FILE]     (default: the repository's README.md)
#
# It reads the file's code fences as its writer does: a line of three or more
# backticks or tildes opens a code block, the next line that starts with at
# least as many of the same character closes it. It fails, naming each line,
# when
#   - a closing line has text after its fence: under CommonMark such a line
#     closes nothing, so the code block runs on;
#   - a code block is never closed: it runs to the end of the file;
#   - a heading outside the code blocks does not render as a heading, or a
#     line of text outside them renders as code.
# Lines indented by four spaces or a tab are left alone (they may be an
# indented code block). It prints one line when the file passes; it exits 1
# when it fails and 2 when it cannot run.
set -euo pipefail

file=${1:-$(dirname "$0")/../README.md}
name=${1:-README.md}
command -v cmark >/dev/null || {
  echo "readme-check: cmark not found (Debian package cmark; bash scripts/setup.sh installs it)" >&2
  exit 2
}
[ -r "$file" ] || {
  echo "readme-check: cannot read $name" >&2
  exit 2
}

xml=$(mktemp)
trap 'rm -f "$xml"' EXIT
cmark --to xml --sourcepos "$file" >"$xml"

# The first input is cmark's XML, whose block elements start with their source
# lines ("<heading sourcepos="12:1-12:15" ...>"); text inside it has "<"
# escaped, so only elements match. The second is the Markdown file itself.
awk -v name="$name" '
function problem(text) { problems++; print name ":" text }

FNR == NR {
  if (match($0, /<heading sourcepos="[0-9]+:/)) {
    heading[substr($0, RSTART + 20, RLENGTH - 21) + 0] = 1
  } else if (match($0, /<code_block sourcepos="[0-9]+:[0-9]+-[0-9]+:/)) {
    split(substr($0, RSTART + 23, RLENGTH - 24), pos, /[:-]/)
    for (l = pos[1] + 0; l <= pos[3] + 0; l++) code[l] = pos[1] "-" pos[3]
  }
  next
}

{
  line = $0
  sub(/\r$/, "", line)
  sp = 0
  while (substr(line, sp + 1, 1) == " ") sp++
  indented = sp >= 4 || substr(line, sp + 1, 1) == "\t"
  c = substr(line, sp + 1, 1)
  run = 0
  if (c == "`" || c == "~") while (substr(line, sp + 1 + run, 1) == c) run++
  rest = substr(line, sp + 1 + run)

  if (open) {
    if (!indented && c == fence && run >= fenceLength) {
      if (rest !~ /^[ \t]*$/)
        problem(FNR ": text after the fence that should close the code block of line " open \
                " (\"" line "\"): under CommonMark it closes nothing; put the text on a line of its own")
      open = 0
    }
    next
  }
  if (!indented && run >= 3 && !(c == "`" && index(rest, "`"))) {
    open = FNR
    fence = c
    fenceLength = run
    blocks++
    next
  }
  if (indented || line ~ /^[ \t]*$/) next

  isHeading = 0
  if (c == "#") {
    hashes = 0
    while (substr(line, sp + 1 + hashes, 1) == "#") hashes++
    isHeading = hashes <= 6 && substr(line, sp + 1 + hashes, 1) ~ /^([ \t]|)$/
  }
  if (isHeading) {
    headings++
    if (FNR in code)
      problem(FNR ": the heading \"" line "\" renders as code, inside the code block of lines " code[FNR])
    else if (!(FNR in heading))
      problem(FNR ": the heading \"" line "\" does not render as a heading")
  } else if (FNR in code) {
    block = code[FNR]
    if (!(block in textLines)) {
      order[++blocksWithText] = block
      firstText[block] = FNR
    }
    textLines[block]++
  }
}

END {
  for (i = 1; i <= blocksWithText; i++) {
    block = order[i]
    problem(firstText[block] ": " textLines[block] " line(s) of text from here on render as code, inside the code block of lines " block)
  }
  if (open) problem(open ": this code block is never closed, so everything after it renders as code")
  if (problems) {
    print "readme-check: " name " does not render as it reads (" problems " problem(s) above)"
    exit 1
  }
  print "readme-check: " name " renders as it reads: " headings + 0 " headings, " blocks + 0 " fenced code blocks"
}
' "$xml" "$file"
