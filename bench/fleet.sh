#!/bin/bash
# What each fleet recipe costs the controller, per host, over real ssh: the
# playbook at two fork settings, restart-verdict-fleet, pdsh, and Prometheus
# (restart-verdict-fleet -p), each beside a reference that does nothing but
# reach every host the same way (a playbook of one `raw: "true"` task; ssh
# running `true`), in the same run. The hosts are real sshd processes in
# namespaces of this run (tests/fleet_hosts.sh), each with a published
# verdict; needs root, Ansible, pdsh, Prometheus and its node exporter.
#   bash bench/fleet.sh BUILD_DIR [HOSTS...]      (default: 25 100)
set -eu -o pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/fleet_hosts.sh
. "$top/tests/fleet_hosts.sh"
fleet_enter "$0" "$@"
build=$(realpath "$1")
shift
[ "$#" -gt 0 ] || set -- 25 100
trap fleet_cleanup EXIT
fleet_setup "$build" "$top"
playbook=/usr/share/restart-verdict/restart-verdict.yml
printf '%s\n' '- hosts: all' '  gather_facts: false' '  tasks:' '    - ansible.builtin.raw: "true"' \
  >"$fleet/reference.yml"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=False
export PDSH_SSH_ARGS_APPEND='-o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval=5 -o ServerAliveCountMax=2'

# cost HOSTS NAME COMMAND...: wall and controller CPU (the command and all
# it waits for) of one cold run, its exit status and how many hosts its
# output names (a recipe that failed early would look cheap).
cost() {
  local hosts=$1 name=$2 times wall user sys status named
  shift 2
  export ANSIBLE_HOME=$fleet/ansible-$RANDOM ANSIBLE_LOCAL_TEMP=$fleet/ansible-tmp-$RANDOM
  times=$({ TIMEFORMAT='%R %U %S'; time "$@" >"$fleet/out" 2>&1; } 2>&1) && status=0 || status=$?
  times=${times##*$'\n'}
  read -r wall user sys <<<"$times"
  named=$({ grep -o '\bh[0-9]\+\b' "$fleet/out" || true; } | sort -u | wc -l)
  awk -v n="$hosts" -v name="$name" -v wall="$wall" -v user="$user" -v sys="$sys" \
    -v status="$status" -v named="$named" 'BEGIN { cpu = user + sys
      printf "| %d | %s | %.1f s | %.1f s | %.3f s | %d | %d |\n", n, name, wall, cpu, cpu / n, status, named }'
}

made=0
echo "| hosts | recipe | wall | controller CPU | CPU per host | status | hosts named |"
echo "|---|---|---|---|---|---|---|"
for hosts in "$@"; do
  while [ "$made" -lt "$hosts" ]; do
    made=$((made + 1))
    fleet_host "h$made" "$((made / 250)).$((made % 250 + 2))"
    [ $((made % 3)) -ne 0 ] || fleet_report "h$made" 0 "NEEDRESTART-SVC: cron.service"
    fleet_publish "h$made" || true # its status is its verdict
  done
  seq -f 'h%g' 1 "$hosts" >"$fleet/hosts.txt"
  { echo "[fleet]"; cat "$fleet/hosts.txt"; } >"$fleet/inventory"
  # Each host's first login costs more than the next: not any recipe's cost.
  xargs -P 20 -I{} ssh -n -o BatchMode=yes {} true <"$fleet/hosts.txt"
  for forks in 10 50; do
    cost "$hosts" "ansible reference (raw true), -f $forks" \
      ansible-playbook -i "$fleet/inventory" -f "$forks" "$fleet/reference.yml"
    cost "$hosts" "ansible restart-verdict.yml, -f $forks" \
      ansible-playbook -i "$fleet/inventory" -f "$forks" "$playbook"
  done
  cost "$hosts" "reference: ssh true, 20 at a time" \
    xargs -P 20 -I{} ssh -n -o BatchMode=yes {} true <"$fleet/hosts.txt"
  cost "$hosts" "restart-verdict-fleet -P 20" restart-verdict-fleet -f "$fleet/hosts.txt"
  cost "$hosts" "restart-verdict-fleet -P 50" restart-verdict-fleet -P 50 -f "$fleet/hosts.txt"
  # shellcheck disable=SC2016 # expanded by that sh
  cost "$hosts" "pdsh (fanout 32) into restart-verdict-fleet -c" sh -c \
    'timeout -k 5 35 pdsh -R ssh -u 30 -w "^$1" /usr/lib/nagios/plugins/check_restart_verdict -b 2>&1 |
       restart-verdict-fleet -c -t 30 -f "$1"' sh "$fleet/hosts.txt"
done
fleet_prometheus $(seq -f 'h%g' 1 "$made")
for _ in $(seq 300); do
  curl -fsS http://127.0.0.1:9090/api/v1/targets 2>/dev/null |
    jq -e --argjson n "$made" '[.data.activeTargets[] | select(.health == "up")] | length == $n' \
      >/dev/null && break
  sleep 0.2
done
cost "$made" "reference: curl of Prometheus's targets" \
  curl -fsS -o /dev/null http://127.0.0.1:9090/api/v1/targets
cost "$made" "restart-verdict-fleet -p (Prometheus)" restart-verdict-fleet -p http://127.0.0.1:9090
