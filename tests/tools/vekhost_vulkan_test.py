#!/usr/bin/env python3
"""The runner on the Vulkan driver, end to end, under an X server of the test's own (run it through
tests/hostsim/with_xvfb): a few seconds at 640x360 with the validation layer, another client
reading the window's pixels and resizing it; runs whose title works 3, 8 and 14 ms a frame (shorter
and longer than the pacing offset), each present's image read back and its frame code held to the
frame the present took; then a run whose window another client destroys.

  vekhost_vulkan_test.py VEKHOST MODULE X11_PROBE [--sanitized]

--sanitized (a build under a sanitizer, many times slower) leaves out what holds only at full
speed: the pacing of the present returns and the screenshots' frames.

Exit status 0 passed, 1 failed, 77 skipped: no Vulkan loader, driver or device, or no validation layer
(the runner's start error says which)."""
import csv
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

vekhost, module, probe = sys.argv[1:4]
timed = "--sanitized" not in sys.argv[4:]
failures = []
PERIOD_MS = 1000.0 / 60.0
# What a machine without a usable Vulkan says at the start; anything else is a failure.
SKIP_REASONS = ("no Vulkan loader", "no Vulkan driver", "no Vulkan device",
                "is not installed (Debian package")


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def probe_run(*args, timeout=30):
    return subprocess.run([probe, *args], capture_output=True, text=True, timeout=timeout)


def start(out_dir, name, seconds, work=("8", "1")):
    args = [vekhost, "--module", module, "--seconds", str(seconds), "--set", "gpu.driver=vulkan",
            "--window", "640x360", "--title-size", "640x360", "--vk-validation",
            "--frame-ms", work[0], "--jitter-ms", work[1],
            "--csv", str(out_dir / f"{name}.csv"), "--vk-read-back", str(out_dir / f"{name}.shown")]
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def check_shown(out_dir, name, least):
    """Every present that copied a frame gave the window that frame: the code read back from its
    image is the frame it took, never a newer one still being drawn, and that frame is one the
    capture says was displayed."""
    rows = read_csv(out_dir / f"{name}.shown")
    check(len(rows) >= least, f"{name}: only {len(rows)} presents read back")
    wrong = [r for r in rows if r["Shown"] != r["Frame"]]
    check(not wrong, f"{name}: {len(wrong)} of {len(rows)} presents showed another frame than "
          f"they took, first (present, took, shown): "
          f"{[(r['Present'], r['Frame'], r['Shown']) for r in wrong[:5]]}")
    displayed = {i + 1 for i, r in enumerate(read_csv(out_dir / f"{name}.csv"))
                 if r["Dropped"] == "0"}
    unknown = [r["Frame"] for r in rows if int(r["Frame"]) not in displayed]
    check(not unknown, f"{name}: frames {unknown[:5]} were read back but not displayed")


def finish(run, name):
    print(f"{name}: waiting for the run to end", flush=True)
    try:
        out, err = run.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        run.kill()
        out, err = run.communicate()
        check(False, f"{name}: the run did not end within 60 s:\n{out}\n{err}")
        return out
    if run.returncode != 0 and any(r in err for r in SKIP_REASONS):
        print(f"skip: {err.strip()}")
        sys.exit(77)
    check(run.returncode == 0, f"{name}: exit status {run.returncode}: {err}")
    return out


def number(pattern, text, what):
    m = re.search(pattern, text)
    check(m is not None, f"no {what} in:\n{text}")
    return m.groups() if m else None


def wait_window(run):
    shown = probe_run("wait-window", "vekhost", "20", timeout=30)
    if shown.returncode != 0:
        run.kill()
        finish(run, "the window")  # a start error that means a skip ends the test here
        check(False, f"no window appeared: {shown.stderr}")
        return False
    return True


