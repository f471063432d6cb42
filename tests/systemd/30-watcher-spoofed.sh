# the watcher: no one else decides how often a check runs (a minute of spoofed signals)
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
stale stale-probe
start_check || true
inside systemctl restart restart-verdict-watch.service
same "the watcher runs" "$(inside systemctl is-active restart-verdict-watch.service)" active
watcher=$(inside systemctl show -p MainPID --value restart-verdict-watch.service)
for _ in $(seq 50); do
  watcher_name=$(inside busctl --system list --no-legend |
    awk -v pid="$watcher" '$1 ~ /^:/ && $2 == pid { print $1; exit }')
  [ -z "$watcher_name" ] || break
  sleep 0.2
done
holds "the watcher is on the bus" [ -n "$watcher_name" ]
# For a minute, an unprivileged user sends what systemd and logind would
# send when a pending item ends, to the watcher alone and to all.
before=$(runs)
# shellcheck disable=SC2016 # expanded inside
inside runuser -u nobody -- sh -c 'end=$(($(date +%s) + 60)) sent=0
  job() { dbus-send --system --type=signal "$@" /org/freedesktop/systemd1 \
    org.freedesktop.systemd1.Manager.JobRemoved uint32:1 objpath:/org/freedesktop/systemd1/job/1 \
    string:stale-probe.service string:done; }
  session() { dbus-send --system --type=signal "$@" /org/freedesktop/login1 \
    org.freedesktop.login1.Manager.SessionRemoved string:c9 objpath:/org/freedesktop/login1/session/c9; }
  while [ "$(date +%s)" -lt "$end" ]; do
    job "--dest=$1" && job && session "--dest=$1" && session && sent=$((sent + 4))
    sleep 0.1
  done
  echo "   a minute of spoofed signals as nobody: $sent sent"' sh "$watcher_name"
same "a minute of spoofed signals, to the watcher and to all: no check" "$(($(runs) - before))" 0
