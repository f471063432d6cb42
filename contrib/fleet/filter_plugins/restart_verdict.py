# The fleet summary of restart-verdict.yml, computed once on the controller
# from every host's answer: the monitoring plugin's status line and the
# verdict.json of the same run (check_restart_verdict -j), or how the host
# failed to give them.
import json
import re
import time

CLASSES = ("reboot", "restarts", "unknown", "unreachable", "clear")
WORDS = {"OK": "clear", "WARNING": "restarts", "CRITICAL": "reboot", "UNKNOWN": "unknown"}
VERDICT = re.compile(r"^RESTART_VERDICT (OK|WARNING|CRITICAL|UNKNOWN) - (.*?)(?: \| [^|]*)?$")
UNPRINTABLE = re.compile(r"[\x00-\x1f\x7f-\x9f]")

# How ssh says it could not log in; the first that matches names the reason.
UNREACHABLE = (
    ("IDENTIFICATION HAS CHANGED", "host key changed"),
    ("host key is known", "host key not known"),
    ("Host key verification failed", "host key not known"),
    ("Connection refused", "connection refused"),
    ("timed out", "timed out"),
    ("Timeout", "timed out"),
    ("Permission denied", "authentication failed"),
    ("Too many authentication failures", "authentication failed"),
    ("Could not resolve hostname", "name not resolved"),
    ("Name or service not known", "name not resolved"),
    ("No route to host", "no route to host"),
    ("Network is unreachable", "no route to host"),
)


def one_line(text, limit=300):
    return UNPRINTABLE.sub("?", str(text)).strip()[:limit]


def last_words(text):
    """The line of ssh's message that says what went wrong."""
    lines = [line for line in str(text).splitlines() if line.strip()]
    for line in reversed(lines):
        if not line.startswith(("@", "Warning: Permanently added", "Shared connection to")):
            return one_line(line)
    return ""


def unreachable_reason(msg):
    msg = str(msg or "").replace("Failed to connect to the host via ssh: ", "")
    for needle, reason in UNREACHABLE:
        if needle in msg:
            return "%s: %s" % (reason, last_words(msg))
    return "unreachable: %s" % (last_words(msg) or "no answer")


def judge(host, answer, refresh):
    """One host's entry: its class, why, and what is pending since when."""
    entry = {"host": host, "status": "unknown", "reason": "", "checked_at": None,
             "reboot_since": None, "services": [], "containers": [], "sessions": []}
    answer = answer if isinstance(answer, dict) else {}
    if not answer:
        entry["reason"] = "no answer: the host was not asked (did the play run on it?)"
        return entry
    if answer.get("unreachable"):
        entry["status"] = "unreachable"
        entry["reason"] = unreachable_reason(answer.get("msg"))
        return entry
    output = str(answer.get("stdout") or "").replace("\r\n", "\n")
    lines = output.split("\n")
    for index, line in enumerate(lines):
        match = VERDICT.match(line)
        if match:
            break
    else:
        msg = answer.get("msg") or ""
        timeout = re.search(r"expected time frame \((\d+)\)", str(msg))
        if timeout:
            entry["status"] = "unreachable"
            entry["reason"] = "timed out: no answer in %s s (the task's timeout)" % timeout.group(1)
            return entry
        said = last_words(output + "\n" + str(answer.get("stderr") or "")) or last_words(msg)
        what = "refresh failed" if refresh else "no verdict from the host"
        rc = answer.get("rc")
        entry["reason"] = "%s: %s%s" % (what, said or "no output",
                                        "" if rc is None else " (status %s)" % rc)
        return entry
    entry["status"] = WORDS[match.group(1)]
    entry["reason"] = one_line(match.group(2))
    # What else the host said (a refresh that failed) is part of why.
    said = last_words("\n".join(lines[:index]) + "\n" + str(answer.get("stderr") or ""))
    if entry["status"] == "unknown" and said:
        entry["reason"] = one_line("%s; %s" % (match.group(2), said))
    rest = "\n".join(lines[index + 1:])
    start = rest.find("{")
    try:
        facts = json.JSONDecoder().raw_decode(rest[start:])[0] if start >= 0 else {}
    except ValueError:
        facts = {}
    if not isinstance(facts, dict):
        facts = {}
    since = facts.get("since") if isinstance(facts.get("since"), dict) else {}
    if isinstance(facts.get("checked_at"), int):
        entry["checked_at"] = facts["checked_at"]
    if isinstance(since.get("reboot"), int):
        entry["reboot_since"] = since["reboot"]
    for kind in ("services", "containers", "sessions"):
        names = facts.get(kind) if isinstance(facts.get(kind), list) else []
        times = since.get(kind) if isinstance(since.get(kind), dict) else {}
        entry[kind] = [{"name": str(name), "since": times.get(name)} for name in dict.fromkeys(names)]
    return entry


def restart_verdict_summary(hostvars, hosts, started_at, refresh=False):
    """The whole fleet's verdict: typed and dated, every host accounted for."""
    entries = [judge(host, hostvars[host].get("restart_verdict_answer"), bool(refresh))
               for host in hosts]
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
    }


def restart_verdict_lines(summary):
    """The summary for people: one line per class, then the details."""
    by = {name: [e for e in summary["hosts"] if e["status"] == name] for name in CLASSES}
    names = lambda entries: ", ".join(e["host"] for e in entries)
    # A host that needs a reboot is listed there; its services also below.
    out = ["REBOOT PENDING (%d): %s" % (len(by["reboot"]), names(by["reboot"])),
           "RESTARTS PENDING (%d): %s" % (len(by["restarts"]), names(by["restarts"]))]
    for service, hosts in summary["services"].items():
        out.append("  %s: %s" % (one_line(service, 200), ", ".join(hosts)))
    for kind in ("containers", "sessions"):
        having = [e for e in by["restarts"] + by["reboot"] if e[kind]]
        if having:
            out.append("  %s: %s" % (kind, ", ".join(
                "%s (%d)" % (e["host"], len(e[kind])) for e in having)))
    for name, title in (("unknown", "UNKNOWN"), ("unreachable", "UNREACHABLE")):
        out.append("%s (%d):" % (title, len(by[name])))
        out.extend("  %s: %s" % (e["host"], e["reason"]) for e in by[name])
    out.append("ALL CLEAR (%d)" % len(by["clear"]))
    return out


class FilterModule:
    def filters(self):
        return {"restart_verdict_summary": restart_verdict_summary,
                "restart_verdict_lines": restart_verdict_lines}
