#!/usr/bin/env python3
"""Benchmarks restart-verdict side by side with reference commands.

Builds the release binary and the report generator into build-bench/, makes
deterministic synthetic reports, checks that the awk program agrees with the
filter, then runs cat, wc -l, awk and restart-verdict on the same files in
alternation and prints median wall time, ratios, throughput, peak resident
memory, minor page faults and callgrind's user-space instruction counts,
followed by the targets and whether this run met them.

    python3 bench/run.py [--rounds N]
"""
import argparse
import os
import platform
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
DATA = os.path.join(BUILD, "data")
AWK = os.path.join(ROOT, "bench", "verdict.awk")
MIB = 1 << 20
HEADINGS = len("Services:\n") + len("Containers:\n") + len("User binaries:\n")


def sh(*args, **kw):
    return subprocess.run(args, check=True, **kw)


def build():
    # Static, as a source build links by default: the start-up figures are
    # the static program's.
    sh("cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
       "-DRESTART_VERDICT_STATIC=ON", "-DRESTART_VERDICT_BENCH=ON", stdout=subprocess.DEVNULL)
    sh("cmake", "--build", BUILD, "-j", "--target", "restart-verdict", "generate_report",
       "bench_measure", "bench_do_nothing", stdout=subprocess.DEVNULL)
    return (os.path.join(BUILD, "restart-verdict"), os.path.join(BUILD, "generate_report"),
            os.path.join(BUILD, "bench_measure"), os.path.join(BUILD, "bench_do_nothing"))


def report(generator, kind, size):
    """A generated report, made once and kept in build-bench/data."""
    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, f"{kind}-{size}.txt")
    if not os.path.exists(path):
        with open(path + ".part", "wb") as out:
            sh(generator, kind, str(size), stdout=out)
        os.rename(path + ".part", path)
    return path


def single_line(size):
    path = os.path.join(DATA, f"line-{size}.txt")
    if not os.path.exists(path):
        with open(path + ".part", "wb") as out:
            block = b"x" * MIB
            for _ in range(size // MIB):
                out.write(block)
        os.rename(path + ".part", path)
    return path


MEASURE = None  # set in main()


def run(cmd, path):
    """One run with stdin from `path`, stdout discarded: (seconds, max RSS KiB, minor faults)."""
    out = subprocess.run([MEASURE, path] + cmd, stdout=subprocess.PIPE, check=True,
                         env=dict(os.environ, LC_ALL="C")).stdout.split()
    if out[3] != b"0":
        sys.exit(f"{cmd[0]} failed on {path} with status {out[3].decode()}")
    return float(out[0]), int(out[1]), int(out[2])


def instructions(cmd, path):
    """User-space instructions of one run, counted by callgrind."""
    with open(path, "rb") as stdin:
        err = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                             stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=dict(os.environ, LC_ALL="C"), check=True).stderr.decode()
    return int(re.search(r"Collected : (\d+)", err).group(1))


def output_of(cmd, path):
    with open(path, "rb") as stdin:
        return subprocess.run(cmd, stdin=stdin, stdout=subprocess.PIPE, check=True,
                              env=dict(os.environ, LC_ALL="C")).stdout


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = re.search(r"model name\s*:\s*(.*)", f.read()).group(1)
    except (OSError, AttributeError):
        pass
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}"


