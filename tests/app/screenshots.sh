#!/bin/bash
# Screenshots for docs/screenshots: the main window with the defaults, the
# results window of a capture run against the fake media parser, and the main
# window after it (the results window closed, the get-settings button gone);
# then the results window of a run whose connect fails (for the operator's
# guide).
#
# Usage: tests/app/screenshots.sh BUILD_DIR OUTPUT_DIR
#   BUILD_DIR holds LiveViewPlayer.exe, lvp-drive.exe and the fake parser.
set -euo pipefail

build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
source "$(dirname "$0")/../../scripts/lib/wine-env.sh"
lvp_wine_start "$build" || true  # its commands are not written for set -e
trap lvp_wine_stop EXIT

work=$(mktemp -d)
trap 'lvp_wine_stop; rm -rf "$work"' EXIT
winpath() { echo "Z:${1//\//\\}"; }

shoot() {  # caption file
    local id
    # xdotool matches in the C locale unless told otherwise (C.UTF-8 for the
    # results window's caption, which has no ASCII part).
    id=$(xdotool search --name "$1" | head -1)
    [ -n "$id" ] || { echo "no window '$1'" >&2; return 1; }
    lvp_capture_settled "$id" "$2"
}

# Registered only for the run, then removed again (the tests do the same).
wine regsvr32 /s "$(winpath "$build/tests/app/FakeAxisMediaParser.dll")" </dev/null >/dev/null 2>&1
export LVP_FAKE_SCRIPT=saved

cd "$work"
coproc DRIVE { wine "$build/tests/e2e/driver/lvp-drive.exe" launch "$(winpath "$build/app/LiveViewPlayer.exe")" \
    wait-main pause defaults get-settings wait-results 30 pause results close-results pause after-run exit 2>/dev/null; }
while read -r line <&"${DRIVE[0]}"; do
    line=${line%$'\r'}  # a Windows console program ends its lines with CR LF
    echo "$line"
    case $line in
    "pause defaults") shoot "AXIS$" "$out/main-defaults.png"; echo >&"${DRIVE[1]}" ;;
    "pause results") LC_ALL=C.UTF-8 shoot "^Результаты" "$out/results-saved.png"; echo >&"${DRIVE[1]}" ;;
    "pause after-run") shoot "AXIS$" "$out/main-after-run.png"; echo >&"${DRIVE[1]}" ;;
    esac
done

export LVP_FAKE_SCRIPT=connect-fails
coproc DRIVE { wine "$build/tests/e2e/driver/lvp-drive.exe" launch "$(winpath "$build/app/LiveViewPlayer.exe")" \
    wait-main get-settings wait-results 30 pause results close-results exit 2>/dev/null; }
while read -r line <&"${DRIVE[0]}"; do
    line=${line%$'\r'}
    echo "$line"
    case $line in
    "pause results") LC_ALL=C.UTF-8 shoot "^Результаты" "$out/results-no-connection.png"; echo >&"${DRIVE[1]}" ;;
    esac
done
wine regsvr32 /s /u "$(winpath "$build/tests/app/FakeAxisMediaParser.dll")" </dev/null >/dev/null 2>&1
