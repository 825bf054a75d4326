#!/usr/bin/env bash
# Runs tolkar on a scratch copy of this example, twice, and shows what it
# did: its console output, the messages it marked and the replies it wrote.
# The example itself is left as it is.
#
#   examples/run-example.sh build/src/tolkar
#
# Set KEEP=1 to keep the scratch copy for a closer look.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 path/to/tolkar" >&2
  exit 2
fi
tolkar=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolkar-example.XXXXXX")
if [[ "${KEEP:-0}" == 1 ]]; then
  echo "The scratch copy stays in $scratch"
else
  trap 'rm -rf "$scratch"' EXIT
fi
cp -R "$here/answer.cfg" "$here/answers.txt" "$here/mail" "$scratch/"
cd "$scratch"

# A NUL-terminated text field of a message header.
field() { dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | tr '\0' '\n' | head -n 1; }
# A 16-bit little-endian number of a message header.
word() { od -An -tu2 -j "$2" -N 2 "$1" | tr -d ' '; }

# Header and text of one message file, the text with its control bytes
# shown as "^A" and its lines cut at CR.
show_message() {
  local f=$1 attr
  attr=$(word "$f" 186)
  printf '  %s  from "%s" to "%s", subject "%s", %s\n' "$(basename "$f")" \
    "$(field "$f" 0 36)" "$(field "$f" 36 36)" "$(field "$f" 72 72)" "$(field "$f" 144 20)"
  printf '      attributes 0x%04x%s%s\n' "$attr" \
    "$( (( attr & 2 )) && echo ' crash (answered)')" "$( (( attr & 256 )) && echo ' local')"
  tail -c +191 "$f" | head -c -1 | sed 's/\x01/^A/g' | tr '\r' '\n' | sed 's/^/      | /'
}

run() {
  echo "\$ tolkar answer.cfg"
  set +e
  "$tolkar" answer.cfg | tr -d '\r'
  local rc=${PIPESTATUS[0]}
  set -e
  echo
  echo "(exit code $rc)"
  return "$rc"
}

echo "=== The base before the first run"
ls mail
echo
echo "=== First run"
run
echo
echo "=== Marked messages (crash attribute set by the run)"
for f in mail/*.msg; do
  (( $(word "$f" 186) & 2 )) && ! cmp -s "$f" "$here/mail/$(basename "$f")" && show_message "$f"
done
echo
echo "=== Replies written"
for f in mail/*.msg; do
  [[ -e "$here/mail/$(basename "$f")" ]] || show_message "$f"
done
echo
echo "=== Second run: everything selected before is marked, nothing is answered twice"
run
echo
echo "=== The base after both runs"
ls mail
