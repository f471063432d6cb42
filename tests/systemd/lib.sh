# shellcheck shell=bash disable=SC2154 # the driver sets root, release, leader and deb
# What the container test's scenarios share: commands in the booted
# container, the one way the test starts a check, counting checks, and each
# scenario's setup and cleanup. Sourced by tests/systemd_test.sh, which
# sets release, root, logs, leader and deb, and sources tests/checks.sh.

# inside COMMAND...: as root in the booted container.
inside() { nsenter -t "$leader" -a "$@"; }

# --- Starting a check, and what systemd is forgiven --------------------------

# The one failure of systemd's own this test forgives, named exactly as
# seen: systemd could not start one of the check's processes, "Failed to
# spawn 'start' task" or "... 'stop-post' task" (result "resources") on
# Debian 13, status 219/CGROUP on Debian 12. Seen while both releases'
# containers shared a cgroup (see own_cgroup); any other status of
# systemd's (203 EXEC, 218 CAPABILITIES, 226 NAMESPACE, 228 SECCOMP, 233
# RUNTIME_DIRECTORY: what a mistake in the unit's own sandbox gives) fails.
unspawned="^restart-verdict\.service: (Failed to spawn '(start|stop-post)' task: |(Main|Control) process exited, code=exited, status=219/CGROUP$)"
# At most this many per release, in all: past it, the environment's systemd
# has become the rule, and nothing this test says could be trusted.
max_forgiven=2

# start_check: a check, as an administrator starts one: once the check
# running has ended (a start would only join it, and it began before),
# systemctl start, which returns once the check is done; its status is
# systemctl's. Every start of the check this test makes goes through here.
# When systemd could not start one of the check's processes (unspawned),
# the start is forgiven, noted in $root.forgiven, and made once more: a
# forgiven start is never taken for a check that ran.
start_check() {
  local since lines
  checks_ended
  since=$(inside date +%s.%N)
  if inside systemctl start restart-verdict.service; then return 0; fi
  lines=$(inside journalctl -u restart-verdict.service -o cat --no-pager -S "@$since" |
    grep -E "$unspawned" || true)
  [ -n "$lines" ] || return 1
  echo "   systemd could not start a process of the check (forgiven, counted at the end): once more"
  echo "$lines" >>"$root.forgiven"
  checks_ended
  inside systemctl reset-failed restart-verdict.service
  inside systemctl start restart-verdict.service
}

# forgiven_summary: prints what systemd failed to start in this run, from
# the journal (whoever had asked for the check) and what start_check
# forgave, and fails past max_forgiven.
forgiven_summary() {
  local seen forgiven
  seen=$(inside journalctl -u restart-verdict.service -o cat --no-pager | grep -cE "$unspawned" || true)
  forgiven=$(grep -c . "$root.forgiven" 2>/dev/null || true)
  echo "   $release: systemd could not start the check's processes ${seen:-0} times; start_check forgave ${forgiven:-0}"
  [ ! -s "$root.forgiven" ] || sed 's/^/     /' "$root.forgiven"
  holds "systemd's own failures at most $max_forgiven times (${seen:-0})" [ "${seen:-0}" -le "$max_forgiven" ]
}

# runs: the checks that have run to their end, by systemd's word: it says
# "Finished" once the last step (the metrics) is done.
runs() {
  inside journalctl -u restart-verdict.service --no-pager -o cat | grep -c '^Finished restart-verdict\.service' || true
}
# runs_reach N: waits until N checks have finished, for up to 3 minutes (a
# check on a busy machine can take a while).
runs_reach() {
  local _
  for _ in $(seq 360); do [ "$(runs)" -ge "$1" ] && return; sleep 0.5; done
}
# checks_ended: once no check runs (or three minutes have passed).
checks_ended() {
  # shellcheck disable=SC2016 # expanded by the shell inside
  inside sh -c 'for _ in $(seq 900); do
      case $(systemctl is-active restart-verdict.service) in activating | deactivating) sleep 0.2 ;; *) break ;; esac
    done'
}
# fired OBJECT: whether the timer has fired this boot. systemctl shows the
# time as a span; the bus gives the number (0: never).
fired() {
  case $(inside busctl get-property org.freedesktop.systemd1 "/org/freedesktop/systemd1/unit/$1" \
    org.freedesktop.systemd1.Timer LastTriggerUSecMonotonic 2>/dev/null) in
  "t "[1-9]*) return 0 ;;
  esac
  return 1
}
# The apt hook's command, as apt reads it.
apt_hook() { inside apt-config dump --format '%v%n' DPkg::Post-Invoke | grep restart-verdict-check; }
# install_package: the package, with apt, as the README says.
install_package() {
  inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$root.log" 2>&1 ||
    { tail -n 20 "$root.log"; return 1; }
}

