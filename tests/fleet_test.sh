#!/bin/bash
# Tests the README's fleet recipes (restart-verdict-fleet over ssh, pdsh, the
# Ansible playbook) against real sshd hosts, one of each kind: clear, restarts,
# reboot, a failed check, a stale one, one never published, one not
# understood; refused, silent (packets dropped), hung after login, a changed
# host key, a refused key, a host where become fails, one that floods its
# answer and one that answers nothing at all. All of it in
# namespaces of its own (tests/fleet_hosts.sh): nothing of this machine's
# network, ssh or state is touched or used.
#   fleet_test.sh CONFIGURED_CONTRIB_DIR
set -u -o pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/fleet_hosts.sh
. "$top/tests/fleet_hosts.sh"
for tool in ansible-playbook pdsh ssh ssh-keygen /usr/sbin/sshd ip prometheus prometheus-node-exporter \
  curl jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
fleet_enter "$0" "$@"
contrib=$(realpath "$1")
# shellcheck source=tests/checks.sh
. "$top/tests/checks.sh"
# What the tests read of the clone, before root's home is emptied.
version=$(sed -n '1s/^restart-verdict (\([0-9.]*\)).*/\1/p' "$top/debian/changelog")
if [ -e "$top/.git" ]; then
  version+=" (commit $(git -c safe.directory="$top" -C "$top" rev-parse --short=12 HEAD)"
  [ -z "$(git -c safe.directory="$top" -C "$top" status --porcelain --untracked-files=no)" ] || version+=", with changes"
  version+=")"
fi
sudo_rule=$(sed -n 's/^monitor ALL=/nobody ALL=/p' "$top/man/restart-verdict-fleet.1")
trap fleet_cleanup EXIT
fleet_setup "$(dirname "$contrib")" "$top"
shared=/usr/share/restart-verdict
work=$fleet/controller
mkdir "$work"
cd "$work" || exit 1
PYTHON=/usr/bin/python3
export ANSIBLE_LOCAL_TEMP=$work/ansible-tmp ANSIBLE_HOME=$work/ansible ANSIBLE_NOCOLOR=1 \
  ANSIBLE_RETRY_FILES_ENABLED=False
# ssh's control sockets, whose paths may not pass 108 bytes, in a short
# directory: under a HOME as long as a package build's (debhelper's), the
# default ~/.ansible/cp is too long. The test runs with such a HOME.
mkdir -m 700 "$fleet/cp"
export ANSIBLE_SSH_CONTROL_PATH_DIR=$fleet/cp
export HOME=$work/a-home-as-long-as-the-one-debhelper-gives-a-package-build/debian/.debhelper/generated/_source/home
mkdir -p "$HOME"

# --- The fleet ------------------------------------------------------------------

kernel=("NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.1" "NEEDRESTART-KSTA: 1")
fleet_host clear 2
fleet_host restarts 3
fleet_report restarts 0 "${kernel[@]}" "NEEDRESTART-SVC: cron.service" "NEEDRESTART-SESS: ann @ /dev/pts/1"
fleet_host reboot 4
# One of its services is named to reorder a terminal's text (RLM, RLO).
bidi=$'\xe2\x80\x8fevil\xe2\x80\xaeecivres.service'
fleet_report reboot 0 "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.2" "NEEDRESTART-KSTA: 3" \
  "NEEDRESTART-SVC: cron.service" "NEEDRESTART-SVC: $bidi" "NEEDRESTART-CONT: lxc web"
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
fleet_host flood 14 "ForceCommand yes"
fleet_host mute 15 "ForceCommand true"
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

hosts=(clear restarts reboot failed stale never odd refused silent hung newkey badkey nobecome flood mute)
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
  [flood]="unknown no verdict from the host: it sent over 16 KiB: y (status "
  [mute]="unknown no verdict from the host: no output (status 0)"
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
    # How long an item has been pending depends on how long this test ran.
    line=$(grep -m1 "^$host " "$file" | sed -E 's/ pending for [0-9]+ (minutes?|hours?|days?)/ pending/g')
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

