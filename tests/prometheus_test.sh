#!/bin/bash
# Checks what Prometheus reads, with Prometheus's own promtool: the metrics
# file as the producer publishes it (a stand-in needrestart giving each kind
# of pending item, with hostile names), and the shipped alert rules with
# their unit tests.
#   prometheus_test.sh BUILD_DIR
set -u -o pipefail
command -v promtool >/dev/null || { echo "SKIP: promtool is not installed"; exit 77; }
build=$(realpath "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/checks.sh
. "$top/tests/checks.sh"

mkdir "$work/bin" "$work/metrics"
printf '%s\n' "METRICS_DIR=$work/metrics" >"$work/config"
while IFS='|' read -r name lines; do
  IFS=';' read -r -a report <<<"$lines"
  printf '%s\n' "NEEDRESTART-VER: 3.6" "${report[@]}" >"$work/report"
  printf '#!/bin/sh\n/bin/cat %s\n' "$work/report" >"$work/bin/needrestart"
  chmod +x "$work/bin/needrestart"
  RESTART_VERDICT_STATE_DIR=$work/state RESTART_VERDICT_CONFIG=$work/config \
    RESTART_VERDICT_NEEDRESTART=$work/bin/needrestart RESTART_VERDICT_RUNTIME_DIR=$work/run \
    "$build/restart-verdict-check" >/dev/null 2>&1
  out=$(promtool check metrics <"$work/metrics/restart_verdict.prom" 2>&1)
  same "$name: promtool has nothing to say about the metrics" "$?:$out" "0:"
done <<'TABLE'
all clear|NEEDRESTART-KCUR: 6.1;NEEDRESTART-KEXP: 6.1;NEEDRESTART-KSTA: 1;NEEDRESTART-UCSTA: 1
every kind pending|NEEDRESTART-KCUR: 6.1;NEEDRESTART-KEXP: 6.2;NEEDRESTART-KSTA: 3;NEEDRESTART-UCSTA: 2;NEEDRESTART-SVC: cron.service;NEEDRESTART-CONT: web (LXC);NEEDRESTART-SESS: ann @ /dev/pts/1
hostile names|NEEDRESTART-SVC: a"b\c;NEEDRESTART-SESS: x} 1 # y
TABLE

rules=$top/contrib/prometheus
out=$(promtool check rules "$rules/restart-verdict.rules.yml" 2>&1)
same "the alert rules check" "$?" 0 || echo "$out"
out=$(cd "$rules" && promtool test rules restart-verdict.rules.test.yml 2>&1)
same "the alert rules pass their tests" "$?" 0 || echo "$out"

# The fleet's PromQL: each expression docs/fleets.md gives, as the page
# gives it, answers as its test file says.
out=$(cd "$top/tests" && promtool test rules fleet_queries.test.yml 2>&1)
same "the fleet's queries pass their tests" "$?" 0 || echo "$out"
while IFS= read -r expr; do
  holds "docs/fleets.md gives the query tested: $expr" grep -qxF "    $expr" "$top/docs/fleets.md"
done < <(sed -n 's/^      - expr: //p' "$top/tests/fleet_queries.test.yml")
same "... all three of them" "$(grep -c '^      - expr: ' "$top/tests/fleet_queries.test.yml")" 3

checks_done
