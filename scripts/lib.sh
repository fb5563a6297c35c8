# Shared by the scripts: paths, the build configurations and stage timing.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${OVX_JOBS:-$(nproc)}

# Each stage records its wall time and the processor time of the commands it ran, so that
# stage_summary can say what the run would cost on another machine.
stage_name=
stage_rows=()
stage_times_file=$(mktemp)
trap 'rm -f "$stage_times_file"' EXIT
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
  local wall=$((SECONDS - stage_start))
  children_cpu_ms
  local cpu=$(( (cpu_ms - stage_cpu_start) / 1000 ))
  echo "==> $stage_name took $wall s (processor $cpu s)"
  stage_rows+=("$stage_name|$wall|$cpu")
  stage_name=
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

# compile_units DIR TARGET...: how many translation units the targets need from scratch.
compile_units() {
  local dir=$1
  shift
  ninja -C "$dir" -t commands "$@" | grep -c -e ' -c ' || true
}
