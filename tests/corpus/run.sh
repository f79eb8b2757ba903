#!/usr/bin/env bash
# The corpus of tickwell-host command lines: runs every case in `cases` and
# compares what it leaves with tests/corpus/expected/<case>/, byte for byte.
#
#   bash tests/corpus/run.sh check  BIN_DIR [CASE...]   differing files as unified diffs, exit 1
#   bash tests/corpus/run.sh record BIN_DIR [CASE...]   rewrite the expected files (each case runs
#                                                       twice and must agree with itself)
#
# BIN_DIR is the build's bin folder (build/dev/bin): tickwell-host, the
# Tickwell module and the test fixture modules. Exit 77 (ctest's skip) when
# faketime is missing, and 1 then in CI (CI=true), which installs it.
#
# Each case runs in a fresh temporary working folder with a data folder that
# does not exist yet (unless the case seeds tikka.cfg into it), under a clock
# frozen by faketime, in a fixed time zone and locale, with HOME in the
# case's folder and no other environment but PATH and Mesa's software
# renderer, and stdin from the case's text through a pipe or from /dev/null. Recorded, with the temporary folders, the build's folders and
# the checkout's folder replaced by placeholders so that the files are the
# same on every machine:
#   exit        the exit status
#   stdout      standard output
#   stderr      standard error
#   trace.jsonl the file --trace named, when the case gives one and it is there
#   tikka.cfg   the data folder's cfg/tikka.cfg at the end, when it is there
#   files       the folders and files left in the working and data folders,
#               by name only (a PNG's pixels depend on the machine's renderer)
# The one other thing replaced is the address the test fixture module writes
# when it is handed the UI context.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
source_root=$(cd "$here/../.." && pwd -P)
cases_file=$here/cases
expected_root=$here/expected

# The instant the clock stands at, in TZ's local time; faketime's -f form
# without a leading @ stops the clock there instead of starting it.
readonly frozen_at='2024-03-09 14:27:05'
readonly zone=Europe/Kyiv
readonly locale=C.UTF-8
readonly case_seconds=120
readonly skip_status=77

usage() {
  echo "usage: bash tests/corpus/run.sh record|check BIN_DIR [CASE...]" >&2
  exit 2
}

fail() {
  echo "corpus: $*" >&2
  exit 1
}

[ $# -ge 2 ] || usage
mode=$1
case $mode in record | check) ;; *) usage ;; esac
bin_dir=$(cd "$2" 2>/dev/null && pwd -P) || fail "no folder $2"
shift 2
program=$bin_dir/tickwell-host
for file in tickwell-host Tickwell.so hostapp_fixtures/hostapp_bad_revision.so hostapp_fixtures/hostapp_no_record.so \
  host_fixtures/fixture_good.so; do
  [ -e "$bin_dir/$file" ] || fail "no $file in $bin_dir: build the target tickwell_corpus first"
done
build_dir=$(dirname "$bin_dir")

faketime=$(command -v faketime || true)
if [ -z "$faketime" ]; then
  # CI installs it (scripts/setup.sh): there its absence is a fault.
  [ "${CI:-}" = true ] && fail "faketime not found, though CI installs it (Debian package faketime)"
  echo "corpus: SKIP: faketime not found (Debian package faketime); the cases run under a frozen clock"
  exit "$skip_status"
fi
[ -e "/usr/share/zoneinfo/$zone" ] || fail "no time zone $zone (Debian package tzdata): the clock text would be UTC's"

work=$(mktemp -d)
work=$(cd "$work" && pwd -P)
trap 'rm -rf "$work"' EXIT

# --- The cases file -------------------------------------------------------

names=()
runs=0
declare -A case_args case_stdin case_has_stdin case_cfg case_has_cfg case_default_data

# Splits $1 into the array `words` as a shell would split a simple command
# line: blanks between words, '...' literal, "..." literal but for \" and
# \\, a backslash outside quotes taking the next character as it is. No
# expansion of any kind, so a case's arguments are exactly what it shows.
split_words() {
  local text=$1 word='' in_word=0 i=0 n=${#1} c
  words=()
  while [ "$i" -lt "$n" ]; do
    c=${text:i:1}
    case $c in
      ' ' | $'\t')
        if [ "$in_word" = 1 ]; then words+=("$word"); fi
        word='' in_word=0
        ;;
      "'")
        in_word=1 i=$((i + 1))
        while [ "$i" -lt "$n" ] && [ "${text:i:1}" != "'" ]; do word+=${text:i:1} i=$((i + 1)); done
        [ "$i" -lt "$n" ] || return 1
        ;;
      '"')
        in_word=1 i=$((i + 1))
        while [ "$i" -lt "$n" ] && [ "${text:i:1}" != '"' ]; do
          if [ "${text:i:1}" = "\\" ] && { [ "${text:i+1:1}" = '"' ] || [ "${text:i+1:1}" = "\\" ]; }; then
            i=$((i + 1))
          fi
          word+=${text:i:1} i=$((i + 1))
        done
        [ "$i" -lt "$n" ] || return 1
        ;;
      "\\")
        in_word=1 i=$((i + 1))
        [ "$i" -lt "$n" ] || return 1
        word+=${text:i:1}
        ;;
      *) in_word=1 word+=$c ;;
    esac
    i=$((i + 1))
  done
  if [ "$in_word" = 1 ]; then words+=("$word"); fi
  return 0
}

