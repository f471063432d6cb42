# why: a security update and an ordinary one leave services, a session and a script stale; each reader says which files and packages, and which update was a security fix
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
# Two libraries, each packaged at 1.0 and 1.1: rv-seclib's 1.1 from a local
# repository whose Release says "Label: Debian-Security", rv-plainlib's from
# an ordinary one. Services, a login session and a Python script run them
# (and a copy of libz no package owns) when apt upgrades them.
why=$(mktemp -d)
at_exit "rm -rf '$why'"
# library_deb NAME VERSION DIRECTORY: the package, with lib NAME.so.1.
library_deb() {
  local tree=$why/tree-$1-$2
  mkdir -p "$tree/DEBIAN" "$tree/usr/lib/$1"
  cp "$root/usr/lib/x86_64-linux-gnu/libz.so.1" "$tree/usr/lib/$1/lib$1.so.1"
  # Each version's file differs, as an upgrade's does.
  printf '%s %s\n' "$1" "$2" >>"$tree/usr/lib/$1/lib$1.so.1"
  printf '%s\n' "Package: $1" "Version: $2" "Architecture: amd64" "Maintainer: Test <test@example.org>" \
    "Description: a library for the test of why" >"$tree/DEBIAN/control"
  mkdir -p "$3"
  dpkg-deb --root-owner-group -Zgzip -b "$tree" "$3/$1_$2_amd64.deb" >/dev/null
}
# repository DIRECTORY LABEL SUITE: a flat repository of the packages there.
repository() {
  (cd "$1" && apt-ftparchive packages . >Packages &&
    apt-ftparchive -o "APT::FTPArchive::Release::Label=$2" -o "APT::FTPArchive::Release::Suite=$3" \
      release . >Release)
}
for name in rv-seclib rv-plainlib; do library_deb "$name" 1.0 "$root/srv/why-old"; done
library_deb rv-seclib 1.1 "$root/srv/why-security"
library_deb rv-plainlib 1.1 "$root/srv/why-plain"
repository "$root/srv/why-security" Debian-Security "$release-security"
repository "$root/srv/why-plain" Local "$release"
at_exit "rm -rf '$root/srv/why-old' '$root/srv/why-security' '$root/srv/why-plain'"

inside sh -c 'dpkg -i /srv/why-old/*.deb >/dev/null'
at_exit "inside dpkg -P rv-seclib rv-plainlib >/dev/null"
sec=/usr/lib/rv-seclib/librv-seclib.so.1
plain=/usr/lib/rv-plainlib/librv-plainlib.so.1
inside systemd-run --quiet --unit=rv-why-sec -E LD_PRELOAD="$sec" /bin/sleep infinity
inside systemd-run --quiet --unit=rv-why-plain -E LD_PRELOAD="$plain" /bin/sleep infinity
at_exit "inside systemctl stop rv-why-sec rv-why-plain rv-why-script"
# A service of dev's own systemd, which runs the security fix's library: a
# user's session as needrestart names it ("dev @ user service"; a login's
# scope in a container is "session-c1.scope", which needrestart leaves out).
inside loginctl enable-linger dev
at_exit "inside loginctl disable-linger dev"
dev_runtime=/run/user/$(inside id -u dev)
as_dev() { inside runuser -u dev -- env XDG_RUNTIME_DIR="$dev_runtime" "$@"; }
# A manager still stopping after an earlier scenario's last logout does not
# come back for the linger by itself: it is started again until its bus is up.
for _ in $(seq 120); do
  inside test -S "$dev_runtime/bus" && break
  [ "$(inside systemctl is-active "user@$(inside id -u dev).service")" = active ] ||
    inside systemctl start --no-block "user@$(inside id -u dev).service" 2>/dev/null || true
  sleep 0.5
done
as_dev systemd-run --quiet --user --unit=rv-why-user -E LD_PRELOAD="$sec" /bin/sleep infinity
at_exit "as_dev systemctl --user stop rv-why-user"
# A script newer than the interpreter that runs it.
inside sh -c 'mkdir -p /usr/local/lib/rv-why &&
  printf "import time\ntime.sleep(10**6)\n" >/usr/local/lib/rv-why/sleeper.py'
