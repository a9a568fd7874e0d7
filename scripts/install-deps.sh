#!/usr/bin/env bash
# Installs the Debian 12 packages this project builds, runs and tests with.
# Only packages that are missing are installed; sudo is used when not root.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libgl-dev
  libsqlite3-dev libpq-dev
  libpugixml-dev libexpat1-dev libxlsxwriter-dev libzip-dev libzstd-dev zlib1g-dev libboost-dev libssl-dev libsodium-dev
  # The zh_CN collation of the text sort.
  libicu-dev
  # New passwords are checked against cracklib's dictionary.
  libpwquality-dev cracklib-runtime
  libgtest-dev libgmock-dev googletest
  fonts-wqy-microhei fonts-arphic-uming qt6-translations-l10n
  postgresql
  # The balancer in front of several servers in the balancer tests (skipped without it).
  haproxy
  valgrind libxml2-utils
  # A private X server for the host's tests on a real display (skipped without it).
  xvfb
  # Reads back the text of printed PDFs in the print test (skipped without it).
  poppler-utils
  # Writes the LibreOffice workbook the table-reader test reads (skipped without it).
  libreoffice-calc-nogui
  # The package test: dpkg-shlibdeps and dpkg-deb (dpkg-dev), the desktop
  # entry's validator, the Debian package checker and the manual pages'.
  dpkg-dev fakeroot file desktop-file-utils lintian man-db
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
