#!/usr/bin/env bash
# The bash completion of quillet-batch: it offers exactly the options of --help, folders after
# --out-dir, files after --output, formats after --format and files otherwise.
#   test-completion.sh COMPLETION-FILE QUILLET-BATCH
set -euo pipefail
completion="$1"
batch="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

source /usr/share/bash-completion/bash_completion
source "$completion"

# Completes the last word of the line given as words, as bash would after a Tab.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _quillet_batch quillet-batch "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

help_options="$("$batch" --help | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)"
[ -n "$help_options" ] || fail "no options found in --help"
[ "$(offered quillet-batch -)" = "$help_options" ] ||
    fail "options differ from --help: $(diff <(offered quillet-batch -) - <<<"$help_options")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/lines" "$work/lights"
touch "$work/lion.jpg"
cd "$work"
[ "$(offered quillet-batch --out-dir li)" = "$(printf 'lights\nlines')" ] || fail "--out-dir"
[ "$(offered quillet-batch -d li)" = "$(printf 'lights\nlines')" ] || fail "-d"
[ "$(offered quillet-batch -o li)" = "$(printf 'lights\nlines\nlion.jpg')" ] || fail "-o"
[ "$(offered quillet-batch --format=s)" = "svg" ] || fail "--format=s"
[ "$(offered quillet-batch --format=jp)" = "$(printf 'jpe\njpeg\njpg')" ] || fail "--format="
[ "$(offered quillet-batch --outline li)" = "$(printf 'lights\nlines\nlion.jpg')" ] || fail "files"
[ -z "$(offered quillet-batch --threshold '')" ] || fail "--threshold offers something"
echo "completion offers what quillet-batch takes"
