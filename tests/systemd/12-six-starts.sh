# checks by hand, six in a row, are never refused, and each is a check
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
before=$(runs)
refused=0
for _ in $(seq 6); do
  start_check || refused=$((refused + 1))
done
checks=$(($(runs) - before))
holds "six starts in a row: none refused ($refused), a check for each ($checks)" \
  [ "$((refused == 0 && checks == 6))" -eq 1 ]
