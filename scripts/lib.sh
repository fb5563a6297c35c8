# Shared by the scripts: paths, the build configurations and stage timing.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${OVX_JOBS:-$(nproc)}
# The release tree as scripts/test and scripts/run configure it, so that both share one tree.
release_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVX_UNIT_TESTS=optimised -DOVX_DEBUG_INFO=lines)
# Every tree the scripts build runs a job on each core: a link's own threads would only contend.
tree_options=(-DOVX_LINK_THREADS=1)
release_options+=("${tree_options[@]}")
# The update key is a build setting with no default. The tests' trees name the fixtures' key,
# whose secret half is in the repository; scripts/run builds without one (so its program checks
# for no updates), and a program that users get names the key of whoever signs its packages.
test_key_options=(-DOVX_UPDATE_PUBLIC_KEY_FILE="$top/src/updater/tests/data/test.pub")

# Each stage records its wall time and the processor time of the commands it ran, so that
# stage_summary can say what the run would cost on another machine. A stage that ran beside others
# (start_beside) names its own wall and processor time and how long the run waited for it at its
# end.
stage_name= stage_units= stage_unit_cost= stage_wall= stage_cpu= stage_waited=
stage_rows=()
stage_times_file=$(mktemp)
beside_pid=
on_exit() {
  rm -f "$stage_times_file"
  # A run that stops early (a build failed) takes the stage running beside it along.
  [[ -z $beside_pid ]] || kill -- -"$beside_pid" 2>/dev/null || true
}
trap on_exit EXIT
stage() {
  stage_end
  stage_name=$1
  stage_start=$SECONDS
  children_cpu_ms
  stage_cpu_start=$cpu_ms
  echo "==> $stage_name"
}
stage_end() {
  [[ -n $stage_name ]] || return 0
  local wall=${stage_wall:-$((SECONDS - stage_start))}
  children_cpu_ms
  local cpu=${stage_cpu:-$(( (cpu_ms - stage_cpu_start) / 1000 ))}
  echo "==> $stage_name took $wall s (processor $cpu s)"
  stage_rows+=("$stage_name|$wall|$cpu|$stage_units|$stage_unit_cost|$stage_waited")
  stage_name= stage_units= stage_unit_cost= stage_wall= stage_cpu= stage_waited=
}

# start_beside NAME LOG COMMAND...: runs COMMAND in the background, its output going to LOG, while
# the stages after it run; finish_beside waits for it, prints LOG and records it as stage NAME
# (its status is finish_beside's). Only one runs at a time. It is not this shell's child, so that
# its processor time, which it reports itself, is not counted to the stage that happens to be
# running when it ends; it has a process group of its own, which on_exit can end.
beside_name= beside_log=
start_beside() {
  stage_end
  beside_name=$1 beside_log=$2
  shift 2
  rm -f "$beside_log.done"
  echo "==> $beside_name: running beside the stages that follow"
  beside_pid=$(set -m
    ( stage_times_file=$beside_log.times started=$SECONDS status=0
      "$@" || status=$?
      children_cpu_ms
      rm -f "$stage_times_file"
      echo "$((SECONDS - started)) $cpu_ms $status" >"$beside_log.tmp"
      mv "$beside_log.tmp" "$beside_log.done" ) >"$beside_log" 2>&1 </dev/null &
    echo $!)
}
finish_beside() {
  stage "$beside_name"
  while [[ ! -e $beside_log.done ]] && kill -0 "$beside_pid" 2>/dev/null; do sleep 1; done
  beside_pid=
  cat "$beside_log"
  local wall=0 cpu=0 status=1
  [[ -e $beside_log.done ]] && read -r wall cpu status <"$beside_log.done"
  stage_wall=$wall stage_cpu=$((cpu / 1000)) stage_waited=$((SECONDS - stage_start))
  return "$status"
}

