#!/usr/bin/env bash
# The shared library must export exactly the functions of its public header that are built so far.
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort)
want=$(sort "$expected")
if [ "$actual" != "$want" ]; then
    echo "exports differ from $expected:"
    diff <(echo "$want") <(echo "$actual") || true
    exit 1
fi
echo "exports ok: $(echo "$actual" | wc -l) symbols"