# Each host has 15 s: on a busy machine (the sanitizers' run beside two
# package builds) an honest host's answer took over 5 s.
elapsed restart-verdict-fleet -t 15 -f hosts.txt >fleet.out 2>fleet.err
echo "restart-verdict-fleet -t 15 over ${#hosts[@]} hosts: $took s"
expect "fleet" fleet.out
# Each host's plugin answers -f: its oldest pending items are named, with
# their ages, however it names them (the reboot host's service would
# reorder a terminal's text).
matches "fleet: a host's line names its pending items" "$(grep '^restarts ' fleet.out)" \
  '; (cron\.service|ann @ /dev/pts/1) [0-9]+ (s|min), (cron\.service|ann @ /dev/pts/1) [0-9]+ (s|min)$'
matches "... safe for a terminal" "$(grep '^reboot ' fleet.out)" \
  '; [^;]*\?evil\?ecivres\.service [0-9]+ (s|min)'
# restarts 1, reboot 2, unknown 4, unreachable 8.
same "fleet: the status has a bit for each class present" "$status" 15
# The bounds leave room for a busy machine; unbounded, a flood ran for minutes.
holds "fleet: bounded by its -t (15 s and 5 to kill)" test "$took" -le 60
# A host that floods costs what any host costs: its answer is cut at 16 KiB,
# and ssh ends there.
flood_times=$({ TIMEFORMAT='%R %U %S'; time restart-verdict-fleet -t 5 flood >flood.out 2>&1; } 2>&1)
read -r flood_wall flood_user flood_sys <<<"${flood_times##*$'\n'}"
echo "restart-verdict-fleet -t 5, one flooding host: $flood_wall s, $flood_user + $flood_sys s of CPU"
holds "fleet: a flooding host ends within its bound ($flood_wall s)" \
  awk -v w="$flood_wall" 'BEGIN { exit !(w < 5) }'
holds "fleet: ... at little cost ($flood_user + $flood_sys s of CPU)" \
  awk -v u="$flood_user" -v s="$flood_sys" 'BEGIN { exit !(u + s < 2) }'
expect "fleet, a flooding host alone" flood.out flood
# A host the time limit cuts off inside its status line is unreachable, as
# pdsh calls it: a cut answer is never a verdict.
fleet_host slowpoke 19 "ForceCommand printf 'RESTART_VERDICT OK - no restar'; sleep 600"
matches "fleet: an answer cut by the time limit is no verdict" "$(restart-verdict-fleet -t 3 slowpoke 2>&1)" \
  '^slowpoke unreachable timed out: no answer in 3 s$'

# --- pdsh, the README's recipe --------------------------------------------------

export PDSH_SSH_ARGS_APPEND='-o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval=5 -o ServerAliveCountMax=2'
pdsh_hosts=$(IFS=,; echo "${hosts[*]}")
# pdsh's -u does not stop a host that floods, nor does pdsh end when nobody
# reads it: timeout bounds pdsh, -t the reading.
run_pdsh() {
  timeout -k 5 20 pdsh -R ssh -u 15 -w "$pdsh_hosts" /usr/lib/nagios/plugins/check_restart_verdict -b 2>&1 |
    restart-verdict-fleet -c -t 15 -w "$pdsh_hosts"
}
elapsed run_pdsh >pdsh.out
echo "pdsh -u 15 over ${#hosts[@]} hosts: $took s"
expect "pdsh" pdsh.out
same "pdsh: the status has a bit for each class present" "$status" 15
matches "pdsh: an answer cut by the time limit is no verdict" \
  "$(timeout -k 5 10 pdsh -R ssh -u 3 -w slowpoke /usr/lib/nagios/plugins/check_restart_verdict -b 2>&1 |
    restart-verdict-fleet -c -t 3 -w slowpoke)" '^slowpoke unreachable timed out: '

holds "pdsh: bounded by its -u" test "$took" -le 60
same "pdsh: the list may come from a file too" \
  "$(timeout -k 5 20 pdsh -R ssh -u 15 -w ^hosts.txt /usr/lib/nagios/plugins/check_restart_verdict -b 2>&1 |
    restart-verdict-fleet -c -t 15 -f hosts.txt | cut -d' ' -f1-2 | tr '\n' ' ')" "$(cut -d' ' -f1-2 pdsh.out | tr '\n' ' ')"
# A pdsh that never ends: -c stops reading 10 s past its -t, once a pdsh
# bounded as the recipe says (timeout -k 5, -u + 5) would surely be gone.
matches "pdsh: a pdsh still running is read until -t + 10 s, then its hosts are unreachable" \
  "$({ sleep 15; } | { s=$SECONDS; restart-verdict-fleet -c -t 1 -w mute; echo "after $((SECONDS - s)) s"; })" \
  $'^mute unreachable timed out: [^\n]*\nafter (1[0-9]|[2-5][0-9]) s$'
