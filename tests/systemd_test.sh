#!/bin/bash
# Builds, lints and tests the Debian package on one Debian release, the way
# Debian would: built as root in a plain chroot of that release (policy-rc.d
# says no there, and Ansible is installed), checked by the release's lintian
# and by piuparts (install and purge, and an upgrade from the previous
# version served from a local repository), then installed with apt in a
# booted systemd with the release's real needrestart and a real stale
# service: attacked through the metrics directory, its watcher spoofed,
# masked, its autopkgtest run, removed and purged during a check, and at the
# end upgraded from the previous version with an edited old-format settings
# file. The README's quick start runs on the bare root as a user with sudo.
#   systemd_test.sh RELEASE      bookworm (Debian 12) or trixie (Debian 13)
# Needs root, debootstrap, systemd-nspawn, piuparts, apt-ftparchive and the
# Debian archive that this machine's apt sources name (or DEBIAN_MIRROR);
# takes about twenty minutes. Prints lintian's and
# piuparts' verdicts, the costs measured on the way and each step's time.
set -eu -o pipefail
release=$1
case $release in
bookworm) number=12 ;;
trixie) number=13 ;;
*) echo "usage: systemd_test.sh bookworm|trixie" >&2; exit 2 ;;
esac
top=$(cd "$(dirname "$0")/.." && pwd)
# The Debian archive this machine's apt uses (a local mirror or a proxy
# works here as it works for apt), unless DEBIAN_MIRROR says otherwise.
# shellcheck disable=SC2016 # apt's own placeholders
mirror=${DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' 2>/dev/null |
  awk '$2 !~ /-/ { sub(/\/$/, "", $1); print $1; exit }')}
[ -n "$mirror" ] || { echo "$release: no Debian archive in this machine's apt sources: set DEBIAN_MIRROR" >&2; exit 1; }
# The last version before 1.1.0: the one the upgrade tests start from.
previous=f513b89
root=$(mktemp -d "/var/tmp/restart-verdict-$release.XXXXXX")
chmod 755 "$root" # the root of the container
build=$root.build pristine=$root.pristine repo=$root.repo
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
  umount -l "$build/proc" "$build/dev" 2>/dev/null || true
  rm -rf "$root" "$build" "$pristine" "$repo" "$root.log" "$root.boot" "$root.piuparts" "$root.forgiven"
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
# in_build COMMAND...: as root in the plain chroot, with a plain environment.
in_build() {
  chroot "$build" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
# The names of the processes whose root is the plain chroot.
in_chroot_now() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" != "$build" ] || cat "$proc/comm" 2>/dev/null
  done | sort | tr '\n' ' '
}

echo "== $release: a root with systemd and needrestart"
# lintian and the build's dependencies come later, through apt: debootstrap
# does not resolve the virtual packages some of them need.
debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,libpam-systemd,passwd,needrestart,autopkgtest \
  "$release" "$root" "$mirror" >"$root.log" 2>&1 || { tail -n 20 "$root.log"; exit 1; }
# The same root three times: booted later, a chroot to build in, and as it
# is for piuparts.
cp -a "$root" "$build"
cp -a "$root" "$pristine"
for dir in "$root" "$build"; do
  mkdir "$dir/srv/src"
  (cd "$top" && git ls-files -z | xargs -0 tar -cf - | tar -xf - -C "$dir/srv/src")
done
# What the unit was before it had a sandbox, to compare.
sed "s|@RESTART_VERDICT_CHECK@|/usr/libexec/restart-verdict/restart-verdict-check|" \
  "$top/tests/data/unsandboxed.service.in" >"$root/etc/systemd/system/unsandboxed.service"
mkdir "$build/srv/previous"
git -C "$top" archive "$previous" | tar -xf - -C "$build/srv/previous"

step "the package builds as root in a plain chroot, where policy-rc.d says no and Ansible is installed"
printf '#!/bin/sh\nexit 101\n' >"$build/usr/sbin/policy-rc.d"
chmod 755 "$build/usr/sbin/policy-rc.d"
mount -t proc proc "$build/proc"
mount --bind /dev "$build/dev"
in_build sh -c 'cd /srv/src && apt-get build-dep -y -q ./ &&
  apt-get install -y -q --no-install-recommends lintian ansible-core' >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
if in_build sh -c 'cd /srv/src && dpkg-buildpackage -us -uc -b' >"$root.log" 2>&1; then
  pass
else
  fail "the package build"
  tail -n 50 "$root.log"
fi
grep -E '^(100% tests passed|[0-9]+% tests passed)|^SKIP' "$root.log" || true
deb=$(cd "$build/srv" && ls restart-verdict_*+deb*_*.deb)
same "the build has its release's version" "$(dpkg-deb -f "$build/srv/$deb" Version)" \
  "$(cd "$top" && dpkg-parsechangelog -SVersion)+deb${number}u1"

step "the previous version, built the same way, served from a local repository"
# Only its package is wanted: its tests are not even compiled.
sed -i 's/-DRESTART_VERDICT_STATIC=OFF/& -DRESTART_VERDICT_TESTS=OFF/' "$build/srv/previous/debian/rules"
if in_build sh -c 'cd /srv/previous && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -b' \
  >"$root.log" 2>&1; then
  pass
else
  fail "the previous version's build"
  tail -n 30 "$root.log"
fi
mkdir "$repo"
cp "$build"/srv/restart-verdict_1.0.0_*.deb "$repo/"
(cd "$repo" && apt-ftparchive packages . >Packages && apt-ftparchive release . >Release)

# shellcheck disable=SC2016 # a dpkg-query format
step "lintian $(in_build dpkg-query -W -f '${Version}' lintian) --pedantic -I"
changes=$(cd "$build/srv" && ls "restart-verdict_$(cd "$top" && dpkg-parsechangelog -SVersion)"_*.changes)
if in_build lintian --pedantic -I --fail-on error,warning,info,pedantic "/srv/$changes" 2>/dev/null; then
  pass
