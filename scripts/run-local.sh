#!/usr/bin/env bash
# Starts an agent and a console on this machine, sharing a token made for this run.
set -euo pipefail
build_dir=${1:?build folder}
agent="$build_dir/agent/tarnwick-agent"
console="$build_dir/server/tarnwick-monitor"
agent_console="$build_dir/agent/dev_console/tarnwick_agent_dev_console"
monitor_console="$build_dir/server/dev_console/tarnwick_monitor_dev_console"

export TARNWICK_TCP_AUTH_TOKEN=${TARNWICK_TCP_AUTH_TOKEN:-$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')}

# Only what this script started is ended, by process id.
pids=()
fifo=
stop_started() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "$fifo" ] || rm -f "$fifo"
}
trap stop_started EXIT

if [ -x "$agent" ] && [ -x "$console" ]; then
  "$agent" & pids+=($!)
  "$console"
else
  # The terminal consoles: the console core serves on loopback and an agent core connects to it.
  export TARNWICK_TCP_HOST=127.0.0.1
  export TARNWICK_TCP_PORT=${TARNWICK_TCP_PORT:-9001}
  log=$(mktemp -t tarnwick-agent.XXXXXX.log)
  fifo=$(mktemp -u -t tarnwick-agent-input.XXXXXX)
  mkfifo -m 600 "$fifo"
  # The agent console asks for the console host, then reads until its input ends: keep it open.
  { sleep 1; echo 127.0.0.1; exec sleep infinity; } > "$fifo" & pids+=($!)
  "$agent_console" < "$fifo" > "$log" 2>&1 & pids+=($!)
  echo "Agent core output: $log"
  "$monitor_console"
fi