def commit():
    """The commit measured, and whether the tree differed from it."""
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        head = subprocess.run(["git", "-C", top, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", top, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown (not a git checkout)"
    return head + (" with uncommitted changes" if dirty else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9, help="alternating rounds per kind")
    args = parser.parse_args()

    global MEASURE
    verdict, generator, MEASURE, do_nothing = build()
    commands = {
        "cat": ["cat"],
        "wc -l": ["wc", "-l"],
        "awk": ["awk", "-f", AWK],
        "restart-verdict": [verdict],
    }
    small = {k: report(generator, k, 10 * MIB) for k in ("quiet", "notice", "list")}
    large = {k: report(generator, k, 256 * MIB) for k in ("quiet", "notice", "list")}
    typical = report(generator, "typical", 0)
    gib_line = single_line(1024 * MIB)

    # The awk program is only a fair reference if it does the same job.
    for path in list(small.values()) + [typical] + [os.path.join(ROOT, "examples", f)
                                                    for f in sorted(os.listdir(os.path.join(ROOT, "examples")))]:
        if output_of(commands["awk"], path) != output_of([verdict], path):
            sys.exit(f"awk and restart-verdict disagree on {path}")
    print("awk program agrees with restart-verdict on every sample\n")

    print(f"Machine: {machine()}")
    print(f"Commit: {commit()}")
    print(f"Rounds: {args.rounds} per kind, commands in alternation\n")
    print("| report | command | median wall | vs wc -l | vs awk | throughput | peak RSS | minor faults |")
    print("|---|---|---|---|---|---|---|---|")
    results = {}
    for kind, path in list(large.items()) + [("typical", typical)]:
        size = os.path.getsize(path)
        rounds = args.rounds if kind != "typical" else args.rounds * 20
        # On a typical report every run is mostly process creation: a program
        # that does nothing, linked the same way, shows that floor.
        kind_commands = dict(commands, **({"do-nothing": [do_nothing]} if kind == "typical" else {}))
        samples = {name: [] for name in kind_commands}
        for _ in range(rounds):
            for name, cmd in kind_commands.items():
                samples[name].append(run(cmd, path))
        med = {n: statistics.median(s[0] for s in v) for n, v in samples.items()}
        for name in kind_commands:
            rss = max(s[1] for s in samples[name])
            faults = max(s[2] for s in samples[name])
            results[(kind, name)] = (med[name], rss, faults)
            label = f"{kind} ({size / MIB:.0f} MiB)" if kind != "typical" else "typical (15 lines)"
            print(f"| {label} | {name} | {med[name] * 1000:.1f} ms | {med[name] / med['wc -l']:.2f} | "
                  f"{med[name] / med['awk']:.3f} | {size / med[name] / MIB:.0f} MiB/s | {rss} KiB | {faults} |")

    print("\n| report | command | user-space instructions | per input byte |")
    print("|---|---|---|---|")
    per_byte = {}
    for kind, path in small.items():
        n = instructions([verdict], path)
        per_byte[kind] = n / os.path.getsize(path)
        print(f"| {kind} (10 MiB) | restart-verdict | {n:,} | {per_byte[kind]:.2f} |")
    start_ours = instructions([verdict], typical)
    start_cat = instructions(["cat"], typical)
    start_awk = instructions(commands["awk"], typical)
    print(f"| typical | restart-verdict | {start_ours:,} | |")
    print(f"| typical | cat | {start_cat:,} | |")
    print(f"| typical | awk | {start_awk:,} | |")
    floor, awk_typical = results[("typical", "do-nothing")][0], results[("typical", "awk")][0]
    print(f"\nOn the typical report a static program that does nothing takes {floor * 1000:.1f} ms "
          f"and awk {awk_typical * 1000:.1f} ms: no program can be more than {awk_typical / floor:.1f} x "
          f"faster than awk there; in user-space instructions restart-verdict is "
          f"{start_awk / start_ours:.0f} x below awk.")

    kept = len(output_of([verdict], large["list"])) - HEADINGS
    _, list_rss, list_faults = results[("list", "restart-verdict")]
    _, quiet_rss, _ = results[("quiet", "restart-verdict")]
    _, line_rss, _ = run([verdict], gib_line)
    pages = -(-kept // 4096)

    def ratio(kind, ref):
        return results[(kind, "restart-verdict")][0] / results[(kind, ref)][0]

    targets = [
        (f"per byte, quiet <= 3.0 instructions", f"{per_byte['quiet']:.2f}", per_byte["quiet"] <= 3.0),
        (f"per byte, notice <= 3.0 instructions", f"{per_byte['notice']:.2f}", per_byte["notice"] <= 3.0),
        (f"per byte, list <= 3.0 instructions", f"{per_byte['list']:.2f}", per_byte["list"] <= 3.0),
        ("start-up <= 0.5 x cat's instructions", f"{start_ours / start_cat:.3f}", start_ours <= start_cat / 2),
        ("list 256 MiB: peak RSS <= 1.05 x kept + 4 MiB",
         f"{list_rss} KiB for {kept // 1024} KiB kept", list_rss * 1024 <= 1.05 * kept + 4 * MIB),
        ("quiet 256 MiB: peak RSS < 4 MiB", f"{quiet_rss} KiB", quiet_rss * 1024 < 4 * MIB),
        ("1 GiB line: peak RSS < 4 MiB", f"{line_rss} KiB", line_rss * 1024 < 4 * MIB),
        ("quiet 256 MiB: wall <= 1.5 x wc -l", f"{ratio('quiet', 'wc -l'):.2f}", ratio("quiet", "wc -l") <= 1.5),
        ("notice 256 MiB: wall <= 2.0 x wc -l", f"{ratio('notice', 'wc -l'):.2f}", ratio("notice", "wc -l") <= 2.0),
        ("list 256 MiB: minor faults <= 1.1 x pages kept",
         f"{list_faults} for {pages} pages", list_faults <= 1.1 * pages),
    ] + [(f"{kind}: >= 20 x faster than awk", f"{1 / ratio(kind, 'awk'):.1f} x", 1 / ratio(kind, "awk") >= 20)
         for kind in ("quiet", "notice", "list", "typical")]
    print("\n| target | measured | met |")
    print("|---|---|---|")
    for name, measured, met in targets:
        print(f"| {name} | {measured} | {'yes' if met else 'NO'} |")
    return 0 if all(met for _, _, met in targets) else 1


if __name__ == "__main__":
    sys.exit(main())
