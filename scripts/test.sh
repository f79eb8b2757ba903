#!/usr/bin/env bash
# Builds and runs every test: the Linux suite, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build under
# Wine, and short fuzzing runs. Prints the tests each preset skipped, with
# their reasons, and one summary line at the end.
#
# A skip must be chosen: tests/skips.txt lists, per preset, each test that
# may skip and its reason. A test that skips and is not listed there (with
# that reason) fails the run, and so does a listed skip that did not happen.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
timings=()
phase_start=$SECONDS
timed() {  # timed NAME: the time since the last phase ended
  timings+=("$1 $((SECONDS - phase_start)) s")
  phase_start=$SECONDS
}
bash scripts/setup.sh
timed setup

# Time text must not depend on the machine being in UTC.
export TZ="${TZ:-Europe/Kyiv}"
jobs=$(nproc)
logs=$(mktemp -d)
passed=0
skipped=0
failed=0
failures=()  # "PRESET: TEST", repeated at the end where a log's tail shows it

# The skips in ctest's JUnit report FILE, one "NAME REASON" line each. The
# reason is what a GoogleTest skip says after its "Skipped" line, or else
# the first line the test wrote (a script's skip).
skips_in() {  # FILE
  awk '
    function unescape(text) {
      gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
      gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
      return text
    }
    /<testcase / {
      name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
      skip = 0; out = 0; reason = ""; first = ""; after = 0
    }
    /<skipped/ { skip = 1 }
    out && /<\/system-out>/ { out = 0 }
    out {
      line = unescape($0)
      if (after && reason == "" && line != "") reason = line
      if (line ~ /: Skipped$/) after = 1
      if (first == "" && line != "") first = line
    }
    /<system-out>/ {
      out = 1; line = $0; sub(/.*<system-out>/, "", line); sub(/<\/system-out>.*/, "", line)
      if (line != "") first = unescape(line)
      if ($0 ~ /<\/system-out>/) out = 0
    }
    /<\/testcase>/ && skip { print name " " (reason != "" ? reason : first) }
  ' "$1" | LC_ALL=C sort
}

# The skips tests/skips.txt allows PRESET, as skips_in writes them.
allowed_skips() {  # PRESET
  sed -n "s/^$1 \{1,\}\([^ ]\{1,\}\) \{1,\}/\1 /p" tests/skips.txt | LC_ALL=C sort
}

# Prints what PRESET skipped and why; fails for a skip not allowed and for
# an allowed one that did not happen.
check_skips() {  # PRESET REPORT
  local preset=$1 report=$2 happened allowed unexpected missing
  happened=$(skips_in "$report")
  allowed=$(allowed_skips "$preset")
  if [ -n "$happened" ]; then
    echo "== $preset: skipped"
    sed 's/^\([^ ]*\) /  \1: /' <<<"$happened"
    skipped=$((skipped + $(wc -l <<<"$happened")))
  fi
  unexpected=$(LC_ALL=C comm -23 <(printf '%s\n' "$happened" | sed '/^$/d') <(printf '%s\n' "$allowed" | sed '/^$/d'))
  missing=$(LC_ALL=C comm -13 <(printf '%s\n' "$happened" | sed '/^$/d') <(printf '%s\n' "$allowed" | sed '/^$/d'))
  [ -z "$unexpected" ] && [ -z "$missing" ] && return 0
  if [ -n "$unexpected" ]; then
    echo "== $preset: skips that tests/skips.txt does not allow (a test, then its reason):"
    sed 's/^/  /' <<<"$unexpected"
  fi
  if [ -n "$missing" ]; then
    echo "== $preset: skips that tests/skips.txt allows but did not happen: remove them from the list"
    sed 's/^/  /' <<<"$missing"
  fi
  return 1
}

# The tests ctest's summary in LOG lists as failed, a name each.
failed_in() {  # LOG
  sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$1" |
    sed -n -E 's/^[[:space:]]*[0-9]+ - (.*) \(([A-Za-z ]+)\)$/\1 (\2)/p'
}

# The last lines of what each failed test in LOG wrote, as ctest shows it
# after the test's result line.
failure_output() {  # LOG
  awk '
    # ctest marks a skip with *** too.
    /^[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*/ && !/\*\*\*Skipped/ { keep = 1; n = 0; name = $0; next }
    keep && (/^ *Start +[0-9]+: / || /^[0-9]+\/[0-9]+ Test +#/ || /^The following tests FAILED:/ || /^[0-9]+% tests passed/) {
      keep = 0; flush()
    }
    keep { lines[n++ % 30] = $0 }
    function flush(   i, from) {
      print "---- " name
      from = n > 30 ? n - 30 : 0
      for (i = from; i < n; i++) print lines[i % 30]
    }
    END { if (keep) flush() }
  ' "$1"
}

run_suite() {
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" >"$logs/$preset.configure" || {
    cat "$logs/$preset.configure"; failures+=("$preset: configure"); return 1
  }
  cmake --build --preset "$preset" -j "$jobs" >"$logs/$preset.build" 2>&1 || {
    tail -n 60 "$logs/$preset.build"; failures+=("$preset: build"); return 1
  }
  echo "== $preset: test"
  local rc=0 report=$logs/$preset.xml
  rm -f "$report"
  ctest --preset "$preset" -j "$jobs" --output-junit "$report" 2>&1 | tee "$logs/$preset.test" || rc=$?
  local line skips_before=$skipped
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$preset.test" | tail -n 1 || true)
  if [ -n "$line" ] && [ -f "$report" ]; then
    local total fails
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    check_skips "$preset" "$report" || { rc=1; failed=$((failed + 1)); failures+=("$preset: its skips (listed above)"); }
    passed=$((passed + total - fails - (skipped - skips_before)))
    failed=$((failed + fails))
    local name
    while IFS= read -r name; do
      failures+=("$preset: $name")
    done < <(failed_in "$logs/$preset.test")
    failure_output "$logs/$preset.test" >>"$logs/failures"
  elif [ "$rc" -ne 0 ]; then
    # ctest stopped before running anything (e.g. test discovery failed).
    failed=$((failed + 1))
    failures+=("$preset: ctest ran no test")
  fi
  return "$rc"
}

status=0
for preset in ${TICKWELL_TEST_PRESETS:-dev asan mingw}; do
  run_suite "$preset" || status=1
  timed "$preset"
done

if [ -x scripts/fuzz.sh ] && [ "${TICKWELL_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzz: short runs"
  if bash scripts/fuzz.sh "${TICKWELL_FUZZ_SECONDS:-45}"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); status=1; failures+=("fuzz: a target failed (its output is above)")
  fi
  timed fuzz
fi

echo
echo "time: ${timings[*]/%/,}" | sed 's/,$//'
if [ "${#failures[@]}" -gt 0 ]; then
  # Once more at the end, where the tail of a CI log shows them.
  [ -s "$logs/failures" ] && { echo "what the failed tests wrote last:"; cat "$logs/failures"; }
  echo "failed:"
  printf '  %s\n' "${failures[@]}"
fi
echo "total: $passed passed, $skipped skipped (each listed in tests/skips.txt), $failed failed"
exit "$status"
