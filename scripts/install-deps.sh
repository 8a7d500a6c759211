#!/bin/sh
# Installs every Debian package that the build and the tests of varnelo need.
# Run as root on Debian 12; safe to rerun (packages already present are skipped).
# python3-mrcfile and python3-gemmi are the real clients that the end-to-end
# tests open the program's maps and solution files with; valgrind runs the
# program in them as users run it under valgrind.
set -eu

PACKAGES="
  build-essential
  cmake
  pkg-config
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  zlib1g-dev
  libarmadillo-dev
  libarpack2-dev
  libopenblas-dev
  liblapack-dev
  libfftw3-dev
  libtclap-dev
  libeigen3-dev
  libspectra-dev
  python3
  python3-mrcfile
  python3-gemmi
  valgrind
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages:$missing (run this script as root)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# debconf warns on stderr that apt-utils is missing; that is no error.
export DEBCONF_NOWARNINGS=yes
apt-get update -qq >/dev/null
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
