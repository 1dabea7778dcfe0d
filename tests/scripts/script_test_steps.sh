# What the script tests share; sourced, with case_name set by each row.

failures=0
fail() {
  echo "FAIL [$case_name]: $1" >&2
  failures=$((failures + 1))
}

# running PID: the process is there and not a zombie.
running() {
  local state
  state="$(ps -o stat= -p "$1" 2>/dev/null)"
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}

# expect_ended_by SIGNAL PID: the background job PID, just sent SIGNAL, ends
# within a minute with that signal's status. One that does not end is ended
# here, and fails.
expect_ended_by() {
  local signal=$1 pid=$2 status expected
  for _ in $(seq 1 600); do
    running "$pid" || break
    sleep 0.1
  done
  ! running "$pid" || { fail "did not end"; kill -KILL "$pid"; }
  wait "$pid"
  status=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected"
}
