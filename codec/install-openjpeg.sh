#!/bin/sh
# Installs OpenJPEG 2.5.3 or newer (libopenjp2-7, libopenjp2-7-dev) from Debian 13's main suite when the
# installed library is older: 2.5.1 and later allocate rates many times faster. Nothing else is taken from
# Debian 13: its package lists are fetched into a private folder used only for this download, and the two
# packages (which need only libc6 >= 2.34) are installed from the downloaded files.
set -eu
MIN=2.5.3
PACKAGES="libopenjp2-7 libopenjp2-7-dev"

current_ok() {
  for p in $PACKAGES; do
    v=$(dpkg-query -W -f='${Status} ${Version}\n' "$p" 2>/dev/null | sed -n 's/^install ok installed //p')
    [ -n "$v" ] && dpkg --compare-versions "$v" ge "$MIN" || return 1
  done
}
if current_ok; then exit 0; fi

SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
# The Debian archive this machine already uses (first deb.debian.org-style URI of its sources).
uri=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
      grep -v '^[[:space:]]*#' | grep -Eo 'https?://[^ ]+/debian/?' | grep -v security | head -n 1)
[ -n "$uri" ] || { echo "install-openjpeg: no Debian archive found in the apt sources" >&2; exit 1; }
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/parts" "$work/debs"
# apt downloads as its own unprivileged user.
chmod 755 "$work" "$work/debs"
chown -R _apt "$work/lists" "$work/debs" 2>/dev/null || true
printf 'Types: deb\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: %s\n' "$uri" "$keyring" \
  > "$work/parts/trixie.sources"
private="-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$work/parts -o Dir::State::Lists=$work/lists"
# shellcheck disable=SC2086
apt-get $private -qq update
# shellcheck disable=SC2086
(cd "$work/debs" && apt-get $private -qq download $PACKAGES)
for f in "$work"/debs/*.deb; do
  v=$(dpkg-deb -f "$f" Version)
  dpkg --compare-versions "$v" ge "$MIN" || { echo "install-openjpeg: $f is $v, older than $MIN" >&2; exit 1; }
done
echo "Installing OpenJPEG from Debian 13:" $(cd "$work/debs" && ls)
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$work"/debs/*.deb
current_ok
