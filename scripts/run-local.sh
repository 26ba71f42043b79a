#!/usr/bin/env bash
# Starts an agent and the console on this machine, sharing a token made for this run.
set -euo pipefail
build_dir=${1:?build folder}
agent="$build_dir/agent/tarnwick-agent"
console="$build_dir/server/tarnwick-monitor"

if [ -x "$agent" ] && [ -x "$console" ]; then
  export TARNWICK_TCP_AUTH_TOKEN=${TARNWICK_TCP_AUTH_TOKEN:-$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')}
  "$agent" & agent_pid=$!
  trap 'kill $agent_pid 2>/dev/null || true' EXIT
  "$console"
else
  # Until both programs are built, check the protocol end to end on loopback.
  exec "$build_dir/tests/protocol/protocol_selfcheck"
fi
