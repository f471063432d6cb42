# the watcher: a minute of logins and logouts makes a burst of checks, then one a minute, each in its journal
# shellcheck shell=bash disable=SC2154 # the driver (systemd_test.sh) sets root, deb, top and the rest
# A watcher of its own, with its whole ration of checks.
inside systemctl restart restart-verdict-watch.service
watcher=$(inside systemctl show -p MainPID --value restart-verdict-watch.service)
# From here on, the checks the watcher asks for are counted.
since=$(date +%s)
# A user logs in and out in a loop for a minute while a session is pending
# (needrestart reports none in a container: a stand-in says one is).
printf '%s\n' '#!/bin/sh' 'echo "NEEDRESTART-VER: 3.11"' 'echo "NEEDRESTART-SESS: dev @ session #1"' |
  stand_in needrestart-session
start_check || true
same "a session is pending, as the stand-in says" "$(inside grep -c '^session' /var/lib/restart-verdict/current/since)" 1
# Each session ends with its scope (logind does not log each).
logouts() { inside journalctl --no-pager -o cat | grep -c '^session-[^ ]*\.scope: Deactivated successfully' || true; }
before=$(runs) before_logouts=$(logouts)
# Each login is a PAM session that the container's systemd starts, as a
# login would be: pam_systemd registers it with logind.
# shellcheck disable=SC2016 # expanded inside
inside sh -c 'end=$(($(date +%s) + 60)); while [ "$(date +%s)" -lt "$end" ]; do
  systemd-run --quiet --wait --uid=dev -p PAMName=login true; done'
loop_checks=$(($(runs) - before)) loop_logouts=$(($(logouts) - before_logouts))
echo "   a minute of logins and logouts: $loop_logouts sessions ended, $loop_checks check(s)"
holds "a minute of logins and logouts ($loop_logouts) makes at most the burst of three and one more ($loop_checks)" \
  [ "$((loop_logouts >= 10 && loop_checks <= 4))" -eq 1 ]
# The loop's events were deferred, not dropped, and the journal says when
# the deferred check is due.
watcher_journal() {
  inside journalctl -u restart-verdict-watch.service --no-pager -o short-unix -S "@$since"
}
due=$(watcher_journal | awk '/the next check is due in/ { for (i = 1; i < NF; i++) if ($i == "in") d = int($1) + $(i + 1) } END { print d + 0 }')
holds "the journal says when a deferred check is due" [ "$due" -gt 0 ]
while [ "$(date +%s)" -lt $((due + 20)) ]; do sleep 5; done
starts=$(watcher_journal | awk '/a pending item ended: checking anew/ { print int($1) }' | tr '\n' ' ')
echo "   the watcher asked for checks at: $starts (the last deferred one due at $due)"
holds "the watcher asked for the check the loop deferred" \
  awk -v s="$starts" -v due="$due" 'BEGIN { n = split(s, t, " "); exit !(n > 0 && t[n] >= due - 1) }'
# At most three at once, then one a minute on average: in any span between
# two of its requests, no more than 3 + the minutes of the span (and one for
# the rounding of the times to seconds).
holds "... no more than three at once, then one a minute" \
  awk -v s="$starts" 'BEGIN { n = split(s, t, " ");
    for (i = 1; i <= n; i++) for (j = i; j <= n; j++) if (j - i + 1 > 3 + (t[j] - t[i]) / 60 + 1) exit 1 }'
# shellcheck disable=SC2016 # expanded inside
idle=$(inside sh -c 'read -r _ _ _ _ _ _ _ _ _ _ _ _ _ u s _ </proc/$1/stat; echo $((u + s))
  sleep 30; read -r _ _ _ _ _ _ _ _ _ _ _ _ _ u s _ </proc/$1/stat; echo $((u + s))
  grep VmRSS /proc/$1/status' sh "$watcher")
echo "   the watcher, idle for 30 s: $(($(sed -n 2p <<<"$idle") - $(sed -n 1p <<<"$idle"))) clock ticks of CPU;" \
  "$(sed -n 3p <<<"$idle" | tr -s ' \t' ' ')"
