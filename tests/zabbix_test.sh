#!/bin/bash
# The Zabbix template in a real Zabbix: the release's Zabbix server and web
# frontend on PostgreSQL, and its agent, on a booted Debian host that has
# restart-verdict installed and a service left stale by an upgrade. The
# template is imported through Zabbix's API, a host is linked to it, and the
# test waits for what an administrator would see: the items collected, the
# restarts trigger firing, discovery naming the service, the trigger
# resolved once the service restarts, a thousand pending services read
# whole (past what the agent reads of a file), a verdict the agent cannot
# read made a problem, and the failing-check trigger firing when the check
# fails.
#   zabbix_test.sh TEMPLATE STALE_UNIT      (as root, inside the host)
# Prints the Zabbix version and how long a stale service took to become a
# problem; exits 77 (skipped) where the release has no Zabbix.
set -eu -o pipefail
template=$1 unit=$2
export DEBIAN_FRONTEND=noninteractive
# shellcheck source=tests/checks.sh
. "$(dirname "$0")/checks.sh"

apt-cache show zabbix-server-pgsql >/dev/null 2>&1 || { echo "SKIP: this release has no Zabbix"; exit 77; }
apt-get install -y -q --no-install-recommends postgresql zabbix-server-pgsql zabbix-frontend-php \
  php-pgsql apache2 libapache2-mod-php zabbix-agent curl jq >/tmp/zabbix-install.log 2>&1 ||
  { tail -n 20 /tmp/zabbix-install.log; exit 1; }

# The database, as README.Debian says; the server and frontend reach it on
# its socket as the zabbix role.
runuser -u postgres -- createuser zabbix
runuser -u postgres -- createdb -O zabbix zabbix
for part in schema images data; do
  file=/usr/share/zabbix-server-pgsql/$part.sql.gz
  [ ! -e "$file" ] || zcat "$file" | runuser -u zabbix -- psql -q -v ON_ERROR_STOP=1 zabbix >/dev/null
done
# DBHost empty: PostgreSQL's socket. The configuration cache refreshed every
# five seconds, so that a new host is asked at once.
printf '%s\n' DBHost= DBName=zabbix DBUser=zabbix CacheUpdateFrequency=5 >/etc/zabbix/zabbix_server.conf.d/test.conf
grep -q '^Include=/etc/zabbix/zabbix_server.conf.d' /etc/zabbix/zabbix_server.conf ||
  echo 'Include=/etc/zabbix/zabbix_server.conf.d/*.conf' >>/etc/zabbix/zabbix_server.conf
systemctl restart zabbix-server
# Where this release's frontend reads its settings (Debian's: in /etc).
frontend_conf=$(sed -n "s/.*CONFIG_FILE_PATH = '\(.*\)';.*/\1/p" \
  /usr/share/zabbix/include/classes/core/CConfigFile.php)
cat >"${frontend_conf:-/usr/share/zabbix/conf/zabbix.conf.php}" <<'EOF'
<?php
$DB['TYPE'] = 'POSTGRESQL';
$DB['SERVER'] = '';
$DB['PORT'] = '0';
$DB['DATABASE'] = 'zabbix';
$DB['USER'] = 'zabbix';
$DB['PASSWORD'] = '';
$DB['SCHEMA'] = '';
$ZBX_SERVER_NAME = 'restart-verdict test';
$IMAGE_FORMAT_DEFAULT = IMAGE_FORMAT_PNG;
EOF
# The frontend runs as www-data, which reaches the database as zabbix.
printf 'local zabbix zabbix peer map=web\n' >/tmp/hba
hba=$(runuser -u postgres -- psql -tAc 'SHOW hba_file')
ident=$(runuser -u postgres -- psql -tAc 'SHOW ident_file')
cat "$hba" >>/tmp/hba && cp /tmp/hba "$hba"
printf 'web www-data zabbix\nweb zabbix zabbix\n' >>"$ident"
systemctl reload postgresql
a2enconf -q zabbix-frontend-php
systemctl restart apache2

