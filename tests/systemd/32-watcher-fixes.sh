# the watcher: the verdict follows a fix, with nobody acting: one, a streak, one during a check
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
# A watcher of its own, with its whole ration of checks.
inside systemctl restart restart-verdict-watch.service
stale stale-probe
start_check || true
same "the service is pending" "$(inside grep -c stale-probe /var/lib/restart-verdict/verdict)" 1
# fixed UNIT: restarts UNIT and prints how long the verdict took to stop
# naming it (91: not within 90 s).
fixed() {
  local at=$SECONDS _
  inside systemctl restart "$1.service"
  for _ in $(seq 90); do
    inside grep -q "^$1" /var/lib/restart-verdict/verdict || { echo $((SECONDS - at)); return; }
    sleep 1
  done
  echo 91
}
took=$(fixed stale-probe)
holds "the restarted service leaves the verdict within a minute, with nobody acting ($took s)" [ "$took" -le 60 ]
echo "   from the restart to a fresh verdict: $took s"
# Fixes in a streak, as an administrator restarts one service after another
# (40 s apart): each is in the published verdict within a minute.
stale fix-a fix-b fix-c
start_check || true
same "three more stale services are pending" "$(inside grep -c '^fix-' /var/lib/restart-verdict/verdict)" 3
streak=""
for unit in fix-a fix-b fix-c; do
  began=$SECONDS
  took=$(fixed "$unit")
  streak+=" $took"
  holds "a streak of fixes 40 s apart: $unit leaves the verdict within a minute ($took s)" [ "$took" -le 60 ]
  while [ $((SECONDS - began)) -lt 40 ]; do sleep 1; done
done
echo "   three fixes 40 s apart, each to a fresh verdict:$streak s"
# A fix while a check runs that scanned before it (a timer's, apt's, here one
# whose needrestart takes 20 s after its scan): that check must not stand
# for the fix.
# shellcheck disable=SC2016 # the stand-in's own
printf '%s\n' '#!/bin/sh' 'report=$(/usr/sbin/needrestart "$@")' 'sleep 20' 'printf "%s\n" "$report"' |
  stand_in needrestart-slow
stale fix-d
start_check || true
inside systemctl start --no-block restart-verdict.service
sleep 5 # it has scanned, and waits
took=$(fixed fix-d)
holds "a fix during a check that scanned before it: a check after the fix follows within a minute ($took s)" \
  [ "$took" -le 60 ]