else
  fail "lintian has something to say"
fi

step "in a plain chroot, the installation and the apt hook start nothing"
in_build apt-get install -y -q "/srv/$deb" >"$root.log" 2>&1 || { tail -n 20 "$root.log"; exit 1; }
sleep 2 # for a check that would have started in the background
same "policy-rc.d says no: no process is left in the chroot" "$(in_chroot_now)" ""
rm "$build/usr/sbin/policy-rc.d"
in_build apt-get install -y -q --reinstall "/srv/$deb" >"$root.log" 2>&1 || { tail -n 20 "$root.log"; exit 1; }
sleep 2
same "no policy-rc.d: none either, since a chroot has no init" "$(in_chroot_now)" ""
in_build apt-get purge -y -q restart-verdict >/dev/null 2>&1
umount "$build/proc" "$build/dev"

step "piuparts $(dpkg-query -W -f '${Version}' piuparts): install and purge, and an upgrade from the previous version"
# /var/cache/debconf/tmp.ci/ is debconf's, made when apt-utils (which
# autopkgtest brings into this root) extracts templates for any package,
# and left behind: not this package's.
if piuparts -d "$release" -m "$mirror" -e "$pristine" --ignore=/var/cache/debconf/tmp.ci/ \
  --bindmount "$repo" --extra-repo "deb [trusted=yes] file://$repo ./" "$build/srv/$deb" \
  >"$root.piuparts" 2>&1; then
  pass
else
  fail "piuparts"
  grep -E -A3 'FAIL|ERROR' "$root.piuparts" | head -n 20
fi
grep -E '(PASS|FAIL): ' "$root.piuparts" | sed 's/^[0-9]*m[0-9.]*s //' || true
cp "$build/srv/$deb" "$root/srv/"
deb=/srv/$deb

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
booted=$SECONDS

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

step "the package installs, as the README says"
# A host has been up for more than five minutes when a package comes, as a
# rule: then the boot timer fires with the installation, as it does there,
# and never in the middle of a later step that counts checks.
while [ $((SECONDS - booted)) -lt 310 ]; do sleep 1; done
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
# What an administrator copies to use it is outside /usr/share/doc, which
# minimal installs and slim images drop.
same "the playbook, the alert rules and the Zabbix template are in /usr/share/restart-verdict" \
  "$(inside sh -c 'cd /usr/share/restart-verdict && find . -type f | sort' | tr '\n' ' ')" \
  "./filter_plugins/restart_verdict.py ./restart-verdict.rules.test.yml ./restart-verdict.rules.yml ./restart-verdict.yml ./restart-verdict.zabbix.yaml "
same "... and a prometheus.yml that names the old path still finds the rules" \
  "$(inside readlink -f /usr/share/doc/restart-verdict/examples/restart-verdict.rules.yml)" \
  /usr/share/restart-verdict/restart-verdict.rules.yml
for timer in restart-verdict.timer restart-verdict-boot.timer; do
  same "$timer is enabled and waiting" \
    "$(inside systemctl is-enabled "$timer") $(inside systemctl is-active "$timer")" "enabled active"
done
matches "the boot check is due 5 minutes after boot" \
  "$(inside systemctl show -p TimersMonotonic --value restart-verdict-boot.timer)" '^\{ OnBootUSec=5min ; '
same "... with no random delay" "$(inside systemctl show -p RandomizedDelayUSec --value restart-verdict-boot.timer)" 0
# The daily timer fires at a random time after midnight: kept out of the
# steps below, whatever the time of day.
inside sh -c 'mkdir -p /run/systemd/system/restart-verdict.timer.d &&
  printf "[Timer]\nOnCalendar=\nOnCalendar=2100-01-01\n" >/run/systemd/system/restart-verdict.timer.d/not-today.conf &&
  systemctl daemon-reload && systemctl restart restart-verdict.timer'
