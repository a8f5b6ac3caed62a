# Shared by tools/run, tools/test and tools/bench: set-up and configure steps.
# shellcheck shell=bash

SF_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SF_JOBS=${SF_JOBS:-$(nproc)}

sf_setup() {
  "$SF_ROOT/tools/install-deps"
  SF_THIRD_PARTY_DIR=$("$SF_ROOT/tools/fetch-third-party")
  export SF_THIRD_PARTY_DIR
}

# sf_configure <build dir> [cmake args...]
sf_configure() {
  local dir=$1
  shift
  if [[ ! -f "$dir/build.ninja" ]]; then
    # A compiler cache, when the machine has one, makes rebuilds of several checkouts cheap;
    # nothing depends on it.
    local launcher=()
    if command -v ccache >/dev/null; then
      launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$SF_ROOT" -B "$dir" -G Ninja -DSF_THIRD_PARTY_DIR="$SF_THIRD_PARTY_DIR" "${launcher[@]}" "$@" >/dev/null
  fi
}
