# Shared by the scripts that build Windows libraries from Debian's source
# packages (build-qt-windows, build-sqlite-windows). Sourced, not run; the
# caller defines say().

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)

# Installs the Debian packages given that are not installed yet.
install_needed() {
  local need=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  say "installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}

# The version of the source package an installed package was built from,
# without its epoch (a binNMU's "+b1" is the binary's alone).
installed_version() {
  local version
  version="$(dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true)"
  [ -n "$version" ] || { say "$1 is not installed"; return 1; }
  echo "${version#*:}"
}

# The cache folder the builds share: BREVOLT_CACHE, /var/cache/brevolt, or
# the user's own cache when that is not writable.
cache_dir() {
  local cache="${BREVOLT_CACHE:-/var/cache/brevolt}"
  if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
    cache="${XDG_CACHE_HOME:-$HOME/.cache}/brevolt"
  fi
  echo "$cache"
}

# Takes the lock of one install, waiting while another build of it runs.
# The lock is held on file descriptor 9 until the caller exits.
lock_install() {
  local cache=$1 name=$2
  mkdir -p "$cache"
  exec 9>"$cache/$name.lock"
  if ! flock -n 9; then
    say "another build of $name is running; waiting for it"
    flock 9
  fi
}

# Adds deb-src entries that mirror the running release's own archive
# entries (their addresses and suites read from the existing sources: the
# release, its updates and its security archive, where a package's newest
# version may come from), unless apt already knows the source package wanted.
ensure_deb_src() {
  local package=$1 version=$2 codename entries list
  apt-cache showsrc "$package=$version" 2>/dev/null | grep -q '^Package:' && return 0
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  [ -n "$codename" ] || { say "cannot tell the running release"; return 1; }
  list=/etc/apt/sources.list.d/brevolt-deb-src.sources
  # "URI suite..." for each deb entry of the release (codename, codename-*).
  entries="$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v want="$codename" '
    function flush() { if (is_deb && suites != "" && uri != "") print uri suites; is_deb = 0; uri = suites = "" }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1 }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == want || index($i, want "-") == 1) suites = suites " " $i }
    END { flush() }')"
  if [ -z "$entries" ] && [ -f /etc/apt/sources.list ]; then
    entries="$(awk -v want="$codename" '$1 == "deb" {
      i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      s = $(i + 1); if (s == want || index(s, want "-") == 1) print $i " " s }' /etc/apt/sources.list)"
  fi
  [ -n "$entries" ] || { say "no archive entry for $codename in the apt sources"; return 1; }
  say "adding deb-src entries for the $codename archives"
  echo "$entries" | awk '{ printf "Types: deb-src\nURIs: %s\nSuites:", $1
      for (i = 2; i <= NF; i++) printf " %s", $i
      printf "\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n" }' |
    "${as_root[@]}" tee "$list" >/dev/null
  "${as_root[@]}" apt-get update -qq
}

# Fetches a source package and unpacks it (Debian's patches applied) into
# a folder, once: a finished unpack carries a stamp and is kept.
unpack_debian_source() {
  local package=$1 version=$2 dir=$3 unpacked
  [ -f "$dir/.brevolt-unpacked" ] && return 0
  # Builds with other options share the source: one unpacks, the others
  # wait and find it done.
  mkdir -p "$(dirname "$dir")"
  exec 8>"$dir.lock"
  flock 8
  [ -f "$dir/.brevolt-unpacked" ] && return 0
  ensure_deb_src "$package" "$version" || return 1
  say "fetching and unpacking the $package $version source package"
  rm -rf "$dir" "$dir.fetch"
  mkdir -p "$dir.fetch"
  (cd "$dir.fetch" && apt-get source -qq "$package=$version" >/dev/null)
  unpacked="$(find "$dir.fetch" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -1)"
  [ -n "$unpacked" ] || { say "apt-get source left no source folder"; return 1; }
  mv "$unpacked" "$dir"
  rm -rf "$dir.fetch"
  touch "$dir/.brevolt-unpacked"
}
