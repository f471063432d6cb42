#!/bin/bash
# Tests the integrations in contrib/ with a stand-in needrestart on PATH that
# prints a chosen report and exits with a chosen status.
#   contrib_test.sh RESTART_VERDICT_BINARY CONFIGURED_CONTRIB_DIR INSTALLED_CHECK_PATH
set -u
verdict_bin=$(realpath "$1")
contrib=$2
installed_check=$3
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# The checker as installed is named in the integrations; this copy stands in.
check=$work/restart-verdict-check
cp "$top/contrib/restart-verdict-check" "$check"

mkdir "$work/bin"
# stand_in REPORT_FILE STATUS: the next needrestart prints REPORT_FILE, exits STATUS.
stand_in() {
  cat >"$work/bin/needrestart" <<STUB
#!/bin/sh
[ "\$*" = "-b -r l" ] || { echo "stand-in called with '\$*'" >&2; exit 99; }
cat '$1'
exit $2
STUB
  chmod +x "$work/bin/needrestart"
}
no_needrestart() { rm -f "$work/bin/needrestart"; }

printf 'NEEDRESTART-VER: 3.6\nNEEDRESTART-KCUR: 6.1\nNEEDRESTART-KEXP: 6.1\nNEEDRESTART-KSTA: 1\n' >"$work/clear"
stale=$top/examples/needrestart-3.6-stale.txt
stale_verdict=$("$verdict_bin" <"$stale")
head -n 3 "$stale" >"$work/cut"  # what a needrestart that died midway leaves
cut_verdict=$("$verdict_bin" <"$work/cut")

# expect NAME WANT_STATUS WANT_STDOUT WANT_STDERR_PATTERN COMMAND...
expect() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 4
  local out err status
  out=$(PATH="$work/bin:/usr/bin:/bin" RESTART_VERDICT="$verdict_bin" "$@" 2>"$work/err")
  status=$?
  err=$(cat "$work/err")
  if [ "$status" = "$want_status" ] && [ "$out" = "$want_out" ] && [[ "$err" =~ $want_err ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name"
    echo "  status $status, wanted $want_status"
    echo "  stdout: $(printf '%q' "$out")"
    echo "  wanted: $(printf '%q' "$want_out")"
    echo "  stderr: $(printf '%q' "$err") (wanted to match '$want_err')"
  fi
}

# The commands each integration runs, pointed at the check script under test.
apt_hook=$(sed -n 's/^DPkg::Post-Invoke { "\(.*\)"; };$/\1/p' "$contrib/99restart-verdict.apt")
apt_hook=${apt_hook//$installed_check/$check}
apt_hook=${apt_hook//\\\"/\"}
motd=$work/motd
sed "s|$installed_check|$check|" "$contrib/90-restart-verdict.motd" >"$motd"
chmod +x "$motd"
cron_command=$(awk '/^[0-9*]/ { print $7 }' "$contrib/restart-verdict.cron")
service_command=$(sed -n 's/^ExecStart=//p' "$contrib/restart-verdict.service")

# --- the check script, which cron and the systemd service run ---
stand_in "$work/clear" 0
expect "check: all clear is silent" 0 "" '^$' "$check"
stand_in "$stale" 0
expect "check: stale items give the verdict" 0 "$stale_verdict" '^$' "$check"
stand_in "$work/cut" 1
expect "check: failing needrestart is an error" 1 "$cut_verdict" \
  'needrestart failed \(exit status 1\)' "$check"
no_needrestart
expect "check: missing needrestart is an error" 2 "" 'needrestart is not installed' "$check"

# --- cron and systemd run exactly the installed check ---
expect "cron runs the check as root" 0 "root $installed_check" '^$' \
  awk '/^[0-9*]/ { print $6, $7 }' "$contrib/restart-verdict.cron"
[ "$cron_command" = "$installed_check" ] && [ "$service_command" = "$installed_check" ] &&
  passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL: cron and service must run $installed_check"; }
if command -v systemd-analyze >/dev/null 2>&1; then
  mkdir "$work/units"
  sed "s|$installed_check|$check|" "$contrib/restart-verdict.service" >"$work/units/restart-verdict.service"
  cp "$top/contrib/restart-verdict.timer" "$work/units/"
  expect "systemd units verify cleanly" 0 "" '^$' \
    systemd-analyze verify --man=no "$work/units/restart-verdict.service" "$work/units/restart-verdict.timer"
fi

# --- the apt hook never fails ---
stand_in "$stale" 0
expect "apt hook: stale items give the verdict" 0 "$stale_verdict" '^$' sh -c "$apt_hook"
stand_in "$work/clear" 0
expect "apt hook: all clear is silent" 0 "" '^$' sh -c "$apt_hook"
stand_in "$work/cut" 3
expect "apt hook: failing needrestart does not fail apt" 0 "$cut_verdict" \
  'needrestart failed.*no verdict this time' sh -c "$apt_hook"
no_needrestart
expect "apt hook: missing needrestart does not fail apt" 0 "" 'not installed.*no verdict this time' \
  sh -c "$apt_hook"

# --- the login banner never holds up a login ---
stand_in "$stale" 0
expect "motd: stale items are shown" 0 "$(printf '\nRestart verdict (needrestart):\n%s' "$stale_verdict")" '^$' "$motd"
stand_in "$work/clear" 0
expect "motd: all clear shows nothing" 0 "" '^$' "$motd"
stand_in "$work/cut" 1
expect "motd: a failure is shown, the login goes on" 0 \
  "$(printf '\nRestart verdict (needrestart):\n%s\nrestart-verdict-check: needrestart failed (exit status 1); the verdict above may be incomplete\n(the check failed with status 1)' "$cut_verdict")" \
  '^$' "$motd"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
