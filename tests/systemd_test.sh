#!/bin/bash
# Builds, lints and tests the Debian package on one Debian release, in a
# booted systemd with that release's real needrestart and a real stale
# service: a root made with debootstrap and booted with systemd-nspawn, used
# for everything. The README's quick start runs there as a user with sudo;
# the package is built there the Debian way (apt-get build-dep,
# dpkg-buildpackage, which runs the tests as root), checked by that
# release's lintian, installed with apt, attacked through the metrics
# directory, masked; its autopkgtest runs with autopkgtest's null runner,
# and it is removed and purged at the end.
#   systemd_test.sh RELEASE      bookworm (Debian 12) or trixie (Debian 13)
# Needs root, debootstrap, systemd-nspawn and Debian's package mirror; takes
# about fifteen minutes. Prints lintian's output, the costs measured on the way
# and the time of each step.
set -eu -o pipefail
release=$1
case $release in bookworm | trixie) ;; *) echo "usage: systemd_test.sh bookworm|trixie" >&2; exit 2 ;; esac
top=$(cd "$(dirname "$0")/.." && pwd)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
root=$(mktemp -d "/var/tmp/restart-verdict-$release.XXXXXX")
chmod 755 "$root" # the root of the container
nspawn="" leader=""
stop_container() {
  if [ -n "$leader" ]; then nsenter -t "$leader" -a systemctl poweroff >/dev/null 2>&1 || true; fi
  for _ in $(seq 100); do
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.2
  done
  kill -KILL "$nspawn" 2>/dev/null || true
  wait "$nspawn" 2>/dev/null || true
  nspawn=""
}
cleanup() {
  [ -z "$nspawn" ] || stop_container
  rm -rf "$root" "$root.log" "$root.boot"
}
trap cleanup EXIT
step_started=$SECONDS
# step NAME: ends the step before, with its time, and names the next.
step() {
  echo "   ($((SECONDS - step_started)) s)"
  step_started=$SECONDS
  echo "== $release: $1"
}
# shellcheck source=tests/checks.sh
. "$top/tests/checks.sh"

echo "== $release: a root with systemd and needrestart"
# lintian and the build's dependencies come later, through apt: debootstrap
# does not resolve the virtual packages some of them need.
debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,passwd,needrestart,autopkgtest \
  "$release" "$root" "$mirror" >"$root.log" 2>&1 || { tail -n 20 "$root.log"; exit 1; }
mkdir "$root/srv/src"
(cd "$top" && git ls-files -z | xargs -0 tar -cf - | tar -xf - -C "$root/srv/src")
# What the unit was before it had a sandbox, to compare.
sed "s|@RESTART_VERDICT_CHECK@|/usr/libexec/restart-verdict/restart-verdict-check|" \
  "$top/tests/data/unsandboxed.service.in" >"$root/etc/systemd/system/unsandboxed.service"

systemd-nspawn --register=no --keep-unit -D "$root" -b --console=pipe >"$root.boot" 2>&1 &
nspawn=$!
# The container's systemd, once nspawn has started it.
for _ in $(seq 150); do
  leader=$(ps --ppid "$nspawn" -o pid=,comm= | awk '$2 == "systemd" { print $1 }' || true)
  [ -z "$leader" ] || break
  sleep 0.2
done
[ -n "$leader" ] || { echo "the container did not start"; cat "$root.boot"; exit 1; }
inside() { nsenter -t "$leader" -a "$@"; }
timeout 120 nsenter -t "$leader" -a systemctl is-system-running --wait >/dev/null 2>&1 || true

step "the README's quick start, as a user with sudo, on the bare root"
inside sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q sudo >/dev/null &&
  useradd -m dev && echo "dev ALL=(ALL) NOPASSWD:ALL" >/etc/sudoers.d/dev &&
  cp -r /srv/src /home/dev/src && chown -R dev: /home/dev/src'
# The two commands as the README has them.
quick_start=$(grep -E '^    tools/install-deps (build|test) ' "$top/README.md")
same "the README has two quick-start commands" "$(wc -l <<<"$quick_start")" 2
n=0
while IFS= read -r command; do
  n=$((n + 1))
  started=$SECONDS
  if inside runuser -u dev -- sh -c "cd ~/src && $command" >"$root.log" 2>&1; then
    pass
    echo "   quick start $n: $((SECONDS - started)) s"
  else
    fail "quick start $n: $command"
    tail -n 30 "$root.log"
  fi
  [ "$n" -ne 1 ] || same "quick start 1 prints the verdict" "$(grep -c '^Kernel mismatch' "$root.log")" 1
