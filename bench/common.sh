# Sourced by the bench scripts: the Release build they time, and the inputs
# they share. Expects $root (the project folder).
build="${KEL_BENCH_BUILD_DIR:-$root/build-bench}"

# Builds the given targets in $build, configuring it first when it is new:
# Release, without the window and the tests.
bench_build() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_APP=OFF -DKEL_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null
}

# Generates the synthetic input of SIZE (small|large) into FOLDER unless it
# is there already: generated once, then shared by every benchmark.
bench_input() {
  if [ ! -d "$2" ]; then
    echo "generating $2 ..."
    python3 "$root/bench/gen_input.py" "$1" "$2"
  fi
}
