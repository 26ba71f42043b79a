#!/usr/bin/env bash
# Starts Tarnwick TCP Agent and Tarnwick TCP Monitor on this machine, sharing a token made for this run.
#   run-local.sh BUILD_DIR            the agent in the tray, listening on 127.0.0.1, and the console's
#                                     window, which knows it as a saved lab's PC and connects to it
#   run-local.sh BUILD_DIR consoles   the two terminal developer consoles instead: the console core's
#                                     connect-mode server with an agent core connected to it
# Both programs run over folders made for the run (home, program data, XDG folders, the console's
# data folder), so a developer's own settings, keyring and agent are left alone; those folders go
# when the run ends. What a lesson produces (the console's attendance sheets, submitted work,
# received files and screenshots) goes to TARNWICK_RUN_DATA (default: run-data/ in this checkout),
# which stays. Without a display the window programs run on a virtual one (Xvfb, through xvfb-run).
set -euo pipefail
build_dir=$(cd "${1:?build folder}" && pwd)
mode=${2:-windows}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
run_data=${TARNWICK_RUN_DATA:-$(dirname "$here")/run-data}
screen_size=1920x1080
screen_grab="$build_dir/tools/tarnwick_screen_grab"
agent="$build_dir/agent/tarnwick-agent"
console="$build_dir/server/tarnwick-monitor"
agent_console="$build_dir/agent/dev_console/tarnwick_agent_dev_console"
monitor_console="$build_dir/server/dev_console/tarnwick_monitor_dev_console"

case "$mode" in
  windows | consoles) ;;
  *)
    echo "usage: $0 BUILD_DIR [consoles]" >&2
    exit 2
    ;;
esac

if [ "$mode" = windows ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "No display and no xvfb-run: install xvfb, or run from a desktop session" >&2; exit 1; }
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): the agent and the console run on a virtual display (Xvfb, $screen_size); Ctrl+C ends both."
  TARNWICK_RUN_DISPLAY_SIZE=$screen_size exec xvfb-run -a -s "-screen 0 ${screen_size}x24" bash "$here/run-local.sh" "$build_dir" "$mode"
fi

# Set when this script started the virtual display above.
virtual_display=${TARNWICK_RUN_DISPLAY_SIZE:-}
unset TARNWICK_RUN_DISPLAY_SIZE

# Only what this script started is ended, by process id.
pids=()
scratch=$(mktemp -d -t tarnwick-run.XXXXXX)
stop_started() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
  [ -z "${run_data_ready:-}" ] || print_run_data
}
trap stop_started EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The developer's own values never reach the programs of the run.
unset TARNWICK_TCP_SERVER TARNWICK_TCP_HOST TARNWICK_TCP_PORT TARNWICK_TCP_DISCOVERY_PORT TARNWICK_TCP_AUTH_TOKEN \
  TARNWICK_CONFIG_DB_URL TARNWICK_MONITOR_ID TARNWICK_MONITOR_NAME
token=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')

# A TCP port on 127.0.0.1 that nothing answers on and that this run has not taken yet.
taken=()
free_port() {
  local port tries=0
  while [ $tries -lt 200 ]; do
    port=$((20000 + RANDOM % 40000))
    tries=$((tries + 1))
    [[ " ${taken[*]-} " == *" $port "* ]] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      taken+=("$port")
      echo "$port"
      return 0
    fi
  done
  echo "No free port found on 127.0.0.1" >&2
  return 1
}

# Folders of one program under ROOT, put into the array run_env as NAME=VALUE words: home, program
# data, application data and the XDG folders; ROOT/runtime is a private runtime folder, ROOT/work a
# working folder.
program_env() {
  local root=$1
  mkdir -p "$root/home" "$root/programdata" "$root/home/appdata" "$root/home/localappdata" "$root/home/.config" \
    "$root/home/.local/share" "$root/home/.cache" "$root/runtime" "$root/work"
  chmod 700 "$root/runtime"
  run_env=(HOME="$root/home" PROGRAMDATA="$root/programdata" APPDATA="$root/home/appdata"
    LOCALAPPDATA="$root/home/localappdata" XDG_CONFIG_HOME="$root/home/.config"
    XDG_DATA_HOME="$root/home/.local/share" XDG_CACHE_HOME="$root/home/.cache")
}

