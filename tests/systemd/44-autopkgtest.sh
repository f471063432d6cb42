# autopkgtest, null runner
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
# The null runner tests where it runs, here a booted container: the
# isolation the test declares, which the null runner cannot know it has.
if inside autopkgtest --no-built-binaries --ignore-restrictions=isolation-container /srv/src "$deb" -- null \
  >"$root.log" 2>&1; then
  pass
else
  fail autopkgtest
  tail -n 30 "$root.log"
fi
grep -E '^stale-service +(PASS|FAIL|SKIP)' "$root.log" || true