done <<<"$quick_start"

step "the package builds the Debian way, with its tests"
inside sh -c 'cd /srv/src && DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q ./ &&
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends lintian' >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
inside sh -c 'cd /srv/src && dpkg-buildpackage -us -uc -b' >"$root.log" 2>&1 || { tail -n 50 "$root.log"; exit 1; }
grep -E '^(100% tests passed|[0-9]+ passed, [0-9]+ failed)' "$root.log" || true
deb=/srv/restart-verdict_1.0.0_amd64.deb

# shellcheck disable=SC2016 # a dpkg-query format
step "lintian $(inside dpkg-query -W -f '${Version}' lintian) --pedantic -I"
if inside lintian --pedantic -I --fail-on error,warning,info,pedantic /srv/restart-verdict_1.0.0_amd64.changes \
  2>/dev/null; then
  pass
else
  fail "lintian has something to say"
fi

step "the package installs, as the README says"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
for timer in restart-verdict.timer restart-verdict-boot.timer; do
  same "$timer is enabled and waiting" \
    "$(inside systemctl is-enabled "$timer") $(inside systemctl is-active "$timer")" "enabled active"
done
matches "the boot check is due 5 minutes after boot" \
  "$(inside systemctl show -p TimersMonotonic --value restart-verdict-boot.timer)" '^\{ OnBootUSec=5min ; '
same "... with no random delay" "$(inside systemctl show -p RandomizedDelayUSec --value restart-verdict-boot.timer)" 0
runs() { inside journalctl -u restart-verdict.service --no-pager -o cat | grep -c '^Finished restart-verdict.service' || true; }
for _ in $(seq 100); do inside test -e /var/lib/restart-verdict/current/status && break; sleep 0.3; done
same "the install publishes a first verdict, through the service" "$(runs)" 1

step "a real stale service"
inside bash -c 'mkdir -p /usr/local/lib/x && cp /lib/x86_64-linux-gnu/libz.so.1 /usr/local/lib/x/ &&
  systemd-run --quiet --unit=stale-probe -E LD_PRELOAD=/usr/local/lib/x/libz.so.1 /bin/sleep infinity &&
  sleep 1 && rm /usr/local/lib/x/libz.so.1'
same "needrestart itself sees the stale service" "$(inside needrestart -b -r l 2>/dev/null | grep SVC)" \
  "NEEDRESTART-SVC: stale-probe.service"
inside systemctl start restart-verdict.service || true
same "the sandboxed service succeeds with restarts pending" \
  "$(inside systemctl show -p Result --value restart-verdict.service)" success
same "the sandbox hides nothing: the verdict names the service" \
  "$(inside cat /var/lib/restart-verdict/verdict)" $'Services:\nstale-probe.service'
same "verdict.json: restarts pending" \
  "$(inside grep -c '"status": 1,' /var/lib/restart-verdict/verdict.json)" 1
plugin=$(inside runuser -u nobody -- /usr/lib/nagios/plugins/check_restart_verdict) && status=0 || status=$?
same "the plugin as nobody: WARNING" "$status" 1
same "the plugin's status line" "$(head -n 1 <<<"$plugin")" \
  "RESTART_VERDICT WARNING - restarts pending: 1 service; kernel not checked | services=1;;;0 containers=0;;;0 sessions=0;;;0 unparsed=0;;;0"

step "checks by hand, six in a row, are never refused"
before=$(runs)
refused=0
for _ in $(seq 6); do inside systemctl start restart-verdict.service || refused=$((refused + 1)); done
same "six starts in a row: none refused, six checks" "$refused $(runs)" "0 $((before + 6))"

step "the unit fails only when the check cannot tell"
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
inside sh -c 'echo TIMEOUT=5m >/etc/restart-verdict-hangs && systemctl reset-failed restart-verdict.service'
inside systemctl start restart-verdict.service 2>/dev/null || true
same "a bad setting fails the unit" "$(inside systemctl show -p Result --value restart-verdict.service)" exit-code
same "... and is published as unknown" "$(inside grep -c '"status": 3,' /var/lib/restart-verdict/verdict.json)" 1
inside sh -c 'rm -r /etc/systemd/system/restart-verdict.service.d /usr/local/sbin/needrestart /etc/restart-verdict-hangs &&
  systemctl daemon-reload && systemctl reset-failed restart-verdict.service'

step "a metrics directory that another user owns, as on Debian 12"
inside sh -c 'useradd --system promowner && mkdir -p /var/lib/prometheus/node-exporter &&
  chown -R promowner /var/lib/prometheus'
