#!/usr/bin/env bash
# The test launcher: each test's own short directory, its status, and nothing left behind, also
# when the launcher is killed as CTest kills a test at its timeout.
#   test_launcher_test.sh LAUNCHER
set -euo pipefail
launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
gone() {  # gone PID: the process has ended (a zombie counts as ended)
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  [[ $state == Z* ]]
}
export TMPDIR=$work/outer

# The directory: short, fresh, empty, given as TMPDIR and TEST_TMPDIR, and removed with what the
# test left in it, unreadable and unwritable directories too.
mkdir "$TMPDIR"
"$launcher" sh -c 'echo "$TMPDIR" >"$0/seen"; echo "$TEST_TMPDIR" >>"$0/seen"; ls -A "$TMPDIR" | wc -l >>"$0/seen"
  mkdir -p "$TMPDIR/a/b" "$TMPDIR/locked" "$TMPDIR/readonly"; touch "$TMPDIR/a/b/f" "$TMPDIR/readonly/f"
  mkfifo "$TMPDIR/fifo"; ln -s / "$TMPDIR/root-link"; chmod 000 "$TMPDIR/locked" "$TMPDIR/a"; chmod 500 "$TMPDIR/readonly"' "$work"
{ read -r given; read -r given_test; read -r entries; } <"$work/seen"
[[ $given == "$TMPDIR"/ovx-test-?????? ]] || fail "TMPDIR is $given"
[[ $given_test == "$given" ]] || fail "TEST_TMPDIR is $given_test, not $given"
((entries == 0)) || fail "the directory held $entries entries at the start"
[[ ! -e $given ]] || fail "$given stays"
[[ -z $(ls -A "$TMPDIR") ]] || fail "left in TMPDIR: $(ls -A "$TMPDIR")"
[[ -e / && -d /usr ]] || fail "the removal followed a link"

# The status: the test's exit code, a signal that killed the test, and a command that cannot run.
status=0
"$launcher" sh -c 'exit 3' || status=$?
((status == 3)) || fail "exit 3 came back as $status"
status=0
"$launcher" sh -c 'kill -TERM $$' || status=$?
((status == 128 + 15)) || fail "a test killed by SIGTERM came back as $status"
status=0
"$launcher" "$work/no such command" 2>"$work/err" || status=$?
((status == 127)) || fail "a command that cannot run came back as $status"
grep -q "cannot run" "$work/err" || fail "no word on the command that cannot run: $(cat "$work/err")"

# A process the test left behind is ended before the directory goes: asked first, so one that
# cleans up on SIGTERM removes its own files.
"$launcher" sh -c 'sleep 600 & echo $! >"$0/left"' "$work"
read -r left <"$work/left"
for ((i = 0; i < 100; i++)); do gone "$left" && break; sleep 0.05; done
gone "$left" || { fail "the process the test left behind still runs"; kill "$left"; }

# Killed as CTest kills a test at its timeout (SIGKILL, the launcher alone): the watcher ends the
# test's processes and removes its directory.
"$launcher" sh -c 'echo "$TMPDIR" >"$0/dir"; echo $$ >"$0/test"; touch "$TMPDIR/left"; exec sleep 600' "$work" &
launched=$!
for ((i = 0; i < 200; i++)); do [[ -s $work/test ]] && break; sleep 0.05; done
read -r dir <"$work/dir"
read -r test <"$work/test"
kill -KILL "$launched"
wait "$launched" 2>/dev/null || true
for ((i = 0; i < 200; i++)); do gone "$test" && [[ ! -e $dir ]] && break; sleep 0.05; done
gone "$test" || { fail "the test runs on after its launcher was killed"; kill "$test"; }
[[ ! -e $dir ]] || fail "$dir stays after the launcher was killed"

if ((failures == 0)); then echo "test launcher: all checks passed"; fi
exit $((failures > 0))
