#!/usr/bin/env bash
# Builds the phone request fuzzer with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
#   run_phone_fuzz.sh SOURCE_ROOT OUTPUT_DIR build
#   run_phone_fuzz.sh SOURCE_ROOT OUTPUT_DIR run [SECONDS]
set -euo pipefail
root="$1"
out="$2"
mode="${3:-run}"
seconds="${4:-30}"
cxx="${CLANGXX:-clang++}"
fuzzer="$out/phone_request_fuzz"

mkdir -p "$out"
if [[ ! -x "$fuzzer" || "$mode" == build ]]; then
  "$cxx" -std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$root/src" \
    "$root/tests/fuzz/phone_request_fuzz.cpp" "$root/src/net/phone_request.cpp" "$root/src/core/text.cpp" \
    -o "$fuzzer"
fi
[[ "$mode" == build ]] && exit 0

# A small seed corpus of well-formed and broken requests, made fresh each run.
corpus="$out/phone_corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
printf '\x07GET /?text=hi&key=k HTTP/1.1\r\nHost: a\r\n\r\n' > "$corpus/get"
printf '\x03POST /?name=a.png HTTP/1.1\r\nContent-Type: image/png\r\nContent-Length: 4\r\n\r\nabcd' > "$corpus/post"
printf '\x10PUT / HTTP/1.1\r\nContent-Length: +18446744073709551615\r\n\r\nx' > "$corpus/huge"
printf '\x01 \t\r\n\r\n' > "$corpus/blank"
printf '\x20OPTIONS /x?a=%%zz&b=+%%2B HTTP/1.1\r\nX:\r\n:y\r\n\r\n' > "$corpus/odd"

exec "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "$corpus"
