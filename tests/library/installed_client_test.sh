#!/usr/bin/env bash
# Installs the library into a scratch prefix, builds a C++ client against the installed header
# alone and the C interface's test program against the installed C header alone, runs an
# update of each on the simulator, and checks what the library exports: the class, its
# callback setter and exactly the functions that flashlink_c.h declares.
set -euo pipefail
build=$1 source=$2 cxx=$3 generate=$4 cc=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch" --component library >/dev/null
cmake --install "$build" --prefix "$scratch" --component development >/dev/null
"$cxx" -std=c++17 -Wall -Wextra -Werror -I"$scratch/include" \
  "$source/tests/library/client/client.cpp" -L"$scratch/lib" -lflashlink \
  -Wl,-rpath,"$scratch/lib" -o "$scratch/client"
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$scratch/include" \
  "$source/tests/library/c_client/c_interface_test.c" -L"$scratch/lib" -lflashlink \
  -Wl,-rpath,"$scratch/lib" -o "$scratch/c_client"

exports=$(nm -DC --defined-only "$scratch/lib/libflashlink.so" | awk '{ $1 = ""; $2 = ""; print substr($0, 3) }' | sort -u)
# The C functions: each declaration of the installed C header that starts a line with
# FLASHLINK_API.
mapfile -t c_functions < <(perl -0ne 'while (/^FLASHLINK_API [^;(]*?\b(\w+)\(/mg) { print "$1\n" }' \
  "$scratch/include/flashlink_c.h")
if [ "${#c_functions[@]}" -lt 20 ]; then
  echo "flashlink_c.h declares only ${#c_functions[@]} functions: ${c_functions[*]}"
  exit 1
fi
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

# The C program, on the virtual clock.
mkdir "$scratch/c"
cp "$scratch/firmware.bin" "$scratch/c/firmware.bin"
cp "$scratch/firmware.bin" "$scratch/c/Prüfung.bin"
FLASHLINK_SIMULATE="$scenario" FLASHLINK_SIM_CLOCK=virtual "$scratch/c_client" "$scratch/c"
echo "installed C program updated, failed and told"
