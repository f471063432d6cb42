# unattended-upgrades on 40 packages: with the reboot marker asked for, at most two scans inside its run, and the marker in place before it decides; its time beside the same run without the marker
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
inside sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q unattended-upgrades apt-utils' >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
# Every needrestart scan is noted in the journal (tag rv-scan) with the
# cgroup it ran in: the service's, or the upgrade's own for the apt hook's
# checks inside its run.
# shellcheck disable=SC2016 # the wrapper's own
inside sh -c 'dpkg-divert --local --quiet --rename --divert /usr/sbin/needrestart.rv-real --add /usr/sbin/needrestart &&
  printf "%s\n" "#!/bin/sh" "logger -t rv-scan -- \"\$(cut -d: -f3 /proc/self/cgroup) \$*\"" \
    "exec /usr/sbin/needrestart.rv-real \"\$@\"" >/usr/sbin/needrestart &&
  chmod 755 /usr/sbin/needrestart'
at_exit "inside sh -c 'rm -f /usr/sbin/needrestart && dpkg-divert --local --quiet --rename --remove /usr/sbin/needrestart'"
# Forty packages, each a library under /usr/lib (what dpkg's triggers and the
# apt hook react to), at version 1 installed and versions 2 and 3 in a local
# repository that unattended-upgrades takes from alone.
# shellcheck disable=SC2016 # expanded inside
inside sh -c 'set -e
  rm -rf /srv/many && mkdir -p /srv/many && cd /srv/many
  for n in $(seq 40); do
    for v in 1 2 3; do
      d=rv-many-$n-$v && mkdir -p "$d/DEBIAN" "$d/usr/lib/rv-many"
      printf "%s\n" "Package: rv-many-$n" "Version: $v" "Architecture: all" \
        "Maintainer: Test <test@example.org>" "Description: one of forty" >"$d/DEBIAN/control"
      echo "$n $v" >"$d/usr/lib/rv-many/lib$n.so"
      dpkg-deb -b "$d" "rv-many-${n}_${v}_all.deb" >/dev/null && rm -r "$d"
    done
  done
  dpkg -i rv-many-*_1_all.deb >/dev/null
  mkdir -p v2 v3 && mv rv-many-*_2_all.deb v2/ && mv rv-many-*_3_all.deb v3/
  chown -R _apt /srv/many
  printf "%s\n" "#clear Unattended-Upgrade::Origins-Pattern;" \
    "Unattended-Upgrade::Origins-Pattern { \"origin=rv-many\"; };" \
    "Unattended-Upgrade::Automatic-Reboot \"false\";" >/etc/apt/apt.conf.d/52rv-many'
many_cleanup() {
  # shellcheck disable=SC2016 # a dpkg-query format
  inside sh -c 'rm -rf /etc/apt/apt.conf.d/52rv-many /etc/apt/sources.list.d/rv-many.list /srv/many
    dpkg-query -W -f "\${Package}\n" "rv-many-*" | xargs -r dpkg --purge >/dev/null
    apt-get update -q >/dev/null'
}
at_exit many_cleanup
# serve VERSION: the repository serves that version of the forty.
serve() {
  # shellcheck disable=SC2016 # expanded inside
  inside sh -c 'set -e; cd /srv/many/v$1
    apt-ftparchive packages . >Packages
    apt-ftparchive -o APT::FTPArchive::Release::Origin=rv-many release . >Release
    echo "deb [trusted=yes] file:/srv/many/v$1 ./" >/etc/apt/sources.list.d/rv-many.list
    apt-get update -q >/dev/null' sh "$1"
}
# upgrade VERSION: one unattended-upgrades run to it; sets $took (seconds),
# $ended (when it ended) and $scans (needrestart's scans inside its run).
upgrade() {
  local began
  serve "$1"
  checks_ended
  began=$(inside date +%s)
  inside systemd-run --quiet --wait --unit="rv-many-upgrade-$1" -p Type=oneshot unattended-upgrade
  ended=$(inside date +%s)
  took=$((ended - began))
  scans=$(inside journalctl -t rv-scan -o cat --no-pager -S "@$began" |
    grep -c -- "/rv-many-upgrade-$1\.service .*-b" || true)
  # shellcheck disable=SC2016 # a dpkg-query format
  same "unattended-upgrades upgraded the forty to $1" \
    "$(inside dpkg-query -W -f '${Version}\n' 'rv-many-*' | sort -u)" "$1"
}

# A service on a library the first upgrade's run replaces, so that a
# restart is pending throughout and the marker has something to mark.
stale rv-many-stale
start_check || true

setting REBOOT_MARKER=no
upgrade 2
plain_took=$took plain_scans=$scans
setting REBOOT_MARKER=restarts
inside rm -f /run/reboot-required /run/reboot-required.pkgs
at_exit "inside sh -c 'rm -f /run/reboot-required /run/reboot-required.pkgs /run/restart-verdict/reboot-marker'"
upgrade 3
echo "   unattended-upgrades, 40 packages: $plain_took s and $plain_scans scans without the marker," \
  "$took s and $scans scans with REBOOT_MARKER=restarts"
holds "with the marker, at most two scans inside the run ($scans)" [ "$scans" -le 2 ]
holds "... and at least one: the marker's check ran inside it" [ "$scans" -ge 1 ]
holds "without it, none inside the run: the usual check follows it ($plain_scans)" [ "$plain_scans" -eq 0 ]
same "the marker is in place, for what was left behind" \
  "$(inside cat /run/reboot-required.pkgs 2>&1)" "restart-verdict"
holds "... made inside the run, before it decided" \
  [ "$(inside stat -c %Y /run/reboot-required.pkgs)" -le "$ended" ]
