#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks what a user gets: the executable with its
# text block, twinlyst-paths, the man pages and the German language file; with the Debian tools at
# hand, the same for the package that cpack builds, and lintian's verdict on it when lintian is
# installed.  Usage: check_install.sh <build directory>
set -euo pipefail

build=${1:?usage: check_install.sh <build directory>}
build=$(cd "$build" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Reports one failed check and goes on with the next.
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Reports a check that passed.
pass() {
  echo "ok: $*"
}

# Succeeds when the file's last bytes are the block's last line, "#konec" CR LF.
ends_with_block() {
  [ "$(tail -c 8 "$1" | od -An -c | tr -s ' ')" = " # k o n e c \r \n" ]
}

# Checks that the executable still carries its text block, whole and once.
check_block() {
  local exe=$1 what=$2 markers
  if ends_with_block "$exe"; then pass "$what ends with #konec CR LF"; else fail "$what does not end with #konec CR LF"; fi
  markers=$({ grep -a -o '##starttextu' "$exe" || true; } | wc -l)
  if [ "$markers" -eq 1 ]; then pass "$what holds one marker line"; else fail "$what holds $markers marker lines, not one"; fi
}

# Prints a host path as the program's DOS view names it: C: and the path with backslashes.
dos_path() {
  printf 'C:%s' "${1//\//\\}"
}

# Prints the help screen a language file gives: its help section, each line with CR LF, and one
# line end more.
help_of() {
  sed -n '/^#napoveda\r$/,/^#hotovo\r$/p' "$1" | sed '1d;$d'
  printf '\r\n'
}

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install failed"
  exit 1
fi
exe=$prefix/bin/twinlyst
exe_dir=$prefix/bin
[ -x "$exe" ] || { fail "no executable at bin/twinlyst"; exit 1; }

# Without arguments, and without a language file chosen, the help screen of the shipped block.
status=0
env -i "$exe" >"$work/help.out" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then pass "help exits with 0"; else fail "help exits with $status"; fi
if [ "$(head -c 22 "$work/help.out" | od -An -c)" = "$(printf 'Twinlyst version 1.1\r\n' | od -An -c)" ]; then
  pass "help starts with the version line"
else
  fail "help starts with: $(head -n 1 "$work/help.out" | od -An -c | head -n 2)"
fi
check_block "$exe" "installed executable"

man_pages=("$prefix/share/man/man1/twinlyst.1.gz" "$prefix/share/man/man1/twinlyst-paths.1.gz")
language_file=$prefix/share/twinlyst/twinlyst.de
for page in "${man_pages[@]}"; do
  if [ -f "$page" ]; then pass "man page ${page##*/} installed"; else fail "no man page at $page"; fi
done
if [ "$("$prefix/bin/twinlyst-paths" --version 2>&1)" = "twinlyst-paths (Twinlyst) 1.1" ]; then
  pass "twinlyst-paths installed"
else
  fail "no working twinlyst-paths at bin/twinlyst-paths"
fi
if [ -f "$language_file" ]; then pass "German file installed"; else fail "no language file at share/twinlyst/twinlyst.de"; fi

if [ -f "$language_file" ]; then
  # The German help screen, byte for byte as the file has it.
  nlspath=$(dos_path "$prefix/share/twinlyst")
  status=0
  env -i NLSPATH="$nlspath" LANG=de "$exe" >"$work/help.de" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && cmp -s "$work/help.de" <(help_of "$language_file"); then
    pass "German help screen"
  else
    fail "German help screen (status $status): $(head -n 1 "$work/help.de")"
  fi
  if [ "$(head -c 22 "$work/help.de" | od -An -c)" = "$(printf 'Twinlyst Version 1.1\r\n' | od -An -c)" ]; then
    pass "German help starts with its version line"
  else
    fail "German help does not start with \"Twinlyst Version 1.1\" CR LF"
  fi
  # The German summary line, for a walk of an empty directory.
  mkdir "$work/empty"
  status=0
  env -i NLSPATH="$nlspath" LANG=de "$exe" "$(dos_path "$work/empty")\\*.*" -v1 >"$work/summary.de" 2>&1 ||
    status=$?
  if [ "$status" -eq 0 ] &&
     cmp -s "$work/summary.de" <(printf '\r\nFertig mit dem Hashen!\r\nDurchsucht habe ich 0 Dateien.\r\n'); then
    pass "German summary line"
  else
    fail "German summary line (status $status): $(od -An -c "$work/summary.de" | head -n 3)"
  fi
fi

# The first address of a "Runtime error" report (a report file in a missing directory gives one)
# names a source line through the build's debug link and through the installed debug file.
if command -v addr2line >/dev/null 2>&1 && command -v readelf >/dev/null 2>&1; then
  mkdir -p "$work/two"
  printf 'same' >"$work/two/a"
  printf 'same' >"$work/two/b"
  address=$(env -i "$exe" -v2 "-o$(dos_path "$work/missing/report.txt")" "$(dos_path "$work/two")\\*.*" |
            sed -n '1s/^Runtime error 3 at \$\([0-9A-F]\{8\}\)\r$/\1/p' || true)
  id=$(readelf -n "$exe" | sed -n 's/.*Build ID: //p')
  for debug_source in "$build/twinlyst" "$prefix/lib/debug/.build-id/${id:0:2}/${id:2}.debug"; do
    line=$(addr2line -e "$debug_source" "0x${address:-0}" 2>/dev/null || true)
    if [ -n "$address" ] && [[ $line =~ ^/.+:[0-9]+ ]]; then
      pass "addr2line names $line from ${debug_source#"$work"/}"
    else
      fail "addr2line gives '$line' for address '$address' from $debug_source"
    fi
  done
else
  echo "skipped: addr2line or readelf is missing, the debug information is not checked"
fi

if command -v groff >/dev/null 2>&1; then
  for page in "${man_pages[@]}"; do
    warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1 || true)
    if [ -z "$warnings" ]; then pass "groff finds nothing to warn about in ${page##*/}"; else fail "groff warns: $warnings"; fi
  done
