# remove and purge during a check leave no live-looking metrics
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
# Metrics in Debian's collector directory, as the node exporter reads them.
inside mkdir -p /var/lib/prometheus/node-exporter
at_exit "inside rm -rf /var/lib/prometheus"
stale stale-probe-2
start_check || true
same "installed: the metrics are published" "$(inside ls /var/lib/prometheus/node-exporter)" restart_verdict.prom
banner() { inside run-parts --lsbsysinit /etc/update-motd.d | grep -c '^Restart verdict' || true; }
same "installed: the banner shows the verdict" "$(banner)" 1
# needrestart takes twenty seconds: the removal comes in the middle of a check.
# Each scan is noted in the journal (tag rv-slow).
printf '%s\n' '#!/bin/sh' 'logger -t rv-slow scan' 'sleep 20' 'exec /usr/sbin/needrestart "$@"' |
  stand_in needrestart-slow
during_check() {
  inside systemctl start --no-block restart-verdict.service
  for _ in $(seq 50); do inside pgrep -f needrestart-slow >/dev/null && break; sleep 0.2; done
  inside pgrep -f needrestart-slow >/dev/null
}
# Waits up to 10 s for what is still ending (a stopped check's last step,
# needrestart's own apt hook): a check left running, with its 20-second
# needrestart, outlasts that. What is left is shown, with who started it.
metrics_left() {
  # shellcheck disable=SC2016 # expanded by the shell inside
  inside sh -c 'checks="[r]estart-verdict-check|[n]eedrestart"
    for _ in $(seq 50); do pgrep -f "$checks" >/dev/null || break; sleep 0.2; done
    ls /var/lib/prometheus/node-exporter/restart_verdict.prom 2>/dev/null | wc -l
    left=$(pgrep -f "$checks")
    echo "$left" | grep -c . || true
    for p in $left; do
      ps -o pid=,ppid=,etimes=,args= -p "$p"; cat "/proc/$p/cgroup"
    done >&2
    [ -z "$left" ] ||
      journalctl -q -n 20 -o short-monotonic -u restart-verdict.service -u restart-verdict-watch.service >&2'
}
checks_ended
holds "a check is running" during_check
# A refresh asked for now (by an upgrade, say) needs a scan that starts
# after it: the running one began before, and scans once more when it is
# done (within its 20 s and as much again).
sleep 1.1
asked=$(inside date +%s)
inside /usr/libexec/restart-verdict/restart-verdict-check --refresh
scans_since() { inside journalctl -t rv-slow -S "@$1" -o cat --no-pager | grep -c '^scan$' || true; }
for _ in $(seq 300); do [ "$(scans_since "$asked")" -ge 1 ] && break; sleep 0.2; done
holds "a refresh during a check has a scan begin after it" [ "$(scans_since "$asked")" -ge 1 ]
hook=$(apt_hook)
inside env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q restart-verdict >/dev/null 2>&1
same "removed during a check: no metrics file, no check left" "$(metrics_left)" $'0\n0'
same "removed: the banner says nothing" "$(banner)" 0
before=$(runs)
same "removed: the apt hook does nothing" "$(inside sh -c "$hook" 2>&1; echo "status $?")" "status 0"
sleep 2
same "... and starts no check" "$(runs)" "$before"
same "removed: the metrics are withdrawn" \
  "$(inside ls /var/lib/prometheus/node-exporter/restart_verdict.prom 2>&1 | grep -c 'No such file')" 1
# Installed again, and purged in the middle of a check.
install_package
holds "a check is running again" during_check
# The stamp as systemd leaves it once the timer has fired.
inside touch /var/lib/systemd/timers/stamp-restart-verdict.timer
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q restart-verdict >/dev/null 2>&1
same "purged during a check: no metrics file, no check left" "$(metrics_left)" $'0\n0'
same "purged: no state, timer link, timer stamp, banner or hook left" \
  "$(inside sh -c 'ls -d /var/lib/restart-verdict /run/restart-verdict \
     /etc/systemd/system/timers.target.wants/restart-verdict.timer \
     /etc/systemd/system/timers.target.wants/restart-verdict-boot.timer \
     /etc/systemd/system/multi-user.target.wants/restart-verdict-watch.service \
     /var/lib/systemd/timers/stamp-restart-verdict.timer /etc/update-motd.d/90-restart-verdict \
     /etc/apt/apt.conf.d/99restart-verdict 2>&1 | grep -c "No such file"')" 8
