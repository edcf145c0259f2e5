#!/usr/bin/env bash
# The manual pages as the build made them: each renders without a warning, with groff's every
# warning on (-ww, tables through tbl) and with man-db's own rendering where man is; and
# burnbox-cli(1) lists as its options exactly the options that burnbox-cli --help lists.
# Usage: man_pages_test.sh PAGE_FOLDER BURNBOX_CLI PAGE...
set -uo pipefail
folder=$1 cli=$2
shift 2
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

for page in "$@"; do
  file="$folder/$page"
  [ -s "$file" ] || { fail "$page was not made"; continue; }
  said=$(groff -t -ww -man -Tutf8 "$file" 2>&1 >/dev/null)
  [ -z "$said" ] || fail "groff warns of $page: $said"
  if command -v man >/dev/null; then
    said=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$said" ] || fail "man warns of $page: $said"
  fi
  # Nothing of scdoc's markup is left over in the text.
  text=$(groff -t -man -Tutf8 -P-cbou "$file" 2>/dev/null)
  grep -nE '(^|[[:space:]])[*_][A-Za-z-]+[*_]([[:space:]]|$)' <<<"$text" &&
    fail "$page shows scdoc markup"
done

# The options of --help: the first column of its option lines ("-s,--settings TEXT").
help_options=$("$cli" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | sed 's/{.*//' | tr ',' '\n' |
  LC_ALL=C sort -u)
[ -n "$help_options" ] || fail "burnbox-cli --help lists no option"
# The options of the page: the terms of its OPTIONS section (each term line is followed by
# the indented description, .RS).
page_options=$(awk '/^\.SH /{ options = ($0 == ".SH OPTIONS") } options && $0 == ".RS 4" { print previous }
                    { previous = $0 }' "$folder/burnbox-cli.1" |
  grep -oE '\\fB-[-a-zA-Z]+\\fR' | sed 's/^\\fB//; s/\\fR$//' | LC_ALL=C sort -u)
missing=$(LC_ALL=C comm -23 <(echo "$help_options") <(echo "$page_options"))
extra=$(LC_ALL=C comm -13 <(echo "$help_options") <(echo "$page_options"))
[ -z "$missing" ] || fail "burnbox-cli.1 lacks the options of --help:" $missing
[ -z "$extra" ] || fail "burnbox-cli.1 lists options that --help does not:" $extra

[ $failed -eq 0 ] && echo "$# pages render without a warning; burnbox-cli.1 has the $(wc -l <<<"$help_options") options of --help"
exit $failed
