# the watcher: fixes that end no job of its own are in the verdict within the same seconds: systemd re-executed, the system bus restarted, a user's manager stopped
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
# What needrestart reports is what the test says: the fix itself is real
# (systemd's own re-execution, the bus's restart, the manager's stop), and
# the watcher sees it only from systemd, as it would after an upgrade.
inside mkdir -p /run/rv-watch
at_exit "inside rm -rf /run/rv-watch"
printf '%s\n' '#!/bin/sh' 'exec /bin/cat /run/rv-watch/report' | stand_in needrestart-told
# reports LINE...: what the stand-in reports from now on.
reports() { printf '%s\n' "NEEDRESTART-VER: 3.11" "$@" | inside sh -c 'cat >/run/rv-watch/report'; }
dev_uid=$(inside id -u dev)
# settled NAME FIX...: NAME pending, then FIX with nothing pending any more;
# prints how long the verdict took to stop naming NAME (91: not within 90 s).
settled() {
  local name=$1 at _
  shift
  checks_ended
  inside systemctl restart restart-verdict-watch.service # a whole ration of checks
  start_check || true
  inside grep -qF "$name" /var/lib/restart-verdict/verdict || { echo "not pending"; return; }
  reports
  at=$SECONDS
  inside "$@"
  for _ in $(seq 90); do
    inside grep -qF "$name" /var/lib/restart-verdict/verdict || { echo $((SECONDS - at)); return; }
    sleep 1
  done
  echo 91
}
within_minute() { [ "$1" -le 60 ] 2>/dev/null; }

reports "NEEDRESTART-SVC: systemd-manager"
took=$(settled systemd-manager systemctl daemon-reexec)
holds "systemd re-executed: the verdict follows within a minute ($took s)" within_minute "$took"
reexec=$took

# (Not every service comes back to a new bus by itself: logind does not,
# which is why a plan leaves the bus to a reboot. The test restarts it.)
at_exit "inside systemctl restart systemd-logind.service"
reports "NEEDRESTART-SVC: dbus.service"
took=$(settled dbus.service systemctl restart dbus.service)
inside systemctl restart systemd-logind.service
holds "the system bus restarted: the verdict follows within a minute ($took s)" within_minute "$took"
bus=$took

# The user's manager, stopped as logind stops it once its user's last
# session has ended (needrestart 3.6 and 3.11 name it each their way). It
# is started here directly: logind, just restarted, may refuse a linger.
for _ in $(seq 120); do
  [ "$(inside systemctl is-active "user@$dev_uid.service")" = active ] && break
  inside systemctl start --no-block "user@$dev_uid.service" 2>/dev/null || true
  sleep 0.5
done
at_exit "inside systemctl stop user@$dev_uid.service"
reports "NEEDRESTART-SESS: dev @ user manager" "NEEDRESTART-SESS: dev @ user manager service"
took=$(settled "dev @ user manager" systemctl stop "user@$dev_uid.service")
holds "a user's manager stopped: the verdict follows within a minute ($took s)" within_minute "$took"
echo "   from the fix to a fresh verdict: systemd re-executed $reexec s, the bus restarted $bus s, a user's manager stopped $took s"