# The one failure of systemd's own this test forgives, named exactly as seen
# here: systemd in a container on this kind of machine (a PID 1 that is not
# systemd, hybrid cgroups) at times cannot start a process of a unit it has
# just stopped: status 219/CGROUP on Debian 12, result "resources" ("Failed
# to spawn ... task") on 13. Any other status of systemd's (203 EXEC, 218
# CAPABILITIES, 226 NAMESPACE, 228 SECCOMP, 233 RUNTIME_DIRECTORY: what a
# mistake in the unit's own sandbox gives) is a failure. Each time it is
# forgiven is in the journal, counted at the end (forgiven_lines) and
# bounded there: the last step, after the check has run and published, or
# the check itself, which then never ran.
last_step_unspawned="^restart-verdict\.service: (Control process exited, code=exited, status=219/CGROUP|Failed to spawn 'stop-post' task)"
check_unspawned="^restart-verdict\.service: (Main process exited, code=exited, status=219/CGROUP|Failed to spawn 'start' task)"
# Measured in about a hundred starts per run: 1 on Debian 12 and 6 on
# Debian 13 on a busy machine, 14 and 17 on a quiet one. It is this
# environment's systemd, not load: the bound is about three times the most
# seen, so that only a failure that has become the rule fails here. What
# keeps a mistake of the unit's own from hiding is that no other status is
# forgiven and no forgiven start counts as a check.
max_forgiven=50
forgiven_lines() {
  inside journalctl -u restart-verdict.service --no-pager -o cat |
    grep -E "$last_step_unspawned|$check_unspawned" || true
}
# runs: the checks that have run. systemd says "Finished" once a check's last
# step (the metrics) is done; a check whose last step it could not start has
# run all the same.
runs() {
  inside journalctl -u restart-verdict.service --no-pager -o cat |
    grep -cE "^Finished restart-verdict\.service|$last_step_unspawned" || true
}
# runs_reach N: waits until N checks have finished, for up to 3 minutes (a
# check on a busy machine can take a while).
runs_reach() {
  local _
  for _ in $(seq 360); do [ "$(runs)" -ge "$1" ] && return; sleep 0.5; done
}
# fresh_check: a check that starts now, once the one running has ended: a
# start joins a check already running (the watcher's, apt's), which began
# with the settings of before.
# checks_ended: once no check runs (or three minutes have passed).
checks_ended() {
  # shellcheck disable=SC2016 # expanded by the shell inside
  inside sh -c 'for _ in $(seq 900); do
      case $(systemctl is-active restart-verdict.service) in activating | deactivating) sleep 0.2 ;; *) break ;; esac
    done'
}
fresh_check() {
  checks_ended
  inside systemctl start restart-verdict.service && return
  spawn_failed || return 1
  # Once more: what failed was systemd, never the check.
  echo "   systemd could not run the check's processes: $(inside systemctl show -p Result -p ExecMainStatus \
    -p ExecStopPost restart-verdict.service | grep -oE 'Result=[a-z-]+|ExecMainStatus=[0-9]+|status=[0-9]+' | tr '\n' ' ')"
  checks_ended
  inside systemctl reset-failed restart-verdict.service
  inside systemctl start restart-verdict.service
}
# spawn_failed: whether systemd failed to run one of the last check's
# processes in the one way forgiven here (see last_step_unspawned):
# "resources", or status 219 ("Failed at step CGROUP spawning ...").
spawn_failed() {
  inside systemctl show -p Result -p ExecMainStatus -p ExecStopPost restart-verdict.service |
    grep -Eq '^Result=resources$|^ExecMainStatus=219$|code=exited ; status=219 '
}
# fired OBJECT: whether the timer has fired this boot. systemctl shows the
# time as a span; the bus gives the number (0: never).
fired() {
  case $(inside busctl get-property org.freedesktop.systemd1 "/org/freedesktop/systemd1/unit/$1" \
    org.freedesktop.systemd1.Timer LastTriggerUSecMonotonic 2>/dev/null) in
  "t "[1-9]*) return 0 ;;
  esac
  return 1
}
# The installation asks for checks three times (the boot timer, the package,
# apt), each a restart of the one before: the last one ends.
runs_reach 1
checks_ended
same "the install publishes a first verdict, through the service" \
  "$([ "$(runs)" -ge 1 ] && echo ran) $(inside test -e /var/lib/restart-verdict/current/status && echo published)" \
  "ran published"
same "... and the boot timer, five minutes past boot, fired at once" \
  "$(fired restart_2dverdict_2dboot_2etimer && echo fired)" fired

step "a real stale service"
inside bash -c 'mkdir -p /usr/local/lib/x && cp /lib/x86_64-linux-gnu/libz.so.1 /usr/local/lib/x/ &&
  systemd-run --quiet --unit=stale-probe -E LD_PRELOAD=/usr/local/lib/x/libz.so.1 /bin/sleep infinity &&
  sleep 1 && rm /usr/local/lib/x/libz.so.1'
same "needrestart itself sees the stale service" "$(inside needrestart -b -r l 2>/dev/null | grep SVC)" \
  "NEEDRESTART-SVC: stale-probe.service"
fresh_check || true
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
refused=0 unstarted=0
for _ in $(seq 6); do
  if ! inside systemctl start restart-verdict.service; then
    # Under load, systemd in a container can fail to run a step of a unit
    # it has just stopped (see spawn_failed): when that step was the first,
    # no check ran for that start.
    if spawn_failed; then
      unstarted=$((unstarted + 1))
    else
      refused=$((refused + 1))
    fi
  fi
done
# systemd says a check finished once its last step (the metrics) is done.
runs_reach $((before + 6 - unstarted))
# A start systemd could not run is never counted as a check: every start it
# could run made one, and the forgiven ones are bounded at the end.
checks=$(($(runs) - before))
holds "six starts in a row: none refused ($refused), a check for each start systemd could run ($checks of $((6 - unstarted)))" \
  [ "$((refused == 0 && checks >= 6 - unstarted))" -eq 1 ]

step "the unit fails only when the check cannot tell"
inside sh -c 'mkdir -p /etc/systemd/system/restart-verdict.service.d &&
  printf "[Service]\nEnvironment=RESTART_VERDICT_CONFIG=/etc/restart-verdict-hangs RESTART_VERDICT_NEEDRESTART=/usr/local/sbin/needrestart\n" \
    >/etc/systemd/system/restart-verdict.service.d/hang.conf &&
  echo TIMEOUT=2 >/etc/restart-verdict-hangs &&
  printf "#!/bin/sh\nexec sleep 600\n" >/usr/local/sbin/needrestart && chmod +x /usr/local/sbin/needrestart &&
  systemctl daemon-reload'
started=$(date +%s)
fresh_check 2>/dev/null || true
same "a hung needrestart fails the unit" "$(inside systemctl show -p Result --value restart-verdict.service)" exit-code
same "... within its time limit" "$(($(date +%s) - started < 30))" 1
same "... and the last good verdict stays" "$(inside cat /var/lib/restart-verdict/verdict)" $'Services:\nstale-probe.service'
inside sh -c 'echo TIMEOUT=5m >/etc/restart-verdict-hangs && systemctl reset-failed restart-verdict.service'
fresh_check 2>/dev/null || true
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
fresh_check || true
same "a link planted at the metrics file: /etc/shadow is untouched" "$(shadow)" "$shadow_before"
kind=$(inside stat -c %F /var/lib/prometheus/node-exporter/restart_verdict.prom)
same "... and the metrics file is published in the link's place" "$kind" "regular file"
[ "$kind" = "regular file" ] || inside journalctl -u restart-verdict.service --no-pager -o short-monotonic -n 30 || true
# The owner swaps the directory for a link to /etc. needrestart runs inside
# the check's sandbox: a probe in its place notes the check's mount table and
# tries to write in /etc, then runs the real one.
cat >"$root/usr/local/sbin/needrestart-probe" <<'PROBE'
#!/bin/sh
awk '$5 == "/etc" || $5 == "/" { print $5, $6 }' /proc/self/mountinfo >/run/restart-verdict/probe-mounts
if touch /etc/restart-verdict-probe 2>/dev/null; then echo "NEEDRESTART-SVC: etc-was-writable"; fi
exec /usr/sbin/needrestart "$@"
PROBE
chmod 755 "$root/usr/local/sbin/needrestart-probe"
inside sh -c 'mkdir -p /etc/systemd/system/restart-verdict.service.d &&
  printf "[Service]\nEnvironment=RESTART_VERDICT_NEEDRESTART=/usr/local/sbin/needrestart-probe\n" \
    >/etc/systemd/system/restart-verdict.service.d/probe.conf && systemctl daemon-reload'
