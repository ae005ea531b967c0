#!/usr/bin/env bash
# RealtimeKit for real: starts a system bus of its own (on a private socket, which the daemons and
# the module find through DBUS_SYSTEM_BUS_ADDRESS), polkitd and rtkit-daemon on it, adds a polkit
# rule that allows RealtimeKit's actions to any user (polkit's default grants them only to an
# active login session), and runs the probe as user nobody twice: by default the module's
# presentation thread must come out SCHED_RR through RealtimeKit, with the process's RLIMIT_RTTIME
# at the service's RTTimeUSecMax; with VEKGPU_PRESENT_SCHEDULING=nice, with its nice value lowered
# by RealtimeKit. The daemons are stopped by their process ids and the rule removed on every way
# out.
#   realtime_kit_test.sh PROBE LIBRARY
# It changes machine-wide state (a polkit rule, for the test's length), so it runs only with
# VEK_RTKIT_TEST=1 (CI sets it) and as root; otherwise, or where a daemon cannot start, it exits 77.
set -uo pipefail
probe=$1
library=$2

skip() {
  echo "realtime_kit_test: skipped: $*"
  exit 77
}
[[ ${VEK_RTKIT_TEST:-} == 1 ]] || skip "it adds a polkit rule and starts daemons: set VEK_RTKIT_TEST=1"
[[ $(id -u) -eq 0 ]] || skip "the daemons start as root"
polkitd=/usr/lib/polkit-1/polkitd
rtkit=/usr/libexec/rtkit-daemon
rules=/etc/polkit-1/rules.d
for program in dbus-daemon dbus-send runuser "$polkitd" "$rtkit"; do
  command -v "$program" >/dev/null || skip "$program is missing (scripts/deps --rtkit)"
done
[[ -d $rules ]] || skip "no polkit rules folder $rules"

dir=$(mktemp -d)
chmod 755 "$dir"
rule="$rules/10-vekgpu-realtime-kit-test-$$.rules"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -f "$rule"
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
bus_pid=$(dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid) ||
  skip "the system bus would not start"
pids+=("$bus_pid")
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"

# Waits until `name` has an owner on the bus, for up to 10 s.
owned() {
  for _ in $(seq 100); do
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true" && return 0
    sleep 0.1
  done
  return 1
}

cat >"$rule" <<'RULE'
polkit.addRule(function(action, subject) {
  if (action.id.indexOf("org.freedesktop.RealtimeKit1.") == 0) return polkit.Result.YES;
});
RULE
chmod 644 "$rule"
"$polkitd" --no-debug &
pids+=($!)
owned org.freedesktop.PolicyKit1 || skip "polkitd would not start"
# Its messages through a pipe: it limits its own file size to 0, and a write to a file kills it.
"$rtkit" --stderr --no-canary 2> >(cat >&2) &
pids+=($!)
owned org.freedesktop.RealtimeKit1 || skip "rtkit-daemon would not start"

runuser -u nobody -- test -x "$probe" -a -r "$library" || skip "user nobody cannot reach $probe"
# What RealtimeKit requires of a process's RLIMIT_RTTIME, as it says itself.
rttime=$(dbus-send --system --print-reply --dest=org.freedesktop.RealtimeKit1 \
  /org/freedesktop/RealtimeKit1 org.freedesktop.DBus.Properties.Get \
  string:org.freedesktop.RealtimeKit1 string:RTTimeUSecMax | awk '/int64/ {print $3}')
[[ $rttime =~ ^[0-9]+$ ]] || { echo "realtime_kit_test: no RTTimeUSecMax from RealtimeKit"; exit 1; }
status=0
runuser -u nobody -- env DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" \
  "$probe" "$library" realtime "$rttime" || status=1
runuser -u nobody -- env DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" \
  "$probe" "$library" nice || status=1
exit $status
