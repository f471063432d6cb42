#!/bin/bash
# Tests the README's fleet recipes (restart-verdict-fleet over ssh, pdsh, the
# Ansible playbook) against real sshd hosts, one of each kind: clear, restarts,
# reboot, a failed check, a stale one, one never published, one not
# understood; refused, silent (packets dropped), hung after login, a changed
# host key, a refused key, and a host where become fails. All of it in
# namespaces of its own (tests/fleet_hosts.sh): nothing of this machine's
# network, ssh or state is touched or used.
#   fleet_test.sh CONFIGURED_CONTRIB_DIR
set -u -o pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/fleet_hosts.sh
. "$top/tests/fleet_hosts.sh"
for tool in ansible-playbook pdsh ssh ssh-keygen /usr/sbin/sshd prometheus prometheus-node-exporter \
  curl jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
fleet_enter "$0" "$@"
contrib=$(realpath "$1")
# shellcheck source=tests/checks.sh
. "$top/tests/checks.sh"
trap fleet_cleanup EXIT
fleet_setup "$(dirname "$contrib")/restart-verdict-check" "$top"
examples=/usr/share/doc/restart-verdict/examples
work=$fleet/controller
mkdir "$work"
cd "$work" || exit 1
PYTHON=/usr/bin/python3
export ANSIBLE_LOCAL_TEMP=$work/ansible-tmp ANSIBLE_HOME=$work/ansible ANSIBLE_NOCOLOR=1 \
  ANSIBLE_RETRY_FILES_ENABLED=False

# --- The fleet ------------------------------------------------------------------

kernel=("NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.1" "NEEDRESTART-KSTA: 1")
fleet_host clear 2
fleet_host restarts 3
fleet_report restarts 0 "${kernel[@]}" "NEEDRESTART-SVC: cron.service" "NEEDRESTART-SESS: ann @ /dev/pts/1"
fleet_host reboot 4
fleet_report reboot 0 "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.2" "NEEDRESTART-KSTA: 3" \
  "NEEDRESTART-SVC: cron.service" "NEEDRESTART-CONT: lxc web"
fleet_host failed 5
fleet_host stale 6
echo STALE_AFTER=2 >>"$fleet/hosts/stale/config"
fleet_host never 7
fleet_host odd 8
fleet_report odd 0 "${kernel[@]}" "NEEDRESTART-FUTURE: key"
fleet_host hung 10 "ForceCommand sleep 600"
fleet_host newkey 11
fleet_host badkey 12 "AuthorizedKeysFile /nonexistent"
fleet_host nobecome 13
# Nothing listens at 127.0.0.9; 10.99.0.1 drops every packet.
printf 'Host refused\n  HostName 127.0.0.9\nHost silent\n  HostName 10.99.0.1\n' >>/root/.ssh/config
ip tuntap add dev silent0 mode tun && ip link set silent0 up && ip route add 10.99.0.0/24 dev silent0
# newkey's key changed since it was recorded.
ssh-keygen -q -t ed25519 -N '' -f "$work/old_key"
sed -i "s|^127.0.0.11 .*|127.0.0.11 $(cut -d' ' -f1-2 "$work/old_key.pub")|" /root/.ssh/known_hosts

for host in clear restarts reboot failed stale odd hung newkey badkey nobecome; do
  fleet_publish "$host"
done
fleet_report failed 1 "${kernel[@]}" # needrestart fails on the next run
fleet_publish failed
sleep 3 # stale's verdict is older than its STALE_AFTER

hosts=(clear restarts reboot failed stale never odd refused silent hung newkey badkey nobecome)
printf '%s\n' "${hosts[@]}" >hosts.txt
# What every recipe must say of each host: its class and the start of its
# reason.
declare -A want=(
  [clear]="clear no restarts pending"
  [restarts]="restarts restarts pending: 1 service, 1 session"
  [reboot]="reboot reboot pending: kernel 6.2 expected, 6.1 running"
  [failed]="unknown last check failed at "
  [stale]="unknown verdict is stale: last check "
  [never]="unknown no verdict published"
  [odd]="unknown 1 report line not understood"
  [refused]="unreachable connection refused: "
  [silent]="unreachable timed out: "
  [hung]="unreachable timed out: "
  [newkey]="unreachable host key changed: "
  [badkey]="unreachable authentication failed: "
  [nobecome]="clear no restarts pending"
)

