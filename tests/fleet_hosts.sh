# shellcheck shell=bash
# A fleet of real sshd hosts on one machine, for the fleet tests and the
# fleet benchmark, which source this file. Everything lives in private
# namespaces that end with the calling script: a network namespace with its
# own loopback (each host listens on its own 127.0.0.N), a mount namespace in
# which /usr and /var/lib are overlays (the package's files installed there)
# and /root is empty but for root's ssh keys and config, and for each host a mount namespace of
# its own in which /var/lib/restart-verdict is that host's state.
#
#   fleet_enter "$0" "$@"      re-runs the calling script inside the namespaces
#   fleet_setup BUILD_DIR SOURCE_DIR  installs the built producer, plugin and fleet
#                              judge, the fleet files of the source tree, and a
#                              stand-in needrestart; root's home is empty after
#                              it, so a caller reads what else it needs of a
#                              clone (which may be under /root) before
#   fleet_host NAME N [SSHD_OPTION...]   a host at 127.0.0.N (or 127.0.N if N is X.Y),
#                                        with its own host key
#   fleet_report NAME EXIT_STATUS LINE... what that host's needrestart says
#   fleet_publish NAME         the producer publishes that host's verdict
#   fleet_address NAME         the address ssh uses for it
#   fleet_prometheus NAME...   a node exporter for each host, and a Prometheus
#                              at 127.0.0.1:9090 scraping them every second
# Root's ssh config names each host; its key is authorised on every host
# and every host key is known.

# fleet_enter SCRIPT ARGS...: as root (through sudo when the user may,
# without a password, but never in a package build, which
# dpkg-buildpackage marks), inside the namespaces; exits 77 (skipped) where
# they cannot be made.
fleet_enter() {
  if [ "${FLEET_INSIDE:-}" = 1 ]; then return 0; fi
  if [ "$(id -u)" -ne 0 ]; then
    if [ -z "${DEB_RULES_REQUIRES_ROOT:-}" ] && sudo -n true 2>/dev/null; then
      echo "the fleet's namespaces need root: as root, through sudo"
      exec sudo -n bash "$@"
    fi
    echo "SKIP: the fleet needs root for its namespaces (run as root, or as a user with sudo)"
    exit 77
  fi
  if ! unshare --net --mount --propagation private true 2>/dev/null; then
    echo "SKIP: cannot make network and mount namespaces here"
    exit 77
  fi
  FLEET_INSIDE=1 exec unshare --net --mount --propagation private -- bash "$@"
}

fleet_setup() {
  local build=$1 source=$2 dir shared=/usr/share/restart-verdict
  fleet=$(mktemp -d /tmp/fleet.XXXXXX)
  chmod 755 "$fleet"
  ip link set lo up
  for dir in /usr /var/lib; do
    mkdir -p "$fleet/overlay$dir/upper" "$fleet/overlay$dir/work"
    mount -t overlay overlay \
      -o "lowerdir=$dir,upperdir=$fleet/overlay$dir/upper,workdir=$fleet/overlay$dir/work" "$dir"
  done
  install -D -m 755 "$build/restart-verdict-check" /usr/libexec/restart-verdict/restart-verdict-check
  install -D -m 755 "$build/fleet-answer" /usr/libexec/restart-verdict/fleet-answer
  install -D -m 755 "$build/check_restart_verdict" /usr/lib/nagios/plugins/check_restart_verdict
  install -m 755 "$source/contrib/fleet/restart-verdict-fleet" /usr/bin/restart-verdict-fleet
  install -D -m 644 "$source/contrib/fleet/restart-verdict.yml" "$shared/restart-verdict.yml"
  install -D -m 644 "$source/contrib/fleet/filter_plugins/restart_verdict.py" \
    "$shared/filter_plugins/restart_verdict.py"
  # needrestart on every host prints that host's report.
  # shellcheck disable=SC2016 # expanded by the stand-in
  printf '%s\n' '#!/bin/sh' 'cat /var/lib/fleet-host/report' 'exit "$(cat /var/lib/fleet-host/exit)"' \
    >/usr/sbin/needrestart
  chmod 755 /usr/sbin/needrestart
  mkdir -p /var/lib/restart-verdict /var/lib/fleet-host
  # An empty home for root: no dotfiles of this machine run in the hosts'
  # sessions. Last, since the clone and its build may live under /root: from
  # here on nothing of them is read.
  mount -t tmpfs -o mode=700 fleet-root /root
  mkdir -m 700 /root/.ssh
  ssh-keygen -q -t ed25519 -N '' -f /root/.ssh/id_ed25519
  cp /root/.ssh/id_ed25519.pub "$fleet/authorized_keys"
  : >/root/.ssh/known_hosts
  : >/root/.ssh/config
  mkdir -p /run/sshd
}