same "restart-verdict-fleet --version: the changelog's version" "$(restart-verdict-fleet --version)" \
  "restart-verdict-fleet $version"
matches "restart-verdict-fleet --help: its usage, on standard output" \
  "$(restart-verdict-fleet --help 2>/dev/null; echo "status $?")" '^usage: restart-verdict-fleet .*status 0$'
matches "pdsh: without the host list, a silent host would vanish: the list is asked for" \
  "$(echo 'mute: x' | restart-verdict-fleet -c 2>&1; echo "status $?")" $'usage: .*\nstatus 64$'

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

# Ansible reads a host's answer whole until its task's timeout: the flood
# ends there. 10 s, under Ansible's own 12 s wait for a privilege prompt,
# which would otherwise end the hung host's task first.
want[flood]="unreachable timed out: no answer in 10 s (the task's timeout)"
elapsed ansible-playbook -i inventory -f 20 "$shared/restart-verdict.yml" -e restart_verdict_timeout=10 \
  -e summary_file="$work/summary.json" >ansible.out 2>&1
echo "ansible-playbook over ${#hosts[@]} hosts: $took s"
same "ansible: fails unless every host is clear" "$status" 2
holds "ansible: bounded by its timeout" test "$took" -le 180
same "ansible: all clear is status 0" \
  "$(ansible-playbook -i inventory -l clear "$shared/restart-verdict.yml" >clear.out 2>&1; echo $?)" 0
printf '[fleet]\n' >empty
same "ansible: an empty inventory is not all clear, and says why" \
  "$(ansible-playbook -i empty "$shared/restart-verdict.yml" >empty.out 2>&1
    echo "$? $(grep -q 'the inventory names no host' empty.out && echo said)")" "2 said"
same "ansible: a reboot is not hidden by an unreachable host" \
  "$(ansible-playbook -i inventory -l reboot,refused "$shared/restart-verdict.yml" 2>&1 |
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
assert s["counts"] == {"reboot": 1, "restarts": 1, "unknown": 5, "unreachable": 6, "clear": 2}, s["counts"]
hosts = {h["host"]: h for h in s["hosts"]}
r = hosts["restarts"]
assert isinstance(r["checked_at"], int) and r["checked_at"] <= now, r
assert [i["name"] for i in r["services"]] == ["cron.service"], r
assert all(isinstance(i["since"], int) for i in r["services"] + r["sessions"]), r
assert len(r["sessions"]) == 1 and r["containers"] == [] and r["reboot_since"] is None, r
b = hosts["reboot"]
assert isinstance(b["reboot_since"], int) and [i["name"] for i in b["containers"]] == ["lxc web"], b
assert hosts["refused"]["checked_at"] is None and hosts["refused"]["services"] == [], hosts["refused"]
assert s["services"] == {"cron.service": ["restarts", "reboot"],
                         "\u200fevil\u202eecivres.service": ["reboot"]}, s["services"]
EOF
summary=$(sed -n '/"msg": \[/,/\]/p' ansible.out)
for line in '"REBOOT PENDING (1): reboot"' '"RESTARTS PENDING (1): restarts"' \
  '"  cron.service: restarts, reboot"' '"  containers: reboot (1)"' '"  sessions: restarts (1)"' \
  '"UNKNOWN (5):"' '"UNREACHABLE (6):"' '"ALL CLEAR (2)"' '"  ?evil?ecivres.service: reboot"'; do
  holds "ansible prints $line" grep -qF "$line" <<<"$summary"
done
same "ansible: no bidi control reaches the terminal" "$(grep -c $'\xe2\x80\x8f\\|\xe2\x80\xae' ansible.out)" 0
want[flood]="unknown no verdict from the host: it sent over 16 KiB: y (status "

