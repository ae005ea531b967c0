#!/usr/bin/env python3
"""Opens the frame-time reports in headless Chromium and checks what the page shows.

Renders the fixture summaries (a run's group and a hostile capture group; a comparison of two
runs) and, given --vekhost, the report of a short real run, then checks in the browser that each
page renders, fetches and runs nothing, shows capture text as text, that its tables hold the
numbers of the JSON summary, and that every SVG curve has one point per frame with a value.
Screenshots: OUT/report.png (the run's report), OUT/compare.png (the run against a fixture),
OUT/report_fixture.png (the fixture report).

Exits 77 (the test's skip code) with a message when no browser, driver or selenium is there.
"""

import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# Each table row: the key of its cell, where the number is in a group, and its unit.
METRICS = [
    ("frames", ("frames",), "count"),
    ("dropped", ("dropped",), "count"),
    ("average_fps", ("average_fps",), "fps"),
    ("frame_time_ms.p50", ("frame_time_ms", "p50"), "ms"),
    ("frame_time_ms.p95", ("frame_time_ms", "p95"), "ms"),
    ("frame_time_ms.p99", ("frame_time_ms", "p99"), "ms"),
    ("frame_time_ms.max", ("frame_time_ms", "max"), "ms"),
    ("low_1pct_fps", ("low_1pct_fps",), "fps"),
    ("low_0_1pct_fps", ("low_0_1pct_fps",), "fps"),
    ("p1_fps", ("p1_fps",), "fps"),
    ("display_interval_ms.p50", ("display_interval_ms", "p50"), "ms"),
    ("display_interval_ms.p99", ("display_interval_ms", "p99"), "ms"),
    ("display_interval_ms.max", ("display_interval_ms", "max"), "ms"),
    ("lateness_ms.p50", ("lateness_ms", "p50"), "ms"),
    ("lateness_ms.p99", ("lateness_ms", "p99"), "ms"),
    ("lateness_ms.max", ("lateness_ms", "max"), "ms"),
]
# Half a unit of the last digit shown.
TOLERANCE = {"count": 0.0, "fps": 0.05 + 1e-9, "ms": 0.0005 + 1e-9}
# The time curves: chart id suffix, series key.
TIME_CURVES = [("frame-time", "frame_time_ms"), ("display-interval", "display_interval_ms"),
               ("lateness", "lateness_ms")]


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, ok, message):
        if not ok:
            self.messages.append(message)
            print("FAIL: " + message)
        return ok


def skip(message):
    print("SKIP: " + message)
    sys.exit(SKIP)


def start_browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        skip("python3-selenium is not installed (scripts/deps --browser installs it)")
    browser = next((shutil.which(n) for n in ("chromium", "chromium-browser") if shutil.which(n)),
                   None)
    driver = shutil.which("chromedriver")
    if browser is None or driver is None:
        skip("no chromium or chromedriver on PATH (scripts/deps --browser installs them)")
    profile = tempfile.mkdtemp(prefix="vek-report-browser-")
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1100,900",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        # Chromium refuses to run as root inside its sandbox.
        options.add_argument("--no-sandbox")
    # The driver is named, so selenium looks nothing up and fetches nothing.
    web = webdriver.Chrome(service=Service(executable_path=driver), options=options)
    web.set_page_load_timeout(60)
    return web, profile


def value_at(group, path):
    v = group
    for key in path:
        if not isinstance(v, dict) or key not in v:
            return "missing"
        v = v[key]
    return v


def matches(text, want, unit):
    if want is None:
        return text == "n/a"
    try:
        return abs(float(text.lstrip("+")) - want) <= TOLERANCE[unit]
    except ValueError:
        return False


def group_name(group):
    name = group.get("application") or "(no application)"
    if group.get("process_id") is not None:
        name += ", process %s" % group["process_id"]
    if group.get("swap_chain"):
        name += ", swap chain " + group["swap_chain"]
    return name


