#!/usr/bin/env bash
# Installs the library into a scratch prefix, builds a client against the installed header
# alone, runs one update on the simulator with the real clock, and checks what the
# library exports.
set -euo pipefail
build=$1 source=$2 cxx=$3 generate=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch" --component library >/dev/null
cmake --install "$build" --prefix "$scratch" --component development >/dev/null
"$cxx" -std=c++17 -Wall -Wextra -Werror -I"$scratch/include" \
  "$source/tests/library/client/client.cpp" -L"$scratch/lib" -lflashlink \
  -Wl,-rpath,"$scratch/lib" -o "$scratch/client"

exports=$(nm -DC --defined-only "$scratch/lib/libflashlink.so" | awk '{ $1 = ""; $2 = ""; print substr($0, 3) }' | sort -u)
# The C functions beside the class and the callback setter.
c_functions=(FlashlinkSelectDevice FlashlinkSelectedDevice FlashlinkConnectedDevice FlashlinkHoldDevice FlashlinkLastFailure FlashlinkWatchDevices FlashlinkWatchPresent
  FlashlinkWatchWait FlashlinkWatchWake FlashlinkWatchEnd)
patterns=(-e '^CFlashlink::' -e '^SetCallBackReceiveMsg(void (\*)(char\*, int))$')
for function in "${c_functions[@]}"; do
  patterns+=(-e "^$function\$")
done
unexpected=$(grep -v "${patterns[@]}" <<<"$exports" || true)
for function in "${c_functions[@]}"; do
  if ! grep -qx "$function" <<<"$exports"; then
    echo "libflashlink.so lacks the export $function"
    exit 1
  fi
done
if [ -n "$unexpected" ]; then
  echo "libflashlink.so exports more than CFlashlink, SetCallBackReceiveMsg and ${c_functions[*]}:"
  echo "$unexpected"
  exit 1
fi

"$generate" 6 "$scratch/firmware.bin"
scenario="$source/sim/scenarios/bridge_i2c.ini"
output=$(FLASHLINK_SIMULATE="$scenario" FLASHLINK_SIM_DUMP="$scratch/dump" \
  FLASHLINK_SIM_TRANSCRIPT="$scratch/transcript.txt" \
  "$scratch/client" "$scratch/firmware.bin" 0x20 0x22 0x24)
echo "$output"
# A simulated device never passes for a real one.
if ! grep -qxF "Simulated device from scenario $scenario" <<<"$output"; then
  echo "the library did not say that the device is simulated"
  exit 1
fi
for chip in master slave1 slave2; do
  cmp "$scratch/firmware.bin" "$scratch/dump/$chip.bin"
done
echo "installed client updated three chips"