shadow() { inside sh -c 'stat -c "%a %U %G %s %Y" /etc/shadow; sha256sum </etc/shadow'; }
shadow_before=$(shadow)
inside runuser -u promowner -- ln -s /etc/shadow /var/lib/prometheus/node-exporter/restart_verdict.prom
inside systemctl start restart-verdict.service || true
same "a link planted at the metrics file: /etc/shadow is untouched" "$(shadow)" "$shadow_before"
same "... and the metrics file is published in the link's place" \
  "$(inside stat -c %F /var/lib/prometheus/node-exporter/restart_verdict.prom)" "regular file"
inside runuser -u promowner -- sh -c 'cd /var/lib/prometheus && mv node-exporter real && ln -s /etc node-exporter'
inside systemctl start restart-verdict.service 2>/dev/null || true
same "the directory swapped for a link to /etc: the unit fails" \
  "$(inside systemctl show -p Result --value restart-verdict.service)" exit-code
same "... nothing is written through it" "$(inside sh -c 'ls /etc/restart_verdict.prom /etc/.restart_verdict* 2>/dev/null | wc -l')" 0
inside sh -c 'cd /var/lib/prometheus && rm node-exporter && mv real node-exporter &&
  systemctl reset-failed restart-verdict.service'

step "masking the service switches every trigger off"
inside systemctl mask --quiet restart-verdict.service
before="$(runs) $(inside readlink /var/lib/restart-verdict/current)"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "$deb" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
sleep 3
same "an apt run with the service masked: no check runs, nothing is published" \
  "$(runs) $(inside readlink /var/lib/restart-verdict/current)" "$before"
inside systemctl unmask --quiet restart-verdict.service

step "the apt hook, as apt reads it"
hook=$(inside apt-config dump --format '%v%n' DPkg::Post-Invoke | grep restart-verdict-check)
before=$(runs)
inside rm /var/lib/restart-verdict/current
same "the hook prints nothing" "$(inside sh -c "$hook" 2>&1)" ""
for _ in $(seq 50); do inside test -e /var/lib/restart-verdict/current && break; sleep 0.2; done
same "the hook refreshes the state through the service" "$(runs)" "$((before + 1))"

step "the verdict follows a fix, with nobody acting"
same "the watcher runs" "$(inside systemctl is-active restart-verdict-watch.service)" active
started=$SECONDS
inside systemctl restart stale-probe.service
for _ in $(seq 60); do
  inside grep -q stale-probe /var/lib/restart-verdict/verdict || break
  sleep 1
done
same "the restarted service leaves the verdict within 60 s" \
  "$(inside grep -c stale-probe /var/lib/restart-verdict/verdict)" 0
echo "   from the restart to a fresh verdict: $((SECONDS - started)) s"
# Stale again, then five restarts in a few seconds (after ten quiet ones,
# so that they stay within the service's own start limit of five in ten).
inside bash -c 'cp /lib/x86_64-linux-gnu/libz.so.1 /usr/local/lib/x/ && systemctl restart stale-probe.service &&
  sleep 1 && rm /usr/local/lib/x/libz.so.1 && systemctl start restart-verdict.service' || true