read_cases() {
  local line number=0 name='' key value
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    line=${line#"${line%%[![:space:]]*}"}
    case $line in '' | '#'*) continue ;; esac
    if [[ $line =~ ^case\ ([a-z0-9][a-z0-9-]*)$ ]]; then
      name=${BASH_REMATCH[1]}
      [ -z "${case_args[$name]+set}" ] || fail "cases:$number: a second case $name"
      names+=("$name")
      case_args[$name]=''
      continue
    fi
    [ -n "$name" ] || fail "cases:$number: a line before the first 'case NAME'"
    [[ $line =~ ^([a-z-]+):(\ (.*))?$ ]] || fail "cases:$number: not 'KEY: VALUE': $line"
    key=${BASH_REMATCH[1]}
    value=${BASH_REMATCH[3]}
    case $key in
      args)
        split_words "$value" || fail "cases:$number: an unclosed quote or a backslash at the end"
        case_args[$name]=$value
        ;;
      stdin)
        case_stdin[$name]+=$value$'\n'
        case_has_stdin[$name]=1
        ;;
      cfg)
        case_cfg[$name]+=$value$'\n'
        case_has_cfg[$name]=1
        ;;
      data-dir)
        [ "$value" = default ] || fail "cases:$number: data-dir takes only 'default'"
        case_default_data[$name]=1
        ;;
      *) fail "cases:$number: unknown key $key" ;;
    esac
  done <"$cases_file"
  [ "${#names[@]}" -gt 0 ] || fail "no cases in $cases_file"
}

# --- One run of one case --------------------------------------------------

# The literal text $1 as a sed pattern.
sed_literal() { printf '%s' "$1" | sed -e 's/[]\/$*.^[]/\\&/g'; }

# Replaces the machine's folders in file $1 by placeholders, the deepest
# first (the data folder may lie in the home folder, the bin folder lies in
# the build folder, and that may lie in the checkout), and an address by
# <ADDRESS>.
hide_paths() {
  local file=$1 script='' pair
  for pair in "$data_dir|<DATA>" "$cwd|<CWD>" "$home|<HOME>" "$case_root|<CASE>" "$bin_dir|<BIN>" \
    "$build_dir|<BUILD>" "$source_root|<SRC>"; do
    script+="s/$(sed_literal "${pair%|*}")/${pair##*|}/g;"
  done
  # The host's fixture module writes the address of the UI context it is
  # handed, which differs from run to run; the line itself still counts.
  script+='s/fixture: ui context [0-9][0-9]*/fixture: ui context <ADDRESS>/g;'
  sed -i -e "$script" "$file"
}

# The folders and files below folder $2, each as $1/RELATIVE, folders with a
# trailing slash.
list_below() {
  [ -d "$2" ] || return 0
  echo "$1/"
  (cd "$2" && find . -mindepth 1 \( -type d -printf "$1/%P/\n" \) -o \( ! -type d -printf "$1/%P\n" \))
}

