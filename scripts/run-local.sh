#!/usr/bin/env bash
# Starts an agent and a console on this machine, sharing a token made for this run.
set -euo pipefail
build_dir=${1:?build folder}
agent="$build_dir/agent/tarnwick-agent"
console="$build_dir/server/tarnwick-monitor"
agent_console="$build_dir/agent/dev_console/tarnwick_agent_dev_console"
monitor_console="$build_dir/server/dev_console/tarnwick_monitor_dev_console"

export TARNWICK_TCP_AUTH_TOKEN=${TARNWICK_TCP_AUTH_TOKEN:-$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')}

if [ -x "$agent" ] && [ -x "$console" ]; then
  "$agent" & agent_pid=$!
  trap 'kill $agent_pid 2>/dev/null || true' EXIT
  "$console"
else
  # The terminal consoles: the console core serves on loopback and an agent core connects to it.
  export TARNWICK_TCP_HOST=127.0.0.1
  export TARNWICK_TCP_PORT=${TARNWICK_TCP_PORT:-9001}
  log=$(mktemp -t tarnwick-agent.XXXXXX.log)
  { sleep 1; echo 127.0.0.1; while sleep 3600; do :; done; } | "$agent_console" > "$log" 2>&1 &
  agent_pid=$!
  trap 'kill $agent_pid 2>/dev/null || true; pkill -P $$ sleep 2>/dev/null || true' EXIT
  echo "Agent core output: $log"
  "$monitor_console"
fi