inside runuser -u promowner -- sh -c 'cd /var/lib/prometheus && mv node-exporter real && ln -s /etc node-exporter'
fresh_check 2>/dev/null || true
# A read-only root and no mount of its own for /etc: what systemd made of
# a ReadWritePaths= through the link.
matches "the directory swapped for a link to /etc: /etc stays read-only in the check" \
  "$(inside sh -c 'cat /run/restart-verdict/probe-mounts; ls /etc/restart-verdict-probe 2>&1 | grep -c "No such file"')" \
  $'^/ ro(,[^\n]*)?\n1$'
same "... the unit fails" "$(inside systemctl show -p Result --value restart-verdict.service)" exit-code
same "... nothing is written through it" "$(inside sh -c 'ls /etc/restart_verdict.prom /etc/.restart_verdict* 2>/dev/null | wc -l')" 0
# Once no check runs (a timer's may have begun meanwhile, and it notes its
# attempt before its last step fails the same way).
checks_ended
matches "... and the readers learn of it" \
  "$(inside runuser -u nobody -- /usr/lib/nagios/plugins/check_restart_verdict -b)" \
  "^RESTART_VERDICT UNKNOWN - last check failed at .*: cannot publish metrics: /var/lib/prometheus/node-exporter: /var/lib/prometheus/node-exporter is a symbolic link, which is not followed; the verdict published at"
inside sh -c 'cd /var/lib/prometheus && rm node-exporter && mv real node-exporter &&
  rm /etc/systemd/system/restart-verdict.service.d/probe.conf && systemctl daemon-reload &&
  systemctl reset-failed restart-verdict.service && systemctl start restart-verdict.service' || true

step "masking the service switches every trigger off"
inside systemctl mask --quiet restart-verdict.service
before="$(runs) $(inside readlink /var/lib/restart-verdict/current)"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "$deb" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
sleep 3
same "an apt run with the service masked: no check runs, nothing is published" \
  "$(runs) $(inside readlink /var/lib/restart-verdict/current)" "$before"
# Every route, not only the triggers: a check by hand, and the fleet's
# refresh (the plugin's -r, which restart-verdict-fleet, pdsh and Ansible use).
off="checks are switched off on this host: restart-verdict.service is masked (systemctl unmask restart-verdict.service)"
same "the service masked: a check by hand says checks are off, and runs none" \
  "$(inside /usr/libexec/restart-verdict/restart-verdict-check 2>&1 >/dev/null; echo "status $?")
