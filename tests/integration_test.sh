#!/bin/bash
# Tests the producer and every reader of the published verdict through the
# programs that load them (apt-config, run-parts, a Prometheus parser,
# systemd-analyze), with a stand-in needrestart that the producer is pointed
# at, so a needrestart installed on this machine is never run.
#   integration_test.sh CONFIGURED_CONTRIB_DIR
# The directory holds the integrations as configured for the tests: they
# name the programs where the build put them.
set -u -o pipefail
# Its last part needs root (other users, full and read-only file systems):
# a user who may use sudo without a password runs it all as root (never in
# a package build, which dpkg-buildpackage marks).
if [ "$(id -u)" -ne 0 ] && [ -z "${DEB_RULES_REQUIRES_ROOT:-}" ] && sudo -n true 2>/dev/null; then
  echo "the checks against other users and full file systems need root: as root, through sudo"
  exec sudo -n bash "$0" "$@"
fi
contrib=$(realpath "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
bindir=$(dirname "$contrib")
check=$bindir/restart-verdict-check
plugin=$bindir/check_restart_verdict
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's python3, which has the Prometheus client's parser.
python=/usr/bin/python3
# shellcheck source=tests/checks.sh
. "$top/tests/checks.sh"

# --- One version, and every program's --help and --version ------------------

version=$(sed -n '1s/^restart-verdict (\([0-9.]*\)).*/\1/p' "$top/debian/changelog")
# Built from a git checkout, the commit too: two builds of one version differ.
built_from=""
if [ -e "$top/.git" ]; then
  built_from=" (commit $(git -c safe.directory="$top" -C "$top" rev-parse --short=12 HEAD)"
  [ -z "$(git -c safe.directory="$top" -C "$top" status --porcelain --untracked-files=no)" ] || built_from+=", with changes"
  built_from+=")"
fi
for program in restart-verdict-status restart-verdict-check check_restart_verdict fleet-answer \
  restart-verdict-watch; do
  # The watcher is built where libsystemd is.
  [ -x "$bindir/$program" ] || continue
  same "$program --version: the changelog's version, and the commit" \
    "$("$bindir/$program" --version 2>&1; echo "status $?")" "$program $version$built_from"$'\nstatus 0'
  matches "$program --help: its usage, on standard output" \
    "$("$bindir/$program" --help 2>/dev/null; echo "status $?")" "^usage: $program .*"$'\nstatus 0$'
done
same "the plugin's -V, as monitoring plugins answer it" "$("$plugin" -V)" "check_restart_verdict $version$built_from"
matches "the plugin's -h: a usage keeps its |" "$("$plugin" -h)" '^usage: check_restart_verdict \[-b \| -j \| -p \| -f \| -m\]'
same "a command line the plugin cannot read: UNKNOWN, the usage whole on standard error" \
  "$("$plugin" -x 2>&1 >/dev/null | head -c 53; echo; "$plugin" -x 2>/dev/null; echo "status $?")" \
  "usage: check_restart_verdict [-b | -j | -p | -f | -m]
RESTART_VERDICT UNKNOWN - unknown option or missing value (check_restart_verdict -h shows the usage)
status 3"
for page in "$bindir"/man/*.[158]; do
  holds "$(basename "$page") carries the changelog's version" grep -q "^\.TH .* \"restart-verdict $version\"" "$page"
done

# --- An install from source, into the default prefix ---------------------------

if [ "$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$bindir/CMakeCache.txt")" = /usr/local ]; then
  DESTDIR=$work/destdir cmake --install "$bindir" >/dev/null
  # The list it leaves in the build stays its owner's (root's, through sudo).
  chown --reference="$bindir" "$bindir/install_manifest.txt" 2>/dev/null || true
  local_dir=$work/destdir/usr/local
  same "source install: nothing in a directory nothing reads" \
    "$(cd "$work/destdir" && find . -type f | grep '/etc/' | sort)" "./usr/local/etc/default/restart-verdict"
  same "... the producer reads the settings file the install put in place" \
    "$("$local_dir/libexec/restart-verdict/restart-verdict-check" --help | sed -n 's/^Settings: //p')" \
    /usr/local/etc/default/restart-verdict
  same "... the fleet tool finds its helper beside it" \
    "$("$local_dir/bin/restart-verdict-fleet" --version 2>&1)" "restart-verdict-fleet $version$built_from"
  same "... the apt hook, the cron job and the banner are there to copy into /etc" \
    "$(cd "$local_dir/share/restart-verdict/integrations" && find . -type f | sort | tr '\n' ' ')" \
    "./apt.conf.d/99restart-verdict ./cron.d/restart-verdict ./update-motd.d/90-restart-verdict "
  rm -rf "$work/destdir"
fi

# --- The stand-in needrestart and the environment of every run -------------

mkdir "$work/bin" "$work/metrics"
export RESTART_VERDICT_STATE_DIR=$work/state
export RESTART_VERDICT_CONFIG=$work/config
# As on a host without systemd, whatever this machine runs.
export RESTART_VERDICT_SYSTEMD=$work/no-systemd
# dpkg's lock, which no apt of this machine holds.
export RESTART_VERDICT_DPKG_LOCK=$work/dpkg-lock
export RESTART_VERDICT_NEEDRESTART=$work/bin/needrestart
export RESTART_VERDICT_RUNTIME_DIR=$work/run
# No policy-rc.d of this machine says yes or no to a refresh.
export RESTART_VERDICT_POLICY_RC_D=$work/policy-rc.d
# A root that is init's, as on a host, even where the tests run in a chroot
# (a package build's): the rule for a chroot has unit tests of its own.
mkdir -p "$work/init-proc/1"
ln -s / "$work/init-proc/1/root"
export RESTART_VERDICT_INIT_PROC=$work/init-proc
: >"$RESTART_VERDICT_DPKG_LOCK"
state=$RESTART_VERDICT_STATE_DIR
printf 'METRICS_DIR=\n' >"$work/config"

# stand_in REPORT_FILE STATUS [SECONDS | gate]: the next needrestart prints
# REPORT_FILE, takes SECONDS (or, with `gate`, waits until open_gate) and
# exits STATUS; each run logs its arguments and when it started and ended.
# A test whose count or order must not depend on how fast this machine is
# holds needrestart at the gate until it has done what it wants done first.
stand_in() {
  local hold="/bin/sleep ${3:-0}"
  if [ "${3:-}" = gate ]; then
    rm -f "$work/gate"
    hold="while [ ! -e '$work/gate' ]; do /bin/sleep 0.05; done"
  fi
  cat >"$work/bin/needrestart" <<STUB
#!/bin/sh
echo "start \$(/bin/date +%s.%N) \$*" >>'$work/needrestart.log'
/bin/cat '$1'
$hold
echo "end \$(/bin/date +%s.%N)" >>'$work/needrestart.log'
exit $2
STUB
  chmod +x "$work/bin/needrestart"
}
open_gate() { : >"$work/gate"; }
no_needrestart() { rm -f "$work/bin/needrestart"; }
# configure SETTING...: the settings file; no metrics unless a SETTING says
# where (the default directory is the machine's, where a node exporter is).
configure() { printf '%s\n' "METRICS_DIR=" "$@" >"$work/config"; }

report() { printf '%s\n' "NEEDRESTART-VER: 3.6" "$@" >"$work/report"; }
kernel_current=("NEEDRESTART-KCUR: 6.1.0-18-amd64" "NEEDRESTART-KEXP: 6.1.0-18-amd64"
  "NEEDRESTART-KSTA: 1" "NEEDRESTART-UCSTA: 1")

# producer: the producer, as root's shell would run it.
producer() { "$check"; }
# produce: runs the producer, keeping its output, errors and status.
produce() {
  out=$(producer 2>"$work/err")
  status=$?
  err=$(cat "$work/err")
}
# json FIELD: a field of the published verdict.json, as Python prints it.
json() {
  "$python" -c 'import json, sys; print(json.load(open(sys.argv[1], encoding="utf-8"))[sys.argv[2]])' \
    "$state/verdict.json" "$1"
}
# aged SECONDS: the published check, dated SECONDS earlier, as a check that
# ran then would have published it.
aged() {
  sed -i "s/^checked_at=.*/checked_at=$(($(json checked_at) - $1))/" "$state/current/status"
}
# own_refreshes: how many of this test's refreshes have a detached check on
# its way now, told by its environment from the same program run elsewhere on
# this machine (the same test in a build beside this one, in another chroot).
own_refreshes() {
  local pid n=0
  for pid in $(pgrep -f -- "^$check --refresh\$"); do
    grep -qzF -- "=$work/" "/proc/$pid/environ" 2>/dev/null && n=$((n + 1))
  done
  echo "$n"
}
# wait_for_checks: until no check runs or waits (the lock and the queue are
# free) and no refresh's detached check is still on its way to them (on a
# slow machine one can start after the others have ended).
wait_for_checks() {
  for _ in $(seq 1200); do
    if [ "$(own_refreshes)" -eq 0 ] &&
      flock -n "$state/.lock" true 2>/dev/null && flock -n "$state/.queue" true 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# verdict_of: the verdict that begins the plugin's long output (on
# standard input), without the lines that say why after it.
verdict_of() { sed '/^Why:$/,$d; /^Not everything behind them could be read: /,$d'; }
# plugin [ARGS]: the monitoring plugin's output and status.
plugin() {
  plugin_out=$("$plugin" "$@")
  plugin_status=$?
}

# --- Every class of verdict, through every published form -------------------

configure "METRICS_DIR=$work/metrics"
while IFS='|' read -r name lines want_status want_word want_summary; do
  IFS=';' read -r -a report_lines <<<"$lines"
  report "${report_lines[@]}"
  stand_in "$work/report" 0
  produce
  want_verdict=$("$bindir/restart-verdict" <"$work/report")
  same "$name: status" "$status" "$want_status"
  same "$name: prints the verdict" "$out" "$want_verdict"
  same "$name: nothing on stderr" "$err" ""
  holds "$name: the raw report is published" cmp -s "$work/report" "$state/report"
  same "$name: the verdict is published byte for byte" "$(cat "$state/verdict")" "$want_verdict"
  same "$name: verdict.json status" "$(json status)" "$want_status"
  same "$name: verdict.json summary" "$(json summary)" "$want_summary"
  plugin
  same "$name: plugin status" "$plugin_status" "$want_status"
  matches "$name: plugin status line" "$(head -n 1 <<<"$plugin_out")" \
    "^RESTART_VERDICT $want_word - .* \\| services=[0-9]+;;;0 containers=[0-9]+;;;0 sessions=[0-9]+;;;0 unparsed=[0-9]+;;;0$"
  same "$name: plugin long output is the verdict" "$(tail -n +2 <<<"$plugin_out" | verdict_of)" "$want_verdict"
done <<'TABLE'
all clear|NEEDRESTART-KCUR: 6.1;NEEDRESTART-KEXP: 6.1;NEEDRESTART-KSTA: 1;NEEDRESTART-UCSTA: 1|0|OK|no restarts pending
restarts pending|NEEDRESTART-KCUR: 6.1;NEEDRESTART-KEXP: 6.1;NEEDRESTART-KSTA: 1;NEEDRESTART-SVC: cron.service;NEEDRESTART-SESS: root @ /dev/pts/0|1|WARNING|restarts pending: 1 service, 1 session
container only|NEEDRESTART-CONT: web (LXC)|1|WARNING|restarts pending: 1 container; kernel not checked
reboot pending|NEEDRESTART-KCUR: 6.1;NEEDRESTART-KEXP: 6.2;NEEDRESTART-KSTA: 3;NEEDRESTART-SVC: cron.service|2|CRITICAL|reboot pending: kernel 6.2 expected, 6.1 running; restarts pending: 1 service
obsolete microcode|NEEDRESTART-KCUR: 6.1;NEEDRESTART-KEXP: 6.1;NEEDRESTART-KSTA: 1;NEEDRESTART-UCSTA: 2;NEEDRESTART-UCCUR: 0x1;NEEDRESTART-UCEXP: 0x2|2|CRITICAL|reboot pending: microcode 0x2 expected, 0x1 running
kernel status 0|NEEDRESTART-KCUR: 6.18.44;NEEDRESTART-KSTA: 0;NEEDRESTART-UCSTA: 1|3|UNKNOWN|kernel status unknown (0)
a line not understood|NEEDRESTART-KCUR: 6.1;NEEDRESTART-KEXP: 6.1;NEEDRESTART-KSTA: 1;NEEDRESTART-PID: sleep=6760|3|UNKNOWN|1 report line not understood
TABLE
# The status file reads safely with sh's `.` (as os-release does), whatever
# the report held: the values as published, and nothing run.
report "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.2 \$(touch $work/ran) \`touch $work/ran\` it's \\ *" \
  "NEEDRESTART-KSTA: 3"
stand_in "$work/report" 0
produce
for shell in sh bash; do
  # shellcheck disable=SC2016 # expanded by the shell under test
  same "the status file, read by $shell's '.': the published values, and nothing run" \
    "$("$shell" -c '. "$1" && printf "%s\n" "$status" "$summary" "$perfdata"' sh "$state/status" 2>&1
      [ ! -e "$work/ran" ] || echo ran)" \
    "2"$'\n'"$(json summary)"$'\n'"services=0;;;0 containers=0;;;0 sessions=0;;;0 unparsed=0;;;0"