# expect NAME FILE [HOST...]: FILE has one line "HOST CLASS REASON" per host
# (all hosts by default), as wanted.
expect() {
  local name=$1 file=$2 host line
  shift 2
  [ "$#" -gt 0 ] || set -- "${hosts[@]}"
  same "$name: one line per host" "$(cut -d' ' -f1 "$file" | sort | tr '\n' ' ')" \
    "$(printf '%s\n' "$@" | sort | tr '\n' ' ')"
  for host in "$@"; do
    line=$(grep -m1 "^$host " "$file")
    case $line in
    "$host ${want[$host]}"*) pass ;;
    *) fail "$name: $host" "got:    $line" "wanted: $host ${want[$host]}..." ;;
    esac
  done
}

# elapsed COMMAND...: runs it, keeps its status in $status and its time in $took.
elapsed() {
  local started=$SECONDS
  "$@"
  status=$?
  took=$((SECONDS - started))
}

# --- restart-verdict-fleet over ssh ---------------------------------------------

elapsed restart-verdict-fleet -t 5 -f hosts.txt >fleet.out 2>fleet.err
echo "restart-verdict-fleet -t 5 over ${#hosts[@]} hosts: $took s"
expect "fleet" fleet.out
# restarts 1, reboot 2, unknown 4, unreachable 8.
same "fleet: the status has a bit for each class present" "$status" 15
holds "fleet: bounded by its -t (5 s and 5 to kill)" test "$took" -le 12
same "fleet: ssh's warnings stay out of the lines" "$(grep -c '@@@\|WARNING' fleet.out)" 0
same "fleet: all clear is status 0" "$(restart-verdict-fleet clear >/dev/null; echo $?)" 0
same "fleet: unreachable alone is 8" "$(restart-verdict-fleet refused >/dev/null; echo $?)" 8
same "fleet: a reboot is not hidden by an unreachable host" \
  "$(restart-verdict-fleet reboot refused >/dev/null; echo $?)" 10
matches "fleet: a host given twice is asked twice" \
  "$(restart-verdict-fleet clear clear | cut -d' ' -f1 | tr '\n' ' ')" '^clear clear $'
matches "fleet: usage" "$(restart-verdict-fleet -t x clear 2>&1; echo $?)" $'^usage: restart-verdict-fleet .*\n64$'

# --- pdsh, the README's recipe --------------------------------------------------

export PDSH_SSH_ARGS_APPEND='-o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval=5 -o ServerAliveCountMax=2'
pdsh_hosts=$(IFS=,; echo "${hosts[*]}")
run_pdsh() {
  pdsh -R ssh -u 5 -w "$pdsh_hosts" /usr/lib/nagios/plugins/check_restart_verdict -b 2>&1 | restart-verdict-fleet -c
}
elapsed run_pdsh >pdsh.out
echo "pdsh -u 5 over ${#hosts[@]} hosts: $took s"
expect "pdsh" pdsh.out
same "pdsh: the status has a bit for each class present" "$status" 15
holds "pdsh: bounded by its -u" test "$took" -le 12

# --- Ansible ----------------------------------------------------------------------

{
  echo "[fleet]"
  printf '%s\n' "${hosts[@]}" | grep -vx nobecome
  echo "nobecome ansible_become_method=sudo ansible_become_exe=/usr/local/bin/sudo-with-password"
  echo "[fleet:vars]"
  echo "ansible_become_method=su"
} >inventory
printf '%s\n' '#!/bin/sh' 'echo "sudo: a password is required" >&2' 'exit 1' >/usr/local/bin/sudo-with-password
chmod 755 /usr/local/bin/sudo-with-password

