# a metrics directory that another user owns, as on Debian 12: no link planted there widens the check's reach
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
inside sh -c 'id promowner >/dev/null 2>&1 || useradd --system promowner
  mkdir -p /var/lib/prometheus/node-exporter && chown -R promowner /var/lib/prometheus'
at_exit "inside rm -rf /var/lib/prometheus"
shadow() { inside sh -c 'stat -c "%a %U %G %s %Y" /etc/shadow; sha256sum </etc/shadow'; }
shadow_before=$(shadow)
inside runuser -u promowner -- ln -s /etc/shadow /var/lib/prometheus/node-exporter/restart_verdict.prom
start_check || true
same "a link planted at the metrics file: /etc/shadow is untouched" "$(shadow)" "$shadow_before"
same "... and the metrics file is published in the link's place" \
  "$(inside stat -c %F /var/lib/prometheus/node-exporter/restart_verdict.prom)" "regular file"
# The owner swaps the directory for a link to /etc. needrestart runs inside
# the check's sandbox: a probe in its place notes the check's mount table and
# tries to write in /etc, then runs the real one.
stand_in needrestart-probe <<'PROBE'
#!/bin/sh
awk '$5 == "/etc" || $5 == "/" { print $5, $6 }' /proc/self/mountinfo >/run/restart-verdict/probe-mounts
if touch /etc/restart-verdict-probe 2>/dev/null; then echo "NEEDRESTART-SVC: etc-was-writable"; fi
exec /usr/sbin/needrestart "$@"
PROBE
at_exit "inside rm -f /run/restart-verdict/probe-mounts /etc/restart-verdict-probe"
inside runuser -u promowner -- sh -c 'cd /var/lib/prometheus && mv node-exporter real && ln -s /etc node-exporter'
start_check 2>/dev/null || true
# A read-only root and no mount of its own for /etc: what systemd made of
# a ReadWritePaths= through the link.
matches "the directory swapped for a link to /etc: /etc stays read-only in the check" \
  "$(inside sh -c 'cat /run/restart-verdict/probe-mounts; ls /etc/restart-verdict-probe 2>&1 | grep -c "No such file"')" \
  $'^/ ro(,[^\n]*)?\n1$'
same "... the unit fails" "$(inside systemctl show -p Result --value restart-verdict.service)" exit-code
same "... nothing is written through it" "$(inside sh -c 'ls /etc/restart_verdict.prom /etc/.restart_verdict* 2>/dev/null | wc -l')" 0
# Once no check runs (the watcher's may have begun meanwhile, and it notes
# its attempt before its last step fails the same way).
checks_ended
matches "... and the readers learn of it" \
  "$(inside runuser -u nobody -- /usr/lib/nagios/plugins/check_restart_verdict -b)" \
  "^RESTART_VERDICT UNKNOWN - last check failed at .*: cannot publish metrics: /var/lib/prometheus/node-exporter: /var/lib/prometheus/node-exporter is a symbolic link, which is not followed: another user may change it \(the link's owner [0-9]+, its directory's owner [0-9]+ and mode 755\); the verdict published at"
# /var/lib/prometheus moved to another disk, root's link in its place: only
# root controls it, and it is followed.
inside sh -c 'rm -rf /var/lib/prometheus && mkdir -p /srv/prometheus/node-exporter &&
  chown -R promowner /srv/prometheus && ln -s /srv/prometheus /var/lib/prometheus'
at_exit "inside rm -rf /srv/prometheus"
start_check
same "a moved /var/lib/prometheus, root's link in its place: the metrics are published through it" \
  "$(inside grep -c '^restart_verdict_last_run_success 1$' /srv/prometheus/node-exporter/restart_verdict.prom)" 1
