# a package installed with plain dpkg -i refreshes the verdict
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
# Any front end but apt has no hook: dpkg's file triggers ask for the check.
inside sh -c 'rm -rf /tmp/probe && mkdir -p /tmp/probe/DEBIAN /tmp/probe/usr/lib/rv-dpkg-probe &&
  echo probe >/tmp/probe/usr/lib/rv-dpkg-probe/lib &&
  printf "Package: rv-dpkg-probe\nVersion: 1\nArchitecture: all\nMaintainer: t <t@example.org>\nDescription: probe\n" \
    >/tmp/probe/DEBIAN/control && dpkg-deb -b /tmp/probe /tmp/rv-dpkg-probe.deb >/dev/null'
at_exit "inside dpkg --purge rv-dpkg-probe >/dev/null"
checks_ended
before=$(runs) began=$SECONDS
inside dpkg -i /tmp/rv-dpkg-probe.deb >/dev/null
runs_reach $((before + 1))
took=$((SECONDS - began))
holds "dpkg -i of a package that ships a library: a check follows ($took s)" [ "$(runs)" -gt "$before" ]
echo "   dpkg -i to a published verdict: $took s"