sleep 10
before=$(runs)
for _ in $(seq 5); do inside systemctl restart stale-probe.service; sleep 0.5; done
sleep 20
checks=$(($(runs) - before))
echo "   five restarts in a burst: $checks check(s)"
holds "five restarts in a burst make one or two checks ($checks)" [ "$checks" -ge 1 ] && [ "$checks" -le 2 ]
watcher=$(inside systemctl show -p MainPID --value restart-verdict-watch.service)
# shellcheck disable=SC2016 # expanded inside
idle=$(inside sh -c 'read -r _ _ _ _ _ _ _ _ _ _ _ _ _ u s _ </proc/$1/stat; echo $((u + s))
  sleep 30; read -r _ _ _ _ _ _ _ _ _ _ _ _ _ u s _ </proc/$1/stat; echo $((u + s))
  grep VmRSS /proc/$1/status' sh "$watcher")
echo "   the watcher, idle for 30 s: $(($(sed -n 2p <<<"$idle") - $(sed -n 1p <<<"$idle"))) clock ticks of CPU;" \
  "$(sed -n 3p <<<"$idle" | tr -s ' \t' ' ')"

step "systemd-analyze security"
echo "before (no sandbox): $(inside systemd-analyze security unsandboxed.service | tail -n 1)"
echo "after:               $(inside systemd-analyze security restart-verdict.service | tail -n 1)"
echo "the watcher:         $(inside systemd-analyze security restart-verdict-watch.service | tail -n 1)"

step "costs, side by side"
inside bash -s <"$top/bench/integration_costs.sh"

step "autopkgtest, null runner"
inside systemctl stop stale-probe.service
if inside autopkgtest --no-built-binaries /srv/src "$deb" -- null >"$root.log" 2>&1; then
  pass
else
  fail autopkgtest
  tail -n 30 "$root.log"
fi
grep -E '^stale-service +(PASS|FAIL|SKIP)' "$root.log" || true

step "an unattended upgrade leaves none of its own units in the verdict"
# A local repository serves a newer zlib1g, which unattended-upgrades' own
# python maps; a check taken during the upgrade would name
# apt-daily-upgrade.service.
inside sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q unattended-upgrades apt-utils' >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
# shellcheck disable=SC2016 # expanded inside
inside sh -c 'set -e
  mkdir -p /srv/repo && chown _apt /srv/repo && cd /srv/repo && apt-get download -q zlib1g >/dev/null
  deb=$(ls zlib1g_*.deb) && dpkg-deb -R "$deb" pkg && rm "$deb"
  sed -i "s/^Version: .*/&+rv1/" pkg/DEBIAN/control
  dpkg-deb -b pkg zlib1g_rv1_amd64.deb >/dev/null && rm -r pkg
  apt-ftparchive packages . >Packages
  apt-ftparchive -o APT::FTPArchive::Release::Origin=rv-local release . >Release
  echo "deb [trusted=yes] file:/srv/repo ./" >/etc/apt/sources.list.d/rv-local.list
  printf "%s\n" "Unattended-Upgrade::Origins-Pattern { \"origin=rv-local\"; };" \
    "APT::Periodic::Update-Package-Lists \"0\";" "APT::Periodic::Unattended-Upgrade \"1\";" \
    >/etc/apt/apt.conf.d/52rv-local
  apt-get update -q >/dev/null'
before=$(runs)
inside systemctl start apt-daily-upgrade.service || true
for _ in $(seq 60); do [ "$(runs)" -gt "$before" ] && break; sleep 1; done
# shellcheck disable=SC2016 # a dpkg-query format
matches "unattended-upgrades upgraded the library" "$(inside dpkg-query -W -f '${Version}' zlib1g)" '\+rv1$'
holds "the apt hook's check ran after the upgrade" [ "$(runs)" -gt "$before" ]
# unattended-upgrades.service, the daemon that waits for shutdown, maps the
# old library too and is rightly named; the upgrade's unit is not.
same "... and names no unit of the upgrade" \
  "$(inside grep -c apt-daily /var/lib/restart-verdict/verdict)" 0

step "remove: the banner and the apt hook stand aside; purge leaves nothing"
inside bash -c 'cp /lib/x86_64-linux-gnu/libz.so.1 /usr/local/lib/x/ &&
  systemd-run --quiet --unit=stale-probe-2 -E LD_PRELOAD=/usr/local/lib/x/libz.so.1 /bin/sleep infinity &&
  sleep 1 && rm /usr/local/lib/x/libz.so.1 && systemctl start restart-verdict.service' || true
banner() { inside run-parts --lsbsysinit /etc/update-motd.d | grep -c '^Restart verdict' || true; }
same "installed: the banner shows the verdict" "$(banner)" 1
inside env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q restart-verdict >/dev/null 2>&1
same "removed: the banner says nothing" "$(banner)" 0
before=$(runs)
same "removed: the apt hook does nothing" "$(inside sh -c "$hook" 2>&1; echo "status $?")" "status 0"
sleep 2
same "... and starts no check" "$(runs)" "$before"
same "removed: the metrics are withdrawn" \
  "$(inside ls /var/lib/prometheus/node-exporter/restart_verdict.prom 2>&1 | grep -c 'No such file')" 1
# The stamp as systemd leaves it once the timer has fired.
inside touch /var/lib/systemd/timers/stamp-restart-verdict.timer
inside dpkg --purge restart-verdict >/dev/null
same "purged: no state, timer link, timer stamp, banner or hook left" \
  "$(inside sh -c 'ls -d /var/lib/restart-verdict /etc/systemd/system/timers.target.wants/restart-verdict.timer \
     /etc/systemd/system/timers.target.wants/restart-verdict-boot.timer \
     /etc/systemd/system/multi-user.target.wants/restart-verdict-watch.service \
     /var/lib/systemd/timers/stamp-restart-verdict.timer /etc/update-motd.d/90-restart-verdict \
     /etc/apt/apt.conf.d/99restart-verdict 2>&1 | grep -c "No such file"')" 7

step "done"
stop_container
checks_done
