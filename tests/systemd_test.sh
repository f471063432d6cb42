#!/bin/bash
# Builds, lints and tests the Debian package on one Debian release, the way
# Debian would: built as root in a plain chroot of that release (policy-rc.d
# says no there, and Ansible is installed), checked by the release's lintian
# and by piuparts (install and purge, and an upgrade from the previous
# version served from a local repository), then installed with apt in a
# booted systemd with the release's real needrestart; the README's quick
# start runs first, on the bare root, as a user with sudo and as root. Then each
# scenario in tests/systemd/ runs against the installed package, one at a
# time and in the order of their names, each with its own setup and its own
# cleanup (its drop-ins, stand-ins, stale services and settings go with
# it), so that nothing of one leaks into the next and a failure names its
# scenario.
#   systemd_test.sh RELEASE [SCENARIO...]
#     RELEASE    bookworm (Debian 12) or trixie (Debian 13)
#     SCENARIO   the scenarios to run, by name (30-watcher-fixes); all by default
# Needs root, debootstrap, systemd-nspawn, piuparts, apt-ftparchive and the
# Debian archive that this machine's apt sources name (or DEBIAN_MIRROR);
# takes about half an hour. Prints lintian's and piuparts' verdicts, the
# costs measured on the way and each step's time; on a failure, keeps the
# logs (each scenario's, and the container's journal) and prints where.
set -eu -o pipefail
release=${1:-}
case $release in
bookworm) number=12 ;;
trixie) number=13 ;;
*) echo "usage: systemd_test.sh bookworm|trixie [SCENARIO...]" >&2; exit 2 ;;
esac
shift
top=$(cd "$(dirname "$0")/.." && pwd)
scenarios=()
if [ $# -eq 0 ]; then
  scenarios=("$top"/tests/systemd/[0-9]*.sh)
else
  for name; do
    [ -f "$top/tests/systemd/$name.sh" ] || { echo "systemd_test.sh: no scenario $name" >&2; exit 2; }
    scenarios+=("$top/tests/systemd/$name.sh")
  done
fi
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
build=$root.build pristine=$root.pristine repo=$root.repo logs=$root.logs
mkdir "$logs"
nspawn="" leader="" cgroup_dirs=()
stop_container() {
  if [ -n "$leader" ]; then nsenter -t "$leader" -a systemctl poweroff >/dev/null 2>&1 || true; fi
  for _ in $(seq 100); do
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.2
  done
  kill -KILL "$nspawn" 2>/dev/null || true
  wait "$nspawn" 2>/dev/null || true
  nspawn="" leader=""
  local dir
  for dir in "${cgroup_dirs[@]}"; do
    find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
}
# The logs go once every check has passed; kept otherwise, however it ended.
keep_logs=1
cleanup() {
  [ -z "$nspawn" ] || stop_container
  umount -l "$build/proc" "$build/dev" 2>/dev/null || true
  rm -rf "$root" "$build" "$pristine" "$repo" "$root.log" "$root.boot" "$root.piuparts" "$root.forgiven" \
    "$root.results" "$root.cgroups"
  if [ -n "$keep_logs" ]; then
    echo "   $release: the logs are kept in $logs"
  else
    rm -rf "$logs"
  fi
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
# shellcheck source=tests/systemd/lib.sh
. "$top/tests/systemd/lib.sh"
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
# own_cgroup: moves this shell into a cgroup of its own, in each hierarchy
# that holds processes (cgroup2, and systemd's own where it is v1). nspawn
# puts the container's systemd into "payload" below the cgroup it starts
# in: two containers started from one cgroup (both releases side by side,
# as CI runs them) would share it, and each one's systemd would remove the
# cgroups of the other's units as its own ended, which is how systemd
# inside came to fail to start the check's processes ("Failed to spawn
# ... task: No such file or directory", status 219/CGROUP).
own_cgroup() {
  local line mount dir
  while IFS= read -r line; do
    case $line in
    0::*) mount=$(findmnt -n -t cgroup2 -o TARGET | head -n 1) ;;
    *:name=systemd:*) mount=$(findmnt -n -t cgroup -O name=systemd -o TARGET | head -n 1) ;;
    *) continue ;;
    esac
    [ -n "$mount" ] || continue
    dir=$mount${line#*:*:}
    dir=${dir%/}/restart-verdict-test-$release-$$
    mkdir -p "$dir"
    echo "$BASHPID" >"$dir/cgroup.procs"
    echo "$dir"
  done </proc/self/cgroup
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
# The previous version's repository, for the upgrade scenario.
cp -r "$repo" "$root/srv/previous"

# nspawn from a cgroup of its own (own_cgroup), whose directories go with
# the container.
{
  own_cgroup >"$root.cgroups"
  exec systemd-nspawn --register=no --keep-unit -D "$root" -b --console=pipe >"$root.boot" 2>&1
} &
nspawn=$!
# The container's systemd, once nspawn has started it.
for _ in $(seq 150); do
  leader=$(ps --ppid "$nspawn" -o pid=,comm= | awk '$2 == "systemd" { print $1 }' || true)
  [ -z "$leader" ] || break
  sleep 0.2
done
[ -n "$leader" ] || { echo "the container did not start"; cat "$root.boot"; exit 1; }
mapfile -t cgroup_dirs <"$root.cgroups"
timeout 120 nsenter -t "$leader" -a systemctl is-system-running --wait >/dev/null 2>&1 || true
booted=$SECONDS

step "the README's quick start, on the bare root: as a user with sudo from their home, as root from /root"
inside sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q sudo >/dev/null &&
  useradd -m dev && echo "dev ALL=(ALL) NOPASSWD:ALL" >/etc/sudoers.d/dev &&
  cp -r /srv/src /home/dev/src && chown -R dev: /home/dev/src && cp -r /srv/src /root/src'
# The two commands as the README has them.
quick_start=$(grep -E '^    tools/install-deps (build|test) ' "$top/README.md")
same "the README has two quick-start commands" "$(wc -l <<<"$quick_start")" 2
# Where each clones: a user in their home, root in root's (mode 700, which
# no other user may enter).
for who in dev root; do
  n=0
  while IFS= read -r command; do
    n=$((n + 1))
    started=$SECONDS
    if inside runuser -u "$who" -- sh -c "cd ~$who/src && $command" >"$root.log" 2>&1; then
      pass
      echo "   quick start $n as $who: $((SECONDS - started)) s"
    else
      fail "quick start $n as $who: $command"
      tail -n 30 "$root.log"
    fi
    [ "$n" -ne 1 ] || same "quick start 1 as $who prints the verdict" "$(grep -c '^Kernel mismatch' "$root.log")" 1
    [ "$n" -ne 2 ] || same "quick start 2 as $who: no test is skipped" \
      "$(grep -cE '\*\*\*Skipped|^SKIP' "$root.log")" 0
  done <<<"$quick_start"
done

step "the package installs, as the README says"
# A host has been up for more than five minutes when a package comes, as a
# rule: then the boot timer fires with the installation, as it does there,
# and never in the middle of a later scenario that counts checks.
while [ $((SECONDS - booted)) -lt 310 ]; do sleep 1; done
install_package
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
# The installation asks for checks three times (the boot timer, the package,
# apt), each a restart of the one before: the last one ends.
runs_reach 1
checks_ended
same "the install publishes a first verdict, through the service" \
  "$([ "$(runs)" -ge 1 ] && echo ran) $(inside test -e /var/lib/restart-verdict/current/status && echo published)" \
  "ran published"
same "... and the boot timer, five minutes past boot, fired at once" \
  "$(fired restart_2dverdict_2dboot_2etimer && echo fired)" fired
# The daily timer fires at a random time after midnight: kept out of the
# scenarios, whatever the time of day.
inside sh -c 'mkdir -p /run/systemd/system/restart-verdict.timer.d &&
  printf "[Timer]\nOnCalendar=\nOnCalendar=2100-01-01\n" >/run/systemd/system/restart-verdict.timer.d/not-today.conf &&
  systemctl daemon-reload && systemctl restart restart-verdict.timer'
# The settings as installed, which every scenario ends with.
inside cp /etc/default/restart-verdict /var/tmp/restart-verdict.default

for scenario in "${scenarios[@]}"; do
  run_scenario "$scenario"
done

step "done"
forgiven_summary
[ "$failed" -eq 0 ] || inside journalctl --no-pager -o short-unix >"$logs/journal" 2>&1 || true
stop_container
[ "$failed" -ne 0 ] || keep_logs=""
checks_done
