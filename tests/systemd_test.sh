#!/bin/bash
# Tests the service, the timer and the apt hook in a booted systemd, with
# the real needrestart and a real stale service: a Debian 12 root made with
# debootstrap, the build installed into it, booted with systemd-nspawn.
#   systemd_test.sh BUILD_DIR   (configured with -DCMAKE_INSTALL_PREFIX=/usr)
# Needs root, debootstrap, systemd-nspawn and Debian's package mirror; takes
# two to three minutes. Prints the costs measured on the way.
set -eu -o pipefail
build=$(realpath "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
root=$(mktemp -d /var/tmp/restart-verdict-systemd.XXXXXX)
nspawn=""
cleanup() {
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    kill "$nspawn" 2>/dev/null || true
    wait "$nspawn" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
passed=0
failed=0
same() {
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL: %s\n  got:    %q\n  wanted: %q\n' "$1" "$2" "$3"
  fi
}

echo "making a Debian 12 root with systemd and needrestart"
debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,needrestart \
  bookworm "$root" "$mirror" >"$root.log" 2>&1 || { tail -n 20 "$root.log"; exit 1; }
rm -f "$root.log"
DESTDIR=$root cmake --install "$build" >/dev/null
# What the unit was before it had a sandbox, to compare.
sed "s|@RESTART_VERDICT_CHECK@|/usr/libexec/restart-verdict/restart-verdict-check|" \
  "$top/tests/data/unsandboxed.service.in" >"$root/etc/systemd/system/unsandboxed.service"

systemd-nspawn --register=no --keep-unit -D "$root" -b --console=pipe \
  >"$root/../$(basename "$root").boot" 2>&1 &
nspawn=$!
leader=""
for _ in $(seq 100); do
  leader=$(ps --ppid "$nspawn" -o pid= | tr -d ' ') && [ -n "$leader" ] && break
  sleep 0.2
done
[ -n "$leader" ] || { echo "the container did not start"; exit 1; }
inside() { nsenter -t "$leader" -a "$@"; }
for _ in $(seq 100); do inside true 2>/dev/null && break; sleep 0.2; done
timeout 120 nsenter -t "$leader" -a systemctl is-system-running --wait >/dev/null || true
rm -f "$root/../$(basename "$root").boot"

echo "== a real stale service"
inside bash -c 'mkdir -p /usr/local/lib/x && cp /lib/x86_64-linux-gnu/libz.so.1 /usr/local/lib/x/ &&
  systemd-run --quiet --unit=stale-probe -E LD_PRELOAD=/usr/local/lib/x/libz.so.1 /bin/sleep infinity &&
  sleep 1 && rm /usr/local/lib/x/libz.so.1'
same "needrestart itself sees the stale service" "$(inside needrestart -b -r l | grep SVC)" \
  "NEEDRESTART-SVC: stale-probe.service"

inside systemctl start restart-verdict.service || true
same "the sandboxed service succeeds with restarts pending" \
  "$(inside systemctl show -p Result --value restart-verdict.service)" success
same "the sandbox hides nothing: the verdict names the service" \
  "$(inside cat /var/lib/restart-verdict/verdict)" $'Services:\nstale-probe.service'
same "verdict.json: restarts pending" "$(inside sh -c 'grep -c "\"status\": 1," /var/lib/restart-verdict/verdict.json')" 1
plugin=$(inside runuser -u nobody -- /usr/lib/nagios/plugins/check_restart_verdict) && status=0 || status=$?
same "the plugin as nobody: WARNING" "$status" 1
same "the plugin's status line" "$(head -n 1 <<<"$plugin")" \
  "RESTART_VERDICT WARNING - restarts pending: 1 service; kernel not checked | services=1;;;0 containers=0;;;0 sessions=0;;;0 unparsed=0;;;0"

echo "== the unit fails only when the check cannot tell"
inside sh -c 'mkdir -p /etc/systemd/system/restart-verdict.service.d &&
  printf "[Service]\nEnvironment=RESTART_VERDICT_CONFIG=/etc/restart-verdict-hangs\n" \
    >/etc/systemd/system/restart-verdict.service.d/hang.conf &&
  echo TIMEOUT=2 >/etc/restart-verdict-hangs &&
  printf "#!/bin/sh\nexec sleep 600\n" >/usr/local/sbin/needrestart && chmod +x /usr/local/sbin/needrestart &&
  systemctl daemon-reload'
started=$(date +%s)
inside systemctl start restart-verdict.service 2>/dev/null || true
same "a hung needrestart fails the unit" "$(inside systemctl show -p Result --value restart-verdict.service)" exit-code
same "... within its time limit" "$(($(date +%s) - started < 30))" 1
same "... and the last good verdict stays" "$(inside cat /var/lib/restart-verdict/verdict)" $'Services:\nstale-probe.service'
inside sh -c 'rm -r /etc/systemd/system/restart-verdict.service.d /usr/local/sbin/needrestart &&
  systemctl daemon-reload && systemctl reset-failed restart-verdict.service'

echo "== the timer"
inside systemctl enable --now restart-verdict.timer >/dev/null 2>&1
same "the timer is waiting" "$(inside systemctl show -p ActiveState --value restart-verdict.timer)" active

echo "== the apt hook, as apt reads it"
hook=$(inside apt-config dump --format '%v%n' DPkg::Post-Invoke | grep restart-verdict-check)
runs() { inside journalctl -u restart-verdict.service --no-pager -o cat | grep -c '^Finished restart-verdict.service'; }
before=$(runs)
inside rm /var/lib/restart-verdict/status
same "the hook prints nothing" "$(inside sh -c "$hook" 2>&1)" ""
for _ in $(seq 50); do inside test -e /var/lib/restart-verdict/status && break; sleep 0.2; done
same "the hook refreshes the state through the service" "$(runs)" "$((before + 1))"

echo "== systemd-analyze security"
echo "before (no sandbox): $(inside systemd-analyze security unsandboxed.service | tail -n 1)"
echo "after:               $(inside systemd-analyze security restart-verdict.service | tail -n 1)"

echo "== costs, side by side"
inside bash -s <"$top/bench/integration_costs.sh"

inside systemctl poweroff >/dev/null 2>&1 || true
wait "$nspawn" || true
nspawn=""
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