$(inside readlink /var/lib/restart-verdict/current)" "restart-verdict-check: $off
status 3
${before#* }"
same "... and the fleet's refresh is unknown, saying why" \
  "$(inside /usr/lib/nagios/plugins/check_restart_verdict -b -r; echo "status $?")" \
  "RESTART_VERDICT UNKNOWN - refresh failed: restart-verdict-check: $off
status 3"
inside systemctl unmask --quiet restart-verdict.service

step "the apt hook, as apt reads it"
hook=$(inside apt-config dump --format '%v%n' DPkg::Post-Invoke | grep restart-verdict-check)
before=$(runs)
inside rm /var/lib/restart-verdict/current
same "the hook prints nothing" "$(inside sh -c "$hook" 2>&1)" ""
# The service has finished once systemd says so, after its last step.
runs_reach $((before + 1))
if [ "$(runs)" -eq "$before" ] && spawn_failed; then
  echo "   systemd could not run the check's processes; the hook once more"
  inside sh -c "$hook"
  runs_reach $((before + 1))
fi
same "the hook refreshes the state through the service" "$(runs) $(inside test -e /var/lib/restart-verdict/current && echo published)" \
  "$((before + 1)) published"

step "a package installed with plain dpkg -i refreshes the verdict"
# Any front end but apt has no hook: dpkg's file triggers ask for the check.
inside sh -c 'mkdir -p /tmp/probe/DEBIAN /tmp/probe/usr/lib/rv-dpkg-probe &&
  echo probe >/tmp/probe/usr/lib/rv-dpkg-probe/lib &&
  printf "Package: rv-dpkg-probe\nVersion: 1\nArchitecture: all\nMaintainer: t <t@example.org>\nDescription: probe\n" \
    >/tmp/probe/DEBIAN/control && dpkg-deb -b /tmp/probe /tmp/rv-dpkg-probe.deb >/dev/null'
checks_ended
before=$(runs) began=$SECONDS
inside dpkg -i /tmp/rv-dpkg-probe.deb >/dev/null
runs_reach $((before + 1))
took=$((SECONDS - began))
holds "dpkg -i of a package that ships a library: a check follows ($took s)" [ "$(runs)" -gt "$before" ]
echo "   dpkg -i to a published verdict: $took s"
inside dpkg --purge rv-dpkg-probe >/dev/null
checks_ended

step "the verdict follows a fix, with nobody acting; no one else decides how often"
same "the watcher runs" "$(inside systemctl is-active restart-verdict-watch.service)" active
watcher=$(inside systemctl show -p MainPID --value restart-verdict-watch.service)
watcher_name=$(inside busctl --system list --no-legend | awk -v pid="$watcher" '$1 ~ /^:/ && $2 == pid { print $1; exit }')
# For a minute, an unprivileged user sends what systemd and logind would
# send when a pending item ends, to the watcher alone and to all.
before=$(runs)
# shellcheck disable=SC2016 # expanded inside
inside runuser -u nobody -- sh -c 'end=$(($(date +%s) + 60)) sent=0
  job() { dbus-send --system --type=signal "$@" /org/freedesktop/systemd1 \
    org.freedesktop.systemd1.Manager.JobRemoved uint32:1 objpath:/org/freedesktop/systemd1/job/1 \
    string:stale-probe.service string:done; }
  session() { dbus-send --system --type=signal "$@" /org/freedesktop/login1 \
    org.freedesktop.login1.Manager.SessionRemoved string:c9 objpath:/org/freedesktop/login1/session/c9; }
  while [ "$(date +%s)" -lt "$end" ]; do
    job "--dest=$1" && job && session "--dest=$1" && session && sent=$((sent + 4))
    sleep 0.1
  done
  echo "   a minute of spoofed signals as nobody: $sent sent"' sh "$watcher_name"
same "a minute of spoofed signals, to the watcher and to all: no check" "$(($(runs) - before))" 0
# leaves_verdict SECONDS: whether the verdict stops naming the service
# within that time.
leaves_verdict() {
  local _
  for _ in $(seq "$1"); do
    inside grep -q stale-probe /var/lib/restart-verdict/verdict || return 0
    sleep 1
  done
  return 1
}
# start_unspawned: whether systemd itself failed to start a check since
# $since: then no check ran for the watcher's request.
start_unspawned() {
  inside journalctl -u restart-verdict.service --no-pager -o cat -S "@$since" | grep -qE "$check_unspawned"
}
started=$SECONDS since=$(date +%s)
inside systemctl restart stale-probe.service
if ! leaves_verdict 60 && start_unspawned; then
  # The watcher asks again for the next event, three minutes after the
  # check it asked for.
  echo "   systemd could not start the check the watcher asked for; the service restarted once more"
  # The watcher's requests are counted from here on.
  since=$(date +%s)
  inside systemctl restart stale-probe.service
  leaves_verdict 240 || true
fi
same "the restarted service leaves the verdict, with nobody acting" \
  "$(inside grep -c stale-probe /var/lib/restart-verdict/verdict)" 0
echo "   from the restart to a fresh verdict: $((SECONDS - started)) s"
# stale UNIT...: services that run a library deleted since they started.
stale() {
  # shellcheck disable=SC2016 # expanded inside
  inside sh -c 'cp /lib/x86_64-linux-gnu/libz.so.1 /usr/local/lib/x/ && for unit; do
      systemd-run --quiet --unit="$unit" -E LD_PRELOAD=/usr/local/lib/x/libz.so.1 /bin/sleep infinity
    done && sleep 1 && rm /usr/local/lib/x/libz.so.1' sh "$@"
}
# fixed UNIT: restarts UNIT and prints how long the verdict took to stop
# naming it (91: not within 90 s).
fixed() {
  local at=$SECONDS _
  inside systemctl restart "$1.service"
  for _ in $(seq 90); do
    inside grep -q "^$1" /var/lib/restart-verdict/verdict || { echo $((SECONDS - at)); return; }
    sleep 1
  done
  echo 91
}
# Fixes in a streak, as an administrator restarts one service after another
# (40 s apart): each is in the published verdict within a minute.
stale fix-a fix-b fix-c
fresh_check || true
same "three more stale services are pending" "$(inside grep -c '^fix-' /var/lib/restart-verdict/verdict)" 3
streak=""
for unit in fix-a fix-b fix-c; do
  began=$SECONDS
  took=$(fixed "$unit")
  streak+=" $took"
  holds "a streak of fixes 40 s apart: $unit leaves the verdict within a minute ($took s)" [ "$took" -le 60 ]
  while [ $((SECONDS - began)) -lt 40 ]; do sleep 1; done
done
echo "   three fixes 40 s apart, each to a fresh verdict:$streak s"
# A fix while a check runs that scanned before it (a timer's, apt's, here one
# whose needrestart takes 20 s after its scan): that check must not stand
# for the fix.
# shellcheck disable=SC2016 # the stand-in's own
printf '%s\n' '#!/bin/sh' 'report=$(/usr/sbin/needrestart "$@")' 'sleep 20' 'printf "%s\n" "$report"' \
  >"$root/usr/local/sbin/needrestart-slow"
chmod 755 "$root/usr/local/sbin/needrestart-slow"
inside sh -c 'mkdir -p /etc/systemd/system/restart-verdict.service.d &&
  printf "[Service]\nEnvironment=RESTART_VERDICT_NEEDRESTART=/usr/local/sbin/needrestart-slow\n" \
    >/etc/systemd/system/restart-verdict.service.d/slow.conf && systemctl daemon-reload'
stale fix-d
fresh_check || true
inside systemctl start --no-block restart-verdict.service
sleep 5 # it has scanned, and waits
took=$(fixed fix-d)
holds "a fix during a check that scanned before it: a check after the fix follows within a minute ($took s)" \
  [ "$took" -le 60 ]
inside sh -c 'rm /etc/systemd/system/restart-verdict.service.d/slow.conf && systemctl daemon-reload'
checks_ended
# From here on, the checks the watcher asks for are counted.
since=$(date +%s)
# A user logs in and out in a loop for a minute while a session is pending
# (needrestart reports none in a container: a stand-in says one is): the
# checks the watcher asks for stay three minutes apart.
printf '%s\n' '#!/bin/sh' 'echo "NEEDRESTART-VER: 3.11"' 'echo "NEEDRESTART-SESS: dev @ session #1"' \
  >"$root/usr/local/sbin/needrestart-session"
chmod 755 "$root/usr/local/sbin/needrestart-session"
inside sh -c 'mkdir -p /etc/systemd/system/restart-verdict.service.d &&
  printf "[Service]\nEnvironment=RESTART_VERDICT_NEEDRESTART=/usr/local/sbin/needrestart-session\n" \
    >/etc/systemd/system/restart-verdict.service.d/session.conf && systemctl daemon-reload'
fresh_check || true
same "a session is pending, as the stand-in says" "$(inside grep -c '^session' /var/lib/restart-verdict/current/since)" 1
# Each session ends with its scope (logind does not log each).
logouts() { inside journalctl --no-pager -o cat | grep -c '^session-[^ ]*\.scope: Deactivated successfully' || true; }
before=$(runs) before_logouts=$(logouts)
# shellcheck disable=SC2016 # expanded inside
# Each login is a PAM session that the container's systemd starts, as a
# login would be: pam_systemd registers it with logind.
inside sh -c 'end=$(($(date +%s) + 60)); while [ "$(date +%s)" -lt "$end" ]; do
  systemd-run --quiet --wait --uid=dev -p PAMName=login true; done'
loop_checks=$(($(runs) - before)) loop_logouts=$(($(logouts) - before_logouts))
echo "   a minute of logins and logouts: $loop_logouts sessions ended, $loop_checks check(s)"
holds "a minute of logins and logouts ($loop_logouts) makes at most the burst of three and one more ($loop_checks)" \
  [ "$((loop_logouts >= 10 && loop_checks <= 4))" -eq 1 ]
inside sh -c 'rm /etc/systemd/system/restart-verdict.service.d/session.conf && systemctl daemon-reload'
# The loop's events were deferred, not dropped, and the journal says when
# the deferred check is due. (Waited for here: the steps after this one
# restart the watcher, which forgets what it deferred.)
watcher_journal() {
  inside journalctl -u restart-verdict-watch.service --no-pager -o short-unix -S "@$since"
}
due=$(watcher_journal | awk '/the next check is due in/ { for (i = 1; i < NF; i++) if ($i == "in") d = int($1) + $(i + 1) } END { print d + 0 }')
holds "the journal says when a deferred check is due" [ "$due" -gt 0 ]
while [ "$(date +%s)" -lt $((due + 20)) ]; do sleep 5; done
starts=$(watcher_journal | awk '/a pending item ended: checking anew/ { print int($1) }' | tr '\n' ' ')
echo "   the watcher asked for checks at: $starts (the last deferred one due at $due)"
holds "the watcher asked for the check the loop deferred" \
  awk -v s="$starts" -v due="$due" 'BEGIN { n = split(s, t, " "); exit !(n > 0 && t[n] >= due - 1) }'
# At most three at once, then one a minute on average: in any span between
# two of its requests, no more than 3 + the minutes of the span (and one for
# the rounding of the times to seconds).
holds "... no more than three at once, then one a minute" \
  awk -v s="$starts" 'BEGIN { n = split(s, t, " ");
    for (i = 1; i <= n; i++) for (j = i; j <= n; j++) if (j - i + 1 > 3 + (t[j] - t[i]) / 60 + 1) exit 1 }'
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
# The null runner tests where it runs, here a booted container: the
# isolation the test declares, which the null runner cannot know it has.
if inside autopkgtest --no-built-binaries --ignore-restrictions=isolation-container /srv/src "$deb" -- null \
  >"$root.log" 2>&1; then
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
runs_reach $((before + 1))
# shellcheck disable=SC2016 # a dpkg-query format
matches "unattended-upgrades upgraded the library" "$(inside dpkg-query -W -f '${Version}' zlib1g)" '\+rv1$'
holds "the apt hook's check ran after the upgrade" [ "$(runs)" -gt "$before" ]
# unattended-upgrades.service, the daemon that waits for shutdown, maps the
# old library too and is rightly named; the upgrade's unit is not.
same "... and names no unit of the upgrade" \
  "$(inside grep -c apt-daily /var/lib/restart-verdict/verdict)" 0

