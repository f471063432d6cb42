# systemd-analyze security: the check's and the watcher's exposure, against the unit before its sandbox
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
exposure() { inside systemd-analyze security "$1" | tail -n 1; }
echo "before (no sandbox): $(exposure unsandboxed.service)"
echo "after:               $(exposure restart-verdict.service)"
echo "the watcher:         $(exposure restart-verdict-watch.service)"
# The level is the last number systemd-analyze prints; lower is safer.
level() { exposure "$1" | grep -oE '[0-9]+\.[0-9]+' | tail -n 1; }
holds "the sandbox lowers the check's exposure" \
  awk -v a="$(level restart-verdict.service)" -v b="$(level unsandboxed.service)" 'BEGIN { exit !(a + 0 < b + 0) }'
