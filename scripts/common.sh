# Sourced by the scripts: building and testing through the presets of
# agent/CMakePresets.json, and waiting until a service is ready.
# Not a program of its own: `. "$(dirname "$0")/common.sh"`.

pelmar_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# preset_configure PRESET [cmake arguments...]: configures the preset's build
# folder (quietly; errors still show).
preset_configure() {
  (cd "$pelmar_root/agent" && cmake --preset "$@" >/dev/null)
}

# preset_build PRESET JOBS [cmake --build arguments, e.g. --target a b]
preset_build() {
  local preset=$1 jobs=$2
  shift 2
  (cd "$pelmar_root/agent" && cmake --build --preset "$preset" -j "$jobs" "$@")
}

# preset_test PRESET JOBS [ctest arguments...]: the preset's suites, from the
# folder whose presets name them (ctest finds its presets in the current folder).
preset_test() {
  local preset=$1 jobs=$2
  shift 2
  (cd "$pelmar_root/agent" && ctest --preset "$preset" -j "$jobs" "$@")
}

# preset_dir PRESET: the preset's build folder.
preset_dir() {
  printf '%s/build/%s\n' "$pelmar_root" "$1"
}

# wait_until [--pid PID] SECONDS COMMAND...: runs COMMAND every 50 ms until it
# succeeds. Fails after SECONDS, or as soon as PID (the process that was to
# make it true) has ended. Says nothing: the caller knows what was awaited.
wait_until() {
  local pid=""
  if [ "$1" = --pid ]; then
    pid=$2
    shift 2
  fi
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    # The process may have made it true just before it ended.
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then "$@"; return; fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}
