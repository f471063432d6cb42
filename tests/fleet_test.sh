#!/bin/bash
# Tests the fleet recipes of the README on the engines that run them:
# Debian's ansible-playbook over an inventory of many local hosts, pdsh
# (with its exec module standing in for ssh) and the parallel ssh loop (with
# a stand-in ssh). Each host has its own state directory, published by the
# real producer from a stand-in report; some hosts fail, are stale, have no
# state, or cannot be reached.
#   fleet_test.sh CONFIGURED_CONTRIB_DIR
set -u -o pipefail
for tool in ansible-playbook pdsh dshbak; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
contrib=$(realpath "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
check=$(dirname "$contrib")/restart-verdict-check
plugin=$top/contrib/nagios/check_restart_verdict
playbook=$top/contrib/fleet/restart-verdict.yml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3
# shellcheck source=tests/checks.sh
. "$top/tests/checks.sh"
mkdir "$work/bin" "$work/fleet"
export PATH="$work/bin:/usr/sbin:/usr/bin:/sbin:/bin"
export ANSIBLE_LOCAL_TEMP=$work/ansible-tmp ANSIBLE_HOME=$work/ansible \
  ANSIBLE_NOCOLOR=1 ANSIBLE_HOST_KEY_CHECKING=False ANSIBLE_RETRY_FILES_ENABLED=False

# --- A fleet of 50 hosts, each published by the real producer --------------

# publish HOST STATUS REPORT_LINES...: the producer runs for HOST with a
# stand-in needrestart that prints the lines and exits STATUS.
publish() {
  local host=$1 status=$2
  shift 2
  printf '%s\n' NEEDRESTART-VER:\ 3.6 "$@" >"$work/report"
  printf '#!/bin/sh\ncat %q\nexit %s\n' "$work/report" "$status" >"$work/bin/needrestart"
  chmod +x "$work/bin/needrestart"
  RESTART_VERDICT_STATE_DIR=$work/fleet/$host RESTART_VERDICT_CONFIG=$work/config \
    "$check" >/dev/null 2>&1
}
kernel=("NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.1" "NEEDRESTART-KSTA: 1")
: >"$work/config"
hosts=()
for i in $(seq -w 1 50); do
  host=host$i
  hosts+=("$host")
  case $i in
  0* | 1* | 2* | 30) publish "$host" 0 "${kernel[@]}" ;;
  3[1-5]) publish "$host" 0 "${kernel[@]}" "NEEDRESTART-SVC: cron.service" "NEEDRESTART-SESS: ann @ /dev/pts/$i" ;;
  3[6-9] | 40) publish "$host" 0 "${kernel[@]}" "NEEDRESTART-SVC: ssh.service" "NEEDRESTART-SVC: cron.service" ;;
  4[1-5]) publish "$host" 0 "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.2" "NEEDRESTART-KSTA: 3" "NEEDRESTART-SVC: cron.service" ;;
  4[67])
    publish "$host" 0 "${kernel[@]}"
    publish "$host" 1 "${kernel[@]}" # needrestart failed on the last run
    ;;
  48)
    echo STALE_AFTER=1 >"$work/config"
    publish "$host" 0 "${kernel[@]}"
    : >"$work/config"
    ;;
  49) ;; # never checked
  50) publish "$host" 0 "${kernel[@]}" "NEEDRESTART-FUTURE: key" ;;
  esac
done
sleep 2 # host48 goes stale

{
  echo "[fleet]"
  for host in "${hosts[@]}"; do
    echo "$host ansible_connection=local restart_verdict_state_dir=$work/fleet/$host"
  done
  # Nothing listens on port 9 here: the connection is refused.
  echo "gone1 ansible_host=127.0.0.1 ansible_port=9 ansible_user=root"
  echo "gone2 ansible_host=127.0.0.1 ansible_port=9 ansible_user=root"
  echo "[all:vars]"
  echo "ansible_python_interpreter=$python"
} >"$work/inventory"

# --- Ansible -------------------------------------------------------------------

started=$(date +%s.%N)
ansible-playbook -i "$work/inventory" -f 10 "$playbook" -e "summary_file=$work/summary.json" \
  >"$work/ansible.out" 2>&1
status=$?
seconds=$("$python" -c 'import sys, time; print(round(time.time() - float(sys.argv[1]), 1))' "$started")
echo "ansible-playbook over 52 hosts (2 unreachable): $seconds s"
same "ansible: fails when hosts could not be judged or reached" "$status" 2
"$python" - "$work/summary.json" <<'EOF' || { fail "ansible: the summary"; cat "$work/ansible.out"; }
import json, sys
s = json.load(open(sys.argv[1]))
hosts = lambda first, last: ["host%02d" % i for i in range(first, last + 1)]
assert [v["host"] for v in s["reboot"]] == hosts(41, 45), s["reboot"]
assert [v["host"] for v in s["restarts"]] == hosts(31, 40), s["restarts"]
assert s["services"] == {"cron.service": hosts(31, 45), "ssh.service": hosts(36, 40)}, s["services"]
unknown = {v["host"]: v["why"] for v in s["unknown"]}
assert sorted(unknown) == ["host46", "host47", "host48", "host49", "host50"], unknown
assert unknown["host46"].startswith("last check failed at "), unknown["host46"]
assert unknown["host48"].startswith("stale: last check "), unknown["host48"]
assert unknown["host49"].startswith("no verdict published"), unknown["host49"]
assert unknown["host50"] == "1 report line not understood", unknown["host50"]
assert s["unreachable"] == ["gone1", "gone2"], s["unreachable"]
assert s["all_clear"] == hosts(1, 30), s["all_clear"]
EOF
summary=$(sed -n '/"msg": \[/,/\]/p' "$work/ansible.out")
for line in '"REBOOT PENDING (5): host41, host42, host43, host44, host45"' \
  '"  ssh.service: host36, host37, host38, host39, host40"' '"UNKNOWN OR STALE (5):"' \
  '"UNREACHABLE (2): gone1, gone2"' '"ALL CLEAR (30)"'; do
  holds "ansible prints $line" grep -qF "$line" <<<"$summary"