# fleet_host NAME N [SSHD_OPTION...]
fleet_host() {
  local name=$1 address=127.0.0.$2 home=$fleet/hosts/$1
  case $2 in *.*) address=127.0.$2 ;; esac
  shift 2
  mkdir -p "$home/state" "$home/metrics" "$home/run"
  chmod 755 "$home" "$home/state" "$home/metrics" "$home/run"
  echo "$address" >"$home/address"
  ssh-keygen -q -t ed25519 -N '' -f "$home/host_key"
  echo "$address $(cut -d' ' -f1-2 "$home/host_key.pub")" >>/root/.ssh/known_hosts
  printf 'Host %s\n  HostName %s\n  User root\n' "$name" "$address" >>/root/.ssh/config
  # The producer's settings: metrics for the host's node exporter.
  echo "METRICS_DIR=/var/lib/fleet-host/metrics" >"$home/config"
  fleet_report "$name" 0
  # sshd takes the first value it reads: the host's own options come first.
  {
    local option
    for option in "$@"; do echo "$option"; done
    echo "ListenAddress $address"
    echo "HostKey $home/host_key"
    echo "PidFile $home/sshd.pid"
    echo "AuthorizedKeysFile $fleet/authorized_keys"
    echo "PermitRootLogin prohibit-password"
    echo "UsePAM no"
    echo "StrictModes no"
    echo "SetEnv RESTART_VERDICT_CONFIG=/var/lib/fleet-host/config RESTART_VERDICT_DPKG_LOCK=/nonexistent" \
      "RESTART_VERDICT_RUNTIME_DIR=/var/lib/fleet-host/run"
  } >"$home/sshd_config"
  fleet_as_host "$name" /usr/sbin/sshd -f "$home/sshd_config" -E "$home/sshd.log"
}

# fleet_as_host NAME COMMAND...: runs COMMAND in a mount namespace of its own
# where the host's state and its own files are in place.
fleet_as_host() {
  # shellcheck disable=SC2016 # expanded by that sh
  unshare --mount --propagation private -- sh -c '
    mount --bind "$1/state" /var/lib/restart-verdict
    mount --bind "$1" /var/lib/fleet-host
    shift
    exec "$@"' sh "$fleet/hosts/$1" "${@:2}"
}

# fleet_report NAME EXIT_STATUS LINE...
fleet_report() {
  local home=$fleet/hosts/$1
  echo "$2" >"$home/exit"
  shift 2
  printf '%s\n' "NEEDRESTART-VER: 3.6" "$@" >"$home/report"
}

fleet_publish() {
  fleet_as_host "$1" env RESTART_VERDICT_CONFIG=/var/lib/fleet-host/config \
    RESTART_VERDICT_DPKG_LOCK=/nonexistent RESTART_VERDICT_RUNTIME_DIR=/var/lib/fleet-host/run \
    /usr/libexec/restart-verdict/restart-verdict-check \
    >/dev/null 2>&1
}

# fleet_address NAME: the address root's ssh config gives NAME.
fleet_address() {
  ssh -G "$1" 2>/dev/null </dev/null | sed -n 's/^hostname //p'
}

fleet_prometheus() {
  local name
  {
    echo "global: {scrape_interval: 1s, scrape_timeout: 1s}"
    echo "scrape_configs:"
    echo "  - job_name: node"
    echo "    static_configs:"
    echo "      - targets:"
    for name in "$@"; do
      if [ -f "$fleet/hosts/$name/address" ]; then
        prometheus-node-exporter --web.listen-address="$(cat "$fleet/hosts/$name/address"):9100" \
          --collector.disable-defaults --collector.textfile \
          --collector.textfile.directory="$fleet/hosts/$name/metrics" >"$fleet/hosts/$name/exporter.log" 2>&1 &
        disown "$!"
        echo "          - $(cat "$fleet/hosts/$name/address"):9100"
      else
        echo "          - $(fleet_address "$name"):9100"
      fi
    done
  } >"$fleet/prometheus.yml"
  prometheus --config.file="$fleet/prometheus.yml" --storage.tsdb.path="$fleet/tsdb" \
    --web.listen-address=127.0.0.1:9090 >"$fleet/prometheus.log" 2>&1 &
  disown "$!"
}

# Stops every host and removes the fleet; for the caller's EXIT trap.
fleet_cleanup() {
  [ -n "${fleet:-}" ] || return 0
  local proc net
  # Every process in this network namespace but this shell: the hosts'
  # daemons, their sessions, and ssh clients a timeout left behind.
  net=$(readlink /proc/$$/ns/net)
  for proc in /proc/[0-9]*; do
    [ "${proc#/proc/}" != $$ ] && [ "$(readlink "$proc/ns/net" 2>/dev/null)" = "$net" ] &&
      kill -9 "${proc#/proc/}" 2>/dev/null
  done
  local dir
  for dir in /root /var/lib /usr; do umount -l "$dir" 2>/dev/null; done
  rm -rf "$fleet"
}
