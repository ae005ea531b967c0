#!/usr/bin/python3
"""Times `vekhost analyze --json` on synthetic PresentMon 1.x captures (four swap chains, made by
vekhost-capture-gen into a scratch folder and removed afterwards) beside the same numbers worked
out by Python's csv module and by pandas, each in a child process of its own: wall time, MB/s of
the file, peak resident memory. Checks that all three give the same numbers, and the goals:
analyze at least 3x faster than pandas, and at most 16 bytes a frame plus 64 MiB resident.

  /usr/bin/python3 bench/tools/analyze_bench.py --vekhost build/default/bin/vekhost \\
      --gen build/default/bin/vekhost-capture-gen --rows 1000000,10000000

Debian's own python3 (/usr/bin/python3) is the one python3-pandas serves. Exit 0 when every goal
is met, 1 when one is not, 2 when the numbers differ or a tool fails.
"""

import argparse
import csv
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

COLUMNS = ["Application", "ProcessID", "SwapChainAddress", "Dropped", "msBetweenPresents",
           "msBetweenDisplayChange"]


def nearest_rank(sorted_values, percent):
    n = len(sorted_values)
    rank = min(max(math.ceil(percent / 100.0 * n), 1), n)
    return sorted_values[rank - 1]


def low_fps(descending, fraction):
    count = max(1, math.floor(len(descending) * fraction))
    return 1000.0 / (sum(descending[:count]) / count)


def numbers(frames, dropped, frame_times, total_ms, displays):
    """The numbers analyze gives of one group, from its frame times and display intervals."""
    out = {"frames": frames, "dropped": dropped}
    if frame_times:
        frame_times.sort()
        out["average_fps"] = 1000.0 / (total_ms / len(frame_times))
        out["frame_time_ms"] = {p: nearest_rank(frame_times, v)
                                for p, v in (("p50", 50), ("p95", 95), ("p99", 99))}
        out["frame_time_ms"]["max"] = frame_times[-1]
        descending = frame_times[::-1]
        out["low_1pct_fps"] = low_fps(descending, 0.01)
        out["low_0_1pct_fps"] = low_fps(descending, 0.001)
        out["p1_fps"] = 1000.0 / out["frame_time_ms"]["p99"]
    if displays:
        displays.sort()
        out["display_interval_ms"] = {"p50": nearest_rank(displays, 50),
                                      "p99": nearest_rank(displays, 99), "max": displays[-1]}
    return out


def with_csv(path):
    groups = {}
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = csv.reader(f)
        header = [name.strip() for name in next(rows)]
        at = [header.index(c) for c in COLUMNS]
        for row in rows:
            if not row:
                continue
            app, pid, swap, drop, ft, di = (row[i].strip() for i in at)
            g = groups.setdefault((app, int(pid), swap), [0, 0, [], 0.0, []])
            g[0] += 1
            is_dropped = drop == "1"
            g[1] += is_dropped
            if ft != "NA":
                value = float(ft)
                g[2].append(value)
                g[3] += value
            if not is_dropped and di != "NA":
                g[4].append(float(di))
    return [dict(application=k[0], process_id=k[1], swap_chain=k[2], **numbers(*v))
            for k, v in groups.items()]


def with_pandas(path):
    import pandas as pd
    frame = pd.read_csv(path, usecols=COLUMNS, encoding="utf-8-sig", na_values=["NA"],
                        keep_default_na=False, float_precision="round_trip")
    out = []
    for key, g in frame.groupby(["Application", "ProcessID", "SwapChainAddress"], sort=False):
        ft = g["msBetweenPresents"].dropna().to_numpy()
        shown = g["Dropped"] != 1
        di = g.loc[shown, "msBetweenDisplayChange"].dropna().to_numpy()
        out.append(dict(application=key[0], process_id=int(key[1]), swap_chain=key[2],
                        **numbers(len(g), int((~shown).sum()), sorted(ft.tolist()),
                                  float(ft.sum()), sorted(di.tolist()))))
    return out


def from_vekhost(summary_path):
    with open(summary_path) as f:
        doc = json.load(f)
    keys = ["frames", "dropped", "average_fps", "frame_time_ms", "low_1pct_fps",
            "low_0_1pct_fps", "p1_fps", "display_interval_ms"]
    return [dict(application=g["application"], process_id=g["process_id"],
                 swap_chain=g["swap_chain"], **{k: g[k] for k in keys}) for g in doc["groups"]]


