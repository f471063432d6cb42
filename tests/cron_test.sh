#!/bin/bash
# Tests the cron job through Debian's cron daemon: the file as the package
# installs it, in /etc/cron.d, run by a real cron on a host without systemd.
# cron runs in a mount namespace of its own, where /etc/cron.d holds only
# this job and the state directory and /run are scratch directories; the
# job's schedule is every minute instead of daily, and two lines of
# environment point the producer at a stand-in needrestart and at settings
# of its own; nothing else of the file changes. Takes about a minute.
#   cron_test.sh CONFIGURED_CONTRIB_DIR   (as root)
set -eu -o pipefail
contrib=$(realpath "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
command -v cron >/dev/null || { echo "SKIP: cron is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cron.d" "$work/state" "$work/sbin" "$work/run" /var/lib/restart-verdict
chmod 755 "$work/state"
# The job's schedule every minute, and the producer pointed at the stand-in
# and at settings of its own (no metrics in this machine's directory).
printf 'METRICS_DIR=\n' >"$work/config"
{
  echo "RESTART_VERDICT_NEEDRESTART=$work/sbin/needrestart"
  echo "RESTART_VERDICT_CONFIG=$work/config"
  sed 's/^17 6 \* \* \* /* * * * * /' "$contrib/cron/restart-verdict"
} >"$work/cron.d/restart-verdict"
chmod 644 "$work/cron.d/restart-verdict"
cat >"$work/sbin/needrestart" <<EOF
#!/bin/sh
cat '$top/examples/needrestart-3.6-stale.txt'
EOF
chmod 755 "$work/sbin/needrestart"

# shellcheck disable=SC2016 # expanded by the inner bash
unshare -m bash -c '
  mount --bind "$1/cron.d" /etc/cron.d
  mount --bind "$1/state" /var/lib/restart-verdict
  mount --bind "$1/run" /run  # a cron of the host keeps its lock there
  exec timeout 75 cron -f -L 0
' cron "$work" &
cron_pid=$!
for _ in $(seq 75); do
  [ -e "$work/state/verdict.json" ] && break
  sleep 1
done
kill "$cron_pid" 2>/dev/null || true
wait "$cron_pid" 2>/dev/null || true

want=$("$(dirname "$contrib")/restart-verdict" <"$top/examples/needrestart-3.6-stale.txt")
if [ "$(cat "$work/state/verdict" 2>/dev/null)" = "$want" ]; then
  echo "1 passed, 0 failed"
else
  echo "FAIL: cron ran the job and it published the verdict"
  ls -la "$work/state"
  echo "0 passed, 1 failed"
  exit 1
fi