# Hostile answers to Ansible: names that are a list and a dict, JSON nested
# past any parser's depth. Each is judged unknown with why, every other host
# is reported, and the summary file is this run's.
fleet_host listy 16 "ForceCommand cat /var/lib/fleet-host/answer"
fleet_host deep 17 "ForceCommand cat /var/lib/fleet-host/answer"
status_line='RESTART_VERDICT WARNING - restarts pending: 1 service | services=1;;;0'
printf '%s\n' "$status_line" '{"status": 1, "services": [["a"], {"b": 1}], "since": {"services": {}}}' \
  >"$fleet/hosts/listy/answer"
{ echo "$status_line"; for _ in $(seq 3000); do printf '{"a":'; done; printf 1
  for _ in $(seq 3000); do printf '}'; done; echo; } >"$fleet/hosts/deep/answer"
# A lone surrogate, which JSON may spell and UTF-8 cannot carry.
fleet_host lone 18 "ForceCommand cat /var/lib/fleet-host/answer"
printf '%s\n' "$status_line" '{"status": 1, "services": ["\ud800"], "since": {"services": {"\ud800": 1}}}' \
  >"$fleet/hosts/lone/answer"
printf '%s\n' "[fleet]" clear listy deep lone >hostile
echo '{"hosts": "the previous run"}' >hostile.json
ansible-playbook -i hostile "$shared/restart-verdict.yml" -e summary_file="$work/hostile.json" \
  >hostile.out 2>&1
same "ansible, hostile answers: the play ends with the summary's verdict" "$?" 2
same "ansible, hostile answers: each judged, in this run's summary" "$("$PYTHON" - hostile.json 2>&1 <<'EOF'
import json, sys, time
s = json.load(open(sys.argv[1]))
print("this run's" if time.time() - 300 < s.get("started_at", 0) else "an older run's")
for h in s["hosts"]:
    print(h["host"], h["status"], h["reason"] if h["status"] == "unknown" else "", h["services"])
EOF
)" "this run's
clear clear  []
listy unknown its verdict.json names services that are not a list of names []
deep unknown its verdict.json is nested too deep []
lone unknown its verdict.json holds text that is not Unicode (a lone surrogate) []"

# --- Prometheus, the large-fleet route --------------------------------------------

# The hosts with a node exporter, one whose exporter serves the status alone,
# and two that have none: refused and silent.
fleet_host partial 16
echo 'restart_verdict_status 1' >"$fleet/hosts/partial/metrics/restart_verdict.prom"
want[partial]="unknown incomplete metrics: no restart_verdict_services"
# libssl: two services that a security update of libssl3t64 holds up, as
# its producer publishes them (the families of the why set in its file).
fleet_host libssl 21
fleet_report libssl 0 "${kernel[@]}" "NEEDRESTART-SVC: cron.service" "NEEDRESTART-SVC: ssh.service"
fleet_publish libssl
prom=$fleet/hosts/libssl/metrics/restart_verdict.prom
upgraded=$(($(date +%s) - 4 * 86400))
{
  grep -vE '^(# (HELP|TYPE) )?restart_verdict_(package_item_info|package_items_left_out|pending_package_info|pending_package_upgraded_timestamp_seconds|why_complete)[ {]' "$prom"
  echo '# TYPE restart_verdict_package_item_info gauge'
  for service in cron.service ssh.service; do
    echo "restart_verdict_package_item_info{package=\"libssl3t64\",kind=\"service\",name=\"$service\",running_version=\"3.0.14-1\",installed_version=\"3.0.15-1\",security=\"true\"} 1"
  done
  echo '# TYPE restart_verdict_package_items_left_out gauge'
  echo 'restart_verdict_package_items_left_out 0'
  echo '# TYPE restart_verdict_pending_package_info gauge'
  echo 'restart_verdict_pending_package_info{package="libssl3t64",installed_version="3.0.15-1",security="true"} 1'
  echo '# TYPE restart_verdict_pending_package_upgraded_timestamp_seconds gauge'
  echo "restart_verdict_pending_package_upgraded_timestamp_seconds{package=\"libssl3t64\"} $upgraded"
  echo '# TYPE restart_verdict_why_complete gauge'
  echo 'restart_verdict_why_complete 1'
} >"$prom.new" && mv "$prom.new" "$prom"
want[libssl]="restarts restarts pending: 2 services (libssl3t64: security update 4 days ago); cron.service "
prometheus_hosts=(clear restarts reboot failed stale never odd partial refused silent libssl)
fleet_prometheus "${prometheus_hosts[@]}"
# Until every target has been scraped once.
for _ in $(seq 100); do
  curl -fsS http://127.0.0.1:9090/api/v1/targets 2>/dev/null |
    jq -e '[.data.activeTargets[] | select(.health != "unknown")] | length == 11' >/dev/null && break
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
done < <(grep -v '^package ' prometheus.raw) >prometheus.out
expect "prometheus" prometheus.out "${prometheus_hosts[@]}"
same "prometheus: the packages behind pending items, across the fleet" "$(grep '^package ' prometheus.raw)" \
  "package libssl3t64 (security): 1 host, 2 items, oldest 4 d"