def differences(a, b, where=""):
    """Where two results differ beyond a relative 1e-9 (sums may be added in another order)."""
    if isinstance(a, dict) and isinstance(b, dict):
        found = []
        for k in sorted(set(a) | set(b)):
            found += differences(a.get(k), b.get(k), f"{where}.{k}")
        return found
    if isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        return [d for i, (x, y) in enumerate(zip(a, b)) for d in differences(x, y, f"{where}[{i}]")]
    if isinstance(a, float) or isinstance(b, float):
        if a is not None and b is not None and math.isclose(a, b, rel_tol=1e-9):
            return []
    elif a == b:
        return []
    return [f"{where}: {a!r} against {b!r}"]


def measure_child(command):
    """Runs `command`: its wall time in seconds, peak resident memory in bytes (of it alone: its
    own usage, from wait4), exit code, output and error output."""
    start = time.monotonic()
    out_file = tempfile.TemporaryFile()
    err_file = tempfile.TemporaryFile()
    child = subprocess.Popen(command, stdout=out_file, stderr=err_file)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    out_file.seek(0)
    err_file.seek(0)
    return (wall, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status), out_file.read(),
            err_file.read())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vekhost", help="the runner")
    parser.add_argument("--gen", help="vekhost-capture-gen")
    parser.add_argument("--rows", default="1000000,10000000",
                        help="comma-separated row counts (default: %(default)s)")
    parser.add_argument("--scratch", help="folder for the captures (default: a temporary one)")
    parser.add_argument("--tools", default="vekhost,csv,pandas",
                        help="which of vekhost, csv and pandas to run (default: %(default)s)")
    parser.add_argument("--no-goals", action="store_true",
                        help="only check that the numbers agree (the test of a small capture)")
    parser.add_argument("--compute", choices=["csv", "pandas"], help=argparse.SUPPRESS)
    parser.add_argument("capture", nargs="?", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.compute:
        result = with_csv(args.capture) if args.compute == "csv" else with_pandas(args.capture)
        json.dump(result, sys.stdout)
        return 0
    if not args.vekhost or not args.gen:
        parser.error("--vekhost and --gen name the runner and the capture generator")

    scratch = args.scratch or tempfile.mkdtemp(prefix="vekhost-analyze-bench-")
    os.makedirs(scratch, exist_ok=True)
    tools = args.tools.split(",")
    failed_goal = False
    print("| rows | file | tool | wall | MB/s | peak RSS | goal: 16 B a frame + 64 MiB |")
    print("|---|---|---|---|---|---|---|")
    try:
        for rows in (int(r) for r in args.rows.split(",")):
            capture = os.path.join(scratch, f"capture-{rows}.csv")
            summary = os.path.join(scratch, f"summary-{rows}.json")
            subprocess.run([args.gen, "--rows", str(rows), "--out", capture], check=True)
            size = os.path.getsize(capture)
            results, walls, peaks = {}, {}, {}
            for tool in tools:
                if tool == "vekhost":
                    command = [args.vekhost, "analyze", capture, "--json", summary]
                else:
                    command = [sys.executable, os.path.abspath(__file__), "--compute", tool,
                               capture]
                wall, peak, code, out, err = measure_child(command)
                if code != 0:
                    print(f"error: {tool} on {rows} rows exited {code}: {err.decode()[-2000:]}",
                          file=sys.stderr)
                    return 2
                results[tool] = from_vekhost(summary) if tool == "vekhost" else json.loads(out)
                walls[tool], peaks[tool] = wall, peak
                limit = 16 * rows + 64 * 2**20
                print(f"| {rows:,} | {size / 1e6:,.0f} MB | {tool} | {wall:.2f} s | "
                      f"{size / 1e6 / wall:,.0f} | {peak / 2**20:,.0f} MiB | "
                      f"{limit / 2**20:,.0f} MiB |", flush=True)
            for tool in tools[1:]:
                found = differences(results[tools[0]], results[tool])
                if found:
                    print(f"error: {tools[0]} and {tool} differ on {rows} rows: "
                          + "; ".join(found[:10]), file=sys.stderr)
                    return 2
            if "vekhost" in walls and not args.no_goals:
                if "pandas" in walls and walls["vekhost"] * 3 > walls["pandas"]:
                    print(f"goal missed: {rows} rows, analyze {walls['vekhost']:.2f} s is not 3x "
                          f"faster than pandas {walls['pandas']:.2f} s", file=sys.stderr)
                    failed_goal = True
                if peaks["vekhost"] > 16 * rows + 64 * 2**20:
                    print(f"goal missed: {rows} rows, analyze peaks at "
                          f"{peaks['vekhost'] / 2**20:.0f} MiB", file=sys.stderr)
                    failed_goal = True
            os.remove(capture)
    finally:
        if not args.scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    print(f"same numbers from {', '.join(tools)}" if len(tools) > 1 else "")
    return 1 if failed_goal else 0


if __name__ == "__main__":
    sys.exit(main())
