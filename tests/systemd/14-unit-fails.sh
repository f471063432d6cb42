# the unit fails only when the check cannot tell
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
stale stale-probe
start_check || true
same "a stale service is the last good verdict" "$(inside cat /var/lib/restart-verdict/verdict)" \
  $'Services:\nstale-probe.service'
printf '#!/bin/sh\nexec sleep 600\n' | stand_in needrestart-hangs
drop_in hang "Environment=RESTART_VERDICT_CONFIG=/etc/restart-verdict-hangs"
at_exit "inside rm -f /etc/restart-verdict-hangs"
inside sh -c 'echo TIMEOUT=2 >/etc/restart-verdict-hangs'
started=$(date +%s)
start_check 2>/dev/null || true
same "a hung needrestart fails the unit" "$(inside systemctl show -p Result --value restart-verdict.service)" exit-code
same "... within its time limit" "$(($(date +%s) - started < 30))" 1
same "... and the last good verdict stays" "$(inside cat /var/lib/restart-verdict/verdict)" $'Services:\nstale-probe.service'
inside sh -c 'echo TIMEOUT=5m >/etc/restart-verdict-hangs && systemctl reset-failed restart-verdict.service'
start_check 2>/dev/null || true
same "a bad setting fails the unit" "$(inside systemctl show -p Result --value restart-verdict.service)" exit-code
same "... and is published as unknown" "$(inside grep -c '"status": 3,' /var/lib/restart-verdict/verdict.json)" 1
