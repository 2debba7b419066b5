#!/bin/sh
# Adds Velmorant to the desktop's application menu for the client directory this
# script lies in, so an unpacked archive can be moved anywhere and still be found.
# "--remove" takes the entry out again.
set -eu
dir=$(cd "$(dirname "$0")" && pwd)
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry="$apps/velmorant.desktop"
if [ "${1:-}" = "--remove" ]; then
  rm -f "$entry"
  exit 0
fi

# Desktop-entry strings: inside the double quotes of Exec, '"', '`', '$' and '\' take
# a backslash; then every backslash is doubled once more, and '%' is doubled.
exec_arg=$(printf '%s' "$dir/Velmorant GUI" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
plain_dir=$(printf '%s' "$dir" | sed -e 's/\\/\\\\/g')

mkdir -p "$apps"
tmp="$entry.tmp.$$"
# Every line but the three paths comes from the entry shipped beside this script.
grep -v -e '^Exec=' -e '^Path=' -e '^Icon=' "$dir/velmorant.desktop" > "$tmp"
printf 'Exec="%s"\nPath=%s\nIcon=%s/icons/velmorant.png\n' "$exec_arg" "$plain_dir" "$plain_dir" >> "$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$entry"
echo "$entry"
