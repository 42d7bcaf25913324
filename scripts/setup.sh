#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to the point where Velmora builds, then
# configures and builds into build/. Sourced by ./run and ./test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# ./run (which names its target) needs what building and running take;
# ./test adds what the tests, benchmarks and fuzzers take.
lists=("$root/scripts/apt-packages.txt")
tests=ON
if [ -n "${velmora_build_target:-}" ]; then
  tests=OFF
else
  lists+=("$root/scripts/apt-packages-test.txt")
fi
mapfile -t wanted < <(cat "${lists[@]}" | grep -v '^\s*#' | sed '/^\s*$/d')
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

if ! command -v npm > /dev/null; then
  echo "setup: installing npm" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm >&2
fi

# The harness scripts run on a pinned Node.js of their own, never the system's;
# the frame-sharing add-on compiles against its headers (found at configure time).
"$root/scripts/setup-node.sh" "$root/build"
"$root/scripts/setup-node-api.sh" "$root/build"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_TESTS="$tests" -DVELMORA_BUILD_BENCH="$tests" >&2
# scripts/run-cost measures the set-up apart from the build (velmora_skip_build=1).
[ "${velmora_skip_build:-}" = 1 ] && return 0
jobs="$("$root/scripts/build-jobs")"
# ./run asks for the program and what it uses at run time (velmora_build_target=velmora_program);
# ./test for the default target: everything but the benchmarks (target benches).
cmake --build "$root/build" -j "$jobs" ${velmora_build_target:+--target "$velmora_build_target"} >&2
