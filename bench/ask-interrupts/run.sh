#!/bin/bash
# Runs run.py in a desktop-like session: its own D-Bus session bus with an
# unlocked keyring, as the app has on a desktop (it asks the keyring for the
# session of a configured server).
#   bench/ask-interrupts/run.sh [--runs R] BUILD_DIR [BUILD_DIR...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
dbus-run-session -- bash -c '
  echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  status=0; /usr/bin/python3 "$@" || status=$?
  kill $(pgrep -u "$(id -u)" -x gnome-keyring-d | while read -r pid; do
    tr "\0" "\n" 2>/dev/null < /proc/$pid/environ | grep -qx "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" && echo "$pid"; done) 2>/dev/null || true
  exit $status' bash "$here/run.py" "$@" 2> >(grep -v "Failed to set fd limit" >&2)
