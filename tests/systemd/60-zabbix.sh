# Zabbix: the template in a real server, frontend and agent
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
# The containers share the host's network: one release at a time listens on
# Zabbix's, the web server's and PostgreSQL's ports.
exec {ports}>/run/restart-verdict-test-ports.lock
flock "$ports"
at_exit "inside systemctl stop zabbix-server zabbix-agent apache2 postgresql 2>/dev/null"
# One stale service, and none else (an earlier upgrade of zlib may have left
# services on the old one: needrestart's systemd-manager, say).
inside sh -c 'systemctl daemon-reexec
  needrestart -b -r l 2>/dev/null | sed -n "s/^NEEDRESTART-SVC: \(.*\.service\)$/\1/p" |
    xargs -r systemctl restart' || true
stale stale-zabbix
start_check || true
zabbix_status=0
inside bash /srv/src/tests/zabbix_test.sh /srv/src/contrib/zabbix/restart-verdict.zabbix.yaml \
  stale-zabbix.service >"$root.log" 2>&1 || zabbix_status=$?
grep -E '^   |^SKIP|^FAIL|passed' "$root.log" || true
case $zabbix_status in
0) pass ;;
77) ;;
*) fail "the Zabbix template" && tail -n 20 "$root.log" ;;
esac
