#!/usr/bin/env bash
# Builds the Windows release archive (cpack -G ZIP) in a Windows build directory and checks what
# it holds, in one folder: the executable with its text block and without debug sections, the
# German texts, and the README, the license and the manual as plain text with CR LF line ends.
# Usage: check_zip.sh <windows build dir> <objdump of the Windows toolchain>
set -euo pipefail
build=$1
objdump=$2
cd "$build"
cpack -G ZIP >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
archive=$(ls -t twinlyst-*-windows-x64.zip | head -n 1)
listing=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$archive")
folder=${archive%.zip}
expected=$(printf '%s\n' "$folder/LICENSE.txt" "$folder/README.txt" "$folder/twinlyst-manual.txt" \
  "$folder/twinlyst.de" "$folder/twinlyst.exe")
if [ "$listing" != "$expected" ]; then
  printf 'The archive holds:\n%s\nand should hold:\n%s\n' "$listing" "$expected" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The packed executable still ends in its text block, so nothing stripped it after the build; every
# text ends each of its lines with CR LF; the manual is rendered, with none of a terminal's
# backspaces or escapes left in it, and holds what only the man page tells (the size ranges).
python3 - "$archive" "$folder" "$work/twinlyst.exe" <<'PY'
import re, sys, zipfile
archive, folder, exe = sys.argv[1:]
z = zipfile.ZipFile(archive)
faults = []
data = z.read(folder + "/twinlyst.exe")
start = data.find(b"##starttextu")
if not (start > 0 and start % 512 == 0 and data.startswith(b"MZ")):
    faults.append("twinlyst.exe: the text block is missing")
open(exe, "wb").write(data)
for name in ("README.txt", "LICENSE.txt", "twinlyst-manual.txt", "twinlyst.de"):
    text = z.read(folder + "/" + name)
    if not text.endswith(b"\r\n") or re.search(rb"[^\r]\n|\r[^\n]|^\n", text):
        faults.append(name + ": a line does not end with CR LF")
manual = z.read(folder + "/twinlyst-manual.txt")
if re.search(rb"[\x08\x1b]", manual):
    faults.append("twinlyst-manual.txt: backspaces or escapes are left")
if b"TWINLYST(1)" not in manual or b"2047m" not in manual:
    faults.append("twinlyst-manual.txt: not the rendered manual")
sys.exit("\n".join(faults) or None)
PY
# Debug sections are the bulk of an unstripped executable; the build keeps them apart.
sections=$("$objdump" -h "$work/twinlyst.exe" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
if grep -q '^\.debug' <<<"$sections"; then
  printf 'twinlyst.exe keeps debug sections:\n%s\n' "$(grep '^\.debug' <<<"$sections")" >&2
  exit 1
fi
if ! grep -q '^\.text$' <<<"$sections"; then
  printf '%s lists no sections of twinlyst.exe:\n%s\n' "$objdump" "$sections" >&2
  exit 1
fi
echo "$archive holds the release."
