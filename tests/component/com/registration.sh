#!/usr/bin/env bash
# Test fixture: registers our mediaparser.dll for the ProgID and afterwards
# gives the ProgID back to whatever it named before.
#   registration.sh register STATE_FILE DLL -- WINE...
#   registration.sh restore  STATE_FILE DLL -- WINE...
# WINE is the build's emulator command (wine with the prefix pinned).
set -u
action=$1 state=$2 dll=$3
shift 3
[ "${1:-}" = "--" ] && shift
wine_cmd=("$@")
# regsvr32 takes a Windows path: run it beside the DLL and name the file.
cd "$(dirname "$dll")" || exit 1
dll=$(basename "$dll")
key='HKLM\Software\Classes\AxisMediaParserLib.AxisMediaParser\CLSID'

current_clsid() {
  "${wine_cmd[@]}" reg query "$key" /ve 2>/dev/null </dev/null | tr -d '\r' |
    grep -o '{[0-9A-Fa-f-]*}' | head -n 1
}

case $action in
  register)
    current_clsid >"$state"
    # Our registration leaves the name to another installed media parser;
    # these tests need ours, so the name is freed first (and given back).
    "${wine_cmd[@]}" reg delete "${key%\\CLSID}" /f </dev/null >/dev/null 2>&1
    "${wine_cmd[@]}" regsvr32 /s "$dll" </dev/null >/dev/null 2>&1
    ;;
  restore)
    previous=$(cat "$state" 2>/dev/null || true)
    ours='{19BED449-6682-4047-B580-3E94C4AD497C}'
    if [ -z "$previous" ]; then
      "${wine_cmd[@]}" regsvr32 /u /s "$dll" </dev/null >/dev/null 2>&1
    elif [ "${previous^^}" != "$ours" ]; then
      "${wine_cmd[@]}" reg add "$key" /ve /d "$previous" /f </dev/null >/dev/null 2>&1
    fi
    rm -f "$state"
    ;;
  *)
    echo "usage: $0 register|restore STATE DLL -- WINE..." >&2
    exit 2
    ;;
esac
