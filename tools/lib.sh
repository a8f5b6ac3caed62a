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
    cmake -S "$SF_ROOT" -B "$dir" -G Ninja -DSF_THIRD_PARTY_DIR="$SF_THIRD_PARTY_DIR" "$@" >/dev/null
  fi
}