done

# Refreshing first runs the producer on every host it reaches.
cp -r "$work/fleet/host01" "$work/fresh01"
printf '%s\n' "[few]" "fresh01 ansible_connection=local restart_verdict_state_dir=$work/fresh01" \
  "fresh02 ansible_connection=local restart_verdict_state_dir=$work/fresh02" \
  "[all:vars]" "ansible_python_interpreter=$python" "ansible_become_method=su" \
  "restart_verdict_check=$check" >"$work/few"
publish scratch 0 "${kernel[@]}" "NEEDRESTART-SVC: dbus.service"
RESTART_VERDICT_CONFIG=$work/config ansible-playbook -i "$work/few" "$playbook" -e refresh=true \
  -e "summary_file=$work/few.json" >"$work/few.out" 2>&1
same "ansible refresh: all judged" "$?" 0
same "ansible refresh: every host checked anew" \
  "$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["services"])' "$work/few.json")" \
  "{'dbus.service': ['fresh01', 'fresh02']}"

# --- pdsh, the README's recipe with exec standing in for ssh --------------------

pdsh_out=$(pdsh -R exec -S -w 'host[01-50]' env RESTART_VERDICT_STATE_DIR="$work/fleet/%h" \
  "$plugin" -b 2>"$work/pdsh.err" | dshbak -c)
same "pdsh -S: the status is the worst host's" "$?" 3
# dshbak -c heads each group with its hosts, as in host[01-30,35].
same "pdsh: every host is in one group of its outcome" \
  "$(printf '%s\n' "$pdsh_out" >"$work/pdsh.out"; "$python" - "$work/pdsh.out" <<'EOF'
import re, sys
groups = []
for line in open(sys.argv[1]):
    m = re.fullmatch(r"host(?:\[([0-9,-]+)\]|([0-9]+))\n", line)
    if m:
        hosts = []
        for part in (m.group(1) or m.group(2)).split(","):
            first, _, last = part.partition("-")
            hosts += range(int(first), int(last or first) + 1)
        groups.append(hosts)
print(len(groups), sorted(h for g in groups for h in g) == list(range(1, 51)))
EOF
)" "8 True"
holds "pdsh: clear hosts make one group" grep -qx 'host\[01-30\]' <<<"$pdsh_out"

# --- The parallel ssh loop, with a stand-in ssh ---------------------------------

cat >"$work/bin/ssh" <<EOF
#!/bin/sh
# ssh -n -o BatchMode=yes root@HOST COMMAND...: runs COMMAND for HOST here.
while [ "\$#" -gt 0 ]; do
  case \$1 in
  -n) shift ;;
  -o) shift 2 ;;
  *) break ;;
  esac
done
host=\${1#*@}
shift
case \$host in gone*) echo "ssh: connect to host \$host port 22: Connection refused" >&2; exit 255 ;; esac
# The plugin is installed there on the hosts.
[ "\$1" != /usr/lib/nagios/plugins/check_restart_verdict ] || { shift; set -- '$plugin' "\$@"; }
RESTART_VERDICT_STATE_DIR=$work/fleet/\$host exec "\$@"
EOF
chmod +x "$work/bin/ssh"
printf '%s\n' "${hosts[@]}" gone1 >"$work/hosts.txt"
# The README's loop, verbatim.
cd "$work" || exit 1
# shellcheck disable=SC2016 # expanded by the sh that xargs starts
xargs -P 20 -n 1 sh -c 'out=$(ssh -n -o BatchMode=yes "root@$1" /usr/lib/nagios/plugins/check_restart_verdict -b 2>&1)
  rc=$?; [ "$rc" -ne 255 ] || rc=3; echo "$1: $out"; exit "$rc"' sh <hosts.txt >"$work/loop.out" 2>&1
same "ssh loop: fails when a host is not clear" "$?" 123
same "ssh loop: every host has a line" "$(cut -d: -f1 "$work/loop.out" | sort | tr '\n' ' ')" \
  "$(printf '%s\n' "${hosts[@]}" gone1 | sort | tr '\n' ' ')"
holds "ssh loop: the unreachable host says so" \
  grep -q '^gone1: ssh: connect to host gone1 port 22: Connection refused$' "$work/loop.out"

checks_done