def points_of(web, chart_id, series, run):
    """The number of points and of pieces of the curve, or None when there is no such curve."""
    d = web.execute_script(
        "const p = document.querySelector('#' + arguments[0] + ' path.curve[data-series=\"' +"
        " arguments[1] + '\"][data-run=\"' + arguments[2] + '\"]'); return p && p.getAttribute('d');",
        chart_id, series, run)
    if d is None:
        return None
    commands = re.findall(r"[ML]-?[0-9.]+,-?[0-9.]+", d)
    return len(commands), d.count("M")


def chart_columns(web, chart_id):
    """The time axis of a time chart: its start, end and columns, or None when not drawn."""
    return web.execute_script(
        "const f = document.getElementById(arguments[0]); return f && [Number(f.dataset.t0),"
        " Number(f.dataset.t1), Number(f.dataset.columns)];", chart_id)


def column_of(t, axis):
    t0, t1, n = axis
    width = (t1 - t0) / n
    return min(int((t - t0) / width), n - 1)


def expected_points(group, key, axis):
    """The median line's points: one a column that has a frame with a value."""
    series = group.get("series") or {}
    values, times = series.get(key) or [], series.get("time_s") or []
    pairs = [(times[i], v) for i, v in enumerate(values) if i < len(times)
             and times[i] is not None and v is not None]
    if not pairs or axis is None:
        return len(pairs)
    return len({column_of(t, axis) for t, _ in pairs})


# A distribution's evenly spread ranks and as many on the percentile curve's logarithmic axis.
DISTRIBUTION_POINTS = 1000


