#!/usr/bin/env bash
# Runs a command inside a private D-Bus session bus that holds its own freshly unlocked
# gnome-keyring, so that the Secret Service code meets a real Secret Service without touching
# any user's keyring. The bus has no service folders, so nothing else is started on demand.
# The command learns the outcome from TARNWICK_SECRET_SERVICE_READY=1 or, when the keyring could
# not be started, from TARNWICK_SECRET_SERVICE_MISSING holding the reason.
set -uo pipefail

if [ "${TARNWICK_KEYRING_STAGE:-}" = inner ]; then
  home=$TARNWICK_KEYRING_HOME
  unset TARNWICK_KEYRING_STAGE TARNWICK_KEYRING_HOME
  mkdir -p "$home/data" "$home/run" && chmod 700 "$home/run"
  # A throwaway keyring: its unlock password is random and dies with it.
  password=$(head -c 18 /dev/urandom | base64)
  printf '%s' "$password" | env HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$home/daemon.log" 2>&1 &
  daemon=$!
  ready=0
  for _ in $(seq 1 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      ready=1
      break
    fi
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.05
  done
  if [ "$ready" = 1 ]; then
    export TARNWICK_SECRET_SERVICE_READY=1
  else
    export TARNWICK_SECRET_SERVICE_MISSING="gnome-keyring-daemon did not offer the Secret Service: $(tail -n 3 "$home/daemon.log" | tr '\n' ' ')"
  fi
  "$@"
  status=$?
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  exit $status
fi

missing=()
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  export TARNWICK_SECRET_SERVICE_MISSING="not installed: ${missing[*]}"
  exec "$@"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/session.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
TARNWICK_KEYRING_STAGE=inner TARNWICK_KEYRING_HOME="$tmp/keyring" \
  dbus-run-session --config-file="$tmp/session.conf" -- bash "${BASH_SOURCE[0]}" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