# Which hosts still run libssl3t64's old version: those whose metrics say,
# and those that cannot tell, named so.
elapsed restart-verdict-fleet -p http://127.0.0.1:9090 --package libssl3t64 >package.raw 2>&1
while read -r instance rest; do
  echo "${address_of[${instance%:9100}]:-$instance} $rest"
done <package.raw >package.out
same "--package: one line per host, the status with its bits" \
  "$(cut -d' ' -f1 package.out | sort | tr '\n' ' ') $status" \
  "$(printf '%s\n' "${prometheus_hosts[@]}" | sort | tr '\n' ' ') 13"
same "--package: the host that runs it, with the versions and the items" "$(grep '^libssl ' package.out)" \
  "libssl restarts libssl3t64, security update, upgraded 4 d ago; 3.0.14-1 running, 3.0.15-1 installed: cron.service, ssh.service"
same "--package: a host whose metrics show none does" "$(grep '^clear ' package.out)" \
  "clear clear libssl3t64: no pending item runs an older version"
matches "--package: hosts that cannot tell are unknown or unreachable" \
  "$(grep -E '^(failed|never|refused) ' package.out | sort)" \
  $'^failed unknown last check failed at [^\n]*\nnever unknown no verdict published[^\n]*\nrefused unreachable connection refused: '
same "--package: a name that is no package's" \
  "$(restart-verdict-fleet -p http://127.0.0.1:9090 --package 'x;y' 2>&1; echo $?)" \
  "fleet-answer: not a package name: x;y
64"
# The same question over ssh and pdsh: each host's check_restart_verdict -f
# gives the records of its items, from its published run (libssl's set as
# its producer writes them).
{
  echo "series	-	restart_verdict_pending_since_timestamp_seconds	$upgraded	kind=service	name=cron.service"
  for service in cron.service ssh.service; do
    echo "series	-	restart_verdict_package_item_info	1	package=libssl3t64	kind=service	name=$service	running_version=3.0.14-1	installed_version=3.0.15-1	security=true"
  done
  echo "series	-	restart_verdict_pending_package_upgraded_timestamp_seconds	$upgraded	package=libssl3t64"
  echo "series	-	restart_verdict_package_items_left_out	0"
  echo "series	-	restart_verdict_why_complete	1"
} >"$fleet/hosts/libssl/state/current/fleet"
libssl_line="libssl restarts libssl3t64, security update, upgraded 4 d ago; 3.0.14-1 running, 3.0.15-1 installed: cron.service, ssh.service"
elapsed restart-verdict-fleet -t 10 --package libssl3t64 clear libssl restarts refused >ssh-package.out 2>&1
same "--package over ssh: the status" "$status" 13
matches "--package over ssh: each host, whether it runs the old version" "$(sort ssh-package.out)" \
  "^clear clear libssl3t64: no pending item runs an older version
${libssl_line//./\\.}
refused unreachable connection refused: [^
]*
restarts unknown not everything behind its pending items could be read: [^
]+\$"
same "--package over pdsh, whose command is -f's" \
  "$(timeout -k 5 20 pdsh -R ssh -u 10 -w clear,libssl /usr/lib/nagios/plugins/check_restart_verdict -f 2>&1 |
    restart-verdict-fleet -c -t 10 -w clear,libssl --package libssl3t64; echo "status $?")" \
  "clear clear libssl3t64: no pending item runs an older version
$libssl_line
status 1"
same "over ssh: the packages behind pending items, across the fleet, after the hosts" \
  "$(restart-verdict-fleet -t 10 libssl clear 2>&1 | sed -n '3,$p')" \
  "package libssl3t64 (security): 1 host, 2 items, oldest 4 d"
