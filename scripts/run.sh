#!/usr/bin/env bash
# Installs what is missing, builds (Release) and starts the host application
# on the embedded demo database. Extra arguments go to kt-host
# (kt-host --help lists them). Without a display (no DISPLAY, no
# WAYLAND_DISPLAY) the host runs on Qt's offscreen platform, writes a
# picture of its window to build/kt-host.png, says where, and ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
# The product only: the host, the module, the host libraries and the server.
cmake --build build -j "$(nproc)" --target kt-host ktXSSKM ktCommon ktSkin ktbe-server ktrowset
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  case " $* " in
    *" --screenshot "*) ;;
    *)
      echo "run: no display found; running offscreen and writing a screenshot of the window"
      set -- --screenshot "$here/build/kt-host.png" "$@"
      ;;
  esac
fi
exec build/bin/kt-host "$@"
