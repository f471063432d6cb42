# one user's crafted script cannot take the verdict away: with the real needrestart, its interpreter scan runs out of time, and the check publishes what it could check and says what it could not
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
setting TIMEOUT=20
stale rv-hostile-stale
began=$(date +%s)
start_check || true
plain=$(($(date +%s) - began))
# A python3 process of user dev's (a unit, so that it is stopped when the
# scenario ends) whose script names 50,000 modules to look for in each of
# 1,000 directories: needrestart's interpreter scan of it alone takes
# minutes.
# shellcheck disable=SC2016 # expanded inside
inside sh -c 'set -e; mkdir -p /home/dev/rv-hostile
  { echo "import time"; echo "time.sleep(10**7)"; echo "if False:"
    for i in $(seq 50000); do echo "    import m$i"; done; } >/home/dev/rv-hostile/s.py
  chown -R dev: /home/dev/rv-hostile'
inside systemd-run --quiet --uid=dev --unit=rv-hostile-script \
  -E PYTHONPATH="$(seq -f /tmp/rv-nowhere%g 1000 | paste -sd:)" /usr/bin/python3 /home/dev/rv-hostile/s.py
at_exit "inside sh -c 'systemctl stop rv-hostile-script.service; rm -rf /home/dev/rv-hostile'"
sleep 2
began=$(date +%s)
start_check || true
took=$(($(date +%s) - began))
echo "   a check: $plain s; with the crafted script running: $took s (TIMEOUT=20)"
# shellcheck disable=SC2016 # Python's
matches "the check published what it could check, and said what it could not" "$(inside python3 -c 'import json
d = json.load(open("/var/lib/restart-verdict/verdict.json"))
print(d["last_run_ok"], d["status"], "rv-hostile-stale.service" in d["services"])
print(d["summary"])')" \
  $'^True 1 True\nrestarts pending: 1 service; scripts not checked: needrestart\'s interpreter scan ran out of time \\(needrestart timed out after 20 s\\)'
# (needrestart 3.11 in a container says nothing of the kernel: what follows
# is that.)
matches "... the plugin too" "$(inside /usr/lib/nagios/plugins/check_restart_verdict -b)" \
  "^RESTART_VERDICT WARNING - restarts pending: 1 service; scripts not checked: "
# The scan out of time, then the scan without scripts; a busy machine may
# add a few seconds to each.
holds "... within twice its TIMEOUT, and a margin ($took s)" [ "$took" -le 55 ]
