#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages a build needs when they are missing.
#   tools/setup.sh play    what building and running the game needs
#   tools/setup.sh check   that, plus the test tools (GoogleTest, Google Benchmark, Xvfb, ...)
#   tools/setup.sh ci      that, plus clang's sanitizer and fuzzer runtimes
#   tools/setup.sh web     what building and serving the browser build needs
#   tools/setup.sh release what tools/release.sh needs: every build and the packaging
# check and ci also install the Windows cross-compiler, Wine and msitools, for the
# Windows build, its installer and their tests (tools/check-windows.sh), and AppStream's
# tools, which read the package's metadata as software centres do (tools/check-deb.sh).
# As root it runs apt-get itself, with sudo when that works without a password;
# otherwise it prints the exact command to run and fails.
set -euo pipefail

# The Linux build: SDL2 for X11; libwayland-client, libxkbcommon and libdecor (with the
# protocol files and the scanner) for the native Wayland backend, and libdecor's cairo
# plug-in, which draws the window's title bar and close button there (libdecor loads it
# by itself: nothing links it, and without it the window has neither).
want=(cmake g++ make pkg-config libsdl2-dev
      libwayland-dev libxkbcommon-dev libdecor-0-dev wayland-protocols libdecor-0-plugin-1-cairo)
case "${1:-play}" in
  play) ;;
  check) want+=(ninja-build libgtest-dev libgmock-dev googletest libbenchmark-dev
                xvfb xdotool x11-utils python3 python3-xlib desktop-file-utils
                weston wayland-utils openbox dpkg-dev lintian
                xsettingsd x11-xserver-utils zip unzip appstream appstream-compose
                g++-mingw-w64-x86-64-posix wine64 wine wixl msitools) ;;
  ci) want+=(ninja-build libgtest-dev libgmock-dev googletest libbenchmark-dev
             xvfb xdotool x11-utils python3 python3-xlib desktop-file-utils
             weston wayland-utils openbox dpkg-dev lintian
             xsettingsd x11-xserver-utils zip unzip
             appstream appstream-compose clang lld libclang-rt-dev
             g++-mingw-w64-x86-64-posix wine64 wine wixl msitools) ;;
  web) want=(cmake ninja-build) ;;  # emscripten brings its own compiler
  release) want+=(ninja-build git python3 dpkg-dev g++-mingw-w64-x86-64-posix wine64 wine wixl) ;;
  *) echo "usage: $0 play|check|ci|web|release" >&2; exit 2 ;;
esac
# The browser build and its tests: emscripten, node, and the machine's own Chromium,
# Firefox ESR and WebKitGTK (its WebDriver and MiniBrowser).
case "${1:-play}" in
  web|release) want+=(emscripten nodejs) ;;
  check|ci) want+=(emscripten nodejs chromium firefox-esr webkit2gtk-driver libwebkit2gtk-4.1-0) ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: not a Debian or Ubuntu system; make sure these are installed: ${want[*]}" >&2
  exit 0
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# npm comes with some builds of nodejs; Debian's own is a package of its own.
case "${1:-play}" in
  check|ci)
    command -v npm >/dev/null 2>&1 || missing+=(npm) ;;
esac
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo=(sudo)
else
  echo "setup: these packages are missing; install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# A package this release of the system does not have (an older Ubuntu's lists lack some
# test tools) is left out with one line; the tests that need it say so when they run.
known=() unknown=()
for p in "${missing[@]}"; do
  if apt-cache show "$p" >/dev/null 2>&1; then known+=("$p"); else unknown+=("$p"); fi
done
[ ${#unknown[@]} -gt 0 ] && echo "setup: not in this system's package lists, left out: ${unknown[*]}" >&2
[ ${#known[@]} -eq 0 ] && exit 0
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${known[@]}"
