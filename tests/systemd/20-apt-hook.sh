# the apt hook, as apt reads it, refreshes the verdict through the service
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
hook=$(apt_hook)
checks_ended
before=$(runs)
inside rm /var/lib/restart-verdict/current
same "the hook prints nothing" "$(inside sh -c "$hook" 2>&1)" ""
# The service has finished once systemd says so, after its last step.
runs_reach $((before + 1))
same "the hook refreshes the state through the service" \
  "$(runs) $(inside test -e /var/lib/restart-verdict/current && echo published)" "$((before + 1)) published"
