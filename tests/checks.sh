# shellcheck shell=bash
# Checks shared by the shell tests, which source this file. Each check counts
# as passed or failed; `checks_done` prints the count and fails if any failed.
# A check the machine around the test kept from being made is counted apart,
# never as a pass.
passed=0
failed=0
tolerated=0

pass() { passed=$((passed + 1)); }
# fail NAME [DETAIL...]
fail() {
  failed=$((failed + 1))
  echo "FAIL: $1"
  shift
  local line
  for line in "$@"; do echo "  $line"; done
}
# same NAME GOT WANTED
same() {
  if [ "$2" = "$3" ]; then pass; else fail "$1" "got:    $(printf '%q' "$2")" "wanted: $(printf '%q' "$3")"; fi
}
# holds NAME COMMAND...: passes when COMMAND succeeds
holds() {
  local name=$1
  shift
  if "$@"; then pass; else fail "$name"; fi
}
# matches NAME TEXT PATTERN
matches() {
  if [[ $2 =~ $3 ]]; then pass; else fail "$1" "got: $(printf '%q' "$2")" "wanted to match: $3"; fi
}
# tolerated NAME WHY: NAME could not be checked here, for WHY
tolerated() {
  tolerated=$((tolerated + 1))
  echo "TOLERATED (not a pass): $1: $2"
}
checks_done() {
  if [ "$tolerated" -gt 0 ]; then
    echo "$passed passed, $failed failed, $tolerated tolerated (not checked)"
  else
    echo "$passed passed, $failed failed"
  fi
  [ "$failed" -eq 0 ]
}
