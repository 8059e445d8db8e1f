#!/usr/bin/env bash
# Registering ours leaves the ProgID to another media parser that is still
# installed, and takes it over from one whose server is gone.
#   keeps-other-server.sh DLL -- WINE...
set -u
dll=$1; shift
[ "${1:-}" = "--" ] && shift
wine_cmd=("$@")
cd "$(dirname "$dll")" || exit 1
dll=$(basename "$dll")
classes='HKLM\Software\Classes'
progid="$classes\\AxisMediaParserLib.AxisMediaParser"
other='{6F1B7A52-3C3E-4D5E-9B1A-0C2D3E4F5A6B}'
ours='{19BED449-6682-4047-B580-3E94C4AD497C}'
w() { "${wine_cmd[@]}" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
named() { w reg query "$progid\\CLSID" /ve | grep -o '{[0-9A-Fa-f-]*}' | head -n 1; }
restore() {
  w reg delete "$classes\\CLSID\\$other" /f >/dev/null
  w reg delete "$progid" /f >/dev/null
  w regsvr32 /s "$dll" >/dev/null
}
trap restore EXIT
status=0

w reg add "$progid\\CLSID" /ve /d "$other" /f >/dev/null
w reg add "$classes\\CLSID\\$other\\InprocServer32" /ve /d 'C:\windows\system32\kernel32.dll' /f >/dev/null
w regsvr32 /s "$dll" >/dev/null
[ "$(named)" = "$other" ] || { echo "FAIL: an installed media parser lost its name to ours (now $(named))"; status=1; }
w reg query "$classes\\CLSID\\$ours\\InprocServer32" /ve | grep -qi mediaparser.dll ||
  { echo "FAIL: our class was not registered beside the other"; status=1; }

w reg add "$classes\\CLSID\\$other\\InprocServer32" /ve /d 'C:\no\such\parser.dll' /f >/dev/null
w regsvr32 /s "$dll" >/dev/null
[ "$(named)" = "$ours" ] || { echo "FAIL: a name left by a removed server was not taken over (now $(named))"; status=1; }

[ $status -eq 0 ] && echo PASS
exit $status