def distribution_ranks(n):
    """The ranks (1-based) of the percentile curve's points for n frame times."""
    if n <= DISTRIBUTION_POINTS:
        return list(range(1, n + 1))
    m = DISTRIBUTION_POINTS
    ranks = {(j * n + m - 1) // m for j in range(1, m + 1)}
    for k in range(m + 1):
        slower = min(max(math.ceil(n ** (1 - k / m) - 1e-9), 1), n)
        ranks.add(n + 1 - slower)
    return sorted(ranks)


def check_page_basics(web, f, name):
    f.check(web.execute_script("return document.readyState") == "complete", name + ": not loaded")
    f.check(web.execute_script("return document.querySelectorAll('img, iframe, link, object, embed,"
                               " #injected, script[src]').length") == 0,
            name + ": the page holds an image, frame, link, fetched script or injected element")
    # Scripts: none, or dygraphs and the page's own, which the policy let run (their hashes).
    scripts = web.execute_script("return document.querySelectorAll('script:not([type])').length")
    zoomable = web.execute_script("return document.querySelectorAll('script.frames').length")
    f.check(scripts in (0, 2), name + ": %d inline scripts" % scripts)
    if scripts == 2:
        ran = web.execute_script("return window.vekCharts ? Object.keys(window.vekCharts).length : -1")
        f.check(ran == zoomable, name + ": %s zoomable charts ran, the page has %d" % (ran, zoomable))
    f.check(web.execute_script("return performance.getEntriesByType('resource').length") == 0,
            name + ": the page fetched something")
    f.check(not web.title.endswith("owned"), name + ": a capture's text ran as script")
    # Every drawn chart has a size and its curves a length.
    sizes = web.execute_script(
        "return [...document.querySelectorAll('figure.chart svg')].map(s => {"
        " const r = s.getBoundingClientRect(); return [r.width, r.height]; })")
    f.check(len(sizes) > 0 and all(w > 100 and h > 20 for w, h in sizes),
            name + ": charts missing or not laid out: %s" % sizes)
    lengths = web.execute_script(
        "return [...document.querySelectorAll('path.curve')].map(p => p.getTotalLength())")
    # A curve of one point (one frame with a value) has no length.
    f.check(all(l >= 0 for l in lengths), name + ": curve lengths %s" % lengths)


def check_report(web, summary, f, name):
    check_page_basics(web, f, name)
    groups = summary["groups"]
    sections = web.execute_script("return document.querySelectorAll('section.group').length")
    f.check(sections == len(groups), "%s: %d sections for %d groups" % (name, sections, len(groups)))
    f.check(web.find_element("id", "source").text == os.path.basename(summary.get("source", "")),
            name + ": the source reads %r" % web.find_element("id", "source").text)
    for i, group in enumerate(groups):
        where = "%s group %d" % (name, i)
        heading = web.execute_script(
            "return document.querySelector('#group-' + arguments[0] + ' h2').textContent", i)
        f.check(heading == group_name(group), "%s: heading %r" % (where, heading))
        cells = web.execute_script(
            "return Object.fromEntries([...document.querySelectorAll('#group-' + arguments[0] +"
            " ' td[data-run=run]')].map(td => [td.dataset.key, td.textContent]))", i)
        for key, path, unit in METRICS:
            want = value_at(group, path)
            if want == "missing" and path[0] == "lateness_ms":
                f.check(key not in cells, "%s: a %s row without lateness" % (where, key))
                continue
            want = None if want == "missing" else want
            f.check(key in cells and matches(cells[key], want, unit),
                    "%s: %s shows %r, the summary has %r" % (where, key, cells.get(key), want))
        for chart, key in TIME_CURVES:
            chart_id = "group-%d-%s" % (i, chart)
            want = expected_points(group, key, chart_columns(web, chart_id))
            got = points_of(web, chart_id, key, "run")
            if want == 0:
                f.check(got is None, "%s: a %s curve without values" % (where, key))
            else:
                f.check(got is not None and got[0] == want,
                        "%s: %s curve has %s points, the series %d values" % (where, key, got, want))
        frame_times = [v for v in (group.get("series") or {}).get("frame_time_ms") or []
                       if v is not None]
        got = points_of(web, "group-%d-percentiles" % i, "frame_time_percentile", "run")
        want = len(distribution_ranks(len(frame_times)))
        f.check((got is None and not frame_times) or (got is not None and got[0] == want),
                "%s: percentile curve has %s points for %d frame times" % (where, got,
                                                                          len(frame_times)))
        series = group.get("series") or {}
        # Dropped frames and vblanks without a new frame: counted per column, every one of them.
        count = ("return [...document.querySelectorAll('#group-' + arguments[0] + '-frame-time"
                 " rect.rug.' + arguments[1])].reduce((n, r) => n + Number(r.dataset.count), 0)")
        missed = web.execute_script(count, i, "vblank-miss")
        want = sum(series.get("vblanks_without_frame") or [])
        f.check(missed == want, "%s: %d vblanks counted, the series has %d" % (where, missed, want))
        dropped = web.execute_script(count, i, "dropped")
        want = sum(1 for d in series.get("dropped") or [] if d)
        f.check(dropped == want, "%s: %d dropped counted, the series has %d" % (where, dropped,
                                                                                want))


def matched_pairs(a, b):
    """The groups of a and b the comparison puts side by side: of one application, on one swap
    chain where it can (the fixtures need no more of the matching); the rest, alone."""
    pairs, taken = [], set()
    for exact in (True, False):
        for ga in a["groups"]:
            if any(ga is p[0] for p in pairs):
                continue
            for j, gb in enumerate(b["groups"]):
                if j not in taken and ga["application"].lower() == gb["application"].lower() and (
                        not exact or ga.get("swap_chain") == gb.get("swap_chain")):
                    pairs.append((ga, gb))
                    taken.add(j)
                    break
    pairs.sort(key=lambda p: a["groups"].index(p[0]))
    alone = [g for g in a["groups"] if not any(g is p[0] for p in pairs)]
    alone += [g for j, g in enumerate(b["groups"]) if j not in taken]
    return pairs, alone


def check_comparison(web, a, b, f, name):
    check_page_basics(web, f, name)
    pairs, alone = matched_pairs(a, b)
    listed = web.execute_script(
        "return [...document.querySelectorAll('#alone tbody tr')].length")
    f.check(listed == len(alone), "%s: %d groups listed as only in one run, wanted %d" % (
        name, listed, len(alone)))
    for i, (ga, gb) in enumerate(pairs):
        where = "%s group %d" % (name, i)
        cells = web.execute_script(
            "return Object.fromEntries([...document.querySelectorAll('#group-' + arguments[0] +"
            " ' td[data-key]')].map(td => [td.dataset.key + ' ' + td.dataset.run,"
            " td.textContent]))", i)
        for key, path, unit in METRICS:
            va, vb = value_at(ga, path), value_at(gb, path)
            if va == "missing" and vb == "missing" and path[0] == "lateness_ms":
                continue
            va = None if va == "missing" else va
            vb = None if vb == "missing" else vb
            for run, want in (("a", va), ("b", vb),
                              ("difference-b", None if va is None or vb is None else vb - va)):
                text = cells.get(key + " " + run)
                f.check(text is not None and matches(text, want, unit),
                        "%s: %s %s shows %r, wanted %r" % (where, key, run, text, want))
        for chart, key in TIME_CURVES:
            for run, group in (("a", ga), ("b", gb)):
                chart_id = "group-%d-%s" % (i, chart)
                want = expected_points(group, key, chart_columns(web, chart_id))
                got = points_of(web, chart_id, key, run)
                if want:
                    f.check(got is not None and got[0] == want,
                            "%s: %s curve of %s has %s points, wanted %d" % (where, key, run, got,
                                                                             want))


# The long capture's page: at most this size; drawn within this on this machine (3 s), and within
# the slack on a loaded CI machine.
LONG_FRAMES = 1000000
LONG_PAGE_BYTES = 3000000
LONG_DRAW_GOAL_S = 3.0
LONG_DRAW_SLACK_S = 15.0


def long_summary():
    """A million frames of one group: 16 to 17 ms, a 50 ms stutter every 997 frames, a dropped
    frame every 613, with times from a running sum as a capture's TimeInSeconds is."""
    times, frame_times, dropped, display = [], [], [], []
    t = 1.0
    for i in range(LONG_FRAMES):
        ft = 50.0 if i % 997 == 996 else 16.0 + (i * 7919 % 1000) / 1000.0
        t += ft / 1000.0
        times.append(round(t, 6))
        frame_times.append(None if i == 0 else ft)
        drop = i % 613 == 0
        dropped.append(drop)
        display.append(None if drop else 16.667)
    values = sorted(v for v in frame_times if v is not None)
    return {"source": "a million frames", "groups": [{
        "application": "long.exe", "process_id": 1, "swap_chain": "0x1",
        "frame_time_kind": "between_presents", "frames": LONG_FRAMES,
        "dropped": sum(dropped), "average_fps": 1000.0 / (sum(values) / len(values)),
        "frame_time_ms": {"p50": values[len(values) // 2], "p95": values[int(len(values) * 0.95)],
                          "p99": values[int(len(values) * 0.99)], "max": values[-1]},
        "series": {"time_s": times, "frame_time_ms": frame_times, "dropped": dropped,
                   "display_interval_ms": display}}]}


def check_cpu_start_times(web, render, pages, f):
    """A v2 metrics group, whose frame time runs from its frame's CPU start to the next one's:
    its zoomable chart draws every frame at its own time, summing each frame time into the next
    frame's."""
    times, frame_times, t = [], [], 2.0
    for i in range(3000):
        ft = 8.0 + (i * 7 % 11) * 1.5
        times.append(round(t, 7))
        frame_times.append(ft)
        t += ft / 1000.0
    summary = {"source": "cpu starts", "groups": [{
        "application": "v2.exe", "process_id": 1, "swap_chain": "0x1",
        "frame_time_kind": "between_cpu_starts", "frames": len(times),
        "series": {"time_s": times, "frame_time_ms": frame_times,
                   "dropped": [False] * len(times)}}]}
    path = os.path.join(pages, "cpu_starts.json")
    with open(path, "w") as file:
        json.dump(summary, file)
    page = os.path.join(pages, "cpu_starts.html")
    run([render, page, path])
    web.get("file://" + os.path.abspath(page))
    if not f.check(web.execute_script("return !!(window.vekCharts && "
                                      "vekCharts['group-0-zoom'])"),
                   "cpu starts: no zoomable chart"):
        return
    rows = web.execute_script(
        "const g = vekCharts['group-0-zoom'].graph, out = [];"
        "for (let i = 0; i < g.numRows(); ++i) {"
        "  const v = g.getValue(i, 1); if (v !== null) out.push(g.getValue(i, 0)); }"
        "return out;")
    f.check(len(rows) == len(times), "cpu starts: %d rows drawn for %d frames" % (len(rows),
                                                                               len(times)))
    for x, want in zip(rows, times):
        if not f.check(abs(x - want) <= 0.0002 + 1e-6,
                       "cpu starts: a frame at %.6f s drawn at %.6f s" % (want, x)):
            break


def check_long_capture(web, render, pages, out, f):
    summary = long_summary()
    path = os.path.join(pages, "long.json")
    with open(path, "w") as file:
        json.dump(summary, file)
    page = os.path.join(pages, "long.html")
    run([render, page, path])
    size = os.path.getsize(page)
    print("long capture: %d frames, page %.2f MB" % (LONG_FRAMES, size / 1e6))
    f.check(size <= LONG_PAGE_BYTES, "long capture: the page is %d bytes, over %d" % (size,
                                                                                   LONG_PAGE_BYTES))
    web.get("file://" + os.path.abspath(page))
    drawn = web.execute_script(
        "const e = document.getElementById('group-0-zoom'); return e && Number(e.dataset.drawnMs)")
    if not f.check(bool(drawn), "long capture: the zoomable chart was not drawn"):
        return
    print("long capture: drawn %.2f s after navigation start (goal %.1f s)" % (drawn / 1000,
                                                                             LONG_DRAW_GOAL_S))
    f.check(drawn / 1000 <= LONG_DRAW_SLACK_S,
            "long capture: drawn after %.1f s, beyond %.0f s" % (drawn / 1000, LONG_DRAW_SLACK_S))
    check_report(web, summary, f, "long capture")
    # Zoomed out, the 50 ms stutter of every column is a spike mark over the band.
    spikes = web.execute_script(
        "const g = vekCharts['group-0-zoom'].graph; let n = 0;"
        "for (let i = 0; i < g.numRows(); ++i) if (g.getValue(i, 2) !== null) ++n; return n;")
    f.check(spikes > 500, "long capture: %d spike marks in the zoomable chart's columns" % spikes)

    # Zoom into two seconds with dygraphs' own API: each frame of the range is a row.
    series = summary["groups"][0]["series"]
    start = series["time_s"][997 * 500 + 996 - 60]  # a second before a stutter
    web.execute_script("vekCharts['group-0-zoom'].graph.updateOptions("
                       "{dateWindow: [arguments[0], arguments[0] + 2]})", start)
    rows = web.execute_script(
        "const g = vekCharts['group-0-zoom'].graph, out = [];"
        "for (let i = 0; i < g.numRows(); ++i) {"
        "  const x = g.getValue(i, 0), v = g.getValue(i, 1);"
        "  if (x >= arguments[0] && x <= arguments[0] + 2 && v !== null) out.push([x, v]); }"
        "return out;", start)
    want = [(t, v) for t, v in zip(series["time_s"], series["frame_time_ms"])
            if start <= t <= start + 2 and v is not None]
    f.check(len(rows) == len(want),
            "long capture: zoomed to 2 s, %d rows drawn for %d frames" % (len(rows), len(want)))
    for (x, v), (t, ft) in zip(rows, want):
        # The page's frame times are 0.34% apart; its times within 0.2 ms of the frame's.
        value = v[1] if isinstance(v, list) else v
        if not f.check(abs(x - t) <= 0.0002 + 1e-6 and abs(value / ft - 1) <= 0.0018,
                       "long capture: frame at %.6f s (%.3f ms) drawn at %.6f s (%.3f ms)"
                       % (t, ft, x, value)):
            break
    # Zoomed in, exactly the 50 ms frames are spikes.
    marked = web.execute_script(
        "const g = vekCharts['group-0-zoom'].graph, out = [];"
        "for (let i = 0; i < g.numRows(); ++i) {"
        "  const x = g.getValue(i, 0);"
        "  if (x >= arguments[0] && x <= arguments[0] + 2 && g.getValue(i, 2) !== null) out.push(x); }"
        "return out;", start)
    stutters = [t for t, v in want if v == 50.0]
    f.check(len(marked) == len(stutters) and len(stutters) > 0 and
            all(abs(x - t) <= 0.0002 + 1e-6 for x, t in zip(marked, stutters)),
            "long capture: zoomed in, spikes at %s, the 50 ms frames at %s" % (marked, stutters))
    print("long capture: zoomed to %.3f..%.3f s, %d frames drawn" % (start, start + 2, len(rows)))
    screenshot(web, os.path.join(out, "report_long.png"))


# Five captures of one game, each run's frames 10% longer than the run before: 20,000 frames each,
# so that analyze decimates their series at its default --series-limit.
FIVE_FRAMES = 20000


def write_capture(path, mean_ms, frames):
    """A PresentMon 1.x capture of one swap chain: frame times within 5% of `mean_ms`, a frame
    three times as long every 1000th."""
    with open(path, "w") as out:
        out.write("Application,ProcessID,SwapChainAddress,TimeInSeconds,MsBetweenPresents,"
                  "MsBetweenDisplayChange,MsUntilDisplayed\n")
        t = 1.0
        for i in range(frames):
            ft = mean_ms * (3.0 if i % 1000 == 999 else 0.95 + (i * 7919 % 1000) / 10000.0)
            t += ft / 1000.0
            out.write("game.exe,10,0x00A,%.6f,%.4f,%.4f,1.0\n" % (t, ft, ft))


def median_line_y(web, chart_id, run):
    """The mean height in pixels of a run's median line in a chart (larger: lower)."""
    d = web.execute_script(
        "const p = document.querySelector('#' + arguments[0] + ' path.curve[data-run=\"' +"
        " arguments[1] + '\"]'); return p && p.getAttribute('d');", chart_id, run)
    ys = [float(y) for y in re.findall(r"[ML]-?[0-9.]+,(-?[0-9.]+)", d or "")]
    return sum(ys) / len(ys) if ys else None


def check_five_runs(web, vekhost, pages, out, f):
    """compare of five runs with decimated series: every chart holds each run in its own colour,
    named in the legend; the median lines of runs 10% apart lie pixels apart."""
    summaries = []
    for k in range(5):
        capture = os.path.join(pages, "five_%d.csv" % k)
        write_capture(capture, 10.0 * 1.1 ** k, FIVE_FRAMES)
        summaries.append(os.path.join(pages, "five_%d.json" % k))
        run([vekhost, "analyze", capture, "--json", summaries[-1]])
    page = os.path.join(pages, "five.html")
    run([vekhost, "compare"] + summaries + ["--report", page])
    web.get("file://" + os.path.abspath(page))
    check_page_basics(web, f, "five runs")
    runs = ["a", "b", "c", "d", "e"]
    for chart, what in (("frame-time", "path.curve"), ("histogram", "rect.bar"),
                        ("percentiles", "path.curve")):
        chart_id = "group-0-" + chart
        drawn = web.execute_script(
            "return [...document.querySelectorAll('#' + arguments[0] + ' ' + arguments[1])]"
            ".map(e => [e.dataset.run, getComputedStyle(e)[arguments[2]]])", chart_id, what,
            "fill" if what == "rect.bar" else "stroke")
        by_run = {}
        for run_id, colour in drawn:
            by_run.setdefault(run_id, set()).add(colour)
        f.check(sorted(by_run) == runs, "five runs: %s draws runs %s" % (chart, sorted(by_run)))
        colours = [c for r in runs for c in by_run.get(r, ())]
        f.check(len(colours) == 5 and len(set(colours)) == 5,
                "five runs: %s colours %s, not one of its own a run" % (chart, by_run))
        legend = web.execute_script(
            "return [...document.querySelectorAll('#' + arguments[0] + ' ul.legend li')].map(li =>"
            " [li.textContent, getComputedStyle(li.querySelector('.swatch')).backgroundColor])",
            chart_id)
        named = [(text, colour) for text, colour in legend
                 if re.match(r"[A-E]: ", text) and "spikes" not in text]
        f.check(len(named) == 5 and len({c for _, c in named}) == 5 and
                {c for _, c in named} == set(colours),
                "five runs: %s legend %s, colours %s" % (chart, named, colours))
    heights = [median_line_y(web, "group-0-frame-time", r) for r in runs]
    f.check(all(h is not None for h in heights) and
            all(heights[k] - heights[k + 1] >= 5 for k in range(4)),
            "five runs: median lines at %s px, runs 10%% apart less than 5 px apart" % heights)
    screenshot(web, os.path.join(out, "compare_five.png"))


def check_ten_thousand(web, vekhost, pages, out, f):
    """The report of a capture of 10,000 frames, drawn from every frame."""
    capture = os.path.join(pages, "ten_thousand.csv")
    write_capture(capture, 6.9, 10000)
    summary_path = os.path.join(pages, "ten_thousand.json")
    page = os.path.join(pages, "ten_thousand.html")
    run([vekhost, "analyze", capture, "--json", summary_path, "--series-limit", "10000",
         "--report", page])
    with open(summary_path) as file:
        summary = json.load(file)
    web.get("file://" + os.path.abspath(page))
    check_report(web, summary, f, "10,000 frames")
    screenshot(web, os.path.join(out, "report_10k.png"))


def screenshot(web, path):
    height = web.execute_script("return document.documentElement.scrollHeight")
    web.set_window_size(1100, min(max(height, 600), 16000))
    web.save_screenshot(path)
    web.set_window_size(1100, 900)
    print("screenshot: " + path)


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=120)
    if done.returncode != 0:
        print(done.stdout)
        raise SystemExit("FAIL: %s exited %d" % (" ".join(command), done.returncode))
    return done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--render", required=True, help="the fixture renderer")
    parser.add_argument("--fixtures", required=True, help="the folder of fixture summaries")
    parser.add_argument("--out", required=True, help="where pages and screenshots go")
    parser.add_argument("--vekhost", help="the runner, for the report of a real run")
    args = parser.parse_args()

    web, profile = start_browser()
    pages = os.path.join(args.out, "report_browser_test")
    os.makedirs(pages, exist_ok=True)
    f = Failures()
    try:
        fixture = os.path.join(args.fixtures, "run.json")
        other = os.path.join(args.fixtures, "other.json")
        with open(fixture) as file:
            run_fixture = json.load(file)
        with open(other) as file:
            other_fixture = json.load(file)

        page = os.path.join(pages, "fixture.html")
        run([args.render, page, fixture])
        web.get("file://" + os.path.abspath(page))
        check_report(web, run_fixture, f, "fixture report")
        screenshot(web, os.path.join(args.out, "report_fixture.png"))

        check_long_capture(web, args.render, pages, args.out, f)
        check_cpu_start_times(web, args.render, pages, f)

        page = os.path.join(pages, "fixture_compare.html")
        run([args.render, page, fixture, other])
        web.get("file://" + os.path.abspath(page))
        check_comparison(web, run_fixture, other_fixture, f, "fixture comparison")

        if args.vekhost:
            # A short real run whose title misses vblanks now and then (frames of 4 to 20 ms at
            # 60 Hz) and drops frames (two finished within one vblank).
            summary_path = os.path.join(pages, "run.json")
            page = os.path.join(pages, "run.html")
            run([args.vekhost, "--seconds", "2", "--frame-ms", "12", "--jitter-ms", "8", "--json",
                 summary_path, "--report", page])
            with open(summary_path) as file:
                run_summary = json.load(file)
            web.get("file://" + os.path.abspath(page))
            check_report(web, run_summary, f, "run report")
            screenshot(web, os.path.join(args.out, "report.png"))

            page = os.path.join(pages, "compare.html")
            run([args.vekhost, "compare", summary_path, other, "--report", page])
            web.get("file://" + os.path.abspath(page))
            check_comparison(web, run_summary, other_fixture, f, "comparison")
            screenshot(web, os.path.join(args.out, "compare.png"))

            check_ten_thousand(web, args.vekhost, pages, args.out, f)
            check_five_runs(web, args.vekhost, pages, args.out, f)
    finally:
        web.quit()
        shutil.rmtree(profile, ignore_errors=True)
    if f.messages:
        print("%d checks failed" % len(f.messages))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
