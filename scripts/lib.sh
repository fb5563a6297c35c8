# Shared by the scripts: paths, the build configurations and stage timing.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${OVX_JOBS:-$(nproc)}

stage_name=
stage() {
  stage_end
  stage_name=$1
  stage_start=$SECONDS
  echo "==> $stage_name"
}
stage_end() {
  [[ -n $stage_name ]] && echo "==> $stage_name took $((SECONDS - stage_start)) s"
  stage_name=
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