wait_for_port() {
  local port=$1 tries=0
  while [ $tries -lt 300 ]; do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
    tries=$((tries + 1))
  done
  return 1
}

# A text as an SQL literal.
sql_text() {
  local quote="'" doubled="''"
  printf "'%s'" "${1//$quote/$doubled}"
}

print_run_data() {
  echo "What the lesson produced stays in $run_data: attendance sheets in attendance/, submitted work in submissions/,"
  echo "  collected files and screenshots in received/."
}

print_display() {
  [ -n "${virtual_display:-}" ] || return 0
  echo "Virtual display $DISPLAY ($virtual_display). A picture of it:"
  echo "  DISPLAY=$DISPLAY XAUTHORITY=${XAUTHORITY:-} $screen_grab picture.png"
}

print_consoles() {
  echo "Terminal developer consoles: bash scripts/run-local.sh $build_dir consoles"
  echo "  (or by hand: $monitor_console, and $agent_console --settings PATH)"
}

if [ "$mode" = consoles ]; then
  [ -x "$agent_console" ] && [ -x "$monitor_console" ] || { echo "Build the developer consoles first" >&2; exit 1; }
  # The console core serves on loopback and an agent core connects to it.
  port=$(free_port)
  discovery_port=$(free_port)
  printf '{"connection_mode": "connect", "server_host": "127.0.0.1", "server_port": %s, "discovery_port": %s, "auth_token": "%s"}\n' \
    "$port" "$discovery_port" "$token" >"$scratch/agent_tcp_settings.json"
  chmod 600 "$scratch/agent_tcp_settings.json"
  log="$scratch/agent-output.log"
  fifo="$scratch/agent-input"
  mkfifo -m 600 "$fifo"
  # The agent console asks for the console host, then reads until its input ends: keep it open.
  { sleep 1; echo 127.0.0.1; exec sleep infinity; } >"$fifo" & pids+=($!)
  program_env "$scratch/agent"
  env "${run_env[@]}" "$agent_console" --settings "$scratch/agent_tcp_settings.json" <"$fifo" >"$log" 2>&1 &
  pids+=($!)
  echo "Agent core output: $log"
  program_env "$scratch/console"
  env -u DBUS_SESSION_BUS_ADDRESS "${run_env[@]}" TARNWICK_TCP_HOST=127.0.0.1 TARNWICK_TCP_PORT="$port" \
    TARNWICK_TCP_DISCOVERY_PORT="$discovery_port" TARNWICK_TCP_AUTH_TOKEN="$token" "$monitor_console"
  exit 0
fi

[ -x "$agent" ] && [ -x "$console" ] || { echo "Build tarnwick-agent and tarnwick-monitor first" >&2; exit 1; }
command -v sqlite3 >/dev/null 2>&1 || { echo "The sqlite3 program is needed to prepare the console's data folder" >&2; exit 1; }

agent_port=$(free_port)
agent_discovery_port=$(free_port)
pc_name=$(hostname)
device_id="local-run-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"

