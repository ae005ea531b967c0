#!/usr/bin/env python3
"""The runner on the Vulkan driver when its display server fails it, under an X server of the
test's own (run it through tests/hostsim/with_xvfb, which gives the server's process id): first the
server stopped (SIGSTOP) mid-run, then the runner asked to stop (SIGTERM) must end while the server
still stands still; then the server, running again, killed mid-run: the runner says the display
server went away and Xlib has nothing to complain of.

  vekhost_display_test.py VEKHOST MODULE X11_PROBE

Exit status 0 passed, 1 failed, 77 skipped: no Vulkan loader, driver or device."""
import os
import signal
import subprocess
import sys
import time

vekhost, module, probe = sys.argv[1:4]
server = int(os.environ["VEK_XVFB_PID"])
failures = []
SKIP_REASONS = ("no Vulkan loader", "no Vulkan driver", "no Vulkan device")
# Far beyond the driver's 100 ms bound on a loaded machine, far below a stalled server's forever.
STOP_BOUND_S = 10.0


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def start():
    return subprocess.Popen([vekhost, "--module", module, "--seconds", "120", "--set",
                             "gpu.driver=vulkan", "--window", "320x180", "--title-size", "320x180"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def shown(run):
    """Waits for the window; a start error that means a skip ends the test."""
    if subprocess.run([probe, "wait-window", "vekhost", "20"], capture_output=True).returncode == 0:
        return True
    run.kill()
    out, err = run.communicate()
    if any(r in err for r in SKIP_REASONS):
        print(f"skip: {err.strip()}")
        sys.exit(77)
    check(False, f"no window appeared:\n{out}\n{err}")
    return False


# The server stopped: a present hangs in the window system; the stop is seen within the bound.
run = start()
if shown(run):
    time.sleep(1.5)  # past the device's first, slow presents
    os.kill(server, signal.SIGSTOP)
    try:
        time.sleep(1.0)  # presents now hang on the server
        begun = time.monotonic()
        run.send_signal(signal.SIGTERM)
        try:
            out, err = run.communicate(timeout=STOP_BOUND_S)
            took = time.monotonic() - begun
            print(f"stopped server: the run ended {took:.2f} s after SIGTERM\n{out}")
            check(run.returncode == 0, f"stopped server: exit status {run.returncode}: {err}")
            check("stopping: interrupted" in out, "stopped server: no stopping line")
            check("window system busy with an earlier present" in out,
                  "stopped server: no present was dropped while the window system hung")
        except subprocess.TimeoutExpired:
            check(False, f"stopped server: the run did not end within {STOP_BOUND_S} s of SIGTERM")
    finally:
        os.kill(server, signal.SIGCONT)
    if run.poll() is None:
        run.kill()
        run.communicate()

# The server killed: the run stops, naming the cause, and nothing speaks on the dead connection.
run = start()
if shown(run):
    time.sleep(1.5)
    os.kill(server, signal.SIGKILL)
    try:
        out, err = run.communicate(timeout=30)
        print(f"killed server:\n{out}\n{err}")
        check(run.returncode == 0, f"killed server: exit status {run.returncode}: {err}")
        check("stopping: the display server went away" in out,
              "killed server: the stopping line does not name the display server")
        check("lost with the display server" in out, "killed server: the window's summary")
        check("Xlib" not in err, f"killed server: Xlib complained: {err}")
    except subprocess.TimeoutExpired:
        run.kill()
        run.communicate()
        check(False, "killed server: the run did not stop within 30 s")

print("vekhost display test:", "passed" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
