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

# The installed version of a package, without its epoch.
installed_version() {
  local version
  version="$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true)"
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

# Adds a deb-src entry that mirrors the running release's own archive entry
# (its address read from the existing sources), unless apt already knows
# the source package wanted.
ensure_deb_src() {
  local package=$1 version=$2 codename uri list
  apt-cache showsrc "$package=$version" 2>/dev/null | grep -q '^Package:' && return 0
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  [ -n "$codename" ] || { say "cannot tell the running release"; return 1; }
  list=/etc/apt/sources.list.d/brevolt-deb-src.sources
  uri="$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v want="$codename" '
    /^[ \t]*$/ { if (is_deb && has_suite && uri != "") { print uri; exit } is_deb = has_suite = 0; uri = ""; next }
    /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") is_deb = 1 }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == want) has_suite = 1 }
    END { if (is_deb && has_suite && uri != "") print uri }' | head -1)"
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri="$(awk -v want="$codename" '$1 == "deb" {
      i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      if ($(i + 1) == want) { print $i; exit } }' /etc/apt/sources.list)"
  fi
  [ -n "$uri" ] || { say "no archive entry for $codename in the apt sources"; return 1; }
  say "adding a deb-src entry for $uri $codename"
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$codename" | "${as_root[@]}" tee "$list" >/dev/null
  "${as_root[@]}" apt-get update -qq
}

# Fetches a source package and unpacks it (Debian's patches applied) into
# a folder, once: a finished unpack carries a stamp and is kept.
unpack_debian_source() {
  local package=$1 version=$2 dir=$3 unpacked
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