at_exit "inside rm -rf /usr/local/lib/rv-why"
inside systemd-run --quiet --unit=rv-why-script /usr/bin/python3 /usr/local/lib/rv-why/sleeper.py
stale rv-why-unowned
# needrestart forgives a script 2 seconds newer than its process.
sleep 3
inside touch /usr/local/lib/rv-why/sleeper.py

# The upgrade, from the two repositories, as apt makes it.
inside sh -c 'printf "%s\n" "deb [trusted=yes] copy:///srv/why-security ./" "deb [trusted=yes] copy:///srv/why-plain ./" \
  >/etc/apt/sources.list.d/rv-why.list'
at_exit "inside sh -c 'rm /etc/apt/sources.list.d/rv-why.list && apt-get update -q >/dev/null 2>&1'"
inside apt-get update -q >/dev/null 2>&1
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q rv-seclib rv-plainlib >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; exit 1; }
start_check
checks_ended

# What verdict.json says of each item and package, as a script reads it.
same "verdict.json: each item's files and packages, the security fix's marked" "$(inside python3 - <<'EOF'
import json
v = json.load(open("/var/lib/restart-verdict/verdict.json"))
items = {i["name"]: i for i in v["pending"]}
def files(name):
    return sorted((f["path"], f["package"], f["installed_version"], f["running_version"], f["security"],
                   isinstance(f["upgraded_at"], int)) for f in items[name]["files"])
print("sec", files("rv-why-sec.service"))
print("plain", files("rv-why-plain.service"))
print("unowned", files("rv-why-unowned.service"))
print("script", files("rv-why-script.service"))
sessions = [i for i in v["pending"] if i["kind"] == "session" and i["name"].startswith("dev @ ")]
print("session", len(sessions), [f["package"] for s in sessions for f in s["files"]])
packages = [(p["name"], p["installed_version"], p["running_version"], p["security"], p["items"])
            for p in v["packages"] if p["name"].startswith("rv-")]
print("packages", packages)
print("security items", v["security_items"] >= 2, "why_error", v["why_error"])
EOF
)" "sec [('/usr/lib/rv-seclib/librv-seclib.so.1', 'rv-seclib', '1.1', '1.0', True, True)]
plain [('/usr/lib/rv-plainlib/librv-plainlib.so.1', 'rv-plainlib', '1.1', '1.0', False, True)]
unowned [('/usr/local/lib/x/libz.so.1', None, None, None, None, False)]
script [('/usr/local/lib/rv-why/sleeper.py', None, None, None, None, False)]
session 1 ['rv-seclib']
packages [('rv-seclib', '1.1', '1.0', True, 2), ('rv-plainlib', '1.1', '1.0', False, 1)]
security items True why_error None"
plugin=$(inside runuser -u nobody -- /usr/lib/nagios/plugins/check_restart_verdict) || true
matches "the plugin's status line names the security fix first" "$(head -n 1 <<<"$plugin")" \
  '^RESTART_VERDICT WARNING - restarts pending( for [^:]*)?: [0-9]+ services, [0-9]+ sessions? \(rv-seclib: security update [^;)]* ago; '
matches "its long output says why, item by item" "$plugin" \
  $'\nWhy:\n(.*\n)*rv-why-sec\\.service: rv-seclib 1\\.0 -> 1\\.1 \\(security update\\)\n'
matches "... a file no package owns, and the script, by their paths" "$plugin" \
  $'\nrv-why-script\\.service: /usr/local/lib/rv-why/sleeper\\.py \\(no package\\)\n(.*\n)*rv-why-unowned\\.service: /usr/local/lib/x/libz\\.so\\.1 \\(no package\\)'
matches "the login banner names the package and the security update" \
  "$(inside runuser -u dev -- /usr/lib/nagios/plugins/check_restart_verdict -m)" \
  $'\nrv-why-sec\\.service \\(rv-seclib: security update\\)\n'
same "zabbix.json counts the security items and names the packages" "$(inside python3 - <<'EOF'
import json
z = json.load(open("/var/lib/restart-verdict/zabbix.json"))
print(z["security_items"] >= 2, [p["name"] for p in z["packages"] if p["name"].startswith("rv-")])
EOF
)" "True ['rv-seclib', 'rv-plainlib']"
