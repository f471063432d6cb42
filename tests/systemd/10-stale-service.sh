# a real stale service: the sandboxed check names it, and every reader says so
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
stale stale-probe
same "needrestart itself sees the stale service" "$(inside needrestart -b -r l 2>/dev/null | grep SVC)" \
  "NEEDRESTART-SVC: stale-probe.service"
start_check || true
same "the sandboxed service succeeds with restarts pending" \
  "$(inside systemctl show -p Result --value restart-verdict.service)" success
same "the sandbox hides nothing: the verdict names the service" \
  "$(inside cat /var/lib/restart-verdict/verdict)" $'Services:\nstale-probe.service'
same "verdict.json: restarts pending" \
  "$(inside grep -c '"status": 1,' /var/lib/restart-verdict/verdict.json)" 1
plugin=$(inside runuser -u nobody -- /usr/lib/nagios/plugins/check_restart_verdict) && status=0 || status=$?
same "the plugin as nobody: WARNING" "$status" 1
same "the plugin's status line" "$(head -n 1 <<<"$plugin")" \
  "RESTART_VERDICT WARNING - restarts pending: 1 service; kernel not checked | services=1;;;0 containers=0;;;0 sessions=0;;;0 unparsed=0;;;0"