done

# --- Every shipped report: real ones from needrestart 3.6 and 3.11 ---------

# A report added to examples/ must be added here too.
shipped=""
while IFS='|' read -r file want_status want_lines want_summary; do
  shipped+="$file "
  verdict_lines=$("$bindir/restart-verdict" <"$top/examples/$file" | wc -l)
  same "$file: the filter's verdict" "$verdict_lines" "$want_lines"
  facts=$("$bindir/restart-verdict-status" --status <"$top/examples/$file")
  same "$file: status" "$?" "$want_status"
  # shellcheck disable=SC2016 # expanded by sh
  same "$file: summary" "$(sh -c 'eval "$1" && printf %s "$summary"' sh "$facts")" "$want_summary"
done <<'TABLE'
needrestart-3.11-clean-container.txt|0|0|no restarts pending; kernel not checked
needrestart-3.11-clean-vm.txt|3|3|kernel status unknown (0); microcode status unknown (0)
needrestart-3.11-stale-container.txt|1|2|restarts pending: 1 service; kernel not checked
needrestart-3.6-clean-vm.txt|3|2|kernel status unknown (0)
needrestart-3.6-stale.txt|2|7|reboot pending: kernel 6.19.1-fc-v1800 expected, 6.18.44-fc-v1782 running; restarts pending: 1 service, 2 sessions
needrestart-3.6-user-mode.txt|3|5|3 report lines not understood; restarts pending: 1 session; kernel not checked
TABLE
same "every shipped report is judged" "$shipped" "$(cd "$top/examples" && printf '%s ' *)"

# --- Configuration -----------------------------------------------------------

report "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KSTA: 1"
stand_in "$work/report" 0
configure 'NEEDRESTART_OPTS="-l -w"'
: >"$work/needrestart.log"
produce
# Its reasons (-v) first, for the files behind each item; then the settings'.
matches "options from the configuration reach needrestart" "$(cat "$work/needrestart.log")" \
  "^start [0-9.]+ -b -r l -v -l -w"$'\n'
matches "a leading zero is decimal, not octal" \
  "$(configure 'TIMEOUT=08' 'STALE_AFTER=09'; produce; echo "$status $(json stale_after)")" "^0 9$"
# Each bad setting fails the run, and the failure is published: the readers
# say UNKNOWN and why, instead of the last verdict going on as current.
while IFS='|' read -r name setting message; do
  configure "$setting"
  : >"$work/needrestart.log"
  produce
  same "$name: status" "$status" 3
  matches "$name: says why" "$err" "$message"
  same "$name: needrestart does not run" "$(cat "$work/needrestart.log")" ""
  same "$name: published as unknown" "$(json status)" 3
  matches "$name: published with why" "$(json error)" "$message"
done <<'TABLE'
a restart mode is refused|NEEDRESTART_OPTS="-l -ra"|NEEDRESTART_OPTS in .* may not choose a restart mode \('-ra'\)
-k alone skips the process scan|NEEDRESTART_OPTS=-k|-k or -w without -l skips needrestart's process scan
-w alone skips the process scan|NEEDRESTART_OPTS='-w -k'|-k or -w without -l skips needrestart's process scan
an option that changes the report|NEEDRESTART_OPTS="-l -v"|may hold only -l, -k, -w and -t SECONDS, not '-v'
a timeout that is no number|TIMEOUT=5m|TIMEOUT in .* must be whole seconds from 1 to 840, not '5m'
a timeout of zero|TIMEOUT=0|TIMEOUT in .* must be whole seconds from 1 to 840, not '0'
a timeout that would wrap|TIMEOUT=18446744073709551617|TIMEOUT in .* must be whole seconds
a stale age that is no number|STALE_AFTER=-1|STALE_AFTER in .* must be whole seconds from 0 to 31622400, not '-1'
a relative metrics directory|METRICS_DIR=metrics|METRICS_DIR in .* must be an absolute path
shell code|TIMEOUT=$(reboot)|line 2: not a setting this check can read
an unknown setting|TIMOUT=30|line 2: unknown setting 'TIMOUT'
TABLE
# What the package's upgrade says of a kept settings file that a check would refuse.
configure "TIMEOUT = 60"
same "settings check: names the line and why, and exits 3" "$("$check" --check-settings 2>&1; echo "status $?")" \
  "restart-verdict-check: $work/config, line 2: not a setting this check can read (NAME=VALUE, the value bare or quoted whole): spaces around '=', which sh reads as a command: write NAME=VALUE; every check fails until this is mended"$'\n'"status 3"
configure
same "settings check: good settings say nothing" "$("$check" --check-settings 2>&1; echo "status $?")" "status 0"
# A refused line above METRICS_DIR: the failure still reaches the metrics,
# where Prometheus and the fleet look, and every refusal is said.
rm -f "$work/metrics/restart_verdict.prom"
printf '%s\n' "TIMEOUT=5m" "METRICS_DIR=$work/metrics" "STALE_AFTER=2d" >"$work/config"
produce
same "refused lines above METRICS_DIR: status" "$status" 3
matches "... every refusal is said" "$err" "TIMEOUT in .* not '5m'; STALE_AFTER in .* not '2d'"
holds "... and the failure is published in METRICS_DIR" \
  grep -qx 'restart_verdict_last_run_success 0' "$work/metrics/restart_verdict.prom"
configure

# --- Failures keep the last good verdict --------------------------------------

report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
stand_in "$work/report" 0
produce
good_verdict=$out
good_success=$(json last_success_at)
head -n 2 "$work/report" >"$work/cut"
while IFS='|' read -r name how message; do
  configure "TIMEOUT=2" "METRICS_DIR=$work/metrics"
  case $how in
  fails) stand_in "$work/cut" 1 ;;
  hangs) stand_in "$work/cut" 0 600 ;;
  killed) stand_in "$work/cut" 0 && printf '#!/bin/sh\nkill -KILL $$\n' >"$work/bin/needrestart" ;;
  empty) stand_in /dev/null 0 ;;
  missing) no_needrestart ;;
  esac
  started=$(date +%s)
  produce
  same "$name: status" "$status" 3
  matches "$name: says why on stderr" "$err" "$message; the last good verdict stays published"
  same "$name: prints the last good verdict" "$out" "$good_verdict"
  same "$name: the last good verdict stays" "$(cat "$state/verdict")" "$good_verdict"
  same "$name: verdict.json says the run failed" "$(json last_run_ok)" False
  matches "$name: verdict.json says why" "$(json error)" "$message"
  same "$name: the last success is kept" "$(json last_success_at)" "$good_success"
  same "$name: the last good services stay" "$(json services)" "['cron.service']"
  plugin
  same "$name: plugin says UNKNOWN" "$plugin_status" 3
  matches "$name: plugin says when the last check failed" "$plugin_out" \
    "^RESTART_VERDICT UNKNOWN - last check failed at [0-9-]+ [0-9:]+ UTC: $message; the last good verdict follows; restarts pending: 1 service \\|"
  holds "$name: the metrics say the run failed" \
    grep -qx 'restart_verdict_last_run_success 0' "$work/metrics/restart_verdict.prom"
  holds "$name: the run ends in time" [ "$(($(date +%s) - started))" -lt 120 ]
done <<'TABLE'
needrestart fails|fails|needrestart failed with status 1
needrestart hangs|hangs|needrestart timed out after 2 s; without its interpreter scan, needrestart timed out after 2 s
needrestart is killed|killed|needrestart was killed by signal 9 \(SIGKILL\)
needrestart says nothing|empty|needrestart gave no complete report \(no NEEDRESTART-VER line\)
needrestart is missing|missing|needrestart is not installed \(no .*/bin/needrestart\)
TABLE
configure

# The first run fails: there is no verdict yet, and every reader says so.
rm -rf "$state"
stand_in "$work/cut" 1
produce
same "first run failing: status" "$status" 3
same "first run failing: prints nothing" "$out" ""
same "first run failing: verdict.json has no last success" "$(json last_success_at)" None
plugin
same "first run failing: plugin says UNKNOWN" "$plugin_status" 3

# --- A check waits for apt to end ---------------------------------------------

