# masking the service switches every trigger off, and every route
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
inside systemctl mask --quiet restart-verdict.service
at_exit "inside systemctl unmask --quiet restart-verdict.service"
before="$(runs) $(inside readlink /var/lib/restart-verdict/current)"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "$deb" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
sleep 3
same "an apt run with the service masked: no check runs, nothing is published" \
  "$(runs) $(inside readlink /var/lib/restart-verdict/current)" "$before"
# Every route, not only the triggers: a check by hand, and the fleet's
# refresh (the plugin's -r, which restart-verdict-fleet, pdsh and Ansible use).
off="checks are switched off on this host: restart-verdict.service is masked (systemctl unmask restart-verdict.service)"
same "the service masked: a check by hand says checks are off, and runs none" \
  "$(inside /usr/libexec/restart-verdict/restart-verdict-check 2>&1 >/dev/null; echo "status $?")
$(inside readlink /var/lib/restart-verdict/current)" "restart-verdict-check: $off
status 3
${before#* }"
same "... and the fleet's refresh is unknown, saying why" \
  "$(inside /usr/lib/nagios/plugins/check_restart_verdict -b -r; echo "status $?")" \
  "RESTART_VERDICT UNKNOWN - refresh failed: restart-verdict-check: $off
status 3"
