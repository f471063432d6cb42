# costs, side by side: the login banner and the apt hook, each against doing nothing
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
inside bash -s <"$top/bench/integration_costs.sh"
