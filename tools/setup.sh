# Sourced by ./run and ./check: makes sure the build tools and libraries are on the machine.
# As root it installs what is missing with apt-get; otherwise it prints the one line to run.

twinlyst_need_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing ${missing[*]} ..." >&2
    export DEBIAN_FRONTEND=noninteractive
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >&2 ||
      { echo "apt-get could not install ${missing[*]}" >&2; return 1; }
  else
    echo "Twinlyst needs these packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}

# Configures (once) and builds one build directory; the build's own output goes to its log and is
# shown only when the build fails.
twinlyst_build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  if ! { [ -f "$dir/CMakeCache.txt" ] || cmake -S "$TWINLYST_TOP" -B "$dir" "$@"; } >"$dir/build.log" 2>&1 ||
     ! cmake --build "$dir" -j "$(nproc)" >>"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    echo "The build in $dir failed." >&2
    return 1
  fi
}