# --- A scenario's own setup, undone when it ends -------------------------------

# at_exit COMMAND: run when the scenario ends, whatever its end; the last
# registered runs first.
at_exit() { cleanups=("$1" "${cleanups[@]}"); }
# drop_in NAME LINE...: a drop-in of the check's service, for this
# scenario ([Service] LINE...).
drop_in() {
  local name=$1
  shift
  inside mkdir -p /run/systemd/system/restart-verdict.service.d
  printf '%s\n' "[Service]" "$@" | inside sh -c "cat >/run/systemd/system/restart-verdict.service.d/$name.conf"
  inside systemctl daemon-reload
}
# stand_in NAME: the script on standard input, as /usr/local/sbin/NAME, and
# the service runs it in needrestart's place.
stand_in() {
  inside sh -c "cat >/usr/local/sbin/$1 && chmod 755 /usr/local/sbin/$1"
  drop_in "stand-in" "Environment=RESTART_VERDICT_NEEDRESTART=/usr/local/sbin/$1"
}
# setting NAME=VALUE: in the settings file, in place of that setting.
setting() {
  inside sh -c "sed -i '/^${1%%=*}=/d' /etc/default/restart-verdict && echo '$1' >>/etc/default/restart-verdict"
}
# stale UNIT...: services that run a library deleted since they started, as
# needrestart finds after an upgrade; stopped when the scenario ends.
stale() {
  # shellcheck disable=SC2016 # expanded inside
  inside sh -c 'mkdir -p /usr/local/lib/x && cp /lib/x86_64-linux-gnu/libz.so.1 /usr/local/lib/x/ &&
    for unit; do
      systemd-run --quiet --unit="$unit" -E LD_PRELOAD=/usr/local/lib/x/libz.so.1 /bin/sleep infinity
    done && sleep 1 && rm /usr/local/lib/x/libz.so.1' sh "$@"
  at_exit "inside systemctl stop $*"
}

# scenario_reset: what every scenario ends with: its own cleanups, then the
# package as installed, its settings, no drop-in or stand-in, and a verdict
# of the host as the scenario left it, with no check running, none failed
# and none due: a watcher of its own, which asks for nothing that this
# scenario's cleanup (its stale services stopped, say) set off.
scenario_reset() {
  local command
  for command in "${cleanups[@]}"; do eval "$command" || true; done
  cleanups=()
  inside sh -c 'rm -rf /run/systemd/system/restart-verdict.service.d /usr/local/sbin/needrestart-* &&
    systemctl daemon-reload' || true
  # shellcheck disable=SC2016 # a dpkg-query format
  if [ "$(inside dpkg-query -W -f '${db:Status-Status}' restart-verdict 2>/dev/null)" != installed ]; then
    install_package || true
  fi
  inside cp /var/tmp/restart-verdict.default /etc/default/restart-verdict || true
  inside systemctl restart restart-verdict-watch.service || true
  inside systemctl reset-failed restart-verdict.service || true
  start_check >/dev/null 2>&1 || true
  checks_ended || true
}

# run_scenario FILE: one scenario, in a shell of its own: its checks count
# with the others', a command that fails where none may ends it as a
# failure, and when it fails its journal is printed here, where it failed.
run_scenario() {
  local file=$1 name title began status=0 counts
  name=$(basename "$file" .sh)
  title=$(sed -n '1s/^# //p' "$file")
  step "$title ($name)"
  began=$(inside date +%s)
  # The scenario's checks count from 0 in its own shell, and are added here.
  # shellcheck disable=SC2030,SC2031
  (
    passed=0 failed=0 cleanups=()
    trap 'scenario_reset; echo "$passed $failed" >"$root.results"' EXIT
    # shellcheck source=/dev/null
    . "$file"
  ) 2>&1 | tee "$logs/$name.log" || status=$?
  read -r -a counts <"$root.results"
  # shellcheck disable=SC2031
  passed=$((passed + counts[0])) failed=$((failed + counts[1]))
  if [ "$status" -ne 0 ]; then
    fail "$name ended before its last check (status $status)"
  fi
  if [ "$status" -ne 0 ] || [ "${counts[1]}" -ne 0 ]; then
    echo "   $name failed; the check's and the watcher's journal since it began:"
    inside journalctl --no-pager -o short-monotonic -S "@$began" -u restart-verdict.service \
      -u restart-verdict-watch.service | tail -n 40 | sed 's/^/     /'
    inside journalctl --no-pager -o short-unix -S "@$began" >"$logs/$name.journal" 2>&1 || true
  fi
}