elapsed ansible-playbook -i inventory -f 20 "$examples/restart-verdict.yml" -e restart_verdict_timeout=5 \
  -e summary_file="$work/summary.json" >ansible.out 2>&1
echo "ansible-playbook over ${#hosts[@]} hosts: $took s"
same "ansible: fails unless every host is clear" "$status" 2
holds "ansible: bounded by its timeout" test "$took" -le 30
same "ansible: all clear is status 0" \
  "$(ansible-playbook -i inventory -l clear "$examples/restart-verdict.yml" >clear.out 2>&1; echo $?)" 0
printf '[fleet]\n' >empty
same "ansible: an empty inventory is not all clear" \
  "$(ansible-playbook -i empty "$examples/restart-verdict.yml" >empty.out 2>&1
    echo "$? $(grep -c 'the inventory names no host' empty.out)")" "2 1"
same "ansible: a reboot is not hidden by an unreachable host" \
  "$(ansible-playbook -i inventory -l reboot,refused "$examples/restart-verdict.yml" 2>&1 |
    grep -c '"REBOOT PENDING (1): reboot"\|"  refused: connection refused: ')" 2
"$PYTHON" - summary.json >ansible.lines <<'EOF' || fail "ansible: the summary file" "$(cat ansible.out)"
import json, sys
s = json.load(open(sys.argv[1]))
for h in s["hosts"]:
    print(h["host"], h["status"], h["reason"])
EOF
expect "ansible" ansible.lines
if "$PYTHON" - summary.json <<'EOF'; then pass; else fail "ansible: typed and dated JSON" "$(cat summary.json)"; fi
import json, sys, time
s = json.load(open(sys.argv[1]))
now = time.time()
assert isinstance(s["started_at"], int) and now - 120 < s["started_at"] <= s["finished_at"] <= now + 1, s
assert s["refresh"] is False
assert s["counts"] == {"reboot": 1, "restarts": 1, "unknown": 4, "unreachable": 5, "clear": 2}, s["counts"]
hosts = {h["host"]: h for h in s["hosts"]}
r = hosts["restarts"]
assert isinstance(r["checked_at"], int) and r["checked_at"] <= now, r
assert [i["name"] for i in r["services"]] == ["cron.service"], r
assert all(isinstance(i["since"], int) for i in r["services"] + r["sessions"]), r
assert len(r["sessions"]) == 1 and r["containers"] == [] and r["reboot_since"] is None, r
b = hosts["reboot"]
assert isinstance(b["reboot_since"], int) and [i["name"] for i in b["containers"]] == ["lxc web"], b
assert hosts["refused"]["checked_at"] is None and hosts["refused"]["services"] == [], hosts["refused"]
assert s["services"] == {"cron.service": ["restarts", "reboot"]}, s["services"]
EOF
summary=$(sed -n '/"msg": \[/,/\]/p' ansible.out)
for line in '"REBOOT PENDING (1): reboot"' '"RESTARTS PENDING (1): restarts"' \
  '"  cron.service: restarts, reboot"' '"  containers: reboot (1)"' '"  sessions: restarts (1)"' \
  '"UNKNOWN (4):"' '"UNREACHABLE (5):"' '"ALL CLEAR (2)"'; do
  holds "ansible prints $line" grep -qF "$line" <<<"$summary"
done

# --- Prometheus, the large-fleet route --------------------------------------------

# The hosts with a node exporter, and two that have none: refused and silent.
prometheus_hosts=(clear restarts reboot failed stale never odd refused silent)
fleet_prometheus "${prometheus_hosts[@]}"
# Until every target has been scraped once.
for _ in $(seq 100); do
  curl -fsS http://127.0.0.1:9090/api/v1/targets 2>/dev/null |
    jq -e '[.data.activeTargets[] | select(.health != "unknown")] | length == 9' >/dev/null && break
  sleep 0.2
done
# Prometheus names hosts by their address: the same want, by address.
declare -A address_of=()
for host in "${prometheus_hosts[@]}"; do
  address_of[$(fleet_address "$host")]=$host
