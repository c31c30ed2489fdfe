#!/usr/bin/env bash
# The Debian package end to end, as root: build it, install it with apt-get,
# run the installed program (usage; a listing that finds a real connection in
# a network namespace of its own; the window and the "Console run" action
# started from the desktop entry under Xvfb), check it with
# desktop-file-validate, appstreamcli and lintian, then purge it and check
# that none of its files is left.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
step() { echo "== package: $1 (at $(($(date +%s) - start)) s)"; }
work=build/package-check
rm -rf "$work" && mkdir -p "$work"

if [ "$(id -u)" -ne 0 ]; then
  echo "package: needs root (apt-get install/purge, network namespace)" >&2
  exit 1
fi
# The purge at the end must not remove a copy somebody installed on purpose.
if dpkg-query -W -f='${Status}' pathvigil 2>/dev/null | grep -q 'ok installed'; then
  echo "package: pathvigil is already installed here; not touching it" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# The checkers, a terminal for the "Console run" action, and GLib's
# desktop-entry launcher for Python.
apt-get install -y -qq --no-install-recommends \
  desktop-file-utils appstream lintian xterm python3-gi gir1.2-glib-2.0 >/dev/null

step "build"
make package >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }
debs=(build/pathvigil_[0-9]*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "package: expected one pathvigil_*.deb, got ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
dpkg-deb --info "$deb" | tee "$work/control.txt"
grep -q '^ Depends: .*libwebkit2gtk-4.1' "$work/control.txt" \
  || { echo "package: Depends was not computed from the shared libraries" >&2; exit 1; }

# `cmake --install` under another prefix writes nothing outside it.
cmake --install build --prefix "$PWD/$work/prefix" >"$work/install.log"
if grep -v "^$PWD/$work/prefix/" build/install_manifest.txt; then
  echo "package: cmake --install wrote outside its prefix (above)" >&2; exit 1
fi
test -x "$work/prefix/bin/pathvigil"

purged=0
cleanup() {
  if [ $purged -eq 0 ] && dpkg-query -W pathvigil >/dev/null 2>&1; then
    apt-get purge -y -qq pathvigil >/dev/null || true
  fi
}
trap cleanup EXIT

step "install"
apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
dpkg -L pathvigil | sort >"$work/installed-files.txt"
cat "$work/installed-files.txt"
version=$(dpkg-query -W -f='${Version}' pathvigil)
app_id=example.tessivane.Pathvigil
for f in /usr/bin/pathvigil /usr/share/man/man1/pathvigil.1.gz \
         /usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/$app_id.svg /usr/share/icons/hicolor/48x48/apps/$app_id.png \
         /usr/share/doc/pathvigil/copyright /usr/share/doc/pathvigil/changelog.gz; do
  grep -qx "$f" "$work/installed-files.txt" || { echo "package: $f is not in the package" >&2; exit 1; }
done
if grep -v -E '^/(\.|usr(/.*)?)$' "$work/installed-files.txt"; then
  echo "package: files outside /usr (above)" >&2; exit 1
fi
zcat /usr/share/man/man1/pathvigil.1.gz | grep -q -- "duration" \
  || { echo "package: the manual page does not list the options" >&2; exit 1; }

step "the installed program"
set +e
/usr/bin/pathvigil -h 2>"$work/usage.txt"; rc=$?
set -e
[ $rc -eq 0 ] || { echo "package: pathvigil -h ended with $rc" >&2; exit 1; }
head -1 "$work/usage.txt" | grep -qx 'Usage of /usr/bin/pathvigil:' \
  || { echo "package: unexpected usage text:"; cat "$work/usage.txt"; exit 1; } >&2

# A real connection for the listing: in a fresh network namespace, a client
# holds a TCP connection to a listener on a harbor port (8005) of a test
# address (198.18.0.0/15, not a loopback address, so it can be a candidate)
# given to the namespace's own lo; the namespace is gone when the command
# ends.
cat >"$work/listing.sh" <<'EOF'
set -euo pipefail
ip link set lo up
ip addr add 198.18.0.1/32 dev lo
coproc HOLD { python3 -c '
import socket, sys
srv = socket.socket(); srv.bind(("198.18.0.1", 8005)); srv.listen(1)
cli = socket.create_connection(("198.18.0.1", 8005), timeout=5)
peer, _ = srv.accept()
print("ready", flush=True)
sys.stdin.read()
'; }
read -r -t 10 line <&"${HOLD[0]}"
[ "$line" = ready ]
out=$(HOME=$1 BUTTRC=$1/none timeout 60 "$2" --cli --list)
echo "$out"
kill "$HOLD_PID"
grep -q '^Candidate live source connections:$' <<<"$out"
grep -q '198\.18\.0\.1:8005  score=35$' <<<"$out"
EOF
home=$(mktemp -d)
flock /tmp/pv-netns.lock unshare -n bash "$work/listing.sh" "$home" /usr/bin/pathvigil | tee "$work/listing.txt"
rm -rf "$home"

step "desktop-file-validate, appstreamcli, lintian"
desktop-file-validate /usr/share/applications/$app_id.desktop
appstreamcli validate --no-net /usr/share/metainfo/$app_id.metainfo.xml
# Errors fail the check; warnings and notes are printed for the log. Every
# package of this version is checked (pathvigil-share too, when it is built).
all_debs=(build/pathvigil*_"$(dpkg-deb -f "$deb" Version)"_*.deb)
lintian --fail-on error --display-info "${all_debs[@]}" | tee "$work/lintian.txt"

step "started from the desktop entry under Xvfb"
python3 .ci/package_desktop.py --desktop /usr/share/applications/$app_id.desktop \
  --title "Tessivane Pathvigil v$version" --work "$work"

step "purge"
apt-get purge -y -qq pathvigil >/dev/null
purged=1
if dpkg-query -W pathvigil >/dev/null 2>&1; then
  echo "package: dpkg still knows pathvigil after the purge" >&2; exit 1
fi
left=0
while read -r path; do
  # Directories such as /usr/bin are shared with other packages; the
  # package's own ones must be gone.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [ "$path" = /usr/share/doc/pathvigil ]; }; then
    echo "left behind: $path" >&2
    left=1
  fi
done <"$work/installed-files.txt"
for f in /var/lib/dpkg/info/pathvigil.*; do
  if [ -e "$f" ]; then
    echo "left behind: $f" >&2
    left=1
  fi
done
[ $left -eq 0 ]
echo "package: ok ($(($(date +%s) - start)) s)"
