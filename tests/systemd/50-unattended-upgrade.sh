# an unattended upgrade: the restarts it leaves behind are marked before it decides, so it reboots in the same run, and none of its own units are in the verdict
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
inside sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q unattended-upgrades apt-utils' >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
# A local repository serves a newer zlib1g, and unattended-upgrades takes
# it from there alone, and reboots at 23:59 when a reboot is marked.
# shellcheck disable=SC2016 # expanded inside
inside sh -c 'set -e
  rm -rf /srv/repo && mkdir -p /srv/repo && chown _apt /srv/repo && cd /srv/repo && apt-get download -q zlib1g >/dev/null
  deb=$(ls zlib1g_*.deb) && dpkg-deb -R "$deb" pkg && rm "$deb"
  sed -i "s/^Version: .*/&+rv1/" pkg/DEBIAN/control
  dpkg-deb -b pkg zlib1g_rv1_amd64.deb >/dev/null && rm -r pkg
  apt-ftparchive packages . >Packages
  apt-ftparchive -o APT::FTPArchive::Release::Origin=rv-local release . >Release
  echo "deb [trusted=yes] file:/srv/repo ./" >/etc/apt/sources.list.d/rv-local.list
  printf "%s\n" "#clear Unattended-Upgrade::Origins-Pattern;" \
    "Unattended-Upgrade::Origins-Pattern { \"origin=rv-local\"; };" \
    "APT::Periodic::Update-Package-Lists \"0\";" "APT::Periodic::Unattended-Upgrade \"1\";" \
    "Unattended-Upgrade::Automatic-Reboot \"true\";" "Unattended-Upgrade::Automatic-Reboot-Time \"23:59\";" \
    >/etc/apt/apt.conf.d/52rv-local
  apt-get update -q >/dev/null'
at_exit "inside sh -c 'rm -rf /etc/apt/apt.conf.d/52rv-local /etc/apt/sources.list.d/rv-local.list /srv/repo &&
  apt-get update -q >/dev/null'"
# The upgraded library leaves systemd itself on the old one: afterwards it
# runs the new one.
at_exit "inside systemctl daemon-reexec"
setting REBOOT_MARKER=restarts
# A service on the library as installed, which the upgrade leaves behind.
inside systemd-run --quiet --unit=left-behind -E LD_PRELOAD=/lib/x86_64-linux-gnu/libz.so.1 /bin/sleep infinity
at_exit "inside systemctl stop left-behind.service"
at_exit "inside sh -c 'shutdown -c 2>/dev/null; rm -f /run/reboot-required /run/reboot-required.pkgs /run/restart-verdict/reboot-marker'"
start_check || true
same "before the upgrade: nothing pending, no marker" \
  "$(inside cat /var/lib/restart-verdict/verdict) $(inside sh -c 'ls /run/reboot-required 2>&1 | grep -c "No such file"')" " 1"
before=$(runs) began=$(date +%s)
inside systemctl start apt-daily-upgrade.service || true
# shellcheck disable=SC2016 # a dpkg-query format
matches "unattended-upgrades upgraded the library" "$(inside dpkg-query -W -f '${Version}' zlib1g)" '\+rv1$'
scheduled=$(inside sh -c 'stat -c %Y /run/systemd/shutdown/scheduled 2>/dev/null' || true)
if [ -n "$scheduled" ]; then
  pass
  echo "   unattended-upgrades' run to the reboot it scheduled: $((scheduled - began)) s"
else
  fail "the same unattended-upgrades run schedules the reboot for what it left behind" \
    "$(inside tail -n 5 /var/log/unattended-upgrades/unattended-upgrades.log 2>&1)"
fi
same "... for the marker this check made, before it decided" \
  "$(inside cat /run/reboot-required /run/reboot-required.pkgs 2>&1 | tr '\n' '|')" \
  "*** System restart required ***|restart-verdict|"
runs_reach $((before + 1))
holds "the apt hook's check ran after the upgrade" [ "$(runs)" -gt "$before" ]
same "... and names what the upgrade left behind" "$(inside grep -c '^left-behind' /var/lib/restart-verdict/verdict)" 1
# unattended-upgrades.service, the daemon that waits for shutdown, maps the
# old library too and is rightly named; the upgrade's unit is not.
same "... and names no unit of the upgrade" \
  "$(inside grep -c apt-daily /var/lib/restart-verdict/verdict)" 0