# apt holds dpkg's frontend lock for its whole run, and its hook asks for a
# check after each dpkg run: the check starts once apt is done.
report "${kernel_current[@]}"
stand_in "$work/report" 0
: >"$work/needrestart.log"
"$python" -c 'import fcntl, sys, time
lock = open(sys.argv[1], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(2)
print(time.time(), flush=True)' "$RESTART_VERDICT_DPKG_LOCK" "$work/apt-started" >"$work/apt-ended" &
apt=$!
for _ in $(seq 50); do [ -e "$work/apt-started" ] && break; sleep 0.1; done
produce
wait "$apt"
holds "a check while apt runs: needrestart starts after apt has ended" \
  "$python" -c 'import sys; sys.exit(not float(sys.argv[1].split()[1]) >= float(sys.argv[2]))' \
  "$(head -n 1 "$work/needrestart.log")" "$(cat "$work/apt-ended")"
same "... and the check succeeds" "$status" 0

# --- Two producers at once take turns -------------------------------------------

report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
stand_in "$work/report" 0 1
: >"$work/needrestart.log"
producer >"$work/first.out" 2>&1 &
producer >"$work/second.out" 2>&1
second_status=$?
wait $!
first_status=$?
same "two producers: both give the verdict" "$first_status $second_status" "1 1"
same "two producers: both print it" "$(cat "$work/first.out")" "$(cat "$work/second.out")"
same "two producers: needrestart ran twice, one run after the other" \
  "$(awk '{ print $1 }' "$work/needrestart.log" | tr '\n' ' ')" "start end start end "

# --- The monitoring plugin: missing and stale state ---------------------------

plugin -d "$work/nowhere"
same "plugin, no state: UNKNOWN" "$plugin_status" 3
matches "plugin, no state: says so" "$plugin_out" "^RESTART_VERDICT UNKNOWN - no verdict published in $work/nowhere"
stand_in "$work/report" 0
produce
aged 3600
plugin -a 1800
same "plugin, stale verdict: UNKNOWN" "$plugin_status" 3
matches "plugin, stale verdict: says when it was checked" "$plugin_out" \
  "^RESTART_VERDICT UNKNOWN - verdict is stale: last check [0-9-]+ [0-9:]+ UTC, 1 hour ago; restarts pending"
plugin -a 7200
same "plugin, fresh verdict: WARNING" "$plugin_status" 1
# Ages as of the reading: a check five hours ago, of a service pending for a
# minute then, reads as pending for five hours now, in every reader.
now=$(date +%s)
sed -i "s/^checked_at=.*/checked_at=$((now - 5 * 3600))/; s/^restarts_since=.*/restarts_since=$((now - 5 * 3600 - 60))/" \
  "$state/current/status"
plugin -b
matches "plugin: an age as of the reading, not of the check" "$plugin_out" \
  "^RESTART_VERDICT WARNING - restarts pending for 5 hours: 1 service"
matches "... in the banner too" "$("$plugin" -m | sed -n 2p)" ": restarts pending for 5 hours: 1 service"
plugin -a 1x
same "plugin, bad option: UNKNOWN" "$plugin_status" 3
# Bytes from the report never reach the status line or break long output.
report "${kernel_current[@]}" "NEEDRESTART-SVC: a|b"$'\x1b'"[31mred"
stand_in "$work/report" 0
produce
plugin
same "plugin: no bar and no escape in long output" "$(tail -n +2 <<<"$plugin_out" | verdict_of)" "Services:"$'\n'"a!b?[31mred"

# --- Prometheus: the textfile collector's file, through a real parser ----------

report "NEEDRESTART-KCUR: 6.1-\"q\"\\b"$'\xff\t'"x" "NEEDRESTART-KEXP: 6.2"$'\xe2\x80\xa8' \
  "NEEDRESTART-KSTA: 3" "NEEDRESTART-SVC: a" "NEEDRESTART-SVC: b" "NEEDRESTART-SESS: s"
stand_in "$work/report" 0
configure "METRICS_DIR=$work/metrics"
produce
holds "the metrics parse and say what the report said" \
  "$python" - "$work/metrics/restart_verdict.prom" <<'EOF'
import sys
from prometheus_client.parser import text_string_to_metric_families
text = open(sys.argv[1], "rb").read().decode("utf-8")  # strict: must be valid UTF-8
got = {}
for family in text_string_to_metric_families(text):
    assert family.documentation and family.type == "gauge", family
    for s in family.samples:
        got[s.name] = (s.labels, s.value)
want = {
    "restart_verdict_status": ({}, 2.0),
    "restart_verdict_services": ({}, 2.0),
    "restart_verdict_containers": ({}, 0.0),
    "restart_verdict_sessions": ({}, 1.0),
    "restart_verdict_lines_not_understood": ({}, 0.0),
    "restart_verdict_kernel_status": ({}, 3.0),
    "restart_verdict_kernel_info": (
        {"current": '6.1-"q"\\b\ufffd\ufffdx', "expected": "6.2\ufffd"}, 1.0),
    "restart_verdict_last_run_success": ({}, 1.0),
    "restart_verdict_stale_after_seconds": ({}, 129600.0),
}
for name, value in want.items():
    assert got.get(name) == value, (name, got.get(name), value)
for name in ("restart_verdict_last_run_timestamp_seconds",
             "restart_verdict_last_success_timestamp_seconds"):
    assert got[name][1] > 1.7e9, name
assert "restart_verdict_microcode_status" not in got
assert "restart_verdict_microcode_info" not in got
EOF
same "metrics: only the published file is left" "$(ls -A "$work/metrics")" "restart_verdict.prom"
same "metrics: readable by the collector" "$(stat -c %a "$work/metrics/restart_verdict.prom")" 644
same "state: readable by every user" "$(stat -L -c %a "$state" "$state/verdict" "$state/verdict.json" "$state/status" | tr '\n' ' ')" "755 644 644 644 "
holds "verdict.json holds the report's texts as valid JSON" "$python" -c '
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
kernel = {k: d["kernel"][k] for k in ("state", "status", "current", "expected")}
sys.exit(kernel != {"state": "reboot", "status": "3",
                    "current": "6.1-\"q\"\\b\ufffd\tx", "expected": "6.2\u2028"})' "$state/verdict.json"
configure

# --- The login banner, as run-parts runs it -----------------------------------

motd_dir=$work/update-motd.d
mkdir "$motd_dir"
cp "$contrib/motd/90-restart-verdict" "$motd_dir/"
same "run-parts accepts the banner's name" "$(run-parts --test --lsbsysinit "$motd_dir")" \
  "$motd_dir/90-restart-verdict"
report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
stand_in "$work/report" 0
produce
matches "banner: the verdict with its age" "$(run-parts --lsbsysinit "$motd_dir")" \
  $'^\nRestart verdict \\(checked [0-9-]+ [0-9:]+ UTC\\): restarts pending: 1 service\nServices to restart:\ncron.service$'
report "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.2" "NEEDRESTART-KSTA: 3"
produce
matches "banner: a pending reboot in words, no report key" "$(run-parts --lsbsysinit "$motd_dir")" \
  $'^\nRestart verdict \\(checked [0-9-]+ [0-9:]+ UTC\\): reboot pending: kernel 6.2 expected, 6.1 running$'
report "${kernel_current[@]}"
stand_in "$work/report" 0
produce
same "banner: all clear says nothing" "$(run-parts --lsbsysinit "$motd_dir")" ""
stand_in "$work/cut" 1
produce
matches "banner: a failed check is shown, once" "$(run-parts --lsbsysinit "$motd_dir")" \
  $'^\nRestart verdict \\(checked [0-9-]+ [0-9:]+ UTC\\): last check failed at [^\n]*: needrestart failed with status 1; the last good verdict follows$'
configure "STALE_AFTER=60"
stand_in "$work/report" 0
produce
aged 120
matches "banner: a stale verdict is shown" "$(run-parts --lsbsysinit "$motd_dir")" \
  $'^\nRestart verdict \\(checked [0-9-]+ [0-9:]+ UTC\\): no restarts pending\nThe verdict is stale: no check since then.$'
configure
printf 'NEEDRESTART-VER: 3.6\nNEEDRESTART-SVC: a\x1b[31m\x07b\n' >"$work/report"
produce
same "banner: no control characters reach the terminal" "$(run-parts --lsbsysinit "$motd_dir" | tail -n 1)" "a?[31m?b"
rm -rf "$state"
matches "banner: no verdict yet" "$(run-parts --lsbsysinit "$motd_dir")" \
  $'^\nRestart verdict: none published yet \\(run /.*/restart-verdict-check\\)\\.$'
printf 'NEEDRESTART-VER: 3.6\nNEEDRESTART-SVC: x\n' >"$work/report"
stand_in "$work/report" 0
produce

# --- The apt hook, as apt-config reads it -------------------------------------

apt_dir=$work/apt.conf.d
mkdir "$apt_dir"
cp "$contrib/apt/99restart-verdict" "$apt_dir/"
echo "Dir::Etc::Parts \"$apt_dir\";" >"$work/apt.conf"
apt_out=$(APT_CONFIG=$work/apt.conf apt-config dump --format '%v%n' DPkg::Post-Invoke 2>&1)
hook=$(grep restart-verdict-check <<<"$apt_out")
matches "apt reads the hook's file" "$hook" "restart-verdict-check --refresh"
same "apt has nothing to say about the file" "$(grep -c '^[NWE]:' <<<"$apt_out")" 0
report "${kernel_current[@]}" "NEEDRESTART-SVC: ssh.service"
# needrestart is held until the hook has returned: the hook must not wait.
stand_in "$work/report" 0 gate
rm -f "$state/status"
: >"$work/needrestart.log"
hook_out=$(/bin/sh -c "$hook" 2>&1)
hook_status=$?
same "apt hook: prints nothing" "$hook_out" ""
same "apt hook: never fails apt" "$hook_status" 0
same "apt hook: does not wait for needrestart" "$(grep -c '^end' "$work/needrestart.log")" 0
open_gate
for _ in $(seq 100); do [ -e "$state/status" ] && break; sleep 0.2; done
same "apt hook: the state is refreshed in the background" "$(json services)" "['ssh.service']"
no_needrestart
same "apt hook: a missing needrestart does not fail apt" "$(/bin/sh -c "$hook" 2>&1; echo $?)" 0
holds "... and its check ends" wait_for_checks

# --- How long each item has been pending --------------------------------------

configure "METRICS_DIR=$work/metrics"
rm -rf "$state"
report "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.2" "NEEDRESTART-KSTA: 3" "NEEDRESTART-SVC: cron.service"
stand_in "$work/report" 0
produce
first=$(json checked_at)
same "since: a new item is pending since this check" "$(json since)" \
  "{'reboot': $first, 'services': {'cron.service': $first}, 'containers': {}, 'sessions': {}}"
# Nine days pass, and a check fails in between.
old=$((first - 9 * 86400))
printf 'reboot\t%s\t\nservice\t%s\tcron.service\n' "$old" "$old" >"$state/current/since"
stand_in "$work/cut" 1
produce
same "since: a failed check keeps the times" "$(json since)" \
  "{'reboot': $old, 'services': {'cron.service': $old}, 'containers': {}, 'sessions': {}}"
# A newer kernel waits now, and another service.
report "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.3" "NEEDRESTART-KSTA: 3" \
  "NEEDRESTART-SVC: cron.service" "NEEDRESTART-SVC: dbus.service"
stand_in "$work/report" 0
produce
now=$(json checked_at)
same "since: a newer kernel does not reset the reboot; a new service starts now" "$(json since)" \
  "{'reboot': $old, 'services': {'cron.service': $old, 'dbus.service': $now}, 'containers': {}, 'sessions': {}}"
plugin -b
matches "since: the plugin says the age" "$plugin_out" \
  "^RESTART_VERDICT CRITICAL - reboot pending for 9 days: kernel 6.3 expected, 6.1 running; restarts pending for 9 days: 2 services \\|"
plugin -b -c 864000
same "since: a reboot pending for less than -c is WARNING" "$plugin_status" 1
plugin -b -c 604800
same "since: ... and CRITICAL once pending for longer" "$plugin_status" 2
matches "since: so does the banner" "$(run-parts --lsbsysinit "$motd_dir" | sed -n 2p)" \
  "^Restart verdict \\(checked .*\\): reboot pending for 9 days: kernel 6.3"
holds "since: one series per pending item" grep -qxF \
  "restart_verdict_pending_since_timestamp_seconds{kind=\"service\",name=\"dbus.service\"} $now" \
  "$work/metrics/restart_verdict.prom"
holds "since: the reboot's series" grep -qxF \
  "restart_verdict_pending_since_timestamp_seconds{kind=\"reboot\"} $old" "$work/metrics/restart_verdict.prom"
# Fixed, then pending again: the item starts anew.
report "${kernel_current[@]}"
produce
report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
produce
now=$(json checked_at)
same "since: an item that clears and returns starts anew" "$(json since)" \
  "{'reboot': None, 'services': {'cron.service': $now}, 'containers': {}, 'sessions': {}}"
plugin -b -w 3600
same "since: restarts pending for less than -w are OK" "$plugin_status" 0
plugin -b
same "since: ... and WARNING at once by default" "$plugin_status" 1
plugin -b -w 1h
same "since: -w wants seconds" "$plugin_status" 3
configure

# --- A burst of triggers without systemd: one run and at most one queued ---------

configure
report "${kernel_current[@]}"
stand_in "$work/report" 0 gate
: >"$work/needrestart.log"
for _ in $(seq 10); do "$check" --refresh; done
# needrestart is held until every refresh has been asked and every detached
# check has found its place: the one that runs, the one queued behind it, and
# the rest gone. However slow this machine (or a sanitizer) makes a refresh,
# the count is the queue's rule, not a race with needrestart.
settled() {
  grep -q '^start' "$work/needrestart.log" &&
    [ "$(own_refreshes)" -le 2 ]
}
for _ in $(seq 1200); do settled && break; sleep 0.1; done
holds "10 refreshes at once: the detached checks settle" settled
open_gate
holds "10 refreshes at once: the checks end" wait_for_checks
runs=$(grep -c '^start' "$work/needrestart.log")
holds "10 refreshes at once: one run and at most one queued (ran $runs)" [ "$((runs >= 1 && runs <= 2))" -eq 1 ]

# --- What may start a check -------------------------------------------------------

report "${kernel_current[@]}"
stand_in "$work/report" 0
# policy-rc.d says no (101) in image builds and chroots that set it up.
printf '#!/bin/sh\nexit 101\n' >"$RESTART_VERDICT_POLICY_RC_D"
chmod +x "$RESTART_VERDICT_POLICY_RC_D"
rm -rf "$state"
: >"$work/needrestart.log"
same "policy-rc.d says no: a refresh says nothing" "$("$check" --refresh 2>&1; echo "status $?")" "status 0"
# A detached check is forked before the refresh returns: one that started
# is running still, or has left its state and needrestart's log behind.
same "... and starts no check" \
  "$(own_refreshes; cat "$work/needrestart.log"; ls -d "$state" 2>/dev/null)" 0
# 106: not allowed, use a fallback; a check has none.
printf '#!/bin/sh\necho stop\nexit 106\n' >"$RESTART_VERDICT_POLICY_RC_D"
same "policy-rc.d says no with a fallback (106): starts no check either" \
  "$("$check" --refresh 2>&1; echo "status $?"; own_refreshes
    cat "$work/needrestart.log"; ls -d "$state" 2>/dev/null)" $'status 0\n0'
