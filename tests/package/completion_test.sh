#!/usr/bin/env bash
# burnbox-cli's bash completion (packaging/completion/burnbox-cli) as bash-completion loads
# it: its options are --help's, --loop= offers the triggers, --settings files, and --device
# the simulated boards of FLASHLINK_SIMULATE (or of the line's --simulate) by node, serial
# number and port.
# Usage: completion_test.sh COMPLETION_FILE BURNBOX_CLI SCENARIO
set -uo pipefail
completion=$1 cli=$2 base_scenario=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# The helpers that the completion calls (_init_completion, _filedir, ...).
helpers=/usr/share/bash-completion/bash_completion
[ -r "$helpers" ] || { echo "FAIL: no $helpers (scripts/setup installs bash-completion)"; exit 1; }
source "$helpers"
source "$completion"
[ "$(complete -p burnbox-cli 2>/dev/null)" = "complete -F _burnbox_cli burnbox-cli" ] ||
  { echo "FAIL: burnbox-cli has no completion function: $(complete -p burnbox-cli 2>&1)"; exit 1; }

# expect LINE "WORD..." -- EXPECTED...: completes the last word of LINE, split into the words
# as bash splits them (":" and "=" are word breaks), and compares COMPREPLY, sorted, with
# EXPECTED.
expect() {
  local line=$1 word
  shift
  COMP_WORDS=()
  while [ "$1" != -- ]; do
    COMP_WORDS+=("$1")
    shift
  done
  shift
  COMP_WORDS[0]=$cli
  COMP_LINE="$cli ${line#burnbox-cli }"
  COMP_POINT=${#COMP_LINE}
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _burnbox_cli burnbox-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got wanted
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
  wanted=$(printf '%s\n' "$@" | LC_ALL=C sort)
  if [ "$got" = "$wanted" ]; then
    echo "ok   $line"
  else
    echo "FAIL $line"
    echo "     offered: $(echo $got)"
    echo "     wanted:  $(echo $wanted)"
    failed=1
  fi
}

# The options are exactly those of --help, and --loop= besides.
mapfile -t options < <("$cli" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | sed 's/{.*//' | tr ',' '\n')
[ ${#options[@]} -gt 10 ] || { echo "FAIL: --help lists ${#options[@]} options"; failed=1; }
expect "burnbox-cli -" burnbox-cli - -- "${options[@]}" --loop=
expect "burnbox-cli --lo" burnbox-cli --lo -- --log --loop --loop=
expect "burnbox-cli --loop=" burnbox-cli --loop = "" -- arrival key scan
expect "burnbox-cli --loop --j" burnbox-cli --loop --j -- --json

touch "$scratch/IAP.ini" "$scratch/station.ini"
expect "burnbox-cli --settings $scratch/I" burnbox-cli --settings "$scratch/I" -- "$scratch/IAP.ini"

# Two simulated boards, each with its serial number and port.
{
  cat "$base_scenario"
  printf '[plug]\nserial = COMP-0001\nusb_port = 1-1.4\n[plug2]\nserial = COMP-0002\nusb_port = 1-1.5\n'
} >"$scratch/boards.ini"
export FLASHLINK_SIMULATE="$scratch/boards.ini"
expect "burnbox-cli --device " burnbox-cli --device "" -- \
  node:/sim/unit1/bridge /sim/unit1/bridge serial:COMP-0001 COMP-0001 port:1-1.4 1-1.4 \
  node:/sim/unit2/bridge /sim/unit2/bridge serial:COMP-0002 COMP-0002 port:1-1.5 1-1.5
# After "serial:" bash offers what follows the colon, the colon being a word break.
expect "burnbox-cli --device serial:" burnbox-cli --device serial : -- COMP-0001 COMP-0002
expect "burnbox-cli --device serial:COMP-0002" burnbox-cli --device serial : COMP-0002 -- COMP-0002
expect "burnbox-cli --device=port:1-1.5" burnbox-cli --device = port : 1-1.5 -- 1-1.5
unset FLASHLINK_SIMULATE
# The line's own --simulate.
expect "burnbox-cli --simulate $scratch/boards.ini --device COMP" \
  burnbox-cli --simulate "$scratch/boards.ini" --device COMP -- COMP-0001 COMP-0002

exit $failed
