# the reboot marker: unattended-upgrades reboots for it, and only when asked for
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
inside sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q unattended-upgrades' >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
# unattended-upgrades set to reboot at 23:59, with nothing to upgrade.
inside sh -c 'printf "%s\n" "#clear Unattended-Upgrade::Origins-Pattern;" \
  "Unattended-Upgrade::Automatic-Reboot \"true\";" "Unattended-Upgrade::Automatic-Reboot-Time \"23:59\";" \
  >/etc/apt/apt.conf.d/52rv-reboot'
at_exit "inside sh -c 'shutdown -c 2>/dev/null; rm -f /etc/apt/apt.conf.d/52rv-reboot /run/reboot-required /run/reboot-required.pkgs'"
# A kernel pending, as a stand-in needrestart says (a container has none).
printf '%s\n' '#!/bin/sh' \
  'printf "%s\n" "NEEDRESTART-VER: 3.11" "NEEDRESTART-KCUR: 6.1" "NEEDRESTART-KEXP: 6.2" "NEEDRESTART-KSTA: 3"' |
  stand_in needrestart-kernel
# check_then_upgrade SETTING: a check with REBOOT_MARKER=SETTING, then unattended-upgrades.
check_then_upgrade() {
  setting "REBOOT_MARKER=$1"
  start_check >/dev/null 2>&1 || true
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
inside sh -c 'rm /run/systemd/system/restart-verdict.service.d/stand-in.conf && systemctl daemon-reload &&
  echo "*** System restart required ***" >/run/reboot-required'
check_then_upgrade reboot
inside shutdown -c 2>/dev/null || true
same "another program's marker survives a check with nothing pending" \
  "$(inside cat /run/reboot-required)" "*** System restart required ***"
