# The fleet summary of restart-verdict.yml, computed once on the controller
# from every host's answer: the monitoring plugin's status line and the
# verdict.json of the same run (check_restart_verdict -j), or how the host
# failed to give them. Each host is judged by fleet-answer, as
# restart-verdict-fleet judges it (the classes, the reasons, ssh's failures),
# and every line shown is made safe for a terminal by it: this file only
# reads the typed facts of verdict.json and lays out the summary.
import json
import os
import subprocess
import time

from ansible.errors import AnsibleFilterError

CLASSES = ("reboot", "restarts", "unknown", "unreachable", "clear")
# fleet-answer beside this install (<prefix>/share/restart-verdict/filter_plugins
# and <prefix>/libexec), from the package or from source.
_BESIDE = os.path.join(os.path.dirname(os.path.realpath(__file__)),
                       "../../../libexec/restart-verdict/fleet-answer")
ANSWER = os.environ.get("RESTART_VERDICT_FLEET_ANSWER",
                        os.path.normpath(_BESIDE) if os.access(_BESIDE, os.X_OK)
                        else "/usr/libexec/restart-verdict/fleet-answer")


def _bytes(text):
    return str(text if text is not None else "").encode("utf-8", "surrogateescape")


def _netstring(text):
    data = _bytes(text)
    return b"%d:%s," % (len(data), data)