same "... and over pdsh" \
  "$(timeout -k 5 20 pdsh -R ssh -u 10 -w clear,libssl /usr/lib/nagios/plugins/check_restart_verdict -f 2>&1 |
    restart-verdict-fleet -c -t 10 -w clear,libssl | grep '^package ')" \
  "package libssl3t64 (security): 1 host, 2 items, oldest 4 d"
# And with Ansible: -e package=NAME asks each host -f, and the summary
# names the hosts that still run the old version.
printf '%s\n' "[fleet]" clear libssl restarts refused >inventory-package
elapsed ansible-playbook -i inventory-package "$shared/restart-verdict.yml" -e package=libssl3t64 \
  -e restart_verdict_timeout=10 -e summary_file="$work/package.json" >ansible-package.out 2>&1
same "--package with Ansible: fails unless no host runs it" "$status" 2
matches "--package with Ansible: each host, whether it runs the old version" \
  "$("$PYTHON" -c 'import json, sys
s = json.load(open(sys.argv[1]))
print(s["package"])
for h in sorted(s["hosts"], key=lambda h: h["host"]):
    print(h["host"], h["status"], h["reason"])' "$work/package.json")" \
  "^libssl3t64
clear clear libssl3t64: no pending item runs an older version
${libssl_line//./\\.}
refused unreachable connection refused: [^
]*
restarts unknown not everything behind its pending items could be read: [^
]+\$"
holds "... and says so" grep -q '"OLD libssl3t64 STILL IN USE (1):"' ansible-package.out
# Without it, the summary ends with the packages behind the pending items
# (libssl's verdict.json naming them as its producer does).
"$PYTHON" - "$fleet/hosts/libssl/state/current/verdict.json" "$upgraded" <<'EOF'
import json, sys
path, upgraded = sys.argv[1], int(sys.argv[2])
v = json.load(open(path))
for item in v["pending"]:
    item["files"] = [{"path": "/usr/lib/x86_64-linux-gnu/libssl.so.3", "package": "libssl3t64",
                      "installed_version": "3.0.15-1", "running_version": "3.0.14-1",
                      "upgraded_at": upgraded, "security": True}]
v["packages"] = [{"name": "libssl3t64", "installed_version": "3.0.15-1", "running_version": "3.0.14-1",
                  "upgraded_at": upgraded, "security": True, "items": 2}]
open(path, "w").write(json.dumps(v))
EOF
same "ansible: the packages behind pending items, across the fleet" \
  "$(ansible-playbook -i inventory-package -l libssl,clear "$shared/restart-verdict.yml" 2>&1 |
    grep -A1 '"PACKAGES BEHIND THEM:"' | tr -d '", ' | tr '\n' ' ')" \
  "PACKAGESBEHINDTHEM: libssl3t64(security):1host2itemsoldest4d "
matches "--package over pdsh with -b's answers: it cannot tell" \
  "$(timeout -k 5 20 pdsh -R ssh -u 10 -w libssl /usr/lib/nagios/plugins/check_restart_verdict -b 2>&1 |
    restart-verdict-fleet -c -t 10 -w libssl --package libssl3t64)" \
  "^libssl unknown it names no package's items"
# No answer is never all clear.
matches "prometheus: cannot be asked" "$(restart-verdict-fleet -t 2 -p http://127.0.0.9:9090 2>&1; echo $?)" \
  $'^restart-verdict-fleet: Prometheus at http://127.0.0.9:9090 did not answer: curl: .*Failed to connect.*\n16$'
same "prometheus: a job without targets" "$(restart-verdict-fleet -p http://127.0.0.1:9090 -j nodes 2>&1; echo $?)" \
  'restart-verdict-fleet: Prometheus at http://127.0.0.1:9090 has no target of job "nodes"
16'
same "pdsh: a host list naming no host" "$(restart-verdict-fleet -c -f /dev/null </dev/null 2>&1; echo $?)" \
  "restart-verdict-fleet: /dev/null names no host
16"

# --- Refreshing: each host is checked anew, or is unknown --------------------------

# What needrestart says has changed since the last check on two hosts.
fleet_report clear 0 "${kernel[@]}" "NEEDRESTART-SVC: dbus.service"
fleet_report stale 0 "${kernel[@]}"
want[clear]="restarts restarts pending: 1 service"
want[stale]="clear no restarts pending"
# A refresh is told by its own outcome: the producer's failure is its reason.
want[failed]="unknown refresh failed: restart-verdict-check: needrestart failed with status 1"
want[nobecome]="unknown "
want[never]="clear no restarts pending"
want[flood]="unknown refresh failed: it sent over 16 KiB: y (status "
want[mute]="unknown refresh failed: no output (status 0)"