else
  echo "skipped: groff is not installed, the man page is not checked"
fi

if command -v dpkg-deb >/dev/null 2>&1 && command -v cpack >/dev/null 2>&1; then
  if (cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1; then
    deb=$(find "$work/package" -maxdepth 1 -name 'twinlyst_*.deb' | head -n 1)
  else
    deb=
  fi
  if [ -z "$deb" ]; then
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB made no package"
  else
    pass "package $(basename "$deb")"
    dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/contents"
    for entry in ./usr/bin/twinlyst ./usr/bin/twinlyst-paths ./usr/share/twinlyst/twinlyst.de \
                 ./usr/share/man/man1/twinlyst.1.gz ./usr/share/man/man1/twinlyst-paths.1.gz \
                 ./usr/share/doc/twinlyst/changelog.gz ./usr/share/doc/twinlyst/copyright; do
      if grep -qxF "$entry" "$work/contents"; then pass "package holds $entry"; else fail "package lacks $entry"; fi
    done
    # The debug information of each executable, under the build ID that addr2line looks for.
    for name in twinlyst twinlyst-paths; do
      id=$(readelf -n "$exe_dir/$name" 2>/dev/null | sed -n 's/.*Build ID: //p')
      if [ -n "$id" ] && grep -qxF "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" "$work/contents"; then
        pass "package holds the debug information of $name"
      else
        fail "package lacks the debug information of $name (build ID '$id')"
      fi
    done
    dpkg-deb -I "$deb" control >"$work/control"
    depends=$(sed -n 's/^Depends: //p' "$work/control")
    if grep -qE '(^|, *)libssl3( |,|$)' <<<"$depends"; then
      pass "package depends on libssl3"
    else
      fail "package does not depend on libssl3: $depends"
    fi
    if grep -qx 'Section: utils' "$work/control"; then pass "section utils"; else fail "section is not utils"; fi
    dpkg-deb -x "$deb" "$work/unpacked"
    check_block "$work/unpacked/usr/bin/twinlyst" "packaged executable"
    if cmp -s "$exe" "$work/unpacked/usr/bin/twinlyst"; then
      pass "packaged executable is the installed one"
    else
      fail "packaged executable differs from the installed one"
    fi
    if command -v lintian >/dev/null 2>&1; then
      if lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
        pass "lintian finds no error"
      else
        fail "lintian: $(cat "$work/lintian.log")"
      fi
    else
      echo "skipped: lintian is not installed, the package is not checked by it"
    fi
  fi
else
  echo "skipped: dpkg-deb or cpack is missing, no package is built"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
