#!/usr/bin/env bash
# Builds the Windows release archive (cpack -G ZIP) in a Windows build directory and checks what
# it holds, in one folder: the executables, twinlyst.exe with its text block, both without debug
# sections, the German texts, and the README, the license and both manuals as plain text with CR
# LF line ends.
# Usage: check_zip.sh <windows build dir> <objdump of the Windows toolchain>
set -euo pipefail
build=$1
objdump=$2
cd "$build"
cpack -G ZIP >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
archive=$(ls -t twinlyst-*-windows-x64.zip | head -n 1)
listing=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$archive")
folder=${archive%.zip}
expected=$(printf '%s\n' "$folder/LICENSE.txt" "$folder/README.txt" \
  "$folder/twinlyst-manual.txt" "$folder/twinlyst-paths-manual.txt" "$folder/twinlyst-paths.exe" \
  "$folder/twinlyst.de" "$folder/twinlyst.exe")
if [ "$listing" != "$expected" ]; then
  printf 'The archive holds:\n%s\nand should hold:\n%s\n' "$listing" "$expected" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The packed executable still ends in its text block, so nothing stripped it after the build; every
# text ends each of its lines with CR LF; the manuals are rendered, with none of a terminal's
# backspaces or escapes left in them, and hold what only the man pages tell (the size ranges, the
# rules that leave a copy alone).
python3 - "$archive" "$folder" "$work" <<'PY'
import re, sys, zipfile
archive, folder, work = sys.argv[1:]
z = zipfile.ZipFile(archive)
faults = []
data = z.read(folder + "/twinlyst.exe")
start = data.find(b"##starttextu")
if not (start > 0 and start % 512 == 0 and data.startswith(b"MZ")):
    faults.append("twinlyst.exe: the text block is missing")
open(work + "/twinlyst.exe", "wb").write(data)
paths = z.read(folder + "/twinlyst-paths.exe")
if not paths.startswith(b"MZ"):
    faults.append("twinlyst-paths.exe: no Windows executable")
open(work + "/twinlyst-paths.exe", "wb").write(paths)
for name in ("README.txt", "LICENSE.txt", "twinlyst-manual.txt", "twinlyst-paths-manual.txt",
             "twinlyst.de"):
    text = z.read(folder + "/" + name)
    if not text.endswith(b"\r\n") or re.search(rb"[^\r]\n|\r[^\n]|^\n", text):
        faults.append(name + ": a line does not end with CR LF")
for name, title, told in (("twinlyst-manual.txt", b"TWINLYST(1)", b"2047m"),
                          ("twinlyst-paths-manual.txt", b"TWINLYST-PATHS(1)", b"--keep-under")):
    manual = z.read(folder + "/" + name)
    if re.search(rb"[\x08\x1b]", manual):
        faults.append(name + ": backspaces or escapes are left")
    if title not in manual or told not in manual:
        faults.append(name + ": not the rendered manual")
sys.exit("\n".join(faults) or None)
PY
# Debug sections are the bulk of an unstripped executable; the build keeps them apart.
for exe in twinlyst.exe twinlyst-paths.exe; do
  sections=$("$objdump" -h "$work/$exe" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
  if grep -q '^\.debug' <<<"$sections"; then
    printf '%s keeps debug sections:\n%s\n' "$exe" "$(grep '^\.debug' <<<"$sections")" >&2
    exit 1
  fi
  if ! grep -q '^\.text$' <<<"$sections"; then
    printf '%s lists no sections of %s:\n%s\n' "$objdump" "$exe" "$sections" >&2
    exit 1
  fi
done
echo "$archive holds the release."