printf '#!/bin/sh\nexit 0\n' >"$RESTART_VERDICT_POLICY_RC_D"
"$check" --refresh
for _ in $(seq 50); do [ -e "$state/status" ] && break; sleep 0.2; done
holds "policy-rc.d says yes: a refresh starts a check" test -e "$state/status"
rm "$RESTART_VERDICT_POLICY_RC_D"
# Where systemd runs, a refresh starts the service; when it cannot, it says so.
printf '#!/bin/sh\necho "$*" >>%s\nexit 0\n' "$work/systemctl.log" >"$work/systemctl"
chmod +x "$work/systemctl"
same "systemd: a refresh starts the service (joining a check that runs), without waiting" \
  "$(RESTART_VERDICT_SYSTEMD=$work RESTART_VERDICT_SYSTEMCTL=$work/systemctl "$check" --refresh 2>&1
    echo "status $?"; cat "$work/systemctl.log")" $'status 0\nstart --no-block --quiet restart-verdict.service'
printf '#!/bin/sh\necho "Failed to start restart-verdict.service: Access denied" >&2\nexit 4\n' >"$work/systemctl"
matches "systemd: a refresh that cannot start the service says so" \
  "$(RESTART_VERDICT_SYSTEMD=$work RESTART_VERDICT_SYSTEMCTL=$work/systemctl "$check" --refresh 2>&1
    echo "status $?")" \
  $'^restart-verdict-check: cannot start restart-verdict.service: .*/systemctl exited with status 4: Failed to start restart-verdict.service: Access denied\nstatus 3$'

# The service's check, asked for again while it scans (a start joins it,
# and kills nothing), scans once more; one asked for after its last look is
# asked for again by the service's last step.
report "${kernel_current[@]}"
stand_in "$work/report" 0 gate
: >"$work/needrestart.log"
printf '#!/bin/sh\necho "$*" >>%s\nexit 0\n' "$work/systemctl.log" >"$work/systemctl"
: >"$work/systemctl.log"
as_service=(env RESTART_VERDICT_SYSTEMD="$work" RESTART_VERDICT_SYSTEMCTL="$work/systemctl")
"${as_service[@]}" "$check" --hold-metrics >/dev/null 2>&1 &
held=$!
for _ in $(seq 100); do grep -q '^start' "$work/needrestart.log" && break; sleep 0.1; done
"${as_service[@]}" "$check" --refresh
open_gate
wait "$held"
same "the service's check asked for again while it scanned: it scans once more" \
  "$(grep -c '^start' "$work/needrestart.log") $(cat "$work/systemctl.log")" \
  "2 start --no-block --quiet restart-verdict.service"
"${as_service[@]}" "$check" --refresh
: >"$work/systemctl.log"
"${as_service[@]}" "$check" --publish-held
same "... and one asked for after it looked is asked for by the last step" \
  "$(cat "$work/systemctl.log")" "start --no-block --quiet restart-verdict.service"
: >"$work/systemctl.log"
"${as_service[@]}" "$check" --hold-metrics >/dev/null 2>&1
"${as_service[@]}" "$check" --publish-held
same "... but not one it answered" "$(cat "$work/systemctl.log")" ""
# Without systemd, a burst of requests (dpkg -i of package after package)
# is one check once it settles.
: >"$work/needrestart.log"
for _ in $(seq 5); do "$check" --refresh; sleep 1; done
holds "a burst of five refreshes: the checks end" wait_for_checks
same "... one check once they settled" "$(grep -c '^start' "$work/needrestart.log")" 1

# --- The off switch: the service masked --------------------------------------------

# Masked, every reader says that checks are switched off, however it reads:
# the plugin and the banner by the mask itself; the published forms (the
# metrics, zabbix.json) through the off switch's path unit, which publishes
# it (and, unmasked, asks for a check).
report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
stand_in "$work/report" 0
configure "METRICS_DIR=$work/metrics"
produce
mkdir -p "$work/units/etc/systemd/system" "$work/units/run/systemd/system"
ln -s /dev/null "$work/units/etc/systemd/system/restart-verdict.service"
masked=(env RESTART_VERDICT_SYSTEMD="$work" RESTART_VERDICT_UNITS_ROOT="$work/units")
off="checks are switched off on this host: restart-verdict.service is masked (systemctl unmask restart-verdict.service)"
same "masked: the plugin says checks are off, however fresh the verdict" \
  "$("${masked[@]}" "$plugin" -b | cut -d'|' -f1)" "RESTART_VERDICT UNKNOWN - $off; restarts pending: 1 service "
matches "... the banner too" "$("${masked[@]}" "$plugin" -m)" "Checks are switched off on this host"
"${masked[@]}" "$check" --switch
same "the off switch followed: published as UNKNOWN, with why" "$? $(json status) $(json error)" "0 3 $off"
holds "... in the metrics too" grep -qx 'restart_verdict_last_run_success 0' "$work/metrics/restart_verdict.prom"
same "... and said once by the plugin, first" "$("${masked[@]}" "$plugin" -b | cut -d'|' -f1)" \
  "RESTART_VERDICT UNKNOWN - $off; the last good verdict follows; restarts pending: 1 service "
# The path unit watches the directories of the mask: another unit's change
# there is no turn of the switch, and publishes nothing.
published=$(readlink "$state/current")
sleep 1.1
"${masked[@]}" "$check" --switch
same "... followed again, unturned: nothing published" "$? $(readlink "$state/current")" "0 $published"
rm "$work/units/etc/systemd/system/restart-verdict.service"
printf '#!/bin/sh\necho "$*" >>%s\nexit 0\n' "$work/systemctl.log" >"$work/systemctl"
: >"$work/systemctl.log"
RESTART_VERDICT_SYSTEMD="$work" RESTART_VERDICT_SYSTEMCTL="$work/systemctl" RESTART_VERDICT_UNITS_ROOT="$work/units" \
  "$check" --switch
same "unmasked: the off switch asks for a check" "$(cat "$work/systemctl.log")" \
  "start --no-block --quiet restart-verdict.service"
configure
report "${kernel_current[@]}"
produce

# --- The metrics, held for the service's unsandboxed step --------------------------

configure "METRICS_DIR=$work/metrics"
rm -f "$work/metrics/restart_verdict.prom"
"$check" --hold-metrics >/dev/null 2>&1
same "held metrics: not in METRICS_DIR" "$(ls -A "$work/metrics")" ""
"$check" --publish-held
same "held metrics: published by the next step" "$?" 0
holds "... as held" cmp -s "$work/run/restart_verdict.prom" "$work/metrics/restart_verdict.prom"
configure "METRICS_DIR=$work/nowhere"
"$check" --hold-metrics >/dev/null 2>&1
"$check" --publish-held 2>"$work/err"
same "held metrics that cannot be published: the step fails" "$?" 3
matches "... and says why" "$(cat "$work/err")" "cannot publish metrics: .*/nowhere"
plugin -b
same "... and the readers learn of it" "$plugin_status" 3
matches "... with why" "$plugin_out" \
  "^RESTART_VERDICT UNKNOWN - last check failed at [0-9-]+ [0-9:]+ UTC: cannot publish metrics: .*nowhere.*; the verdict published at [0-9-]+ [0-9:]+ UTC follows; no restarts pending"
