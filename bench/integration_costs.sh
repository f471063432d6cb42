#!/bin/bash
# What the login banner and the apt hook add, measured side by side on a
# host with restart-verdict installed (and a verdict published):
#   - a login: run-parts over /etc/update-motd.d with and without the banner,
#     as pam_motd runs it;
#   - an apt run: the hook's command as apt reads it, against an empty command.
# Runs alternate, so that a busy machine slows both alike; medians of ROUNDS.
#   bash bench/integration_costs.sh [ROUNDS]
set -eu -o pipefail
rounds=${1:-200}
banner=/etc/update-motd.d/90-restart-verdict
[ -x "$banner" ] || { echo "integration_costs: $banner is not installed" >&2; exit 1; }

without=$(mktemp -d)
trap 'rm -rf "$without"' EXIT
for f in /etc/update-motd.d/*; do
  [ "$f" = "$banner" ] || cp -p "$f" "$without/"
done

# median_us COMMAND_A COMMAND_B: alternates the two, prints both medians in µs
median_us() {
  local a=() b=() i t
  for ((i = 0; i < rounds; i++)); do
    t=${EPOCHREALTIME/./}; eval "$1" >/dev/null 2>&1; a+=($((${EPOCHREALTIME/./} - t)))
    t=${EPOCHREALTIME/./}; eval "$2" >/dev/null 2>&1; b+=($((${EPOCHREALTIME/./} - t)))
  done
  printf '%s %s\n' "$(printf '%s\n' "${a[@]}" | sort -n | sed -n "$((rounds / 2 + 1))p")" \
    "$(printf '%s\n' "${b[@]}" | sort -n | sed -n "$((rounds / 2 + 1))p")"
}
# ms MICROSECONDS
ms() { awk -v us="$1" 'BEGIN { printf "%.2f ms", us / 1000 }'; }

read -r with without_banner < <(median_us "run-parts --lsbsysinit /etc/update-motd.d" \
  "run-parts --lsbsysinit '$without'")
echo "login banner: run-parts $(ms "$with") with it, $(ms "$without_banner") without: adds $(ms $((with - without_banner)))"

hook=$(apt-config dump --format '%v%n' DPkg::Post-Invoke | grep restart-verdict-check)
read -r hook_us empty_us < <(median_us "sh -c '$hook'" "sh -c :")
echo "apt hook: $(ms "$hook_us"), an empty command $(ms "$empty_us"): adds $(ms $((hook_us - empty_us))) to an apt run"
