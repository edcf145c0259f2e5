#!/bin/sh
# The window tests that take the single-instance guard, run while a Burnbox window stays open
# with the user's own runtime directory: they pass without meeting it, and never wake it.
#   beside_a_running_burnbox.sh BURNBOX FIRMWARE_GEN SCENARIO SINGLE_INSTANCE_TEST BURNBOX_DLG_TEST
#
# The open window is a copy of the built program on the simulator, in a production loop
# that waits for a key. The user's runtime directory is $XDG_RUNTIME_DIR when it is one the
# guard takes (this user's, closed to others); otherwise a private folder made here plays
# it. When another Burnbox already holds the user's guard, the copy started here is the
# refused one and waits to be closed: the tests then run beside that other window.
set -u
burnbox=$1 generator=$2 scenario=$3 single_instance_test=$4 burnbox_dlg_test=$5
# kBurnboxUid: the names of the guard's lock and socket without a device.
uid='{6E0B3F52-9A47-4C1D-B8E3-25F7A1D04C96}'

work=$(mktemp -d "${TMPDIR:-/tmp}/burnbox-held-XXXXXX") || exit 1
held=
made_lock=
finish() {
  if [ -n "$held" ]; then
    kill -TERM "$held" 2>/dev/null
    wait "$held"
  fi
  # The lock file that the window made in the user's directory; kept if someone holds it.
  if [ -n "$made_lock" ] && command -v flock >/dev/null; then
    flock -n "$made_lock" rm -f "$made_lock"
  fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL: $*"
  echo "--- the open window said:"
  cat "$work/held.err"
  exit 1
}

runtime=${XDG_RUNTIME_DIR:-}
if [ -z "$runtime" ] || [ ! -d "$runtime" ] || [ -h "$runtime" ] || [ ! -O "$runtime" ] ||
  [ "$(stat -c %a "$runtime")" != 700 ]; then
  runtime=$work/run
  mkdir -m 700 "$runtime" || exit 1
fi
export XDG_RUNTIME_DIR="$runtime"
export QT_QPA_PLATFORM=offscreen
[ -e "$runtime/$uid.lock" ] || made_lock=$runtime/$uid.lock

mkdir -p "$work/station/IAP" || exit 1
cp "$burnbox" "$work/station/burnbox" || exit 1
printf '[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=0\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n%s\r\n%s\r\n' \
  'FW_FILE_PATH=IAP\fw.bin' 'Update_FW=1' >"$work/station/IAP/IAP.ini"
"$generator" 2 "$work/station/IAP/fw.bin" 0 7 || exit 1
FLASHLINK_SIMULATE=$scenario "$work/station/burnbox" --loop=key \
  </dev/null >/dev/null 2>"$work/held.err" &
held=$!

first=
tries=0
while :; do
  # Said once the window holds the guard.
  if grep -q 'waiting for the next board' "$work/held.err"; then
    first=yes
    break
  fi
  grep -q 'Only allow single instance' "$work/held.err" && break
  kill -0 "$held" 2>/dev/null || { held=; fail "the window ended before the tests"; }
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || fail "the window did not open"
  sleep 0.05
done

# A test that met the open window would wait on its message box: a short bound per test.
export QTEST_FUNCTION_TIMEOUT=15000
"$single_instance_test" || fail "single_instance_test beside the open window"
"$burnbox_dlg_test" Refused SingleInstance || fail "burnbox_dlg_test beside the open window"

kill -0 "$held" 2>/dev/null || { held=; fail "the open window ended during the tests"; }
if [ -n "$first" ]; then
  # Only the tests could have started a copy in a folder of this run's own.
  if [ "$runtime" = "$work/run" ] && grep -q 'another copy was started' "$work/held.err"; then
    fail "a test woke the open window"
  fi
  kill -TERM "$held"
  wait "$held"
  status=$?
  held=
  [ "$status" -eq 0 ] || fail "the open window ended with $status on the signal"
fi
echo "the window tests passed beside an open Burnbox window ($runtime)"
