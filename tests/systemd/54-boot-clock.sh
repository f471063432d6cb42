# the boot check waits for the clock where the host waits for it
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
# A service that holds time-sync.target until the clock is (said to be)
# synchronised, as systemd-time-wait-sync.service does; and the boot timer
# as shipped under another name, since this boot's has fired already (a
# timer that fired keeps its last trigger when started again).
printf '%s\n' '[Unit]' 'DefaultDependencies=no' 'Before=time-sync.target' 'Wants=time-sync.target' \
  '[Service]' 'Type=oneshot' "ExecStart=/bin/sh -c 'while [ ! -e /run/rv-synced ]; do sleep 0.2; done'" |
  inside sh -c 'cat >/run/systemd/system/rv-wait-sync.service'
timer_dir=$(inside pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /lib/systemd/system)
at_exit "inside sh -c 'systemctl stop rv-boot-copy.timer rv-wait-sync.service; rm -f /run/systemd/system/rv-wait-sync.service \
  /run/systemd/system/rv-boot-copy.timer /run/rv-synced && systemctl daemon-reload'"
inside sh -c "cp $timer_dir/restart-verdict-boot.timer /run/systemd/system/rv-boot-copy.timer &&
  systemctl daemon-reload && systemctl stop time-sync.target &&
  systemctl start --no-block rv-wait-sync.service && systemctl start --no-block rv-boot-copy.timer"
before=$(runs)
sleep 10
same "clock not yet synchronised: the boot check waits" \
  "$(inside systemctl is-active rv-boot-copy.timer) $(($(runs) - before))" "inactive 0"
inside touch /run/rv-synced
# The timer fires at once; the check it starts may take a while on a busy
# machine (the other release's Zabbix starting, say).
for _ in $(seq 60); do fired rv_2dboot_2dcopy_2etimer && break; sleep 0.5; done
same "synchronised: the boot timer fires (past its five minutes, at once)" \
  "$(inside systemctl is-active rv-boot-copy.timer) $(fired rv_2dboot_2dcopy_2etimer && echo fired)" "active fired"
runs_reach $((before + 1))
if [ "$(runs)" -gt "$before" ]; then
  pass
else
  fail "... and the check it starts runs (within 3 minutes)"
  inside systemctl status --no-pager -n 10 restart-verdict.service || true
fi