with tempfile.TemporaryDirectory(prefix="vek-vulkan-test.") as tmp:
    out_dir = Path(tmp)

    # A run of 7 s: two screenshots a second apart, then a resize.
    run = start(out_dir, "resized", 7)
    decoded = []
    if wait_window(run):
        time.sleep(2.5)  # past the device's first, slow presents
        for _ in range(2):
            shot = probe_run("decode", "vekhost")
            check(shot.returncode == 0, f"decode failed: {shot.stderr}")
            decoded.append((time.monotonic(), int(shot.stdout) if shot.returncode == 0 else 0))
            time.sleep(1.0)
        resized = probe_run("resize", "vekhost", "800x450")
        check(resized.returncode == 0, f"resize failed: {resized.stderr}")
    out = finish(run, "resized")
    print(out)

    check("present mode mailbox" in out, "the start line names no mailbox present mode")
    check("starting: family 1, gpu.driver=vulkan; " in out and out.count("gpu.driver=") == 1,
          "the start line does not name the driver used, once")
    check(re.search(r"validation messages +0 \(0 errors, 0 warnings\)", out) is not None,
          "validation messages")
    counts = number(r"presents reaching the swapchain +(\d+) of (\d+) the module presented(.*)",
                    out, "present counts")
    if counts:
        # Under a sanitizer the device's first present (its shaders compiled) can outlast the
        # driver's 100 ms bound: the present after it finds the window system still busy.
        busy_only = re.fullmatch(r"; not: \d window system busy with an earlier present", counts[2])
        check((counts[0] == counts[1] and counts[2] == "") or (not timed and busy_only),
              f"not every present of the module reached the swapchain: {counts}")
        check(not timed or int(counts[1]) >= 200, f"only {counts[1]} presents in 7 s")
    interval = number(r"interval between present returns, ms +([0-9.]+)", out, "return interval")
    if interval and timed:
        check(abs(float(interval[0]) - PERIOD_MS) <= 0.2,
              f"present returns {interval[0]} ms apart at the median, not {PERIOD_MS:.3f}")
    check(re.search(r"swapchain recreations +1 \(", out) is not None,
          "the resize did not give one swapchain recreation")
    check("now 800x450 after 1 size change" in out, "the window did not see the resize")
    check("presenting                           went on until the stop" in out,
          "presenting did not go on until the stop")

    # The screenshots show frames the driver presented, and a second apart about a second of
    # frames (the window shows the title's frames live, not a stale one).
    rows = read_csv(out_dir / "resized.csv")
    shown = {i + 1 for i, r in enumerate(rows) if r["Dropped"] == "0"}
    if len(decoded) == 2 and timed:
        (t1, f1), (t2, f2) = decoded
        check(f1 in shown and f2 in shown, f"frames {f1}, {f2} on screen were not presented")
        expected = (t2 - t1) * 60.0
        check(abs((f2 - f1) - expected) <= 20,
              f"frames {f1} then {f2} on screen {t2 - t1:.2f} s apart: not live")

    check_shown(out_dir, "resized", 200 if timed else 1)

    # Title work shorter than the pacing offset, and longer: either way the window shows the
    # frame presented.
    for work in (("3", "0.5"), ("14", "0.5")):
        name = f"work-{work[0]}ms"
        run = start(out_dir, name, 3, work)
        out = finish(run, name)
        check(re.search(r"validation messages +0 \(0 errors, 0 warnings\)", out) is not None,
              f"{name}: validation messages")
        check_shown(out_dir, name, 100 if timed else 1)

    # A run whose window another client destroys: presenting ends, the run stops cleanly.
    begun = time.monotonic()
    run = start(out_dir, "destroyed", 60)
    if wait_window(run):
        time.sleep(1.5)
        gone = probe_run("destroy", "vekhost")
        check(gone.returncode == 0, f"destroy failed: {gone.stderr}")
    out = finish(run, "destroyed")
    print(out)
    check(time.monotonic() - begun < 30, "the run did not stop when its window was destroyed")
    check(re.search(r"presenting +ended: the window's surface was lost \(VK_ERROR_SURFACE_LOST_KHR"
                    r" at (acquire|present)\); presenting ended", out) is not None,
          "no surface-lost message in the summary")
    check(re.search(r"stopping: the window", out) is not None, "no stopping line")

# With the loader pointed at no driver, the run says that no Vulkan driver was found (the message a
# test skips on), not what the missing driver would have offered.
none = subprocess.run(
    [vekhost, "--module", module, "--seconds", "1", "--set", "gpu.driver=vulkan", "--window",
     "64x64"], capture_output=True, text=True, timeout=60,
    env={**os.environ, "VK_ICD_FILENAMES": "/nonexistent/icd.json",
         "VK_DRIVER_FILES": "/nonexistent/icd.json"})
check(none.returncode == 1 and "no Vulkan driver: the Vulkan loader finds none" in none.stderr,
      f"no driver: exit status {none.returncode}: {none.stderr}")

print("vekhost vulkan test:", "passed" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