# The agent: listen mode on 127.0.0.1, the run's token in its provisioning file and network settings.
agent_root="$scratch/agent"
program_env "$agent_root"
agent_env=("${run_env[@]}" XDG_RUNTIME_DIR="$agent_root/runtime")
# The agent's runtime folder is its own (its single-instance lock lies there): a Wayland display
# named relative to the desktop's runtime folder is named by its full path.
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] && [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  agent_env+=(WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY")
fi
agent_config="$agent_root/programdata/Morv Tech/Tarnwick TCP/agent/config"
mkdir -p "$agent_config"
printf '{"auth_token": "%s"}\n' "$token" >"$agent_config/provisioning.json"
printf '{"connection_mode": "listen", "listen_host": "127.0.0.1", "server_port": %s, "discovery_port": %s, "device_id": "%s", "auth_token": "%s", "monitors": []}\n' \
  "$agent_port" "$agent_discovery_port" "$device_id" "$token" >"$agent_root/tcp_settings.json"
chmod 600 "$agent_config/provisioning.json" "$agent_root/tcp_settings.json"

# The console: its data folder holds a saved lab with this PC's agent, which it connects to at start.
console_root="$scratch/console"
program_env "$console_root"
console_env=("${run_env[@]}")
# Without a desktop's runtime folder the console gets one of its own.
[ -n "${XDG_RUNTIME_DIR:-}" ] || console_env+=(XDG_RUNTIME_DIR="$console_root/runtime")
console_data="$console_root/home/.local/share/Morv Tech/Tarnwick TCP/monitor"
mkdir -p "$console_data" "$run_data/attendance" "$run_data/submissions" "$run_data/received"
run_data=$(cd "$run_data" && pwd)
run_data_ready=1
lab_device=$(printf '{"device_id": "%s", "pc_name": "%s", "ip_address": "127.0.0.1", "port": %s, "lab_name": "This PC", "subnet": "127.0.0.1/32"}' \
  "$device_id" "$pc_name" "$agent_port")
lab=$(printf '{"name": "This PC", "scan_input": "127.0.0.1", "subnet": "127.0.0.1/32", "port": %s, "scanned_at": "", "device_ids": ["%s"], "devices": {"%s": %s}}' \
  "$agent_port" "$device_id" "$device_id" "$lab_device")
sqlite3 "$console_data/monitor.db" <<SQL
CREATE TABLE IF NOT EXISTS labs (
    name TEXT PRIMARY KEY,
    definition_json TEXT NOT NULL,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO labs (name, definition_json) VALUES ('This PC', '$lab');
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value BLOB,
    value_type TEXT NOT NULL DEFAULT 'text',
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO settings (key, value) VALUES ('attendance/save_dir', $(sql_text "$run_data/attendance")),
  ('sessions/attendance_save_dir', $(sql_text "$run_data/attendance")),
  ('sessions/submission_save_dir', $(sql_text "$run_data/submissions"));
SQL
# Received files and screenshots go to the console's data folder's "data", which is the run's
# lasting folder.
ln -s "$run_data/received" "$console_data/data"

agent_log="$agent_root/programdata/Morv Tech/Tarnwick TCP/agent/logs/agent.log"
(cd "$agent_root/work" && exec env "${agent_env[@]}" "$agent" --settings "$agent_root/tcp_settings.json" >"$agent_root/output.log" 2>&1) &
pids+=($!)
if ! wait_for_port "$agent_port"; then
  echo "Tarnwick TCP Agent did not start listening on 127.0.0.1:$agent_port; its output:" >&2
  cat "$agent_root/output.log" "$agent_log" >&2 2>/dev/null || true
  exit 1
fi
echo "Tarnwick TCP Agent ($pc_name) listens on 127.0.0.1:$agent_port; its log: $agent_log"
echo "Tarnwick TCP Monitor starts with the saved lab \"This PC\" holding it; its output: $console_root/output.log"
print_run_data
echo "The run's private folders: $scratch (removed when the run ends). Closing the console's window or Ctrl+C ends both."
print_display
print_consoles

# A virtual display has no window manager to maximise the console's window: it is given the
# whole screen.
console_args=()
[ -z "${virtual_display:-}" ] || console_args=(-geometry "$virtual_display+0+0")
# No session bus for the console: its token comes from the environment and is never stored.
# The console's port is the agents' port: its dashboard, settings and lab wizard propose the port
# this run's agent listens on.
(cd "$console_root/work" && exec env -u DBUS_SESSION_BUS_ADDRESS "${console_env[@]}" TARNWICK_TCP_HOST=127.0.0.1 \
  TARNWICK_TCP_PORT="$agent_port" TARNWICK_TCP_DISCOVERY_PORT="$agent_discovery_port" \
  TARNWICK_TCP_AUTH_TOKEN="$token" "$console" "${console_args[@]}" >"$console_root/output.log" 2>&1) &
console_pid=$!
pids+=($console_pid)
status=0
wait "$console_pid" || status=$?
exit "$status"
