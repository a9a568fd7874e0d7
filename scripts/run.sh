#!/usr/bin/env bash
# Installs what is missing, builds (Release) and starts the host application
# on the embedded demo database. Extra arguments go to kt-host
# (kt-host --help lists them).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
# The product only: the host, the module, the host libraries and the server.
cmake --build build -j "$(nproc)" --target kt-host ktXSSKM ktCommon ktSkin ktbe-server ktrowset
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found; running offscreen (use --screenshot FILE to see the window)"
  export QT_QPA_PLATFORM=offscreen
fi
exec build/bin/kt-host "$@"