# api METHOD PARAMS: the result of one API call, or its error and exit 1.
token=null
api() {
  local answer
  answer=$(jq -nc --arg m "$1" --argjson p "$2" --argjson a "$token" \
    '{jsonrpc: "2.0", method: $m, params: $p, id: 1} + (if $a then {auth: $a} else {} end)' |
    curl -fsS -H 'Content-Type: application/json-rpc' -d @- http://localhost/zabbix/api_jsonrpc.php)
  if jq -e '.error' <<<"$answer" >/dev/null; then
    echo "api $1: $(jq -c .error <<<"$answer")" >&2
    return 1
  fi
  jq -c .result <<<"$answer"
}
for _ in $(seq 60); do api apiinfo.version '{}' >/dev/null 2>&1 && break; sleep 1; done
version=$(api apiinfo.version '{}' | jq -r .)
echo "   Zabbix $version"
token=$(api user.login '{"username": "Admin", "password": "zabbix"}')

# The template, as an administrator imports it (templates have groups of
# their own from Zabbix 6.2 on).
case $version in 6.0.*) groups=groups ;; *) groups=template_groups ;; esac
rules=$(jq -nc --arg g "$groups" '{($g): {createMissing: true}, templates: {createMissing: true,
  updateExisting: true}, items: {createMissing: true, updateExisting: true}, triggers: {createMissing: true,
  updateExisting: true}, discoveryRules: {createMissing: true, updateExisting: true},
  valueMaps: {createMissing: true, updateExisting: true}}')
holds "the template imports into Zabbix $version" \
  api configuration.import "$(jq -nc --rawfile s "$template" --argjson r "$rules" '{format: "yaml", source: $s, rules: $r}')"
templateid=$(api template.get '{"filter": {"host": ["Restart verdict by Zabbix agent"]}}' | jq -r '.[0].templateid')
groupid=$(api hostgroup.get '{"filter": {"name": ["Linux servers"]}}' | jq -r '.[0].groupid')
# Read every ten seconds; every threshold as the template ships it: a
# problem must appear as soon as the plugin's status does.
hostid=$(api host.create "$(jq -nc --arg t "$templateid" --arg g "$groupid" '{host: "rv-host",
  groups: [{groupid: $g}], templates: [{templateid: $t}],
  interfaces: [{type: 1, main: 1, useip: 1, ip: "127.0.0.1", dns: "", port: "10050"}],
  macros: [{macro: "{$RESTART_VERDICT.INTERVAL}", value: "10s"}]}')" | jq -r '.hostids[0]')

# value KEY: the item's last value; problem NAME_START: 1 while that trigger fires.
value() {
  api item.get "$(jq -nc --arg h "$hostid" --arg k "$1" '{hostids: [$h], filter: {key_: [$k]}, output: ["lastclock", "lastvalue"]}')" |
    jq -r 'if length == 1 and .[0].lastclock != "0" then .[0].lastvalue else "" end'
}
problem() {
  api trigger.get "$(jq -nc --arg h "$hostid" '{hostids: [$h], output: ["description", "value"], expandDescription: true}')" |
    jq -r --arg d "$1" '[.[] | select(.description | startswith($d)) | .value] | first // ""'
}
# value_is KEY WANTED, problem_is NAME_START WANTED, has_value KEY: whether
# it is so now (asked again each time, for until_true).
value_is() { [ "$(value "$1")" = "$2" ]; }
problem_is() { [ "$(problem "$1")" = "$2" ]; }
has_value() { [ -n "$(value "$1")" ]; }
# until SECONDS COMMAND...: until COMMAND succeeds, at most SECONDS.
until_true() {
  local limit=$1
  shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 1; done
  return 1
}
# fresh_check: a check that starts now, with today's settings: a start while
# a check runs (the watcher's) would only join it.
fresh_check() {
  for _ in $(seq 900); do
    case $(systemctl is-active restart-verdict.service) in activating | deactivating) sleep 0.2 ;; *) break ;; esac
  done
  systemctl start restart-verdict.service
}

started=$SECONDS
holds "the items are collected: restarts pending" until_true 180 value_is restart_verdict.status 1
same "... one service to restart" "$(value restart_verdict.services)" 1
holds "the restarts trigger fires with the template's defaults" \
  until_true 60 problem_is 'Restart verdict: restarts pending' 1
echo "   a stale service was a Zabbix problem after $((SECONDS - started)) s (the host linked, values every 10 s, thresholds as shipped)"
holds "... named with what is pending" until_true 60 problem_is "Restart verdict: restarts pending: $unit" 1
same "... and is not yet overdue" "$(problem 'Restart verdict: restarts overdue')" 0
holds "discovery names the service, with its age" until_true 120 has_value "restart_verdict.pending.age[service,$unit]"
same "the check succeeded, as the attempt says" "$(value restart_verdict.attempt_ok) $(value restart_verdict.last_run_ok)" "1 1"
same "no reboot pending" "$(value restart_verdict.reboot_age)" 0