# Sets cpu_ms to the user plus system time of every child this shell has waited for. It must run
# in this shell, never in $(...): a subshell would report its own children.
children_cpu_ms() {
  local shell_line child_line
  times >"$stage_times_file"
  { read -r shell_line; read -r child_line; } <"$stage_times_file"
  local user=${child_line%% *} sys=${child_line##* }
  cpu_ms=$(( $(minutes_to_ms "$user") + $(minutes_to_ms "$sys") ))
}
minutes_to_ms() {  # "1m2.345s" -> 62345
  local m=${1%%m*} s=${1#*m}
  s=${s%s}
  local whole=${s%.*} frac=${s#*.}
  frac=${frac}000
  echo $(( 10#$m * 60000 + 10#$whole * 1000 + 10#${frac:0:3} ))
}

# configure DIR [cmake args...]
configure() {
  local dir=$1
  shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    return 1
  }
}

# run_tests DIR [CTEST ARGS...]: runs the tree's tests in parallel. A window or browser test waits on
# a real X server and web process, and on a loaded machine one can miss its deadline: a failed test
# of the gui or web label runs once more, and is named, so a flaky test stays visible. Any other
# failure, or a second one, fails.
run_tests() {
  local dir=$1
  shift
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --no-tests=ignore "$@" || status=$?
  ((status == 0)) && return 0
  local failed_log="$dir/Testing/Temporary/LastTestsFailed.log"
  [[ -s $failed_log ]] || return "$status"
  local retryable name names=()
  retryable=$(ctest --test-dir "$dir" -N -L '^(gui|web)$' "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
  while IFS=: read -r _ name; do
    grep -qxF -- "$name" <<<"$retryable" || return "$status"
    names+=("$name")
  done <"$failed_log"
  echo "==> retrying once (gui/web): ${names[*]}"
  local IFS='|'
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -R "^(${names[*]})\$"
}

# cold_units COST DIR TARGET...: notes for the current stage how many translation units the
# targets need from scratch, each costing COST processor seconds when the cache is cold.
cold_units() {
  stage_unit_cost=$1
  local dir=$2
  shift 2
  stage_units=$(ninja -C "$dir" -t commands "$@" | grep -c -e ' -c ' || true)
}

# What a cold run on the smallest CI machine would take, from this run's stages. A build stage
# that met a warm compiler cache used little processor time, so it is also costed from its number
# of translation units at the processor seconds a cold unit took when last measured (a build
# stage's row may name its unit count: "name|wall|cpu|units|cost|waited"). Tests are costed from
# their processor time. Both are spread over two cores. A stage that ran beside others mostly
# waited while they worked: its processor time counts, and of its wall time only the part the run
# waited for it at its end.
budget_cores=2
budget_guard_minutes=45
stage_summary() {
  stage_end
  local row name wall cpu units cost waited_end estimate total_est=0 total_wall=0
  printf '==> %-72s %8s %11s %15s\n' summary wall processor "cold, $budget_cores cores"
  for row in "${stage_rows[@]}"; do
    IFS='|' read -r name wall cpu units cost waited_end <<<"$row"
    estimate=$cpu
    if [[ -n ${units:-} ]]; then
      local cold=$(awk -v u="$units" -v c="$cost" 'BEGIN { printf "%d", u * c }')
      (( cold > estimate )) && estimate=$cold
    fi
    estimate=$(( estimate / budget_cores ))
    local waited=$wall
    if [[ -n $waited_end ]]; then
      name+=" (beside)"
      waited=$waited_end
    fi
    (( estimate < waited )) && estimate=$waited  # waiting (downloads, timers) does not shrink with cores
    total_wall=$((total_wall + waited))
    total_est=$((total_est + estimate))
    printf '    %-72s %6d s %9d s %13d s\n' "$name${units:+ ($units units)}" "$wall" "$cpu" "$estimate"
  done
  echo "==> all stages took $total_wall s; a cold run on $budget_cores cores would take about $((total_est / 60)) min"
  if (( total_est > budget_guard_minutes * 60 )); then
    echo "==> WARNING: that passes the budget of $budget_guard_minutes min for CI (the limit is 90 min):" \
         "make the build or the tests cheaper before adding more"
  fi
}

# test_counts DIR: " unit 46, gui 2, ..." for the labels of the tree.
test_counts() {
  local label counts=()
  for label in unit integration gui e2e web slow tsan bench; do
    counts+=("$label $(ctest --test-dir "$1" -N -L "^$label\$" | sed -n 's/^Total Tests: //p')")
  done
  local IFS=,
  echo " ${counts[*]}" | sed 's/,/, /g'
}