step "the reboot marker: unattended-upgrades reboots for it, and only when asked for"
# A kernel pending, as a stand-in needrestart says (a container has none);
# unattended-upgrades set to reboot at 23:59.
printf '%s\n' '#!/bin/sh' \
  'printf "%s\n" "NEEDRESTART-VER: 3.11" "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.2" "NEEDRESTART-KSTA: 3"' \
  >"$root/usr/local/sbin/needrestart-kernel"
chmod 755 "$root/usr/local/sbin/needrestart-kernel"
inside sh -c 'mkdir -p /etc/systemd/system/restart-verdict.service.d &&
  printf "[Service]\nEnvironment=RESTART_VERDICT_NEEDRESTART=/usr/local/sbin/needrestart-kernel\n" \
    >/etc/systemd/system/restart-verdict.service.d/kernel.conf &&
  printf "%s\n" "Unattended-Upgrade::Automatic-Reboot \"true\";" \
    "Unattended-Upgrade::Automatic-Reboot-Time \"23:59\";" >/etc/apt/apt.conf.d/52rv-reboot &&
  systemctl daemon-reload'
# check_then_upgrade SETTING: a check with REBOOT_MARKER=SETTING, then unattended-upgrades.
check_then_upgrade() {
  inside sh -c "sed -i '/^REBOOT_MARKER=/d' /etc/default/restart-verdict &&
    echo REBOOT_MARKER=$1 >>/etc/default/restart-verdict"
  fresh_check >/dev/null 2>&1 || true
  inside unattended-upgrade >/dev/null 2>&1 || true
}
scheduled() { inside sh -c 'if [ -e /run/systemd/shutdown/scheduled ]; then echo scheduled; else echo none; fi'; }
check_then_upgrade reboot
same "REBOOT_MARKER=reboot, a kernel pending: the marker is written and unattended-upgrades schedules the reboot" \
  "$(inside cat /run/reboot-required /run/reboot-required.pkgs 2>&1 | tr '\n' '|') $(scheduled)" \
  "*** System restart required ***|restart-verdict| scheduled"