def _fleet_answer(args, data):
    """fleet-answer's output for `data`; its exit bits are the classes seen."""
    try:
        done = subprocess.run([ANSWER] + args, input=data, capture_output=True, timeout=120,
                              check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise AnsibleFilterError("cannot run %s: %s" % (ANSWER, error))
    if done.returncode > 15:
        raise AnsibleFilterError("%s failed: %s" % (ANSWER, done.stderr.decode("utf-8", "replace")))
    return done.stdout.decode("utf-8", "replace").split("\n")[:-1]


def _judge(answers, refresh, package=None):
    """Each answer's (class, reason), in order; of `package`, whether the
    host still runs its old version."""
    records = b"".join(
        _netstring(host) + _netstring("1" if a.get("unreachable") else "0")
        + _netstring("" if a.get("rc") is None else a.get("rc"))
        + _netstring(a.get("stdout")) + _netstring("\n".join(str(a.get(k) or "") for k in ("stderr", "msg")))
        for host, a in answers)
    lines = _fleet_answer(["ansible"] + (["refresh"] if refresh else [])
                          + (["package", str(package)] if package else []), records)
    if len(lines) != len(answers):
        raise AnsibleFilterError("%s judged %d of %d hosts" % (ANSWER, len(lines), len(answers)))
    return [tuple(line.split("\t", 1)) if "\t" in line else (line, "") for line in lines]


# verdict.json nests three deep; a host's answer is read to no more than this,
# whatever this Python's parser would take.
_MAX_DEPTH = 32


def _deeper_than(text, limit):
    """Whether the JSON value at the start of `text` nests deeper than `limit`."""
    depth, in_string, escaped = 0, False, False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            if depth > limit:
                return True
        elif c in "]}":
            depth -= 1
            if depth == 0:
                return False
    return False


def _lone_surrogate(value):
    """Whether a text of the parsed `value` holds a lone surrogate ("\\ud800"),
    which JSON may spell but no UTF-8 can carry: the summary could then be
    neither printed nor written."""
    if isinstance(value, str):
        return any("\ud800" <= c <= "\udfff" for c in value)
    if isinstance(value, dict):
        return any(_lone_surrogate(k) or _lone_surrogate(v) for k, v in value.items())
    if isinstance(value, list):
        return any(_lone_surrogate(v) for v in value)
    return False


# A pending item's kind, and the list of verdict.json that names it.
_KINDS = {"service": "services", "container": "containers", "session": "sessions"}


def _facts(stdout):
    """The verdict.json that follows the status line ({} when there is
    none), and why it cannot be used, if it cannot: a host's answer is
    outside input, and one host must never keep the others from the
    summary."""
    text = str(stdout or "").replace("\r\n", "\n")
    at = text.find("RESTART_VERDICT ")
    start = text.find("{", at) if at >= 0 else -1
    if start < 0:
        return {}, None
    if _deeper_than(text[start:], _MAX_DEPTH):
        return {}, "its verdict.json is nested too deep"
    try:
        facts = json.JSONDecoder().raw_decode(text[start:])[0]
    except (ValueError, RecursionError) as error:
        return {}, "its verdict.json is not understood: %s" % type(error).__name__
    if not isinstance(facts, dict):
        return {}, "its verdict.json is not an object"
    if _lone_surrogate(facts):
        return {}, "its verdict.json holds text that is not Unicode (a lone surrogate)"
    for kind in ("services", "containers", "sessions"):
        names = facts.get(kind, [])
        if not isinstance(names, list) or not all(isinstance(n, str) for n in names):
            return {}, "its verdict.json names %s that are not a list of names" % kind
    return facts, None


def _entry(host, status, reason, answer, package=None):
    """One host's entry: its class, why, and what is pending since when."""
    entry = {"host": host, "status": status, "reason": reason, "checked_at": None,
             "reboot_since": None, "services": [], "containers": [], "sessions": []}
    # Asked of a package, the host's answer is records, not verdict.json.
    if status == "unreachable" or package:
        return entry
    facts, problem = _facts(answer.get("stdout"))
    if problem:
        entry["status"], entry["reason"] = "unknown", problem
        return entry
    for field in ("checked_at", "reboot_since"):
        if isinstance(facts.get(field), int):
            entry[field] = facts[field]
    times = _pending_since(facts)
    for kind in ("services", "containers", "sessions"):
        entry[kind] = [{"name": name, "since": times.get((kind, name))}
                       for name in dict.fromkeys(facts.get(kind, []))]
    entry["_records"] = _package_records(host, facts)
    return entry


def _tsv(text):
    """A field as jq's @tsv writes it."""
    return (str(text).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


def _package_records(host, facts):
    """The packages behind a host's pending items, from its verdict.json, as
    the records fleet-answer reads of a fleet: each package with each item
    it holds up, and when each package was upgraded."""
    lines = ["target\t%s\tup\t" % _tsv(host)]
    series = lambda name, value, labels: lines.append("\t".join(
        ["series", _tsv(host), name, _tsv(value)]
        + ["%s=%s" % (key, _tsv(label)) for key, label in labels]))
    pending = facts.get("pending") if isinstance(facts.get("pending"), list) else []
    for item in pending:
        if not isinstance(item, dict) or not isinstance(item.get("files"), list):
            continue
        named = set()
        for f in item["files"]:
            if not isinstance(f, dict) or not isinstance(f.get("package"), str) or f["package"] in named:
                continue
            named.add(f["package"])
            security = {True: "true", False: "false"}.get(f.get("security"), "unknown")
            series("restart_verdict_package_item_info", "1",
                   [("package", f["package"]), ("kind", item.get("kind", "")),
                    ("name", item.get("name", "")), ("security", security)])
    packages = facts.get("packages") if isinstance(facts.get("packages"), list) else []
    for p in packages:
        if isinstance(p, dict) and isinstance(p.get("name"), str) and isinstance(p.get("upgraded_at"), int):
            series("restart_verdict_pending_package_upgraded_timestamp_seconds", p["upgraded_at"],
                   [("package", p["name"])])
    return lines


def _pending_since(facts):
    """When each pending item was first seen, by (kind, name): from its
    object in "pending", or, from a host of a version before it, from the
    "since" object."""
    times = {}
    pending = facts.get("pending")
    if isinstance(pending, list):
        for item in pending:
            if isinstance(item, dict) and item.get("kind") in _KINDS and isinstance(item.get("since"), int):
                times[(_KINDS[item["kind"]], item.get("name"))] = item["since"]
        return times
    since = facts.get("since") if isinstance(facts.get("since"), dict) else {}
    for kind in _KINDS.values():
        named = since.get(kind) if isinstance(since.get(kind), dict) else {}
        times.update({(kind, name): t for name, t in named.items() if isinstance(t, int)})
    return times


def restart_verdict_summary(hostvars, hosts, started_at, refresh=False, package=None):
    """The whole fleet's verdict: typed and dated, every host accounted for.
    Asked of `package`, whether each host still runs its old version."""
    package = package or None
    answers = []
    for host in hosts:
        answer = hostvars[host].get("restart_verdict_answer")
        answers.append((host, answer if isinstance(answer, dict) else {}))
    asked = [(host, a) for host, a in answers if a]
    judged = dict(zip((host for host, _ in asked), _judge(asked, bool(refresh), package))) if asked else {}
    entries = []
    for host, answer in answers:
        status, reason = judged.get(
            host, ("unknown", "no answer: the host was not asked (did the play run on it?)"))
        entries.append(_entry(host, status, reason, answer, package))
    records = [line for e in entries for line in e.pop("_records", [])
               if e["status"] in ("restarts", "reboot")]
    packages = _fleet_answer(["packages"], b"".join(_bytes(r) + b"\n" for r in records)) if records else []
    services = {}
    for entry in entries:
        if entry["status"] in ("restarts", "reboot"):
            for service in entry["services"]:
                services.setdefault(service["name"], []).append(entry["host"])
    return {
        "format": 1,
        "started_at": int(float(started_at)),
        "finished_at": int(time.time()),
        "refresh": bool(refresh),
        "counts": {name: sum(1 for e in entries if e["status"] == name) for name in CLASSES},
        "hosts": entries,
        "services": dict(sorted(services.items())),
        "package": package,
        # "package libssl3t64 (security): 12 hosts, 40 items, oldest 4 d"
        "packages": [line[len("package "):] for line in packages if line.startswith("package ")],
    }


def restart_verdict_lines(summary):
    """The summary for people: one line per class, then the details, each
    line safe for a terminal."""
    by = {name: [e for e in summary["hosts"] if e["status"] == name] for name in CLASSES}
    names = lambda entries: ", ".join(e["host"] for e in entries)
    if summary.get("package"):
        return _package_lines(summary, by)
    # A host that needs a reboot is listed there; its services also below.
    out = ["REBOOT PENDING (%d): %s" % (len(by["reboot"]), names(by["reboot"])),
           "RESTARTS PENDING (%d): %s" % (len(by["restarts"]), names(by["restarts"]))]
    for service, hosts in summary["services"].items():
        out.append("  %s: %s" % (service, ", ".join(hosts)))
    for kind in ("containers", "sessions"):
        having = [e for e in by["restarts"] + by["reboot"] if e[kind]]
        if having:
            out.append("  %s: %s" % (kind, ", ".join(
                "%s (%d)" % (e["host"], len(e[kind])) for e in having)))
    for name, title in (("unknown", "UNKNOWN"), ("unreachable", "UNREACHABLE")):
        out.append("%s (%d):" % (title, len(by[name])))
        out.extend("  %s: %s" % (e["host"], e["reason"]) for e in by[name])
    out.append("ALL CLEAR (%d)" % len(by["clear"]))
    if summary.get("packages"):
        out.append("PACKAGES BEHIND THEM:")
        out.extend("  %s" % line for line in summary["packages"])
    return _terminal(out)


def _package_lines(summary, by):
    """Asked of a package: the hosts that still run its old version, with
    why, then those that cannot tell, and the count of the rest."""
    out = ["OLD %s STILL IN USE (%d):" % (summary["package"], len(by["restarts"]))]
    out.extend("  %s: %s" % (e["host"], e["reason"]) for e in by["restarts"])
    for name, title in (("unknown", "UNKNOWN"), ("unreachable", "UNREACHABLE")):
        out.append("%s (%d):" % (title, len(by[name])))
        out.extend("  %s: %s" % (e["host"], e["reason"]) for e in by[name])
    out.append("NOT IN USE (%d)" % len(by["clear"]))
    return _terminal(out)


def _terminal(out):
    # One line each: a name holds no line feed, but may hold what a terminal
    # would act on.
    out = [line.replace("\n", " ") for line in out]
    return _fleet_answer(["terminal"], b"".join(_bytes(line) + b"\n" for line in out))


class FilterModule:
    def filters(self):
        return {"restart_verdict_summary": restart_verdict_summary,
                "restart_verdict_lines": restart_verdict_lines}
