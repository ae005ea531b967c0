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


def expected_points(group, key):
    series = group.get("series") or {}
    values, times = series.get(key) or [], series.get("time_s") or []
    count = sum(1 for i, v in enumerate(values)
                if v is not None and i < len(times) and times[i] is not None)
    return count


def check_page_basics(web, f, name):
    f.check(web.execute_script("return document.readyState") == "complete", name + ": not loaded")
    f.check(web.execute_script("return document.querySelectorAll('script, img, iframe, link, "
                               "object, embed, #injected').length") == 0,
            name + ": the page holds a script, image, frame, link or injected element")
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
    f.check(web.find_element("id", "source").text == summary.get("source", ""),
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
            want = expected_points(group, key)
            got = points_of(web, "group-%d-%s" % (i, chart), key, "run")
            if want == 0:
                f.check(got is None, "%s: a %s curve without values" % (where, key))
            else:
                f.check(got is not None and got[0] == want,
                        "%s: %s curve has %s points, the series %d values" % (where, key, got, want))
        frame_times = [v for v in (group.get("series") or {}).get("frame_time_ms") or []
                       if v is not None]
        got = points_of(web, "group-%d-percentiles" % i, "frame_time_percentile", "run")
        f.check((got is None and not frame_times) or (got is not None and got[0] == len(frame_times)),
                "%s: percentile curve has %s points for %d frame times" % (where, got,
                                                                          len(frame_times)))
        series = group.get("series") or {}
        marks = web.execute_script(
            "return document.querySelectorAll('#group-' + arguments[0] +"
            " '-frame-time line.vblank-miss').length", i)
        want = sum(1 for v in series.get("vblanks_without_frame") or [] if v > 0)
        f.check(marks == want, "%s: %d vblank marks, %d frames after missed vblanks" % (where, marks,
                                                                                       want))
        dots = web.execute_script(
            "return document.querySelectorAll('#group-' + arguments[0] +"
            " '-frame-time g.dropped circle').length", i)
        times = series.get("frame_time_ms") or []
        want = sum(1 for j, d in enumerate(series.get("dropped") or [])
                   if d and j < len(times) and times[j] is not None)
        f.check(dots == want, "%s: %d dropped dots, %d dropped frames" % (where, dots, want))


def check_comparison(web, a, b, f, name):
    check_page_basics(web, f, name)
    for i in range(max(len(a["groups"]), len(b["groups"]))):
        where = "%s group %d" % (name, i)
        ga = a["groups"][i] if i < len(a["groups"]) else {}
        gb = b["groups"][i] if i < len(b["groups"]) else {}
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
                want = expected_points(group, key)
                got = points_of(web, "group-%d-%s" % (i, chart), key, run)
                if want:
                    f.check(got is not None and got[0] == want,
                            "%s: %s curve of %s has %s points, wanted %d" % (where, key, run, got,
                                                                             want))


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
