# Shared by the benchmark scripts (sourced): the tools check and the Release build they time.

# require_tools TOOL…: stops with the Spanish hint when one is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "Falta $tool; ejecuta scripts/bootstrap.sh." >&2; exit 1; }
  done
}

# release_build ROOT BUILD TARGET…: configures BUILD as a Release build with the benchmarks (once)
# and builds the targets.
release_build() {
  local root=$1 build=$2
  shift 2
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCUADRIX_TESTS=OFF -DCUADRIX_BENCH=ON >/dev/null
  fi
  ninja -C "$build" -j2 "$@" >&2
}