inside shutdown -c 2>/dev/null || true
same "... and the reboot is cancelled" "$(scheduled)" none
check_then_upgrade no
same "REBOOT_MARKER=no: its marker goes, and no reboot is scheduled" \
  "$(inside sh -c 'ls /run/reboot-required 2>&1 | grep -c "No such file"') $(scheduled)" "1 none"
# Another program's marker stays through a check with nothing pending.
inside sh -c 'rm /etc/systemd/system/restart-verdict.service.d/kernel.conf && systemctl daemon-reload &&
  echo "*** System restart required ***" >/run/reboot-required'
check_then_upgrade reboot
inside shutdown -c 2>/dev/null || true
same "another program's marker survives a check with nothing pending" \
  "$(inside cat /run/reboot-required)" "*** System restart required ***"
inside sh -c 'rm -rf /run/reboot-required /etc/apt/apt.conf.d/52rv-reboot /etc/apt/apt.conf.d/52rv-local \
    /etc/apt/sources.list.d/rv-local.list /srv/repo && sed -i "/^REBOOT_MARKER=/d" /etc/default/restart-verdict'

step "the boot check waits for the clock where the host waits for it"
# A service that holds time-sync.target until the clock is (said to be)
# synchronised, as systemd-time-wait-sync.service does; and the boot timer
# as shipped under another name, since this boot's has fired already (a
# timer that fired keeps its last trigger when started again).
printf '%s\n' '[Unit]' 'DefaultDependencies=no' 'Before=time-sync.target' 'Wants=time-sync.target' \
  '[Service]' 'Type=oneshot' "ExecStart=/bin/sh -c 'while [ ! -e /run/rv-synced ]; do sleep 0.2; done'" \
  >"$root/etc/systemd/system/rv-wait-sync.service"
timer_dir=$(inside pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /lib/systemd/system)
inside sh -c "cp $timer_dir/restart-verdict-boot.timer /etc/systemd/system/rv-boot-copy.timer &&
  systemctl daemon-reload && systemctl stop time-sync.target &&
  systemctl start --no-block rv-wait-sync.service && systemctl start --no-block rv-boot-copy.timer"
before=$(runs)
sleep 10
same "clock not yet synchronised: the boot check waits" \
  "$(inside systemctl is-active rv-boot-copy.timer) $(($(runs) - before))" "inactive 0"
inside touch /run/rv-synced
# The timer fires at once; the check it starts may take a while on a busy
# machine (the other release's Zabbix starting, say).
for _ in $(seq 60); do fired rv_2dboot_2dcopy_2etimer && break; sleep 0.5; done
same "synchronised: the boot timer fires (past its five minutes, at once)" \
  "$(inside systemctl is-active rv-boot-copy.timer) $(fired rv_2dboot_2dcopy_2etimer && echo fired)" "active fired"
runs_reach $((before + 1))
if [ "$(runs)" -gt "$before" ]; then
  pass
else
  fail "... and the check it starts runs (within 3 minutes)"
  inside systemctl status --no-pager -n 10 restart-verdict.service || true
fi
inside sh -c 'systemctl stop rv-boot-copy.timer && rm /etc/systemd/system/rv-wait-sync.service \
  /etc/systemd/system/rv-boot-copy.timer && systemctl daemon-reload'

step "Zabbix: the template in a real server, frontend and agent"
# The containers share the host's network: one release at a time listens on
# Zabbix's, the web server's and PostgreSQL's ports.
exec {ports}>/run/restart-verdict-test-ports.lock
flock "$ports"
# One stale service, and none else (earlier steps left some, and the
# upgraded zlib left systemd itself stale: needrestart's systemd-manager).
inside sh -c 'systemctl daemon-reexec
  needrestart -b -r l 2>/dev/null | sed -n "s/^NEEDRESTART-SVC: \(.*\.service\)$/\1/p" |
    xargs -r systemctl restart' || true
inside sh -c 'cp /lib/x86_64-linux-gnu/libz.so.1 /usr/local/lib/x/ &&
  systemd-run --quiet --unit=stale-zabbix -E LD_PRELOAD=/usr/local/lib/x/libz.so.1 /bin/sleep infinity &&
  sleep 1 && rm /usr/local/lib/x/libz.so.1'
fresh_check || true
zabbix_status=0
inside bash /srv/src/tests/zabbix_test.sh /srv/src/contrib/zabbix/restart-verdict.zabbix.yaml \
  stale-zabbix.service >"$root.log" 2>&1 || zabbix_status=$?
grep -E '^   |^SKIP|^FAIL|passed' "$root.log" || true
case $zabbix_status in
0) pass ;;
77) ;;
*) fail "the Zabbix template" && tail -n 20 "$root.log" ;;
esac
inside systemctl stop stale-zabbix.service zabbix-server zabbix-agent apache2 postgresql 2>/dev/null || true
flock -u "$ports"

step "remove and purge during a check leave no live-looking metrics"
inside bash -c 'cp /lib/x86_64-linux-gnu/libz.so.1 /usr/local/lib/x/ &&
  systemd-run --quiet --unit=stale-probe-2 -E LD_PRELOAD=/usr/local/lib/x/libz.so.1 /bin/sleep infinity &&
  sleep 1 && rm /usr/local/lib/x/libz.so.1 && systemctl start restart-verdict.service' || true
banner() { inside run-parts --lsbsysinit /etc/update-motd.d | grep -c '^Restart verdict' || true; }
same "installed: the banner shows the verdict" "$(banner)" 1
# needrestart takes twenty seconds: the removal comes in the middle of a check.
printf '%s\n' '#!/bin/sh' 'sleep 20' 'exec /usr/sbin/needrestart "$@"' >"$root/usr/local/sbin/needrestart-slow"
chmod 755 "$root/usr/local/sbin/needrestart-slow"
inside sh -c 'mkdir -p /etc/systemd/system/restart-verdict.service.d &&
  printf "[Service]\nEnvironment=RESTART_VERDICT_NEEDRESTART=/usr/local/sbin/needrestart-slow\n" \
    >/etc/systemd/system/restart-verdict.service.d/slow.conf && systemctl daemon-reload'
