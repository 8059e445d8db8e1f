# Shared by scripts/test, scripts/fuzz and scripts/coverage (source it; bash only).
#
# lvp_fuzz_options NAME   the libFuzzer flags of target fuzz_NAME, one per line,
#                         from fuzz/fuzz_NAME.options when it exists:
#
#   [libfuzzer]
#   max_len = 81920
#
# (the layout OSS-Fuzz reads), so that every script starts a target alike:
# one whose limits lie beyond libFuzzer's default 4096-byte inputs says so
# there, and its seeds over that size are then loaded whole.
lvp_fuzz_options() {
  local file=fuzz/fuzz_$1.options line section='' key value
  [ -f "$file" ] || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    line=$(echo "$line" | tr -d '[:space:]')
    [ -n "$line" ] || continue
    if [[ "$line" =~ ^\[(.*)\]$ ]]; then section=${BASH_REMATCH[1]}; continue; fi
    [ "$section" = libfuzzer ] || continue
    key=${line%%=*} value=${line#*=}
    [[ "$key" =~ ^[a-z_]+$ ]] && [[ "$value" =~ ^[0-9A-Za-z_.-]+$ ]] ||
      { echo "fuzz: $file: not a libFuzzer setting: $line" >&2; return 1; }
    echo "-$key=$value"
  done <"$file"
}
