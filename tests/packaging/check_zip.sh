#!/usr/bin/env bash
# Builds the Windows release archive (cpack -G ZIP) in a Windows build directory and checks that
# it holds the executable with its text block, the German texts and the README, in one folder.
# Usage: check_zip.sh <windows build dir>
set -euo pipefail
build=$1
cd "$build"
cpack -G ZIP >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
archive=$(ls -t twinlyst-*-windows-x64.zip | head -n 1)
listing=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$archive")
folder=${archive%.zip}
expected=$(printf '%s\n' "$folder/LICENSE.txt" "$folder/README.txt" "$folder/twinlyst.de" \
  "$folder/twinlyst.exe")
if [ "$listing" != "$expected" ]; then
  printf 'The archive holds:\n%s\nand should hold:\n%s\n' "$listing" "$expected" >&2
  exit 1
fi
# The packed executable still ends in its text block, so nothing stripped it.
python3 - "$archive" "$folder/twinlyst.exe" <<'PY'
import sys, zipfile
data = zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])
start = data.find(b"##starttextu")
sys.exit(0 if start > 0 and start % 512 == 0 and data.startswith(b"MZ") else "the text block is missing")
PY
echo "$archive holds the release."