during_check() {
  inside systemctl start --no-block restart-verdict.service
  for _ in $(seq 50); do inside pgrep -f needrestart-slow >/dev/null && break; sleep 0.2; done
  inside pgrep -f needrestart-slow >/dev/null
}
# Waits up to 10 s for what is still ending (a stopped check's last step,
# needrestart's own apt hook): a check left running, with its 20-second
# needrestart, outlasts that. What is left is shown, with who started it.
metrics_left() {
  # shellcheck disable=SC2016 # expanded by the shell inside
  inside sh -c 'checks="[r]estart-verdict-check|[n]eedrestart"
    for _ in $(seq 50); do pgrep -f "$checks" >/dev/null || break; sleep 0.2; done
    ls /var/lib/prometheus/node-exporter/restart_verdict.prom 2>/dev/null | wc -l
    left=$(pgrep -f "$checks")
    echo "$left" | grep -c . || true
    for p in $left; do
      ps -o pid=,ppid=,etimes=,args= -p "$p"; cat "/proc/$p/cgroup"
    done >&2
    [ -z "$left" ] ||
      journalctl -q -n 20 -o short-monotonic -u restart-verdict.service -u restart-verdict-watch.service >&2'
}
holds "a check is running" during_check
# A refresh asked for now (by an upgrade, say) needs a check that starts
# after it: the running one began before.
main_started() { inside systemctl show -p ExecMainStartTimestampMonotonic --value restart-verdict.service; }
before=$(main_started)
inside /usr/libexec/restart-verdict/restart-verdict-check --refresh
for _ in $(seq 50); do [ "$(main_started)" != "$before" ] && break; sleep 0.2; done
holds "a refresh during a check starts a check anew" [ "$(main_started)" -gt "$before" ]
inside env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q restart-verdict >/dev/null 2>&1
same "removed during a check: no metrics file, no check left" "$(metrics_left)" $'0\n0'
same "removed: the banner says nothing" "$(banner)" 0
before=$(runs)
same "removed: the apt hook does nothing" "$(inside sh -c "$hook" 2>&1; echo "status $?")" "status 0"
sleep 2
same "... and starts no check" "$(runs)" "$before"
same "removed: the metrics are withdrawn" \
  "$(inside ls /var/lib/prometheus/node-exporter/restart_verdict.prom 2>&1 | grep -c 'No such file')" 1
# Installed again, and purged in the middle of a check.
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
holds "a check is running again" during_check
# The stamp as systemd leaves it once the timer has fired.
inside touch /var/lib/systemd/timers/stamp-restart-verdict.timer
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q restart-verdict >/dev/null 2>&1
same "purged during a check: no metrics file, no check left" "$(metrics_left)" $'0\n0'
same "purged: no state, timer link, timer stamp, banner or hook left" \
  "$(inside sh -c 'ls -d /var/lib/restart-verdict /run/restart-verdict \
     /etc/systemd/system/timers.target.wants/restart-verdict.timer \
     /etc/systemd/system/timers.target.wants/restart-verdict-boot.timer \
     /etc/systemd/system/multi-user.target.wants/restart-verdict-watch.service \
     /var/lib/systemd/timers/stamp-restart-verdict.timer /etc/update-motd.d/90-restart-verdict \
     /etc/apt/apt.conf.d/99restart-verdict 2>&1 | grep -c "No such file"')" 8
inside sh -c 'rm -r /etc/systemd/system/restart-verdict.service.d && systemctl daemon-reload'

step "an upgrade from the previous version keeps an admin's old-format settings working"
cp -r "$repo" "$root/srv/previous"
inside sh -c 'echo "deb [trusted=yes] file:/srv/previous ./" >/etc/apt/sources.list.d/rv-previous.list &&
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q restart-verdict=1.0.0' \
  >"$root.log" 2>&1 || { tail -n 20 "$root.log"; exit 1; }
# The admin edits the settings, in the forms the shell fragment it was allowed.
inside sh -c 'printf "%s\n" "# Our hosts boot outside kernels." "NEEDRESTART_OPTS=\"-l\"" \
  "export TIMEOUT='"'"'600'"'"'" "STALE_AFTER=\"172800\"  # two days" >>/etc/default/restart-verdict'
upgrade=$(inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Options::=--force-confold \
  "$deb" 2>&1) || { tail -n 20 <<<"$upgrade"; exit 1; }
same "the upgrade keeps the admin's file" "$(inside grep -c '^export TIMEOUT=.600.$' /etc/default/restart-verdict)" 1
same "... and prints no warning" "$(grep -iE '^(warning|w): |warning: stopping' <<<"$upgrade" || true)" ""
upgraded_at=$(date +%s)
fresh_check || true
settings_taken="$(inside systemctl show -p Result --value restart-verdict.service) $(inside grep -c '"stale_after": 172800' /var/lib/restart-verdict/verdict.json)"
same "... and the check takes the admin's settings" "$settings_taken" "success 1"
if [ "$settings_taken" != "success 1" ]; then
  inside sh -c "grep -v '^#' /etc/default/restart-verdict; ls -l /var/lib/restart-verdict/ /etc/systemd/system/restart-verdict.service.d;
    head -n 12 /var/lib/restart-verdict/verdict.json; systemctl status --no-pager restart-verdict.service;
    journalctl --no-pager -o short-unix -S @$((upgraded_at - 60)) | grep -v 'session-\|(ct-' | tail -n 60" 2>&1 || true
fi
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q restart-verdict >/dev/null 2>&1

step "done"
forgiven_lines >"$root.forgiven"
forgiven=$(grep -c . "$root.forgiven" || true)
echo "   $release: systemd could not start the check's processes $forgiven times (status 219/CGROUP or result resources), forgiven:"
sed 's/^/     /' "$root.forgiven"
holds "systemd's own failures forgiven at most $max_forgiven times ($forgiven)" [ "$forgiven" -le "$max_forgiven" ]
stop_container
checks_done
