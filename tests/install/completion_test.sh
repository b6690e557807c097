#!/usr/bin/env bash
# The bash completion offers what the programs accept: corvexa-cli's commands
# as its --help lists them, each command's options as its source compares them,
# msdmux's options as its --help lists them, and fixed values and file kinds
# after the options that take them.
#   completion_test.sh SOURCE_DIR CORVEXA_CLI MSDMUX
set -euo pipefail
src=$1
cli=$2
msdmux=$3
# shellcheck source=/dev/null
source "$src/packaging/completion/corvexa-cli"
# shellcheck source=/dev/null
source "$src/packaging/completion/msdmux"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# complete FUNCTION WORD... : the sorted, unique candidates for the last word.
complete_words() {
    local fn=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$fn"
    echo "${COMPREPLY[*]}" | sorted
}
sorted() { tr ' ' '\n' | { grep -v '^$' || true; } | sort -u | tr '\n' ' '; }
expect_eq() { # what, got, want
    if [ "$2" != "$3" ]; then fail "$1: got '$2', want '$3'"; fi
}

# corvexa-cli: the commands its help lists, plus --help and --version.
commands=$("$cli" --help | sed -n '/^Commands:/,/^$/p' | awk 'NR > 1 && NF {print $1}' | sorted)
[ -n "$commands" ] || fail "no commands in corvexa-cli --help"
expect_eq "corvexa-cli commands" "$(complete_words _corvexa_cli corvexa-cli '')" \
    "$(echo "$commands --help --version" | sorted)"
# Each command's options: the --options its source file compares arguments with.
for command in $commands; do
    want=$(grep -oh '"--[a-z0-9-]*"' "$src/tools/cli/cmd_$command.cpp" | tr -d '"' | sorted)
    expect_eq "corvexa-cli $command options" \
        "$(complete_words _corvexa_cli corvexa-cli "$command" --)" "$want"
done

# msdmux: every long option its help lists.
want=$("$msdmux" --help | grep -o -- '--[a-z0-9-]*' | sorted)
expect_eq "msdmux options" "$(complete_words _msdmux msdmux --)" "$want"

# Values after options, and file kinds, in a folder of known files.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a.msd B.MSD c.wav notes.txt
mkdir sub
cases=(
    # expected | words
    "g711 g723 adpcm none|_msdmux msdmux --audio ''"
    "g723|_msdmux msdmux --audio g72"
    "h264 mpeg4|_msdmux msdmux --synthetic --codec ''"
    "B.MSD a.msd sub|_msdmux msdmux -o ''"
    "B.MSD a.msd c.wav notes.txt sub|_msdmux msdmux -i ''"
    "|_msdmux msdmux --size ''"
    "B.MSD a.msd sub|_corvexa_cli corvexa-cli info ''"
    "c.wav sub|_corvexa_cli corvexa-cli play a.msd --audio-out ''"
    "|_corvexa_cli corvexa-cli play a.msd --seek ''"
    "|_corvexa_cli corvexa-cli nosuchcommand ''"
)
for case in "${cases[@]}"; do
    want=$(echo "${case%%|*}" | sorted)
    eval "words=(${case#*|})"
    # shellcheck disable=SC2154
    expect_eq "${words[*]}" "$(complete_words "${words[@]}")" "$want"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "bash completion ok"