# The producer cannot run on nobecome through restart-verdict-fleet or pdsh.
nobecome_sshd=$(cat "$fleet/hosts/nobecome/sshd.pid")
nsenter -t "$nobecome_sshd" -m mount --bind /dev/null /usr/libexec/restart-verdict/restart-verdict-check
# A refresh runs a check on each host at once. The bounds are tested above.
elapsed restart-verdict-fleet -r -t 20 -f hosts.txt >refresh.out 2>&1
expect "fleet -r" refresh.out
matches "fleet -r: a failed refresh is not the old verdict" "$(grep '^nobecome ' refresh.out)" \
  '^nobecome unknown refresh failed: .*Permission denied'
# sudo refused, while another check published in the same second: the
# refresh is told by its own outcome, never by the second of a check.
nsenter -t "$nobecome_sshd" -m umount /usr/libexec/restart-verdict/restart-verdict-check
nsenter -t "$nobecome_sshd" -m cp /usr/libexec/restart-verdict/restart-verdict-check "$work/real-check"
# The other check is not the one the refresh ran: a process of its own.
printf '%s\n' '#!/bin/sh' "($work/real-check >/dev/null 2>&1 & wait)" \
  'echo "sudo: a password is required" >&2' 'exit 1' >"$work/refused"
chmod 755 "$work/refused"
nsenter -t "$nobecome_sshd" -m mount --bind "$work/refused" /usr/libexec/restart-verdict/restart-verdict-check
same "fleet -r: a refused refresh beside a check of the same second is the failure" \
  "$(restart-verdict-fleet -r -t 20 nobecome 2>&1)" "nobecome unknown refresh failed: sudo: a password is required"
nsenter -t "$nobecome_sshd" -m umount /usr/libexec/restart-verdict/restart-verdict-check
nsenter -t "$nobecome_sshd" -m mount --bind /dev/null /usr/libexec/restart-verdict/restart-verdict-check

# The sudo rule restart-verdict-fleet(1) gives a login user other than root,
# word for word from the page, as sudo reads it (for nobody, with the rule
# alone in /etc/sudoers.d of a mount namespace of its own, so that this
# machine's sudoers stay as they are): the producer without arguments, and
# nothing else.
mkdir "$work/sudoers.d"
printf '%s\n' "$sudo_rule" >"$work/sudoers.d/restart-verdict"
chmod 440 "$work/sudoers.d/restart-verdict"
# shellcheck disable=SC2016 # expanded by the inner shell
same "the sudo rule of restart-verdict-fleet(1): valid, for the producer alone, without arguments" \
  "$(unshare -m sh -c 'mount --bind "$1" /etc/sudoers.d && visudo -c -q && echo valid
    for args in "" --withdraw; do sudo -l -U nobody "$2" $args 2>/dev/null; echo "status $?"; done
    sudo -l -U nobody /bin/sh 2>/dev/null; echo "status $?"' sh "$work/sudoers.d" \
    /usr/libexec/restart-verdict/restart-verdict-check 2>&1)" \
  "valid
/usr/libexec/restart-verdict/restart-verdict-check
status 0
status 1
status 1"

fleet_report clear 0 "${kernel[@]}" "NEEDRESTART-SVC: dbus.service"
run_pdsh_refresh() {
  timeout -k 5 25 pdsh -R ssh -u 20 -l root -w "$pdsh_hosts" \
    '/usr/lib/nagios/plugins/check_restart_verdict -b -r' \
    2>&1 | restart-verdict-fleet -c -r -t 20 -w "$pdsh_hosts"
}
elapsed run_pdsh_refresh >pdsh-refresh.out
expect "pdsh refresh" pdsh-refresh.out
nsenter -t "$nobecome_sshd" -m umount /usr/libexec/restart-verdict/restart-verdict-check

want[flood]="unreachable timed out: no answer in 10 s (the task's timeout)"
elapsed ansible-playbook -i inventory -f 20 "$shared/restart-verdict.yml" -e refresh=true \
  -e restart_verdict_timeout=10 -e summary_file="$work/refresh.json" >ansible-refresh.out 2>&1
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