done
elapsed restart-verdict-fleet -p http://127.0.0.1:9090 >prometheus.raw 2>&1
echo "restart-verdict-fleet -p over ${#prometheus_hosts[@]} node exporters: $took s"
same "prometheus: the status has a bit for each class present" "$status" 15
while read -r instance rest; do
  echo "${address_of[${instance%:9100}]:-$instance} $rest"
done <prometheus.raw >prometheus.out
expect "prometheus" prometheus.out "${prometheus_hosts[@]}"
# No answer is never all clear.
matches "prometheus: cannot be asked" "$(restart-verdict-fleet -t 2 -p http://127.0.0.9:9090 2>&1; echo $?)" \
  $'^restart-verdict-fleet: Prometheus at http://127.0.0.9:9090 did not answer: curl: .*Failed to connect.*\n16$'
same "prometheus: a job without targets" "$(restart-verdict-fleet -p http://127.0.0.1:9090 -j nodes 2>&1; echo $?)" \
  'restart-verdict-fleet: Prometheus at http://127.0.0.1:9090 has no target of job "nodes"
16'
same "pdsh: output naming no host" "$(pdsh -R ssh -w '' true 2>&1 | restart-verdict-fleet -c 2>&1; echo $?)" \
  "pdsh@$(uname -n | cut -d. -f1): no remote hosts specified
restart-verdict-fleet: pdsh's output names no host
16"

# --- Refreshing: each host is checked anew, or is unknown --------------------------

# What needrestart says has changed since the last check on two hosts.
fleet_report clear 0 "${kernel[@]}" "NEEDRESTART-SVC: dbus.service"
fleet_report stale 0 "${kernel[@]}"
want[clear]="restarts restarts pending: 1 service"
want[stale]="clear no restarts pending"
want[failed]="unknown last check failed at "
want[nobecome]="unknown "
want[never]="clear no restarts pending"

# The producer cannot run on nobecome through restart-verdict-fleet or pdsh.
nobecome_sshd=$(cat "$fleet/hosts/nobecome/sshd.pid")
nsenter -t "$nobecome_sshd" -m mount --bind /dev/null /usr/libexec/restart-verdict/restart-verdict-check
elapsed restart-verdict-fleet -r -t 5 -f hosts.txt >refresh.out 2>&1
expect "fleet -r" refresh.out
matches "fleet -r: a failed refresh is not the old verdict" "$(grep '^nobecome ' refresh.out)" \
  '^nobecome unknown not refreshed: last check .*; restarts? pending|^nobecome unknown not refreshed: .*Permission denied'

fleet_report clear 0 "${kernel[@]}" "NEEDRESTART-SVC: dbus.service"
run_pdsh_refresh() {
  # shellcheck disable=SC2016 # the host's shell expands it
  pdsh -R ssh -u 5 -l root -w "$pdsh_hosts" \
    't=$(date +%s); /usr/libexec/restart-verdict/restart-verdict-check >/dev/null; /usr/lib/nagios/plugins/check_restart_verdict -b -n "$t"' \
    2>&1 | restart-verdict-fleet -c
}
elapsed run_pdsh_refresh >pdsh-refresh.out
expect "pdsh refresh" pdsh-refresh.out
nsenter -t "$nobecome_sshd" -m umount /usr/libexec/restart-verdict/restart-verdict-check

elapsed ansible-playbook -i inventory -f 20 "$examples/restart-verdict.yml" -e refresh=true \
  -e restart_verdict_timeout=5 -e summary_file="$work/refresh.json" >ansible-refresh.out 2>&1
same "ansible refresh: fails unless every host is clear" "$status" 2
"$PYTHON" - refresh.json >ansible-refresh.lines <<'EOF' || fail "ansible refresh: summary" "$(cat ansible-refresh.out)"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["refresh"] is True
for h in s["hosts"]:
    print(h["host"], h["status"], h["reason"])
EOF
expect "ansible refresh" ansible-refresh.lines
matches "ansible refresh: become failed, said so" "$(grep '^nobecome ' ansible-refresh.lines)" \
  '^nobecome unknown refresh failed: Missing sudo password'

checks_done
