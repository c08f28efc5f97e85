#!/usr/bin/env bash
# The three manual pages format without a single warning, and each tells a
# user the things they come to a manual page for: the drive mapping, the
# COMSPEC switch, the settings file, what a kept job is, and the exit
# statuses. The worked example of pushjobs(1) and pulljobs(1), the files
# it shows line by line and what the console prints, is what the built
# program does with those very files.
# Usage: manpages_test.sh <build dir>
set -uo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/manpages-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

if ! command -v groff >/dev/null; then
  echo "SKIP: groff is not installed"
  exit 77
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

  # The statuses are the items of the EXIT STATUS section: doscmd's are
  # DOS's numbers for why a command failed.
  statuses=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$text" |
    sed -n 's/^ \{1,\}\([0-9]\{1,\}\) .*/\1/p' | tr '\n' ' ' | sed 's/ $//')
  case $page in
    doscmd) want="0 1 3 5 19 29 30 39 87" ;;
    *) want="0 1 2 64 75" ;;
  esac
  [ "$statuses" = "$want" ] ||
    fail "$page.1: EXIT STATUS lists '$statuses', want '$want'"
done

# The worked example. In the page source a comment line before an .EX
# block says what the block is:
#   .\" example in PATH [out PATH2]  a file the run starts from (PATH, below
#                                    drive C); with out, the run leaves the
#                                    same bytes as PATH2 and PATH is gone
#   .\" example out PATH             a file the run leaves, these lines
#   .\" example console              lines the run prints, one after another
# The listing files and convert.ctl are DOS text (CR LF lines); the spool
# files of the example end their lines in LF. Dates and times in a listing
# are the run's own, and are not compared.
blocks() {  # blocks <page> <dir>: one file per block, and dir/index
  awk -v dir="$2" '
    /^\.\\" example / { sub(/^\.\\" example /, ""); marker = $0; next }
    /^\.EX$/ && marker != "" { n++; file = dir "/" n; print marker > (dir "/index"); inside = 1; printf "" > file; next }
    /^\.EE$/ { inside = 0; marker = ""; next }
    inside { print > file }
  ' "$1"
  sed -i -e 's/\\f[BIRP]//g' -e "s/\\\\(aq/'/g" -e 's/\\-/-/g' -e 's/\\&//g' \
    -e 's/\\e/\\/g' "$2"/[0-9]*
}
is_dos_text() { case $1 in */convert.ctl | waffle/X | waffle/C) return 0 ;; esac; return 1; }
as_written() {  # as_written <path> <block>: the block's bytes as that file
  if is_dos_text "$1"; then sed 's/$/\r/' "$2"; else cat "$2"; fi
}
no_dates() { sed -E 's/[0-9]{2}-[0-9]{2}-[0-9]{2} +[0-9]{1,2}:[0-9]{2}[ap]/DATE/'; }

for page in pushjobs pulljobs; do
  work=$tmp/$page
  mkdir -p "$work/blocks" "$work/c/waffle/spool" "$work/c/ufgate/spool"
  blocks "$top/man/$page.1" "$work/blocks"
  if [ ! -s "$work/blocks/index" ]; then
    fail "$page.1 marks no worked example"
    continue
  fi
  n=0
  while read -r kind path _ moved; do
    n=$((n + 1))
    [ "$kind" = in ] && as_written "$path" "$work/blocks/$n" >"$work/c/$path"
  done <"$work/blocks/index"

  (cd "$work/c/waffle" && DOSDRIVE_C=$work/c "$build/$page" </dev/null >"$work/console")
  status=$?
  [ "$status" -eq 0 ] || fail "$page on its page's example: exit status $status"
  tr -d '\r' <"$work/console" | sed 's/ *$//' >"$work/console.lines"

  n=0
  while read -r kind path _ moved; do
    n=$((n + 1))
    block=$work/blocks/$n
    case $kind in
      console)
        # The block's lines, in order and together, somewhere in the output.
        want=$(cat "$block")
        got=$(cat "$work/console.lines")
        [[ $'\n'"$got"$'\n' == *$'\n'"$want"$'\n'* ]] ||
          fail "$page.1: the console example is not what $page printed:"$'\n'"$got"
        ;;
      in)
        [ -z "$moved" ] && continue
        [ ! -e "$work/c/$path" ] || fail "$page.1: $path is still there after the run"
        cmp -s <(as_written "$path" "$block") "$work/c/$moved" ||
          fail "$page.1: $moved is not $path's bytes (the run left: $(cd "$work/c" && find . -type f | sort | tr '\n' ' '))"
        ;;
      out)
        if [ ! -f "$work/c/$path" ]; then
          fail "$page.1: the run left no $path (it left: $(cd "$work/c" && find . -type f | sort | tr '\n' ' '))"
        elif [ "$(as_written "$path" "$block" | no_dates)" != "$(no_dates <"$work/c/$path")" ]; then
          fail "$page.1: $path differs from the page:"$'\n'"$(cat -A "$work/c/$path")"
        fi
        ;;
    esac
  done <"$work/blocks/index"
done

if [ "$failed" -eq 0 ]; then
  echo "manual pages ok"
fi
exit "$failed"
