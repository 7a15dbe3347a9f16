#!/bin/sh
# Runs a test program on a private session bus with a fresh gnome-keyring whose login collection
# is unlocked, in a temporary home, and stops both when the program ends. Without dbus-run-session
# or gnome-keyring-daemon the program runs alone and reports its Secret Service tests skipped.
set -u
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  echo "with_secret_service: dbus-run-session or gnome-keyring-daemon is missing"
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$@"
  exit $?
fi
home=$(mktemp -d)
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
XDG_RUNTIME_DIR="$home/run" dbus-run-session -- sh -c '
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # A non-empty password makes the daemon create and unlock the login collection.
  printf "velquin-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 \
    || echo "with_secret_service: gnome-keyring-daemon did not start"
  exec "$@"' sh "$@"
rc=$?
rm -rf "$home"
exit $rc
