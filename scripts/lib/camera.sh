# shellcheck shell=bash
# Shared by the test and benchmark scripts that start a camera (source it; bash only).
#
# lvp_wait_listening LOG PID   waits up to 30 s for the "listening ..." line
#                              that every camera of ours (the simulated one, the
#                              real-server wrappers) prints once it accepts;
#                              returns 1 when it does not come or PID ends first.

lvp_wait_listening() {
  local log=$1 pid=$2
  for _ in $(seq 1 300); do
    grep -q '^listening' "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^listening' "$log" 2>/dev/null
}