# The same state gives the same answer however its path is written.
for spelled in "$state/" "${state%/*}//${state##*/}" "$state/."; do
  plugin -b -d "$spelled"
  same "... also with -d $spelled" "$plugin_status" 3
done
configure
produce

# --- Where the metrics went before ----------------------------------------------

# The producer takes back exactly its own file where it no longer publishes:
# a node exporter must never serve a verdict that nothing updates any more.
report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
stand_in "$work/report" 0
mkdir -p "$work/metrics-a" "$work/metrics-b"
configure "METRICS_DIR=$work/metrics-a"
produce
configure "METRICS_DIR=$work/metrics-b"
produce
same "METRICS_DIR moved: published in the new place, taken back from the old" \
  "$(ls -A "$work/metrics-a"; grep -c '^restart_verdict_status 1$' "$work/metrics-b/restart_verdict.prom")" 1
configure
produce
same "METRICS_DIR emptied: the file is taken back" "$(ls -A "$work/metrics-b")" ""
configure "METRICS_DIR=$work/metrics-a"
produce
printf 'someone_else 1\n' >"$work/metrics-a/new" && mv "$work/metrics-a/new" "$work/metrics-a/restart_verdict.prom"
configure "METRICS_DIR=$work/metrics-b"
produce
same "... a file another program put in its place stays" "$(cat "$work/metrics-a/restart_verdict.prom")" \
  "someone_else 1"
# A refused METRICS_DIR line, whatever the typo: the failure is published where
# the metrics went last, which is where Prometheus looks.
while IFS= read -r line; do
  printf '%s\n' "$line" >"$work/config"
  produce
  same "a refused METRICS_DIR line ($line): the failure is where the metrics went last" \
    "$status $(grep -c '^restart_verdict_last_run_success 0$' "$work/metrics-b/restart_verdict.prom")" "3 1"
done <<'TABLE'
METRICS_DIR = /srv/metrics
METRICS_DIR=/srv/metrics extra
METRICS_DIR=srv/metrics
METRICS_DIR='/srv/metrics
METRICS_DIR=$HOME/metrics
metrics_dir=/srv/metrics
TABLE
configure
produce
rm -rf "$work/metrics-a" "$work/metrics-b"

# --- A scan that runs out of time, and a check that does not finish ------------

# One crafted script keeps needrestart's interpreter scan busy past TIMEOUT:
# the check runs needrestart again without that scan and publishes what
# could be checked, saying what was not. The stand-in hangs unless told to
# leave the interpreters out (-c, the settings the check gives it).
cat >"$work/bin/needrestart" <<STUB
#!/bin/sh
echo "start \$(/bin/date +%s.%N) \$*" >>'$work/needrestart.log'
case " \$* " in *" -c "*) exec /bin/cat '$work/report' ;; esac
exec /bin/sleep 600
STUB
report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
printf '%s\n' "\$nrconf{blacklist} = ['x'];" >"$work/needrestart.conf"
configure TIMEOUT=2 "METRICS_DIR=$work/metrics"
: >"$work/needrestart.log"
out=$(RESTART_VERDICT_NEEDRESTART_CONF=$work/needrestart.conf "$check" 2>"$work/err")
status=$?
same "interpreter scan out of time: the verdict of what could be checked" "$status $(json status)" "1 1"
same "... and what could not" "$(json summary)" \
  "restarts pending: 1 service; scripts not checked: needrestart's interpreter scan ran out of time (needrestart timed out after 2 s)"
plugin -b
matches "... the plugin says so" "$plugin_out" "^RESTART_VERDICT WARNING - restarts pending: 1 service; scripts not checked"
holds "... and the metrics" grep -q '^restart_verdict_interpreters_checked{reason="needrestart timed out after 2 s"} 0$' \
  "$work/metrics/restart_verdict.prom"
matches "... needrestart ran again with settings of the check's" "$(sed -n 2p "$work/needrestart.log")" \
  " -b -r l -c $work/run/needrestart\.conf -v$"
# Those settings, evaluated as needrestart evaluates its own settings file:
# needrestart's own, then its interpreter scan off.
# shellcheck disable=SC2016 # Perl's
same "... which are needrestart's own with the interpreter scan off" \
  "$(perl -e 'our %nrconf = (interpscan => 1); my $LOGPREF = "[main]";
    eval do { local $/; open(my $fh, "<", $ARGV[0]) or die; <$fh> }; die $@ if $@;
    print "$nrconf{interpscan} @{$nrconf{blacklist}}\n"' "$work/run/needrestart.conf" 2>&1)" "0 x"
configure

# A check killed midway (the OOM killer, a kill -9) notes that it began and
# by when it ends: once that time has passed, every reader knows it did not
# finish.
stand_in "$work/report" 0 gate
: >"$work/needrestart.log"
"$check" >/dev/null 2>&1 &
killed=$!
for _ in $(seq 100); do grep -q '^start' "$work/needrestart.log" && break; sleep 0.1; done
kill -KILL "$killed"
wait "$killed" 2>/dev/null
pkill -f -- "$work/bin/needrestart" 2>/dev/null
open_gate
# shellcheck disable=SC1090,SC1091,SC2154 # the attempt record, as sh reads it
same "a check killed midway: its attempt says it began, and by when it was to end" \
  "$(. "$work/run/attempt" && echo "$((running_until - running_since))")" 870
plugin -b
same "... which readers take as running until then" "$(cut -d' ' -f2 <<<"$plugin_out")" WARNING
sed -i "s/^running_until=.*/running_until=$(($(date +%s) - 1))/" "$work/run/attempt"
plugin -b
matches "... and past it, as a check that did not finish" "$plugin_out" \
  "^RESTART_VERDICT UNKNOWN - last check did not finish: it began at [0-9-]+ [0-9:]+ UTC and was to end by [0-9-]+ [0-9:]+ UTC; the verdict published at"
# The service's last step knows at once, from systemd: a check the unit's
# time limit killed is published as failed.
configure "METRICS_DIR=$work/metrics"
SERVICE_RESULT=timeout EXIT_CODE=killed EXIT_STATUS=TERM "$check" --publish-held 2>"$work/err"
same "the service's last step after a check the time limit killed: fails" "$?" 3
same "... says why" "$(cat "$work/err")" "restart-verdict-check: last check failed: the check did not finish (systemd: timeout, killed TERM); the last good verdict stays published
restart-verdict-check: the check did not finish (systemd: timeout, killed TERM)"
same "... and publishes it" "$(json error) $(json status)" "last check failed: the check did not finish (systemd: timeout, killed TERM) 3"
holds "... in the metrics too" grep -qx 'restart_verdict_last_run_success 0' "$work/metrics/restart_verdict.prom"
configure
produce

# Whatever the settings allow, a check's waits end within the service's time
# limit: apt holding its lock for longer than a check may take, and
# TIMEOUT at its most, needrestart still runs in time.
report "${kernel_current[@]}"
stand_in "$work/report" 0
configure TIMEOUT=840
"$python" -c 'import fcntl, sys, time
lock = open(sys.argv[1], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(120)' "$RESTART_VERDICT_DPKG_LOCK" "$work/apt-started" &
apt=$!
for _ in $(seq 50); do [ -e "$work/apt-started" ] && break; sleep 0.1; done
started=$SECONDS
produce
took=$((SECONDS - started))
kill "$apt"
wait "$apt" 2>/dev/null
rm -f "$work/apt-started"
same "TIMEOUT=840 while apt holds its lock: the check succeeds" "$status" 0
holds "... having waited no longer than leaves needrestart its time ($took s)" [ "$took" -le 60 ]
configure

# --- Why: the files and packages behind each item -----------------------------

# Two real processes of this test whose programs were replaced: one of a
# package's (upgraded from 1.0 to 2.0 by a security update, as dpkg's log and
# apt's lists of a security origin say), one no package owns in root's own
# session. needrestart's stand-in names them in its reasons as needrestart
# does (-v, on standard error).
mkdir -p "$work/opt" "$work/dpkg/info" "$work/apt-lists"
cp /bin/sleep "$work/opt/packaged" && cp /bin/sleep "$work/opt/own"
"$work/opt/packaged" 600 &
packaged=$!
"$work/opt/own" 600 &
own=$!
for _ in $(seq 50); do
  [ "$(readlink "/proc/$packaged/exe")" = "$work/opt/packaged" ] &&
    [ "$(readlink "/proc/$own/exe")" = "$work/opt/own" ] && break
  sleep 0.1
done
for program in packaged own; do cp "$work/opt/$program" "$work/opt/new" && mv "$work/opt/new" "$work/opt/$program"; done
printf '%s\n' "$work/opt/packaged" >"$work/dpkg/info/fakepkg:amd64.list"
printf '%s\n' "Package: fakepkg" "Status: install ok installed" "Architecture: amd64" "Version: 2.0" \
  >"$work/dpkg/status"
upgraded_at=$(date -d '2026-12-30 10:00:00' +%s)
printf '%s\n' "2026-12-30 10:00:00 upgrade fakepkg:amd64 1.0 2.0" >"$work/dpkg.log"
printf '%s\n' "Origin: Debian" "Label: Debian-Security" "Suite: stable-security" \
  >"$work/apt-lists/security_dists_trixie-security_Release"
printf '%s\n' "Package: fakepkg" "Version: 2.0" \
  >"$work/apt-lists/security_dists_trixie-security_main_binary-amd64_Packages"
report "${kernel_current[@]}" "NEEDRESTART-SVC: fake.service" "NEEDRESTART-SESS: root @ session #1"
cat >"$work/bin/needrestart" <<STUB
#!/bin/sh
printf '%s\n' '[main] #$packaged uses obsolete binary $work/opt/packaged' '[main] #$packaged is not a child' \
  '[main] #$own uses deleted $work/opt/own' '[main] #$own is not a child' \
  '[main] #$packaged is fake.service' '[main] #$own part of user session: uid=0 sess=1' >&2
exec /bin/cat '$work/report'
STUB
why_env=(RESTART_VERDICT_DPKG_DIR="$work/dpkg" RESTART_VERDICT_DPKG_LOG="$work/dpkg.log"
  RESTART_VERDICT_APT_LISTS="$work/apt-lists" RESTART_VERDICT_REBOOT_DIR="$work/reboot")
configure "METRICS_DIR=$work/metrics" "REBOOT_MARKER=restarts"
mkdir -p "$work/reboot"
out=$(env "${why_env[@]}" "$check" 2>"$work/err")
status=$?
same "why: the verdict is needrestart's, whatever the reasons" "$status $(cat "$work/err")" "1 "
# shellcheck disable=SC2016 # Python's
same "why: each item's files, and whose they are" "$("$python" - "$state/verdict.json" "$upgraded_at" <<'PYTHON'
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
service, session = d["pending"]
f = service["files"][0]
print(service["name"], f["path"].rsplit("/", 1)[1], f["package"], f["running_version"], f["installed_version"],
      f["upgraded_at"] == int(sys.argv[2]), f["security"], service["user_own"])
print(session["name"], [g["path"].rsplit("/", 1)[1] for g in session["files"]], session["files"][0]["package"],
      session["user_own"])
print(d["packages"], d["security_items"], d["users_own_items"], d["why_error"])
PYTHON
)" "fake.service packaged fakepkg 1.0 2.0 True True None
root @ session #1 ['own'] None root
[{'name': 'fakepkg', 'installed_version': '2.0', 'running_version': '1.0', 'upgraded_at': $upgraded_at, 'security': True, 'items': 1}] 1 1 None"
matches "why: the status line names the package, the security update and its age" "$(json summary)" \
  "^restarts pending: 1 service, 1 session \\(fakepkg: security update [0-9]+ days? ago; 1 session by its user's own files alone\\)$"