systemctl restart "$unit"
fresh_check || true
holds "the service restarted: the restarts trigger resolves" \
  until_true 120 problem_is 'Restart verdict: restarts pending' 0
same "... and no service waits" "$(value restart_verdict.services)" 0

# A host with a thousand services pending, as a stand-in needrestart says:
# verdict.json is past the agent's 64 KiB, which it refuses; the file it
# reads stays under its limit, with whole counts.
# shellcheck disable=SC2016 # the stand-in's own
printf '%s\n' '#!/bin/sh' 'echo "NEEDRESTART-VER: 3.11"' \
  'for i in $(seq 1000); do echo "NEEDRESTART-SVC: a-service-with-a-name-long-enough-to-fill-a-verdict-past-the-limit-$i.service"; done' \
  >/usr/local/sbin/needrestart-many
chmod 755 /usr/local/sbin/needrestart-many
mkdir -p /run/systemd/system/restart-verdict.service.d
printf '[Service]\nEnvironment=RESTART_VERDICT_NEEDRESTART=/usr/local/sbin/needrestart-many\n' \
  >/run/systemd/system/restart-verdict.service.d/many.conf
systemctl daemon-reload
fresh_check || true
same "a thousand services: verdict.json is past the agent's limit, zabbix.json is not" \
  "$(($(stat -L -c %s /var/lib/restart-verdict/verdict.json) > 65536)) $(($(stat -L -c %s /var/lib/restart-verdict/zabbix.json) < 65536))" "1 1"
holds "a thousand services: Zabbix reads them all" until_true 120 value_is restart_verdict.services 1000
same "... restarts pending" "$(value restart_verdict.status)" 1
rm -r /run/systemd/system/restart-verdict.service.d /usr/local/sbin/needrestart-many
systemctl daemon-reload
fresh_check || true
holds "... and none once they are restarted" until_true 120 value_is restart_verdict.services 0

# A security update that has held up a restart for two days, in a copy of
# the published file the host's state macro points at: the security trigger
# fires, naming the package, as soon as the agent reads it.
security_state=$(mktemp -d /var/tmp/rv-security.XXXXXX)
chmod 755 "$security_state"
jq --argjson since "$(($(date +%s) - 2 * 86400))" \
  '.security_items = 1 | .security_since = $since | .security_package = "libssl3t64"' \
  /var/lib/restart-verdict/zabbix.json >"$security_state/zabbix.json"
chmod 644 "$security_state/zabbix.json"
security_macro=$(api usermacro.create "$(jq -nc --arg h "$hostid" --arg d "$security_state" \
  '{hostid: $h, macro: "{$RESTART_VERDICT.STATE}", value: $d}')" | jq -r '.hostmacroids[0]')
holds "a security update pending for two days: a problem, with its package" \
  until_true 120 problem_is 'Restart verdict: security update pending for over 1d: libssl3t64' 1
same "... the items it holds up, and for how long" \
  "$(value restart_verdict.security_items) $(($(value restart_verdict.security_age) > 86400))" "1 1"
api usermacro.delete "[\"$security_macro\"]" >/dev/null
rm -r "$security_state"
holds "... and none once no security update holds anything up" \
  until_true 120 problem_is 'Restart verdict: security update pending' 0
same "... nor its age" "$(value restart_verdict.security_age) $(value restart_verdict.security_package)" "0 "

# A verdict the agent cannot read (the item is unsupported, and every item
# keeps its last value, an OK among them) is a problem of its own.
api usermacro.create "$(jq -nc --arg h "$hostid" '{hostid: $h, macro: "{$RESTART_VERDICT.NODATA}", value: "30s"}')" >/dev/null
chmod 700 /var/lib/restart-verdict
holds "the verdict cannot be read: a problem, not a kept OK" \
  until_true 150 problem_is 'Restart verdict: no verdict read' 1
chmod 755 /var/lib/restart-verdict
holds "... and none once it can" until_true 120 problem_is 'Restart verdict: no verdict read' 0

# A setting the check refuses: the check fails, and says so.
echo 'TIMEOUT=5m' >>/etc/default/restart-verdict
fresh_check 2>/dev/null || true
holds "a failing check is a problem at once" until_true 120 problem_is 'Restart verdict: unknown' 1
sed -i '/^TIMEOUT=5m$/d' /etc/default/restart-verdict
systemctl reset-failed restart-verdict.service
fresh_check || true

api host.delete "[\"$hostid\"]" >/dev/null
systemctl stop zabbix-server zabbix-agent apache2 postgresql
checks_done
