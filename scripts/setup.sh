#!/usr/bin/env bash
# Installs everything the build, the tests, the benchmarks and the packaging need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-base-private-dev  # tests: input queued as the window system queues it
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-nanum fonts-dejavu-core
  dpkg-dev file
  # board farms: the network backend's telnet (RFC 2217) and the real port
  # server its tests run
  libtelnet-dev ser2net
  # the lab (scripts/lab.sh): a QEMU guest with Debian's kernel, fetched by
  # lab.sh into its cache, not installed
  qemu-system-x86 busybox-static xz-utils
  nlohmann-json3-dev  # orba-flash's --json, on Linux and Windows alike
  libcli11-dev  # the programs' command lines (header-only: the Windows build takes it too)
  # the Windows build (scripts/build-windows.sh) and its tests under Wine
  g++-mingw-w64-x86-64-posix googletest wine wine64 fonts-wine
  # the Windows packages (zip, NSIS installer) and the window's tests (Xvfb)
  zip nsis xvfb
  # the packages' conventions: manual pages (scdoc source, man to render),
  # lintian, AppStream and desktop-entry validators, bash completion, and
  # the clean root of scripts/check-deb.sh
  scdoc man-db lintian appstream desktop-file-utils bash-completion debootstrap
  # orba-term's tests in a real terminal, and its benchmark beside tio
  tmux tio
  # the labgrid driver's tests (labgrid's pytest plugin) and the --json
  # report's schema check
  python3-labgrid python3-pytest python3-jsonschema
  # the window's benchmark beside CuteCom (xdotool presses its Open)
  cutecom xdotool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
