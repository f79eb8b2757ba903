#!/usr/bin/env bash
# Prints the machine's main Debian archive, as its apt sources name it: the
# entry of type deb whose suite is the release's own codename (not -updates,
# not -security, which may live at another address). One line:
#   URI [SIGNED-BY-FILE]
# Reads both source formats: one-line entries (sources.list, *.list) and
# deb822 paragraphs (*.sources). Exits 1 with one line when there is none.
#   main-archive.sh [APT-ETC-FOLDER [CODENAME]]   (tests point it elsewhere)
set -euo pipefail
etc=${1:-/etc/apt}
codename=${2:-}
if [ -z "$codename" ]; then
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
fi
[ -n "$codename" ] || { echo "main-archive: cannot tell this system's release codename" >&2; exit 1; }

one_line=()
[ -f "$etc/sources.list" ] && one_line+=("$etc/sources.list")
deb822=()
for f in "$etc"/sources.list.d/*; do
  case "$f" in
    *.list) one_line+=("$f") ;;
    *.sources) deb822+=("$f") ;;
  esac
done

found=""
if [ "${#deb822[@]}" -gt 0 ]; then
  found=$(awk -v want="$codename" '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ") && enabled != "no" && uri != "" && !done) {
        print uri (signed ~ /^\// ? " " signed : ""); done = 1
      }
      types = suites = uri = signed = enabled = ""
    }
    FNR == 1 { flush() }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[^ \t]/ {
      key = tolower($1); sub(/:$/, "", key)
      value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
      if (key == "types") types = value
      else if (key == "suites") suites = value
      else if (key == "uris") { split(value, u, /[ \t]+/); uri = u[1] }
      else if (key == "signed-by") signed = value
      else if (key == "enabled") enabled = tolower(value)
    }
    END { flush() }
  ' "${deb822[@]}" | head -n 1)
fi
if [ -z "$found" ] && [ "${#one_line[@]}" -gt 0 ]; then
  found=$(awk -v want="$codename" '
    /^[ \t]*#/ || NF < 3 || $1 != "deb" { next }
    {
      line = $0; sub(/^[ \t]+/, "", line); signed = ""
      if (match(line, /\[[^]]*\]/)) {
        options = substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
        n = split(options, o, /[ \t]+/)
        for (i = 1; i <= n; i++) if (o[i] ~ /^signed-by=/) { signed = o[i]; sub(/^signed-by=/, "", signed) }
      }
      split(line, w, /[ \t]+/)
      if (w[3] == want) { print w[2] (signed ~ /^\// ? " " signed : ""); exit }
    }
  ' "${one_line[@]}" | head -n 1)
fi
[ -n "$found" ] || { echo "main-archive: no 'deb' entry for $codename in the apt sources under $etc" >&2; exit 1; }
echo "$found"
