#!/usr/bin/env bash
# locales.sh NAME.UTF-8... : generates the named locales (Debian: locales)
# where they are missing, as root or through sudo.
set -euo pipefail
missing=()
for name in "$@"; do
  wanted=$(echo "$name" | tr 'A-Z' 'a-z' | sed 's/utf-8$/utf8/')
  locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8$/utf8/' | grep -qx "$wanted" || missing+=("$name")
done
[ ${#missing[@]} -gt 0 ] || exit 0
echo "Generating locales: ${missing[*]}"
sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
for name in "${missing[@]}"; do
  line="$name ${name##*.}"
  # Uncomment the line where locale.gen has it, or add it.
  if grep -q "^# *$line\$" /etc/locale.gen 2>/dev/null; then
    "${sudo_cmd[@]}" sed -i "s/^# *$line\$/$line/" /etc/locale.gen
  elif ! grep -qx "$line" /etc/locale.gen 2>/dev/null; then
    echo "$line" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
done
"${sudo_cmd[@]}" locale-gen >/dev/null
