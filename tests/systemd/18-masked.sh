# masking the service switches every trigger off, and every route; every reader says so
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
off="checks are switched off on this host: restart-verdict.service is masked (systemctl unmask restart-verdict.service)"
# switch_followed: once the off switch's path unit has run its service.
switch_followed() {
  # shellcheck disable=SC2016 # expanded by the shell inside
  inside sh -c 'for _ in $(seq 100); do
      case $(systemctl show -p ActiveState --value restart-verdict-switch.service) in
      activating | deactivating) sleep 0.2 ;; *) break ;; esac
    done'
}
began=$(inside date +%s)
inside systemctl mask --quiet restart-verdict.service
at_exit "inside systemctl unmask --quiet restart-verdict.service"
sleep 1
switch_followed
# Every reader is told, however it reads: the plugin and the banner by the
# mask, the published forms (which the path unit publishes) for the rest.
same "masked: the plugin, as any user, says checks are switched off" \
  "$(inside runuser -u nobody -- /usr/lib/nagios/plugins/check_restart_verdict -b | cut -d'|' -f1 | grep -c "^RESTART_VERDICT UNKNOWN - $off")" 1
same "... and so do verdict.json, zabbix.json and the metrics, which the off switch published" \
  "$(inside python3 -c 'import json
v = json.load(open("/var/lib/restart-verdict/verdict.json")); z = json.load(open("/var/lib/restart-verdict/zabbix.json"))
print(v["status"], v["error"], z["status"], z["last_run_ok"])')" "3 $off 3 False"
same "... by the off switch's own service, which did not fail" \
  "$(inside systemctl show -p Result --value restart-verdict-switch.service) $(inside journalctl -u restart-verdict-switch.service -S "@$began" -o cat --no-pager | grep -c 'Failed with result')" \
  "success 0"
before="$(runs) $(inside readlink /var/lib/restart-verdict/current)"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "$deb" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
sleep 3
switch_followed
same "an apt run with the service masked: no check runs, nothing is published" \
  "$(runs) $(inside readlink /var/lib/restart-verdict/current)" "$before"
# Every route, not only the triggers: a check by hand, and the fleet's
# refresh (the plugin's -r, which restart-verdict-fleet, pdsh and Ansible use).
same "the service masked: a check by hand says checks are off, and runs none" \
  "$(inside /usr/libexec/restart-verdict/restart-verdict-check 2>&1 >/dev/null; echo "status $?")
$(inside readlink /var/lib/restart-verdict/current)" "restart-verdict-check: $off
status 3
${before#* }"
same "... and the fleet's refresh is unknown, saying why" \
  "$(inside /usr/lib/nagios/plugins/check_restart_verdict -b -r; echo "status $?")" \
  "RESTART_VERDICT UNKNOWN - refresh failed: restart-verdict-check: $off
status 3"
# Unmasked, the off switch asks for a check, and the verdict is current again.
before=$(runs)
inside systemctl unmask --quiet restart-verdict.service
runs_reach $((before + 1))
checks_ended
same "unmasked: a check follows by itself, and every reader is current again" \
  "$([ "$(runs)" -gt "$before" ] && echo checked) $(inside python3 -c 'import json; print(json.load(open("/var/lib/restart-verdict/verdict.json"))["last_run_ok"])')" \
  "checked True"