plugin
matches "why: the long output gives each item's packages" "$plugin_out" \
  $'\nWhy:\nfake\\.service: fakepkg 1\\.0 -> 2\\.0 \\(security update\\)\nroot @ session #1: [^\n]*/own \\(no package\\); root\'s own files alone'
matches "why: the banner too" "$("$plugin" -m)" \
  $'\nfake\\.service \\(fakepkg: security update\\)\n.*\nroot @ session #1 \\(root\'s own files alone\\)'
same "why: -p says what to do, in order" "$("$plugin" -p | tail -n +2)" "1. Restart the services:
   systemctl restart fake.service
2. End the user sessions:
   loginctl terminate-session 1"
matches "why: -s makes a security update left pending past its age CRITICAL" \
  "$("$plugin" -s 86400 -b; echo "status $?")" \
  $'^RESTART_VERDICT CRITICAL - security update pending [0-9]+ d: fakepkg; restarts pending.*\nstatus 2$'
matches "... and not before it" "$("$plugin" -s 315360000 -b; echo "status $?")" \
  $'^RESTART_VERDICT WARNING - restarts pending.*\nstatus 1$'
holds "why: the metrics name the package" grep -qx \
  'restart_verdict_pending_package_info{package="fakepkg",installed_version="2.0",security="true"} 1' \
  "$work/metrics/restart_verdict.prom"
holds "... and count what security updates hold up" grep -qx 'restart_verdict_security_items 1' \
  "$work/metrics/restart_verdict.prom"
same "why: the service marks the reboot REBOOT_MARKER=restarts asks for" "$(cat "$work/reboot/reboot-required")" \
  "*** System restart required ***"
# The session alone, which only its user's own files hold up, marks nothing:
# no user decides that root reboots the host.
report "${kernel_current[@]}" "NEEDRESTART-SESS: root @ session #1"
env "${why_env[@]}" "$check" >/dev/null 2>&1
same "why: a user's own session marks no reboot, and its marker is taken back" \
  "$(json status) $(ls -A "$work/reboot")" "1 "
# A failed check publishes the last good report again, and its why.
stand_in "$work/cut" 1
env "${why_env[@]}" "$check" >/dev/null 2>&1
same "why: a failed check keeps the last one's why" "$(json users_own_items) $(json status)" "1 3"
kill "$packaged" "$own"
wait "$packaged" "$own" 2>/dev/null
configure
stand_in "$work/report" 0
produce

# --- The reboot marker, for unattended-upgrades and the like ---------------------

export RESTART_VERDICT_REBOOT_DIR=$work/reboot
mkdir -p "$RESTART_VERDICT_REBOOT_DIR"
marked() { cat "$RESTART_VERDICT_REBOOT_DIR/reboot-required" "$RESTART_VERDICT_REBOOT_DIR/reboot-required.pkgs" 2>/dev/null; }
reboot_report=("NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.2" "NEEDRESTART-KSTA: 3")
while IFS='|' read -r name setting lines how want; do
  configure ${setting:+"REBOOT_MARKER=$setting"}
  IFS=';' read -r -a report_lines <<<"$lines"
  report "${report_lines[@]}"
  case $how in fails) stand_in "$work/cut" 1 ;; *) stand_in "$work/report" 0 ;; esac
  produce
  same "reboot marker: $name" "$(marked | tr '\n' '|')" "$want"
done <<'TABLE'
off by default, a reboot pending||NEEDRESTART-KCUR: 6.1;NEEDRESTART-KEXP: 6.2;NEEDRESTART-KSTA: 3|ok|
reboot: a reboot pending is marked as update-notifier marks it|reboot|NEEDRESTART-KCUR: 6.1;NEEDRESTART-KEXP: 6.2;NEEDRESTART-KSTA: 3|ok|*** System restart required ***|restart-verdict|
reboot: a failed check leaves it|reboot|NEEDRESTART-KSTA: 1|fails|*** System restart required ***|restart-verdict|
reboot: a kernel status needrestart could not tell leaves it|reboot|NEEDRESTART-KSTA: 0|ok|*** System restart required ***|restart-verdict|
reboot: restarts alone take it back|reboot|NEEDRESTART-KSTA: 1;NEEDRESTART-SVC: cron.service|ok|
restarts: restarts are marked too|restarts|NEEDRESTART-KSTA: 1;NEEDRESTART-SVC: cron.service|ok|*** System restart required ***|restart-verdict|
restarts: once done, a marker made for them goes, whatever the kernel's status|restarts|NEEDRESTART-KSTA: 0|ok|
no: switched off, its own marker goes|no|NEEDRESTART-KSTA: 1;NEEDRESTART-SVC: cron.service|ok|
TABLE
# Another program's marker survives a clean check.
printf '*** System restart required ***\n' >"$RESTART_VERDICT_REBOOT_DIR/reboot-required"
printf 'linux-image-amd64\n' >"$RESTART_VERDICT_REBOOT_DIR/reboot-required.pkgs"
configure "REBOOT_MARKER=reboot"
report "${reboot_report[@]}"
produce
report "${kernel_current[@]}"
produce
same "reboot marker: another program's stays, and this one's line leaves its list" \
  "$(marked | tr '\n' '|')" "*** System restart required ***|linux-image-amd64|"
rm -f "$RESTART_VERDICT_REBOOT_DIR"/*
# A reboot first seen stays seen while needrestart cannot tell the kernel's status.
report "${reboot_report[@]}"
produce
first_seen=$(json since)
report "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KSTA: 0"
produce
same "reboot marker: an unknown kernel status keeps when the reboot was first seen" \
  "$(json since)" "$first_seen"
report "${kernel_current[@]}"
produce
rm -f "$RESTART_VERDICT_REBOOT_DIR"/*
# In the service, the check holds the marker too, for its unsandboxed step.
report "${reboot_report[@]}"
"$check" --hold-metrics >/dev/null 2>&1
same "reboot marker: held by the sandboxed check" "$(marked)" ""
"$check" --publish-held
same "reboot marker: ... and marked by the next step" "$(marked | head -n 1)" "*** System restart required ***"
"$check" --withdraw
same "reboot marker: the package's removal takes its own back" "$(marked)" ""
# Metrics that cannot be published (another user owns their directory, say)
# change nothing for the marker.
configure "REBOOT_MARKER=reboot" "METRICS_DIR=$work/nowhere"
"$check" --hold-metrics >/dev/null 2>&1
"$check" --publish-held 2>/dev/null
same "reboot marker: metrics that cannot be published fail the step" "$?" 3
same "... and the marker is made all the same" "$(marked | head -n 1)" "*** System restart required ***"
"$check" --withdraw
# unattended-upgrades decides whether to reboot before its run ends, while
# it holds dpkg's lock: the restarts its upgrade left behind must be marked
# by then. A stand-in runs apt's hook as unattended-upgrades' dpkg step
# does, then decides as it does, by the marker.
cat >"$work/unattended-upgrade" <<EOF
#!$python
import fcntl, os, subprocess
lock = open("$RESTART_VERDICT_DPKG_LOCK", "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
subprocess.run(["/bin/sh", "-c", """$hook"""], check=True)
print("reboot" if os.path.exists("$RESTART_VERDICT_REBOOT_DIR/reboot-required") else "no reboot")
EOF
chmod +x "$work/unattended-upgrade"
report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
stand_in "$work/report" 0
for setting in restarts no; do
  configure "REBOOT_MARKER=$setting"
  decided=$("$work/unattended-upgrade" 2>&1)
  wait_for_checks
  case $setting in
  restarts) same "in an unattended upgrade, REBOOT_MARKER=restarts: marked before it decides" "$decided" reboot ;;
  no) same "... REBOOT_MARKER=no: no check in its run, and no reboot" "$decided" "no reboot" ;;
  esac
  "$check" --withdraw
done
configure
produce

# Not at every dpkg run, though: unattended-upgrades runs dpkg for each
# package, and each run asks. At its first, and once more only when
# something new may be pending (a file replaced under a process) and the
# marker is not made yet; the check after the run says the rest. Ten dpkg
# runs, a library replaced under a service at the sixth.
cp /bin/sleep "$work/opt/library"
cat >"$work/unattended-upgrade" <<EOF
#!$python
import fcntl, os, shutil, subprocess, time
lock = open("$RESTART_VERDICT_DPKG_LOCK", "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
service = subprocess.Popen(["$work/opt/library", "600"])
for run in range(10):
    if run == 5:
        with open("$work/replaced-at", "w") as f:
            f.write("%.6f\\n" % time.time())
        shutil.copy("$work/opt/library", "$work/opt/new")
        os.rename("$work/opt/new", "$work/opt/library")
        shutil.copy("$work/report-stale", "$work/report")
    subprocess.run(["/bin/sh", "-c", """$hook"""], check=True)
print("reboot" if os.path.exists("$RESTART_VERDICT_REBOOT_DIR/reboot-required") else "no reboot")
service.kill()
EOF
report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
cp "$work/report" "$work/report-stale"
report "${kernel_current[@]}"
stand_in "$work/report" 0
configure "REBOOT_MARKER=restarts"
: >"$work/needrestart.log"
decided=$("$work/unattended-upgrade" 2>&1)
in_run=$(grep -c '^start' "$work/needrestart.log")
# The second scan is for something new on the whole host: a process
# elsewhere on this machine that has a file replaced under it in the first
# five runs (a package build beside this test, another container's upgrade)
# spends it before the service's library is replaced here. Then the marker
# cannot be tested; that is said, and is not a pass.
second=$(awk '$1 == "start" && ++n == 2 { print $2 }' "$work/needrestart.log")
wait_for_checks
if [ "$in_run $decided" != "2 reboot" ] && [ -n "$second" ] &&
  awk -v s="$second" -v r="$(cat "$work/replaced-at")" 'BEGIN { exit !(s < r) }'; then
  tolerated "ten dpkg runs in an unattended upgrade: two scans in it, and marked before it decides" \
    "the second scan came before the library was replaced here, for a change elsewhere on this machine"
else
  same "ten dpkg runs in an unattended upgrade: two scans in it, and marked before it decides" \
    "$in_run $decided" "2 reboot"
fi
echo "ten dpkg runs in an unattended upgrade: $in_run scans in it, $(grep -c '^start' "$work/needrestart.log") in all"
"$check" --withdraw
configure
produce

# --- The clock: a check while it ran a year ahead, then stepped back ----------------

rm -rf "$state"
report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
stand_in "$work/report" 0
produce
now=$(json checked_at)
ahead=$((now + 366 * 86400))
# What a check published while the clock was a year ahead.
sed -i "s/^checked_at=.*/checked_at=$ahead/; s/^restarts_since=.*/restarts_since=$ahead/" \
  "$state/current/status"
