#!/bin/sh
# Runs a command on a private D-Bus session bus with a fresh HOME, so that secret-store
# tests never see the user's own bus or keyring.
#
#   with-keyring.sh --secret-service CMD...  bus + an unlocked gnome-keyring Secret Service
#   with-keyring.sh --no-service CMD...      bus with nothing on it (no service activation)
#   with-keyring.sh --no-bus CMD...          no session bus at all
#
# The command sees OSTRANE_KEYRING_ENV set to secret-service, no-service or no-bus.
set -eu

usage() {
  echo "usage: $0 --secret-service|--no-service|--no-bus command [args...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
mode=$1
shift
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

# A fresh home and runtime directory: nothing of the user's session (keyrings, the
# default bus socket under XDG_RUNTIME_DIR) is reachable from here.
fresh_home() {
  HOME=$(mktemp -d "${TMPDIR:-/tmp}/ostrane-keyring-XXXXXX")
  export HOME
  mkdir -m 700 "$HOME/run"
  XDG_RUNTIME_DIR=$HOME/run
  XDG_CONFIG_HOME=$HOME/.config
  XDG_DATA_HOME=$HOME/.local/share
  export XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME
  unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK || true
}

case "$mode" in
  --secret-service | --no-service)
    if [ -z "${OSTRANE_KEYRING_INNER:-}" ]; then
      unset DBUS_SESSION_BUS_ADDRESS || true
      if [ "$mode" = --no-service ]; then
        # A session bus that offers no services and activates none.
        conf_dir=$(mktemp -d "${TMPDIR:-/tmp}/ostrane-bus-XXXXXX")
        trap 'rm -rf "$conf_dir"' EXIT
        cat >"$conf_dir/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$conf_dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
        status=0
        OSTRANE_KEYRING_INNER=1 dbus-run-session --config-file="$conf_dir/session.conf" -- \
          "$self" "$mode" "$@" || status=$?
        exit "$status"
      fi
      exec env OSTRANE_KEYRING_INNER=1 dbus-run-session -- "$self" "$mode" "$@"
    fi
    unset OSTRANE_KEYRING_INNER
    fresh_home
    # Anything the bus activates from here on sees the fresh home, never the caller's.
    dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME
    trap 'rm -rf "$HOME"' EXIT
    if [ "$mode" = --secret-service ]; then
      # The daemon leaves with the bus when dbus-run-session ends.
      gkd_log=$HOME/gnome-keyring-daemon.log
      if ! printf pass | gnome-keyring-daemon --unlock --components=secrets >"$gkd_log" 2>&1; then
        echo "with-keyring: gnome-keyring-daemon did not start:" >&2
        cat "$gkd_log" >&2
        exit 1
      fi
      # The daemon may still be claiming its bus name when it returns; a client that asks
      # before then makes the bus activate a second daemon that has no unlocked keyring.
      tries=0
      until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
        grep -q true; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
          echo "with-keyring: no Secret Service on the bus after 10 s; daemon said:" >&2
          cat "$gkd_log" >&2
          exit 1
        fi
        sleep 0.1
      done
      OSTRANE_KEYRING_ENV=secret-service
    else
      OSTRANE_KEYRING_ENV=no-service
    fi
    export OSTRANE_KEYRING_ENV
    status=0
    "$@" || status=$?
    exit "$status"
    ;;
  --no-bus)
    unset DBUS_SESSION_BUS_ADDRESS || true
    fresh_home
    trap 'rm -rf "$HOME"' EXIT
    OSTRANE_KEYRING_ENV=no-bus
    export OSTRANE_KEYRING_ENV
    status=0
    "$@" || status=$?
    exit "$status"
    ;;
  *)
    usage
    ;;
esac
