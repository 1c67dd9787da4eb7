#!/bin/sh
# Builds the dispatcher's fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time from a small seed corpus.
# dispatch_fuzz.sh <source root> <work folder> <seconds>
# Exit 77 (skipped) where clang or its fuzzer runtime is missing.
set -eu

root=$1 work=$2 seconds=$3
if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ is not installed: skipped"
    exit 77
fi
mkdir -p "$work/corpus"
target="$work/linkscout_dispatch_fuzz"
if ! clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$root/src" -I"$root/tests/modules/linkscout" \
    "$root/src/modules/linkscout/read_tally.cpp" "$root/src/modules/linkscout/reply_dispatch.cpp" \
    "$root/tests/modules/linkscout/dispatch_fuzz.cpp" -o "$target"; then
    if ! echo 'int LLVMFuzzerTestOneInput(const char*, long) { return 0; }' |
        clang++ -x c++ -fsanitize=fuzzer - -o "$work/probe" 2>/dev/null; then
        echo "no fuzzer runtime for clang: skipped"
        exit 77
    fi
    exit 1
fi

# Seeds: switches, geometry, then a reply of each kind (status byte last).
seed() { printf "$2" >"$work/corpus/$1"; }
seed lost '\037\010\203\205\200\200\322\200'
seed lines '\024\002\200\200\200\200\3240005\202'
seed mask '\024\010\202\200\200\200\336\20280000000\200'
seed versions '\020\000\200\200\200\200\32602020001\200'
seed config '\030\000\203\205\200\200\332\200\200\200\2000000ABCD\200'
seed ident '\022\000\203\205\200\200\227\200\200\200'
seed version '\020\000\203\205\200\200\314\200\200\200\200200310\200'
seed zones '\020\000\203\205\200\200\361\200\200\200\200ABCDEF\201\202\200'

"$target" -seed=1 -max_total_time="$seconds" -rss_limit_mb=1024 -max_len=64 "$work/corpus"