printf 'service\t%s\tcron.service\n' "$ahead" >"$state/current/since"
plugin -b -a 0
same "clock went back: a check dated ahead is UNKNOWN, even when never stale" "$plugin_status" 3
matches "... and says so" "$plugin_out" \
  "^RESTART_VERDICT UNKNOWN - clock went back: last check dated [0-9-]+ [0-9:]+ UTC, ahead of this host's clock \\([^)]*\\); restarts pending: 1 service"
matches "clock went back: so does the banner" "$(run-parts --lsbsysinit "$motd_dir")" \
  "The clock went back: that check is dated ahead of this host's clock."
sed -i "s/^checked_at=.*/checked_at=$now/" "$state/current/status"
plugin -b -w 3600
same "clock went back: an item first seen ahead is not younger than -w" "$plugin_status" 1
produce
same "clock went back: the next check keeps no time ahead of itself" "$(json since)" \
  "{'reboot': None, 'services': {'cron.service': $(json checked_at)}, 'containers': {}, 'sessions': {}}"

# --- A kill at any point leaves one whole run published -----------------------------

# Two reports, one a restart and one a reboot, published in turn and the
# producer killed at a random point each time: every reader must tell the
# same story, from one run or the other, never from both.
report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
cp "$work/report" "$work/report-a"
report "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.2" "NEEDRESTART-KSTA: 3"
cp "$work/report" "$work/report-b"
verdict_a=$("$bindir/restart-verdict" <"$work/report-a")
verdict_b=$("$bindir/restart-verdict" <"$work/report-b")
# which_run: one letter per reader, for the run it shows.
which_run() {
  local letters=""
  plugin
  case $plugin_status in 1) letters+=A ;; 2) letters+=B ;; *) letters+='?' ;; esac
  case $(tail -n +2 <<<"$plugin_out" | verdict_of) in "$verdict_a") letters+=A ;; "$verdict_b") letters+=B ;; *) letters+='?' ;; esac
  case $(json status) in 1) letters+=A ;; 2) letters+=B ;; *) letters+='?' ;; esac
  case $(cat "$state/verdict") in "$verdict_a") letters+=A ;; "$verdict_b") letters+=B ;; *) letters+='?' ;; esac
  if cmp -s "$state/report" "$work/report-a"; then letters+=A; elif cmp -s "$state/report" "$work/report-b"; then letters+=B; else letters+='?'; fi
  case $(run-parts --lsbsysinit "$motd_dir" | sed -n 2p) in *"restarts pending"*) letters+=A ;; *"reboot pending"*) letters+=B ;; *) letters+='?' ;; esac
  echo "$letters"
}
configure "METRICS_DIR=$work/metrics"
rm -rf "$state"
stand_in "$work/report-a" 0
produce
# Kills land anywhere in a run, as long as this machine takes for one.
started=$(date +%s%N)
produce
run_ms=$((($(date +%s%N) - started) / 1000000 + 1))
mixed="" hit=0 unfinished=0
for i in $(seq 80); do
  if [ $((i % 2)) -eq 0 ]; then stand_in "$work/report-a" 0; else stand_in "$work/report-b" 0; fi
  "$check" >/dev/null 2>&1 &
  delay=$((RANDOM % run_ms))
  sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
  ! kill -KILL $! 2>/dev/null || hit=$((hit + 1))
  wait $! 2>/dev/null
  run=$(which_run)
  [ "$run" = AAAAAA ] || [ "$run" = BBBBBB ] || mixed+=" $i:$run"
  [ "$(find "$state" -maxdepth 1 -name 'run-*' | wc -l)" -le 2 ] || unfinished=$((unfinished + 1))
done
echo "80 kills over runs of $run_ms ms: $hit hit a running check, $unfinished left a run unfinished"
same "80 kills: every reader shows one run" "$mixed" ""
holds "80 kills: the kills hit running checks" [ "$hit" -gt 0 ]
stand_in "$work/report-a" 0
produce
same "after the kills: the next run removes what they left" \
  "$(cd "$state" && find . -maxdepth 1 ! -name . ! -name 'run-*' | sort | tr '\n' ' ')" \
  "./.lock ./banner ./current ./metrics-home ./report ./status ./verdict ./verdict.json ./zabbix.json "
holds "after the kills: at most the new and the previous run are kept" \
  [ "$(find "$state" -maxdepth 1 -name 'run-*' | wc -l)" -le 2 ]
same "after the kills: no temporary metrics file is left" "$(ls -A "$work/metrics")" "restart_verdict.prom"
configure

# --- The login banner and the plugin against hostile reports ----------------------

report "${kernel_current[@]}" "NEEDRESTART-SVC: a"$'\xc2\x9b'"b" "NEEDRESTART-SVC: c"$'\x9b'"d" \
  "NEEDRESTART-SVC: e"$'\xe2\x80\xae'"f" "NEEDRESTART-SVC: g"$'\x7f'"h"
stand_in "$work/report" 0
produce
same "banner: C1 controls, raw or encoded, bidi overrides and DEL are shown as '?'" \
  "$(run-parts --lsbsysinit "$motd_dir" | tail -n 4)" $'a?b\nc?d\ne?f\ng?h'
same "producer: prints the verdict safe for a terminal" "$(tail -n 4 <<<"$out")" $'a?b\nc?d\ne?f\ng?h'
{
  printf '%s\n' "NEEDRESTART-VER: 3.6" "${kernel_current[@]}"
  for i in $(seq 20000); do echo "NEEDRESTART-SESS: user$i @ session #$i"; done
} >"$work/report"
produce
banner=$(run-parts --lsbsysinit "$motd_dir")
same "banner: 20,000 sessions make 23 lines" "$(wc -l <<<"$banner")" 23
same "banner: ... and says how many more" "$(tail -n 1 <<<"$banner")" "... and 19981 more lines"
plugin
same "plugin: 20,000 sessions make 101 lines of long output" "$(tail -n +2 <<<"$plugin_out" | wc -l)" 101
# The verdict's 20,001 lines, a line of why for them all and the reason the
# stand-in gave none: 100 are shown.
same "... and says how many more" "$(tail -n 1 <<<"$plugin_out")" "... and 19904 more lines"
same "zabbix.json: 20,000 sessions stay under the Zabbix agent's 64 KiB, with whole counts" \
  "$("$python" -c 'import json, os, sys
z = json.load(open(sys.argv[1]))
print(os.path.getsize(sys.argv[1]) < 65536, z["sessions"], len(z["pending"]) + z["pending_left_out"],
      z["pending"][0]["name"])' "$state/zabbix.json")" "True 20000 20000 user1 @ session #1"
# The service's check writes to the journal, which keeps so many lines a
# unit and drops the rest without a word: its summary, and the list bounded
# with the count of the rest.
journal=$("$check" --hold-metrics 2>/dev/null)
same "the service's check to the journal: its summary and 101 lines more" \
  "$(head -n 1 <<<"$journal"; wc -l <<<"$journal"; tail -n 1 <<<"$journal")" \
  "Restart verdict: restarts pending: 20000 sessions
102
... and 19904 more lines"
# A FIFO (or a hung file) in place of a state file never blocks a reader:
# the banner, the plugin, its -j.
while IFS='|' read -r name reader want; do
  mv "$state/current/$name" "$work/saved"
  mkfifo "$state/current/$name"
  # shellcheck disable=SC2086 # the reader's words
  got=$(timeout 5 $reader 2>&1)
  same "a FIFO as $name: $reader does not block" "$?" "${want%% *}"
  matches "a FIFO as $name: ... and is not read" "$got" "${want#* }"
  rm "$state/current/$name"
  mv "$work/saved" "$state/current/$name"
done <<TABLE
banner|run-parts --lsbsysinit $motd_dir|0 ^.Restart verdict \\(checked [^)]*\\): restarts pending: 20000 sessions
status|run-parts --lsbsysinit $motd_dir|0 none published yet
status|$plugin|3 ^RESTART_VERDICT UNKNOWN - .*/status is damaged$
verdict.json|$plugin -j|3 ^RESTART_VERDICT UNKNOWN - cannot read .*/current/verdict.json: not a regular file$
TABLE
# Files far larger than the producer writes are read to a bound, and fast.
cp "$state/current/banner" "$work/saved"
head -c 100000000 /dev/zero | tr '\0' x >"$state/current/banner"
started=$(date +%s%N)
banner=$(run-parts --lsbsysinit "$motd_dir")
took_ms=$((($(date +%s%N) - started) / 1000000))
echo "   the banner with a 100 MB line: $took_ms ms"
holds "banner: a 100 MB line is shown cut, at once ($took_ms ms)" \
  [ "$((took_ms < 5000 && ${#banner} < 2000))" -eq 1 ]
mv "$work/saved" "$state/current/banner"
cp "$state/current/status" "$work/saved"
seq 1000000 | sed 's/^/n=/' >>"$state/current/status"
started=$(date +%s%N)
plugin -b
took_ms=$((($(date +%s%N) - started) / 1000000))
echo "   the plugin with a million-line status file: $took_ms ms"
holds "plugin: a million-line status file is refused at once ($took_ms ms)" [ "$took_ms" -lt 5000 ]
matches "... as damaged" "$plugin_out" "status is damaged"
mv "$work/saved" "$state/current/status"
report "NEEDRESTART-KCUR: 6.1\\c" "NEEDRESTART-KEXP: 6.2" "NEEDRESTART-KSTA: 3"
stand_in "$work/report" 0
produce
plugin -b
same "plugin: a \\c in the report does not cut the status line" "$plugin_out" \
  "RESTART_VERDICT CRITICAL - reboot pending: kernel 6.2 expected, 6.1\\c running | services=0;;;0 containers=0;;;0 sessions=0;;;0 unparsed=0;;;0"
"$plugin" >/dev/full 2>/dev/null
same "plugin: a full output device is UNKNOWN" "$?" 3
producer >/dev/full 2>"$work/err"
same "producer: a full output device is UNKNOWN" "$?" 3
matches "producer: ... and says so" "$(cat "$work/err")" "write error: No space left on device"

