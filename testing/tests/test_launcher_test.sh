#!/usr/bin/env bash
# The test launcher: each test's own short directory, its status, and nothing left behind however
# the test ends: by itself, at CTest's timeout, or by Ctrl-C, run by a real ctest.
#   test_launcher_test.sh LAUNCHER INCLUDE
# INCLUDE is the tree's test include file, which runs every test under LAUNCHER.
set -euo pipefail
shopt -s extglob
launcher=$1 include=$2
# Under ctest the outer launcher's directory; the launcher makes its directories here, or in /tmp
# where this leaves too little room for a socket below them.
base=${TMPDIR:-/tmp}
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
all_gone() {  # all_gone FILE: every process whose number FILE lists has ended
  local pid
  while read -r pid; do gone "$pid" || return 1; done <"$1"
}
end_all() {  # end_all FILE: what a failed check left running
  local pid
  while read -r pid; do kill -KILL "$pid" 2>/dev/null || true; done <"$1"
}
# eventually COMMAND...: COMMAND holds within ten seconds.
eventually() {
  for ((i = 0; i < 200; i++)); do "$@" && return 0; sleep 0.05; done
  "$@"
}
left_in_base() { ls -A "$base" | grep -vxF "$(basename "$work")" || true; }

# The directory: short, fresh, empty, given as TMPDIR and TEST_TMPDIR, and removed with what the
# test left in it, unreadable and unwritable directories too.
"$launcher" sh -c 'echo "$TMPDIR" >"$0/seen"; echo "$TEST_TMPDIR" >>"$0/seen"; ls -A "$TMPDIR" | wc -l >>"$0/seen"
  mkdir -p "$TMPDIR/a/b" "$TMPDIR/locked" "$TMPDIR/readonly"; touch "$TMPDIR/a/b/f" "$TMPDIR/readonly/f"
  mkfifo "$TMPDIR/fifo"; ln -s / "$TMPDIR/root-link"; chmod 000 "$TMPDIR/locked" "$TMPDIR/a"; chmod 500 "$TMPDIR/readonly"' "$work"
{ read -r given; read -r given_test; read -r entries; } <"$work/seen"
# A local socket 64 bytes below it fits the 107 of a socket path.
[[ $given == @("$base"|/tmp)/ovx-test-?????? ]] && ((${#given} + 64 <= 107)) || fail "TMPDIR is $given"
[[ $given_test == "$given" ]] || fail "TEST_TMPDIR is $given_test, not $given"
((entries == 0)) || fail "the directory held $entries entries at the start"
[[ ! -e $given ]] || fail "$given stays"
[[ -z $(left_in_base) ]] || fail "left in TMPDIR: $(left_in_base)"
[[ -e / && -d /usr ]] || fail "the removal followed a link"

# A TMPDIR too long for a local socket below the test's directory gives way to /tmp.
long=$work/$(printf 'l%.0s' $(seq 1 $((199 - ${#work}))))
mkdir "$long"
TMPDIR=$long "$launcher" sh -c 'echo "$TMPDIR" >"$0/seen"; touch "$TMPDIR/f"' "$work"
read -r given <"$work/seen"
[[ $given == /tmp/ovx-test-?????? ]] || fail "with a TMPDIR of ${#long} characters TMPDIR is $given"
[[ ! -e $given ]] || fail "$given stays"
[[ -z $(ls -A "$long") ]] || fail "left in the long TMPDIR: $(ls -A "$long")"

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

# What the test left running, in its group or in a session of its own, has ended when the launcher
# returns: asked first, so one that cleans up on SIGTERM removes its own files.
"$launcher" sh -c 'sleep 600 & echo $! >"$0/left"
  setsid sh -c "echo \$\$ >>\"\$0/left\"; exec sleep 600" "$0" &
  while [ "$(wc -l <"$0/left")" -lt 2 ]; do sleep 0.01; done' "$work"
all_gone "$work/left" || { fail "a process the test left behind still runs"; end_all "$work/left"; }

# Under a real ctest. It stops and kills the launcher and all below it at a timeout; it waits for
# the output it reads to end, which a process left in another session holds; and a SIGINT to its
# process group, as Ctrl-C sends, reaches the launcher, while the session bus removes its socket in
# /tmp on SIGTERM only.
mkdir "$work/ctest"
{
  printf 'include([==[%s]==])\n' "$include"
  cat <<'EOF'
add_test(timeout sh -c [==[echo "$TMPDIR" >"$0/timeout.dir"; touch "$TMPDIR/left"; setsid sleep 3600 & echo $! >"$0/timeout.pids"; echo $$ >>"$0/timeout.pids"; exec sleep 3600]==] WORK)
set_tests_properties(timeout PROPERTIES TIMEOUT 2)
add_test(session sh -c [==[echo "$TMPDIR" >"$0/session.dir"; touch "$TMPDIR/left"; setsid sleep 3600 & echo $! >"$0/session.pids"; sleep 0.5; exit 0]==] WORK)
set_tests_properties(session PROPERTIES TIMEOUT 20)
add_test(interrupted dbus-run-session -- sh -c [==[echo "$TMPDIR" >"$0/interrupted.dir"; echo $$ >"$0/interrupted.pids"; echo "$DBUS_SESSION_BUS_ADDRESS" >"$0/interrupted.bus"; exec sleep 3600]==] WORK)
EOF
} | sed "s|WORK|[==[$work]==]|" >"$work/ctest/CTestTestfile.cmake"
run_ctest() { ctest --test-dir "$work/ctest" --output-on-failure "$@"; }
# check NAME: the test's processes have ended and its directory is gone.
check() {
  local name=$1 dir
  read -r dir <"$work/$name.dir"
  eventually all_gone "$work/$name.pids" || { fail "$name: a process the test started still runs"; end_all "$work/$name.pids"; }
  eventually test ! -e "$dir" || fail "$name: $dir stays"
}

status=0
run_ctest -R '^timeout$' >"$work/timeout.out" 2>&1 || status=$?
((status != 0)) && grep -q 'Timeout' "$work/timeout.out" || fail "the test did not time out: $(cat "$work/timeout.out")"
check timeout

run_ctest -R '^session$' >"$work/session.out" 2>&1 || fail "the test that left a process in its own session failed: $(cat "$work/session.out")"
check session

setsid ctest --test-dir "$work/ctest" -R '^interrupted$' >"$work/interrupted.out" 2>&1 &
ctest_pid=$!
eventually test -s "$work/interrupted.bus" || fail "the session bus did not start: $(cat "$work/interrupted.out")"
kill -INT -- -"$ctest_pid"
wait "$ctest_pid" || true
check interrupted
bus=$(sed -n 's/^unix:path=\([^,]*\).*/\1/p' "$work/interrupted.bus")
[[ -z $bus ]] || eventually test ! -e "$bus" || fail "the session bus's socket $bus stays"

# A mount the test left in its directory: the removal does not enter it, and what is mounted stays.
# Root in a mount namespace of its own only.
if [[ $(id -u) == 0 ]] && unshare -m true 2>/dev/null; then
  mkdir "$work/outside"
  touch "$work/outside/keep"
  status=0
  unshare -m "$launcher" sh -c 'echo "$TMPDIR" >"$0/mounted"; mkdir "$TMPDIR/m"; mount --bind "$0/outside" "$TMPDIR/m"' "$work" \
    2>"$work/err" || status=$?
  read -r dir <"$work/mounted"
  [[ -e $work/outside/keep ]] || fail "the removal entered a mount in the test's directory"
  ((status == 1)) && grep -q "stays" "$work/err" || fail "a mount in the test's directory came back as $status: $(cat "$work/err")"
  rm -rf "$dir"
else
  echo "skipped: a mount in the test's directory (needs root and a mount namespace)"
fi

# A directory the test left locked, whose name another process swaps with a link to an outside
# directory while the launcher removes it: the outside directory's mode stays. A race, run often.
case $(uname -m) in
  x86_64) renameat2=316 ;;
  aarch64) renameat2=276 ;;
  *) renameat2= ;;
esac
if [[ -n $renameat2 ]]; then
  mkdir -p "$work/outside"
  chmod 755 "$work/outside"
  mkfifo "$work/name" "$work/go"
  for ((run = 0; run < 200; run++)); do
    # Exchanges the locked directory and the link (RENAME_EXCHANGE) until one of them is gone.
    perl -e 'my ($work, $outside, $renameat2) = @ARGV;
      open(my $name, "<", "$work/name") or die; my $dir = <$name>; chomp $dir;
      symlink($outside, "$dir/l");
      open(my $go, ">", "$work/go") or die; close $go;
      while (syscall($renameat2, -100, "$dir/d", -100, "$dir/l", 2) == 0) {}' "$work" "$work/outside" "$renameat2" &
    swapper=$!
    "$launcher" sh -c 'mkdir "$TMPDIR/d"; chmod 000 "$TMPDIR/d"; echo "$TMPDIR" >"$0/name"; cat "$0/go"; echo "$TMPDIR" >"$0/swapped"' \
      "$work" 2>/dev/null || true
    kill "$swapper" 2>/dev/null || true
    wait "$swapper" 2>/dev/null || true
    read -r dir <"$work/swapped"
    rm -rf "$dir"
    mode=$(stat -c %a "$work/outside")
    [[ $mode == 755 ]] || { fail "run $run: the removal changed an outside directory's mode to $mode"; break; }
  done
else
  echo "skipped: a locked directory swapped with a link (no renameat2 number for $(uname -m))"
fi

if ((failures == 0)); then echo "test launcher: all checks passed"; fi
exit $((failures > 0))
