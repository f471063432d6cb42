# an upgrade from the previous version keeps an admin's old-format settings working
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q restart-verdict >/dev/null 2>&1
inside sh -c 'echo "deb [trusted=yes] file:/srv/previous ./" >/etc/apt/sources.list.d/rv-previous.list &&
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q restart-verdict=1.0.0' \
  >"$root.log" 2>&1 || { tail -n 20 "$root.log"; exit 1; }
at_exit "inside sh -c 'rm /etc/apt/sources.list.d/rv-previous.list && apt-get update -q >/dev/null'"
# The admin edits the settings, in the forms the shell fragment it was allowed.
inside sh -c 'printf "%s\n" "# Our hosts boot outside kernels." "NEEDRESTART_OPTS=\"-l\"" \
  "export TIMEOUT='"'"'600'"'"'" "STALE_AFTER=\"172800\"  # two days" >>/etc/default/restart-verdict'
upgrade=$(inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Options::=--force-confold \
  "$deb" 2>&1) || { tail -n 20 <<<"$upgrade"; exit 1; }
same "the upgrade keeps the admin's file" "$(inside grep -c '^export TIMEOUT=.600.$' /etc/default/restart-verdict)" 1
same "... and prints no warning" "$(grep -iE '^(warning|w): |warning: stopping' <<<"$upgrade" || true)" ""
upgraded_at=$(date +%s)
start_check || true
settings_taken="$(inside systemctl show -p Result --value restart-verdict.service) $(inside grep -c '"stale_after": 172800' /var/lib/restart-verdict/verdict.json)"
same "... and the check takes the admin's settings" "$settings_taken" "success 1"
if [ "$settings_taken" != "success 1" ]; then
  inside sh -c "grep -v '^#' /etc/default/restart-verdict; ls -l /var/lib/restart-verdict/ /etc/systemd/system/restart-verdict.service.d;
    head -n 12 /var/lib/restart-verdict/verdict.json; systemctl status --no-pager restart-verdict.service;
    journalctl --no-pager -o short-unix -S @$((upgraded_at - 60)) | grep -v 'session-\|(ct-' | tail -n 60" 2>&1 || true
fi
# The settings as this version installs them, for whatever comes next.
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q restart-verdict >/dev/null 2>&1
