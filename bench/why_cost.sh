#!/bin/bash
# What telling why costs a check (reading the maps of the pending processes,
# dpkg's database and log, apt's security lists), beside needrestart alone,
# on a host with many processes of which some are pending:
#   bash bench/why_cost.sh CHECK MEASURE [PROCESSES] [PENDING] [ROUNDS]
# CHECK is a restart-verdict-check, MEASURE bench/measure (both static, so
# that a container can run them). Run as root where systemd and needrestart
# run (a host you may disturb, or a booted container): it starts PENDING
# transient services, each a sleep that maps a copy of libc which is then
# replaced (an outdated library no package owns), and one more service with
# the other processes, idle and current; it stops them all at the end.
# needrestart runs in list-only mode (-r l) and restarts nothing.
#
# Three commands alternate, ROUNDS times each, and the medians are compared:
#   needrestart    needrestart -b -r l -v, as the check runs it
#   check          the whole check, needrestart included
#   own work       the check with needrestart's output replayed from a file:
#                  its own work alone, and its own peak memory
set -eu -o pipefail
check=${1:?usage: why_cost.sh CHECK MEASURE [PROCESSES] [PENDING] [ROUNDS]}
measure=${2:?usage: why_cost.sh CHECK MEASURE [PROCESSES] [PENDING] [ROUNDS]}
processes=${3:-2000}
pending=${4:-200}
rounds=${5:-5}
[ "$(id -u)" = 0 ] || { echo "why_cost: run as root" >&2; exit 1; }
[ -d /run/systemd/system ] || { echo "why_cost: systemd does not run here" >&2; exit 1; }
command -v needrestart >/dev/null || { echo "why_cost: needrestart is not installed" >&2; exit 1; }
[ "$pending" -le "$processes" ] || { echo "why_cost: PENDING is more than PROCESSES" >&2; exit 1; }

work=$(mktemp -d)
lib=/opt/rv-why-cost/lib
units=()
cleanup() {
  [ "${#units[@]}" = 0 ] || systemctl stop "${units[@]}" 2>/dev/null || true
  rm -rf "$work" /opt/rv-why-cost
}
trap cleanup EXIT

mkdir -p "$lib"
cp /lib/x86_64-linux-gnu/libc.so.6 "$lib/"
for ((i = 0; i < pending; i++)); do
  units+=("rv-why-cost-$i.service")
  systemd-run --quiet --unit="rv-why-cost-$i" -E LD_LIBRARY_PATH="$lib" /bin/sleep infinity
done
idle=$((processes - pending))
if [ "$idle" -gt 0 ]; then
  units+=(rv-why-cost-idle.service)
  # shellcheck disable=SC2016 # expanded by the service's shell
  systemd-run --quiet --unit=rv-why-cost-idle -p TasksMax=infinity /bin/sh -c \
    'i=0; while [ "$i" -lt "$1" ]; do sleep infinity & i=$((i + 1)); done; wait' sh "$idle"
fi
# Every process runs before the library is replaced.
for ((tries = 0; tries < 600; tries++)); do
  running=$(grep -l "$lib/libc.so.6" /proc/[0-9]*/maps 2>/dev/null | wc -l) || true
  # The idle service's shell and its sleeps (no count without task accounting).
  tasks=$(systemctl show -P TasksCurrent rv-why-cost-idle.service 2>/dev/null) || tasks=""
  [[ $tasks =~ ^[0-9]+$ ]] || tasks=$((idle + 1))
  if [ "$running" -ge "$pending" ] && { [ "$idle" = 0 ] || [ "$tasks" -gt "$idle" ]; }; then break; fi
  sleep 0.1
done
cp "$lib/libc.so.6" "$lib/.new"
mv "$lib/.new" "$lib/libc.so.6"

# The check's places, its own; no metrics.
mkdir -m 700 "$work/state" "$work/run"
printf 'METRICS_DIR=\n' >"$work/config"
needrestart -b -r l -v >"$work/said.out" 2>"$work/said.err" || true
printf '#!/bin/sh\ncat %s\ncat %s >&2\n' "$work/said.out" "$work/said.err" >"$work/replay"
chmod 755 "$work/replay"
found=$(grep -c '^NEEDRESTART-SVC: rv-why-cost-[0-9]*\.service$' "$work/said.out") || true
procs=(/proc/[0-9]*)
echo "host: ${#procs[@]} processes; needrestart names $found of the $pending pending services"

run_check() {
  env RESTART_VERDICT_STATE_DIR="$work/state" RESTART_VERDICT_RUNTIME_DIR="$work/run" \
    RESTART_VERDICT_CONFIG="$work/config" "$@"
}
declare -A wall rss
for ((r = 0; r < rounds; r++)); do
  read -r s k _ _ < <("$measure" /dev/null needrestart -b -r l -v 2>/dev/null)
  wall[nr]+="$s " rss[nr]+="$k "
  read -r s k _ _ < <(run_check "$measure" /dev/null "$check" 2>/dev/null)
  wall[check]+="$s " rss[check]+="$k "
  read -r s k _ _ < <(run_check env RESTART_VERDICT_NEEDRESTART="$work/replay" \
    "$measure" /dev/null "$check" 2>/dev/null)
  wall[own]+="$s " rss[own]+="$k "
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | sed -n "$((rounds / 2 + 1))p"; }
nr=$(median "${wall[nr]}")
whole=$(median "${wall[check]}")
own=$(median "${wall[own]}")
pending_json=$(grep -o '"kind": "service"' "$work/state/verdict.json" | wc -l) || true
explained=$(grep -o "\"path\": \"$lib/libc.so.6\"" "$work/state/verdict.json" | wc -l) || true
echo "the last check published $pending_json pending services, $explained of them with the replaced library"
awk -v nr="$nr" -v whole="$whole" -v own="$own" -v rounds="$rounds" \
  -v nrss="$(median "${rss[nr]}")" -v orss="$(median "${rss[own]}")" 'BEGIN {
  printf "medians of %d rounds:\n", rounds
  printf "  needrestart alone      %8.3f s  (peak RSS %d KiB)\n", nr, nrss
  printf "  the whole check        %8.3f s  (%+.1f%% of needrestart)\n", whole, (whole - nr) / nr * 100
  printf "  the check'"'"'s own work   %8.3f s  (%.1f%% of needrestart; peak RSS %d KiB)\n", own, own / nr * 100, orss
}'
