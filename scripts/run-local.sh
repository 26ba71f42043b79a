#!/usr/bin/env bash
# Starts an agent and a console on this machine, sharing a token made for this run.
#   run-local.sh BUILD_DIR
# With both windowed programs built it starts them; with only the agent program, the agent runs in the
# tray connected to the console core's terminal console; otherwise both terminal consoles run. Without
# a display the windowed programs run on a virtual one (Xvfb).
set -euo pipefail
build_dir=${1:?build folder}
agent="$build_dir/agent/tarnwick-agent"
console="$build_dir/server/tarnwick-monitor"
agent_console="$build_dir/agent/dev_console/tarnwick_agent_dev_console"
monitor_console="$build_dir/server/dev_console/tarnwick_monitor_dev_console"

export TARNWICK_TCP_AUTH_TOKEN=${TARNWICK_TCP_AUTH_TOKEN:-$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')}

# Only what this script started is ended, by process id.
pids=()
scratch=$(mktemp -d -t tarnwick-run.XXXXXX)
stop_started() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop_started EXIT

need_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  command -v Xvfb >/dev/null 2>&1 || { echo "No display and no Xvfb: install xvfb, or run from a desktop session" >&2; exit 1; }
  echo "No display: the windowed programs run on a virtual display (Xvfb)"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null & pids+=($!)
  local tries=0
  while [ ! -s "$scratch/display" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  [ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$scratch/display")"
}

if [ -x "$agent" ] && [ -x "$console" ]; then
  need_display
  "$agent" & pids+=($!)
  "$console"
elif [ -x "$agent" ]; then
  # The agent program in the tray, connecting to the console core's terminal console on loopback.
  export TARNWICK_TCP_HOST=127.0.0.1
  export TARNWICK_TCP_PORT=${TARNWICK_TCP_PORT:-9001}
  need_display
  printf '{"connection_mode": "connect", "server_host": "127.0.0.1", "server_port": %s}\n' "$TARNWICK_TCP_PORT" \
    >"$scratch/tcp_settings.json"
  log="$scratch/agent-output.log"
  TARNWICK_TCP_SERVER=127.0.0.1 "$agent" --settings "$scratch/tcp_settings.json" >"$log" 2>&1 & pids+=($!)
  echo "Tarnwick TCP Agent started (its output: $log); Ctrl+C ends both"
  "$monitor_console"
else
  # The terminal consoles: the console core serves on loopback and an agent core connects to it.
  export TARNWICK_TCP_HOST=127.0.0.1
  export TARNWICK_TCP_PORT=${TARNWICK_TCP_PORT:-9001}
  log="$scratch/agent-output.log"
  fifo="$scratch/agent-input"
  mkfifo -m 600 "$fifo"
  # The agent console asks for the console host, then reads until its input ends: keep it open.
  { sleep 1; echo 127.0.0.1; exec sleep infinity; } >"$fifo" & pids+=($!)
  "$agent_console" <"$fifo" >"$log" 2>&1 & pids+=($!)
  echo "Agent core output: $log"
  "$monitor_console"
fi
