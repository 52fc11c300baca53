#!/usr/bin/env bash
# Checks that a Markdown file renders as it reads: renders it with cmark, the
# CommonMark reference renderer, and with cmark-gfm's table extension (GitHub's
# tables), and fails when a renderer takes for code what the file shows as
# text, drops what the file shows, or shows as text what the file lays out as
# a table.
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
#     line of text outside them renders as code;
#   - the file holds raw HTML (an inline tag such as "<value>", or an HTML
#     block): a renderer passes it on as markup or strips it, so it does not
#     show as written;
#   - a line outside the code blocks starts with "|", as a table row does, and
#     is in no table that cmark-gfm renders (a table needs a header row, then
#     a delimiter row with as many cells, "|---|---|");
#   - a table row has more cells than its header: the renderer drops the
#     rest. A "|" splits cells inside a code span too; "\|" does not.
# Lines indented by four spaces or a tab are left alone (they may be an
# indented code block). It prints one line when the file passes; it exits 1
# when it fails and 2 when it cannot run.
#
# tests/readme/fixtures holds a Markdown file for each of these faults and one
# without any, each with what this script must print for it (CTest runs them
# as ReadmeCheck.NAME).
set -euo pipefail

file=${1:-$(dirname "$0")/../README.md}
name=${1:-README.md}
for tool in cmark cmark-gfm; do
  command -v "$tool" >/dev/null || {
    echo "readme-check: $tool not found (Debian package $tool; bash scripts/setup.sh installs it)" >&2
    exit 2
  }
done
[ -r "$file" ] || {
  echo "readme-check: cannot read $name" >&2
  exit 2
}

xml=$(mktemp)
gfm=$(mktemp)
trap 'rm -f "$xml" "$gfm"' EXIT
cmark --to xml --sourcepos "$file" >"$xml"
cmark-gfm --extension table --to xml --sourcepos "$file" >"$gfm"

# The first input is cmark's XML, the second cmark-gfm's, whose elements start
# with their source lines and columns ("<heading sourcepos="12:1-12:15" ...>");
# text inside them has "<" escaped, so only elements match. The third is the
# Markdown file itself. Columns count bytes, and so does awk in the C locale.
LC_ALL=C awk -v name="$name" '
function problem(text) { problems++; print name ":" text }
# The start line, start column, end line and end column of an element whose
# "sourcepos" the last match() found, into pos[1..4].
function sourcepos(element) {
  split(substr($0, RSTART + length(element) + 13, RLENGTH - length(element) - 14), pos, /[:-]/)
}
# A run of lines that read as table rows but are in no table ends.
function endTableRun() {
  if (!runStart) return
  problem(runStart ": " (runEnd > runStart ? "lines " runStart "-" runEnd " read as a table but render" : "this line reads as a table row but renders") \
          " as text: a table needs a header row, then a delimiter row with as many cells (\"|---|---|\"), and no blank line between its rows")
  runStart = 0
}

FNR == 1 { part++ }

part == 1 {
  if (match($0, /<heading sourcepos="[^"]*"/)) {
    sourcepos("heading")
    heading[pos[1] + 0] = 1
  } else if (match($0, /<code_block sourcepos="[^"]*"/)) {
    sourcepos("code_block")
    for (l = pos[1] + 0; l <= pos[3] + 0; l++) code[l] = pos[1] "-" pos[3]
  } else if (match($0, /<html_block sourcepos="[^"]*"/)) {
    sourcepos("html_block")
    htmlBlock[pos[1] + 0] = 1
  } else if (match($0, /<html_inline sourcepos="[^"]*"/)) {
    sourcepos("html_inline")
    # The tag as the file writes it, to its end or to the end of its first line.
    htmlInline[pos[1] + 0] = htmlInline[pos[1] + 0] " " pos[2] "-" (pos[3] == pos[1] ? pos[4] : 0)
  }
  next
}

part == 2 {
  if (match($0, /<table sourcepos="[^"]*"/)) {
    sourcepos("table")
    tables++
    for (l = pos[1] + 0; l <= pos[3] + 0; l++) table[l] = 1
  } else if (match($0, /<table_row sourcepos="[^"]*"/)) {
    sourcepos("table_row")
    row = pos[1] + 0
  } else if (match($0, /<table_header /)) {
    row = 0  # the header sets the cells; cmark-gfm may place its cells wrongly
  } else if (row && match($0, /<table_cell sourcepos="[^"]*"/)) {
    sourcepos("table_cell")
    # A cell the renderer added to a short row spans no column.
    if (pos[4] + 0 > 0) lastCellEnd[row] = pos[4] + 0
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

  if (!(c == "|" && !indented && !open && !(FNR in code) && !(FNR in table))) endTableRun()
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

  if (FNR in htmlBlock)
    problem(FNR ": raw HTML (\"" line "\") shows as nothing or as markup, not as written: leave it out, or put it in a fenced code block")
  if (FNR in htmlInline) {
    n = split(substr(htmlInline[FNR], 2), spans, / /)
    for (i = 1; i <= n; i++) {
      split(spans[i], cols, /-/)
      tag = cols[2] > 0 ? substr(line, cols[1], cols[2] - cols[1] + 1) : substr(line, cols[1])
      problem(FNR ": raw HTML (\"" tag "\") shows as nothing or as markup, not as written: write it in a code span (`" tag "`) or escape its \"<\" (\"\\<\")")
    }
  }
  if (FNR in lastCellEnd && substr(line, lastCellEnd[FNR] + 1) !~ /^[ \t]*\|?[ \t]*$/) {
    dropped = substr(line, lastCellEnd[FNR] + 1)
    sub(/^\|[ \t]*/, "", dropped)
    sub(/[ \t]*\|?[ \t]*$/, "", dropped)
    problem(FNR ": this table row has more cells than its header, and the renderer drops \"" dropped \
            "\": a \"|\" splits cells inside a code span too; write it as \"\\|\"")
  }
  if (indented || line ~ /^[ \t]*$/) next
  if (c == "|" && !(FNR in code) && !(FNR in table)) {
    if (!runStart) runStart = FNR
    runEnd = FNR
  }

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
  endTableRun()
  for (i = 1; i <= blocksWithText; i++) {
    block = order[i]
    problem(firstText[block] ": " textLines[block] " line(s) of text from here on render as code, inside the code block of lines " block)
  }
  if (open) problem(open ": this code block is never closed, so everything after it renders as code")
  if (problems) {
    print "readme-check: " name " does not render as it reads (" problems " problem(s) above)"
    exit 1
  }
  print "readme-check: " name " renders as it reads: " headings + 0 " headings, " blocks + 0 " fenced code blocks, " tables + 0 " tables"
}
' "$xml" "$gfm" "$file"