# --- As root: what other users can do ------------------------------------------------

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the checks against other users and a full file system need root (run as root, or as a user with sudo)"
else
  chmod 755 "$work"
  as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }

  # A user takes a lock on every file and directory of the product it can open.
  report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
  stand_in "$work/report" 0
  produce
  targets=("$state"/.lock "$state"/.queue "$state" "$state"/* "$state"/current/*)
  # Each holder becomes the sleep once it has its lock, and one that cannot
  # open or lock its file ends. Their output goes elsewhere, or the command
  # substitution would wait for the sleeps to end.
  # shellcheck disable=SC2016 # expanded by the user's bash
  holders=$(as_nobody bash -c 'for f; do
      (exec 9<"$f" && flock -n 9 && exec sleep 600) >/dev/null 2>&1 &
      echo $!
    done' sh "${targets[@]}")
  holding() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = /usr/bin/sleep ]; }
  for pid in $holders; do
    for _ in $(seq 200); do
      if holding "$pid" || ! kill -0 "$pid" 2>/dev/null; then break; fi
      sleep 0.05
    done
  done
  started=$(date +%s)
  produce
  held=0
  for pid in $holders; do
    ! holding "$pid" || held=$((held + 1))
  done
  # The old names are links through `current`: one lock for each file.
  readable=$(for f in "${targets[@]}"; do
    ! as_nobody test -r "$f" || stat -L -c '%d:%i' "$f"
  done | sort -u | wc -l)
  same "a user holding what it can open: the check still runs" "$status" 1
  same "... while the user held a lock on every file it can read" "$held of $readable" "$readable of $readable"
  holds "... without waiting for them (600 s)" [ "$(($(date +%s) - started))" -lt 120 ]
  same "... the lock is for root alone" "$(stat -c '%a %U' "$state/.lock")" "600 root"
  # shellcheck disable=SC2086 # a list of PIDs
  kill $holders 2>/dev/null || true

  # The owner of the metrics directory's parent swaps the directory for a link
  # to a root-only directory, over and over, and plants a link at the file's
  # name; the files there keep their content and mode.
  mkdir -p "$work/prom/node-exporter" "$work/secret"
  chown -R nobody:nogroup "$work/prom"
  chmod 700 "$work/secret"
  printf 'root:secret\n' >"$work/secret/shadow"
  chmod 600 "$work/secret/shadow"
  as_nobody ln -s "$work/secret/shadow" "$work/prom/node-exporter/restart_verdict.prom"
  # shellcheck disable=SC2016 # expanded by the user's bash
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- bash -c 'cd "$1" || exit 1
    while :; do
      mv -T node-exporter real && ln -s "$2" node-exporter
      rm -f node-exporter && mv -T real node-exporter
    done' sh "$work/prom" "$work/secret" 2>/dev/null &
  attacker=$!
  configure "METRICS_DIR=$work/prom/node-exporter"
  refused=0
  for _ in $(seq 30); do
    produce
    [ "$status" -ne 3 ] || refused=$((refused + 1))
  done
  kill "$attacker"
  wait "$attacker" 2>/dev/null
  same "metrics attack: the root-only file keeps content and mode" \
    "$(cat "$work/secret/shadow"; stat -c '%a %U' "$work/secret/shadow")" $'root:secret\n600 root'
  same "metrics attack: nothing new in the root-only directory" "$(ls -A "$work/secret")" shadow
  echo "metrics attack: $refused of 30 runs met the link and published the failure"
  # The swapped directory is node-exporter or real, as the kill found it: put
  # back, the next check replaces the planted link with its file (a busy
  # machine may have had every run of the 30 meet the swap).
  if [ -d "$work/prom/real" ]; then
    rm -f "$work/prom/node-exporter"
    mv -T "$work/prom/real" "$work/prom/node-exporter"
  fi
  produce
  same "metrics attack: the planted link was replaced by the file" \
    "$([ "$status" -ne 3 ] && echo published) $(find "$work/prom" -name restart_verdict.prom -printf '%y\n')" \
    "published f"
  ln -sfn "$work/secret" "$work/prom/link"
  configure "METRICS_DIR=$work/prom/link"
  produce
  same "metrics directory is a link: status" "$status" 3
  matches "metrics directory is a link: published why" "$(json error)" "is a symbolic link, which is not followed"
  # A link only root controls (root's, in a directory only root may write
  # in: a /var/lib/prometheus moved to another disk) is followed, for the
  # metrics and for the state.
  report "${kernel_current[@]}" "NEEDRESTART-SVC: cron.service"
  stand_in "$work/report" 0
  ln -s "$work/metrics" "$work/metrics-moved"
  ln -s "$state" "$work/state-moved"
  rm -f "$work/metrics/restart_verdict.prom" "$state/metrics-home"
  configure "METRICS_DIR=$work/metrics-moved"
  same "a link only root controls: followed" \
    "$(RESTART_VERDICT_STATE_DIR=$work/state-moved "$check" >/dev/null 2>&1; echo "status $?"
      grep -c '^restart_verdict_last_run_success 1$' "$work/metrics/restart_verdict.prom")" $'status 1\n1'
  same "... and the state published through it is the one readers find" \
    "$("$plugin" -b -d "$work/state-moved" | cut -d' ' -f2)" WARNING

  # STATE_GROUP keeps the published state from every other user: which
  # services run outdated code, and why. The plugin is copied where other
  # users may run it: the clone may be in root's home.
  install -m 755 "$plugin" "$work/plugin-copy"
  groupadd -f restart-verdict-readers
  configure STATE_GROUP=restart-verdict-readers
  produce
  same "STATE_GROUP: the state is root's and the group's" \
    "$(stat -L -c '%a %G' "$state" "$state/current" "$state/status" "$work/run/attempt" | tr '\n' ' ')" \
    "750 restart-verdict-readers 750 restart-verdict-readers 640 restart-verdict-readers 640 restart-verdict-readers "
  same "... another user cannot read it, and is told why" \
    "$(as_nobody "$work/plugin-copy" -b; echo "status $?")" \
    "RESTART_VERDICT UNKNOWN - the verdict in $state is not this user's to read (STATE_GROUP gives it to a group: add this user to it)
status 3"
  matches "... a user of the group can" \
    "$(setpriv --reuid=nobody --regid=nogroup --groups=restart-verdict-readers -- "$work/plugin-copy" -b)" \
    '^RESTART_VERDICT WARNING - restarts pending: 1 service'
  configure STATE_GROUP=no-such-group
  produce
  same "STATE_GROUP naming no group: the check fails, and says why" "$status $(json error)" \
    "3 STATE_GROUP 'no-such-group' is no group of this host (/etc/group): the state is root's alone until it is"
  same "... and nobody else reads it" "$(stat -L -c '%a' "$state/current" "$state/status" | tr '\n' ' ')" "750 640 "
  configure
  produce
  same "STATE_GROUP emptied: the state is everyone's again" \
    "$(stat -L -c '%a' "$state" "$state/current" "$state/status" "$work/run/attempt" | tr '\n' ' ')" "755 755 644 644 "
  groupdel restart-verdict-readers

  # The runtime directory read-only (full, say): the check cannot hold its
  # metrics, and the service's last step must not publish an older check's
  # as this one's. systemd gives both steps the service's invocation.
  unshare -m --propagation private true 2>/dev/null && {
    configure "METRICS_DIR=$work/metrics"
    INVOCATION_ID=0123456789abcdef0123456789abcde0 "$check" --hold-metrics >/dev/null 2>&1
    INVOCATION_ID=0123456789abcdef0123456789abcde0 "$check" --publish-held
    # shellcheck disable=SC2016 # expanded by the inner bash
    got=$(unshare -m --propagation private bash -c '
      mount --bind -o ro "$1" "$1" || exit 1
      export INVOCATION_ID=0123456789abcdef0123456789abcde1
      "$2" --hold-metrics >/dev/null 2>&1; echo "check $?"
      "$2" --publish-held 2>&1; echo "last step $?"' sh "$work/run" "$check")
    matches "a read-only runtime directory: the check fails, and so does its last step" "$got" \
      $'^check 3\n.*the check could not hold its metrics in its runtime directory\nlast step 3$'
    holds "... and the metrics say the check failed, not an older check's success" \
      grep -qx 'restart_verdict_last_run_success 0' "$work/metrics/restart_verdict.prom"
    configure
    produce
  }

  # A state file system that is full or read-only: the failure is published
  # where it still can be (the metrics, the runtime directory), the unit
  # fails, and every reader says that the last check failed: an old verdict
  # does not pass for a current one.
  configure "METRICS_DIR=$work/metrics"
  # A small file system of their own needs a mount namespace, which a plain
  # chroot (a package build's) cannot make.
  unshare -m --propagation private true 2>/dev/null ||
    echo "SKIP: full and read-only state file systems: no mount namespace here"
  unshare -m --propagation private true 2>/dev/null && while IFS='|' read -r how break_it why; do
    mkdir -p "$work/small"
    # shellcheck disable=SC2016 # expanded by the inner bash
    got=$(unshare -m --propagation private bash -c '
      mount -t tmpfs -o size=256k tmpfs "$1" || exit 1
      export RESTART_VERDICT_STATE_DIR=$1/state
      "$3" >/dev/null 2>&1; echo "first $?"
      eval "$5"
      "$3" >/dev/null 2>"$2/state.err"; echo "then $?"
      "$4" -b; echo "plugin $?"
      run-parts --lsbsysinit "$6"' \
      sh "$work/small" "$work" "$check" "$plugin" "$break_it" "$motd_dir")
    matches "$how state: the run fails" "$got" $'^first 1\nthen 3\n'
    matches "$how state: says why" "$(cat "$work/state.err")" "$why"
    matches "$how state: the plugin says that the last check failed" "$got" \
      $'\nRESTART_VERDICT UNKNOWN - last check failed at [0-9-]+ [0-9:]+ UTC: [^\n]*'"$why"$'[^\n]*; the verdict published at [0-9-]+ [0-9:]+ UTC follows; restarts pending: 1 service[^\n]*\nplugin 3\n'
    matches "$how state: so does the banner" "$got" \
      "A later check could not be published: last check failed at [^"$'\n'"]*$why"
    holds "$how state: the metrics say the run failed" \
      grep -qx 'restart_verdict_last_run_success 0' "$work/metrics/restart_verdict.prom"
  done <<'TABLE'
full|dd if=/dev/zero of="$1/fill" bs=4k 2>/dev/null|No space left on device
read-only|mount -o remount,ro "$1"|Read-only file system
TABLE
  configure
fi

# --- systemd units and the cron job -----------------------------------------------

if command -v systemd-analyze >/dev/null 2>&1; then
  units=("$contrib/systemd/restart-verdict.service" "$top/contrib/systemd/restart-verdict.timer"
    "$top/contrib/systemd/restart-verdict-boot.timer" "$contrib/systemd/restart-verdict-switch.service"
    "$top/contrib/systemd/restart-verdict-switch.path")
  # The watcher is built where libsystemd is.
  [ ! -x "$bindir/restart-verdict-watch" ] || units+=("$contrib/systemd/restart-verdict-watch.service")
  verify=$(systemd-analyze verify --man=no "${units[@]}" 2>&1)
  same "systemd units verify cleanly" "$verify" ""
fi

checks_done
