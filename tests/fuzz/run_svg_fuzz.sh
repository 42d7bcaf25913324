#!/usr/bin/env bash
# Builds the SVG validator fuzzer with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time. The code uses
# std::expected, which libstdc++ 12 offers only to compilers announcing C++20
# concepts in full: clang 16 implements what <expected> needs but still
# announces the older value, hence the override.
#   run_svg_fuzz.sh SOURCE_ROOT OUTPUT_DIR build
#   run_svg_fuzz.sh SOURCE_ROOT OUTPUT_DIR run [SECONDS]
set -euo pipefail
root="$1"
out="$2"
mode="${3:-run}"
seconds="${4:-30}"
cxx="${CLANGXX:-clang++-16}"
fuzzer="$out/svg_validator_fuzz"
graphics="$root/src/presentation/graphics"

mkdir -p "$out"
if [[ ! -x "$fuzzer" || "$mode" == build ]]; then
  cmake -DINPUT="$graphics/svg_vocabulary.json" -DOUTPUT="$out/svg_vocabulary_json.cpp" \
    -DHEADER=presentation/graphics/svg_vocabulary.hpp -DNAMESPACE=velmora::presentation::graphics \
    -DVARIABLE=svg_vocabulary_json -P "$root/src/context/embed_file.cmake"
  # One object per source, compiled side by side, then linked.
  flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
         -fno-sanitize-recover=undefined -Wno-macro-redefined -D__cpp_concepts=202002L -I"$root/src")
  objects=()
  pids=()
  for source in "$root/tests/fuzz/svg_validator_fuzz.cpp" "$graphics"/svg_*.cpp "$out/svg_vocabulary_json.cpp" \
                "$root"/src/core/json/*.cpp "$root/src/core/text.cpp"; do
    object="$out/objects/$(basename "$(dirname "$source")")_$(basename "$source" .cpp).o"
    mkdir -p "$out/objects"
    "$cxx" "${flags[@]}" -c "$source" -o "$object" &
    pids+=($!)
    objects+=("$object")
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  "$cxx" "${flags[@]}" "${objects[@]}" -lexpat -o "$fuzzer"
fi
[[ "$mode" == build ]] && exit 0

# A small seed corpus of accepted and refused documents, made fresh each run.
corpus="$out/svg_corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
ns='xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"'
printf '<svg %s/>' "$ns" > "$corpus/minimal"
printf '<svg %s><defs><linearGradient id="g"><stop offset="0"/></linearGradient><filter id="f"><feGaussianBlur stdDeviation="2"/><feComponentTransfer><feFuncR type="table" tableValues="0 1"/></feComponentTransfer></filter></defs><rect fill="url(#g)" filter="url(#f)" paint-order="stroke fill"/></svg>' "$ns" > "$corpus/filters"
printf '<svg %s><mask id="m"><rect mask="url(#m)"/></mask><text>&amp;&#x41;&nbsp;</text></svg>' "$ns" > "$corpus/cycle"
printf '<?xml version="1.0"?><!DOCTYPE svg><svg %s width="10em"><script/></svg>' "$ns" > "$corpus/refused"

exec "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "$corpus"
