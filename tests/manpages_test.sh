#!/usr/bin/env bash
# The three manual pages format without a single warning, and each tells a
# user the things they come to a manual page for: the drive mapping, the
# COMSPEC switch, the settings file, what a kept job is, and the exit
# statuses.
# Usage: manpages_test.sh <build dir>   (the build dir is not needed here)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

if ! command -v groff >/dev/null; then
  echo "SKIP: groff is not installed"
  exit 0
fi

for page in pushjobs pulljobs doscmd; do
  file=$top/man/$page.1
  if [ ! -f "$file" ]; then
    fail "$file is missing"
    continue
  fi

  warnings=$(groff -ww -man -z "$file" 2>&1)
  [ -z "$warnings" ] || fail "$page.1: groff warns: $warnings"
  if command -v man >/dev/null; then
    warnings=$(man --warnings -l -Tutf8 "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1: man warns: $warnings"
  fi

  # The page as a reader sees it, without hyphenation or a line length
  # that could split a word being looked for.
  text=$(groff -man -Tutf8 -rHY=0 -rLL=250n -P-cbou "$file" 2>/dev/null)
  for word in DOSDRIVE_C COMSPEC convert.ctl Kept "EXIT STATUS"; do
    grep -qF -- "$word" <<<"$text" || fail "$page.1 never names $word"
  done
  grep -q "^NAME" <<<"$text" && grep -q "^SYNOPSIS" <<<"$text" &&
    grep -q "^SEE ALSO" <<<"$text" || fail "$page.1 lacks NAME, SYNOPSIS or SEE ALSO"

  # The statuses are the items of the EXIT STATUS section.
  statuses=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$text" |
    sed -n 's/^ \{1,\}\([0-9]\) .*/\1/p' | tr -d '\n')
  case $page in
    doscmd) want=01 ;;
    *) want=012 ;;
  esac
  [ "$statuses" = "$want" ] ||
    fail "$page.1: EXIT STATUS lists '$statuses', want '$want'"
done

if [ "$failed" -eq 0 ]; then
  echo "manual pages ok"
fi
exit "$failed"