# run_case NAME OUT: runs case NAME in a fresh folder and writes its
# record into folder OUT.
run_case() {
  local name=$1 out=$2 word status trace=''
  runs=$((runs + 1))
  case_root=$work/run/$runs-$name
  cwd=$case_root/cwd
  home=$case_root/home
  data_dir=$case_root/data
  if [ -n "${case_default_data[$name]:-}" ]; then data_dir=$home/.local/share/tickwell-host; fi
  mkdir -p "$cwd" "$home" "$out"
  if [ -n "${case_has_cfg[$name]:-}" ]; then
    mkdir -p "$data_dir/cfg"
    expand "${case_cfg[$name]}"
    printf '%s' "$expanded" >"$data_dir/cfg/tikka.cfg"
  fi

  split_words "${case_args[$name]}"
  local args=()
  if [ -z "${case_default_data[$name]:-}" ]; then args+=(--data-dir "$data_dir"); fi
  local previous=''
  for word in "${words[@]}"; do
    expand "$word"
    args+=("$expanded")
    if [ "$previous" = --trace ]; then trace=$expanded; fi
    previous=$expanded
  done

  # Mesa's software renderer everywhere: no pixels are recorded, but a GPU
  # driver's warnings would land on stderr.
  local command=(timeout "$case_seconds" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" TZ="$zone"
    LC_ALL="$locale" LANG="$locale" LIBGL_ALWAYS_SOFTWARE=1 "$faketime" -f "$frozen_at" "$program" "${args[@]}")
  status=0
  if [ -n "${case_has_stdin[$name]:-}" ]; then
    expand "${case_stdin[$name]}"
    printf '%s' "$expanded" >"$case_root/stdin"
    # Through a pipe, as a script pipes lines in; the status is the host's.
    (
      cd "$cwd" || exit 1
      set +e
      # shellcheck disable=SC2002 # a pipe, not a file, on purpose
      cat "$case_root/stdin" | "${command[@]}" >"$out/stdout" 2>"$out/stderr"
      exit "${PIPESTATUS[1]}"
    ) || status=$?
  else
    (cd "$cwd" && "${command[@]}" </dev/null >"$out/stdout" 2>"$out/stderr") || status=$?
  fi
  echo "$status" >"$out/exit"

  if [ -n "$trace" ]; then
    case $trace in /*) ;; *) trace=$cwd/$trace ;; esac
    if [ -f "$trace" ]; then cp "$trace" "$out/trace.jsonl"; fi
  fi
  if [ -f "$data_dir/cfg/tikka.cfg" ]; then cp "$data_dir/cfg/tikka.cfg" "$out/tikka.cfg"; fi
  { list_below cwd "$cwd"; list_below data "$data_dir"; } | sort >"$out/files"
  local file
  for file in "$out"/*; do hide_paths "$file"; done
  rm -rf "$case_root"
}

# Sets `expanded` to the case's text $1 with the placeholders a case may
# use put in (not through $(...), which would drop its last line ends).
expand() {
  expanded=$1
  expanded=${expanded//@DATA@/$data_dir}
  expanded=${expanded//@CWD@/$cwd}
  expanded=${expanded//@BIN@/$bin_dir}
}

# --- Comparing ------------------------------------------------------------

# Compares folders $1 (as label $3) and $2 (as label $4); prints a unified
# diff of each file that differs. Non-zero when any does.
compare() {
  local left=$1 right=$2 left_label=$3 right_label=$4 file differ=0
  local files
  files=$( (cd "$left" && ls -A; cd "$right" && ls -A) | sort -u)
  for file in $files; do
    if [ ! -e "$left/$file" ]; then
      diff -u --label "$left_label/$file (none)" --label "$right_label/$file" /dev/null "$right/$file" || true
      differ=1
    elif [ ! -e "$right/$file" ]; then
      diff -u --label "$left_label/$file" --label "$right_label/$file (none)" "$left/$file" /dev/null || true
      differ=1
    elif ! cmp -s "$left/$file" "$right/$file"; then
      diff -u --label "$left_label/$file" --label "$right_label/$file" "$left/$file" "$right/$file" || true
      differ=1
    fi
  done
  return "$differ"
}

# --- Main -----------------------------------------------------------------

read_cases
selected=("$@")
if [ "${#selected[@]}" -eq 0 ]; then
  selected=("${names[@]}")
else
  for name in "${selected[@]}"; do
    [ -n "${case_args[$name]+set}" ] || fail "no case named $name in $cases_file"
  done
fi

failed=()
if [ "$mode" = record ]; then
  for name in "${selected[@]}"; do
    run_case "$name" "$work/first/$name"
    run_case "$name" "$work/second/$name"
    if ! compare "$work/first/$name" "$work/second/$name" "first-run/$name" "second-run/$name"; then
      echo "corpus: $name is not stable: two runs differ; not recorded" >&2
      failed+=("$name")
      continue
    fi
    rm -rf "${expected_root:?}/$name"
    mkdir -p "$expected_root"
    cp -R "$work/first/$name" "$expected_root/$name"
  done
  # A whole recording also drops the expectations of cases no longer listed.
  if [ $# -eq 0 ] && [ -d "$expected_root" ]; then
    for folder in "$expected_root"/*/; do
      name=$(basename "$folder")
      [ -n "${case_args[$name]+set}" ] || rm -rf "${expected_root:?}/$name"
    done
  fi
  [ "${#failed[@]}" -eq 0 ] || fail "not stable: ${failed[*]}"
  echo "corpus: ${#selected[@]} recorded in ${expected_root#"$source_root"/}"
  exit 0
fi

for name in "${selected[@]}"; do
  run_case "$name" "$work/actual/$name"
  if [ ! -d "$expected_root/$name" ]; then
    echo "corpus: $name has no expected files: record it" >&2
    failed+=("$name")
  elif ! compare "$expected_root/$name" "$work/actual/$name" "expected/$name" "actual/$name"; then
    failed+=("$name")
  fi
done
if [ $# -eq 0 ]; then
  for folder in "$expected_root"/*/; do
    [ -d "$folder" ] || continue
    name=$(basename "$folder")
    if [ -z "${case_args[$name]+set}" ]; then
      echo "corpus: expected/$name has no case in the cases file: record again to drop it" >&2
      failed+=("$name")
    fi
  done
fi
if [ "${#failed[@]}" -gt 0 ]; then
  fail "${#failed[@]} of ${#selected[@]} cases differ: ${failed[*]}"
fi
echo "corpus: all ${#selected[@]} cases as recorded"
