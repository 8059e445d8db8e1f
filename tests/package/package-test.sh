#!/usr/bin/env bash
# The setup program and the zip under Wine, end to end.
#
#   package-test.sh prepare              scripts/package into the work folder,
#                                        and one fresh prefix to copy from
#   package-test.sh install-cycle        silent install; files, registration,
#                                        Add/Remove entry and shortcut; a capture
#                                        started from the shortcut; refusals
#                                        while the tool runs; a second install
#                                        over the first; silent uninstall
#   package-test.sh keeps-other-parser   another media parser keeps its name
#                                        through install and uninstall
#   package-test.sh zip-commands         the zip's register.cmd/unregister.cmd
#   package-test.sh clean                removes the work folder
#
# Each scenario runs in its own copy of the prepared prefix, with a wineserver
# of its own, so scenarios never see each other or the project's prefix.
# Environment (set by CTest): LVP_WIN_BUILD_DIR, LVP_NATIVE_BUILD_DIR,
# LVP_PACKAGE_WORK, LVP_SHORTCUT; DISPLAY (scripts/test's Xvfb).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/lib/wine-env.sh
. "$top/scripts/lib/wine-env.sh"
# shellcheck source=../../scripts/lib/camera.sh
. "$top/scripts/lib/camera.sh"

scenario=${1:?scenario}
win=${LVP_WIN_BUILD_DIR:?}
native=${LVP_NATIVE_BUILD_DIR:-$top/build/native}
work=${LVP_PACKAGE_WORK:?}
shortcut_tool=${LVP_SHORTCUT:?}
exe="$win/app/LiveViewPlayer.exe"
dll="$win/component/com/mediaparser.dll"
driver="$win/tests/e2e/driver/lvp-drive.exe"
sim="$native/camera/lvp-camera"
template="$work/template"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32

classes='HKLM\Software\Classes'
progid_key="$classes\\AxisMediaParserLib.AxisMediaParser"
ours='{19BED449-6682-4047-B580-3E94C4AD497C}'
other='{6F1B7A52-3C3E-4D5E-9B1A-0C2D3E4F5A6B}'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\LiveViewPlayer'
install_dir='C:\Program Files\LiveViewPlayer'
main_caption='Получение настроек для камер AXIS'
camera_ip=127.77.13.1
camera_port=8554

skip() { echo "SKIP: $*"; exit 77; }
status=0 failures=0
fail() { echo "FAIL: $*"; status=1; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# Stops the scenario: what follows depends on it.
fatal() { echo "FAIL: $*"; exit 1; }

w() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
reg_value() {  # key name|/ve -> the value's data, empty when missing
  local args=(/v "$2")
  [ "$2" = /ve ] && args=(/ve)
  w reg query "$1" "${args[@]}" | sed -nE 's/^ +[^ ].*REG_[A-Z_]+ +//p' | head -n 1
}
reg_exists() { wine reg query "$1" </dev/null >/dev/null 2>&1; }
unix_path() { w winepath -u "$1"; }

# ---------------------------------------------------------------- prepare
prepare() {
  command -v makensis >/dev/null || skip "makensis not installed (Debian package nsis; scripts/setup installs it)"
  [ -f "$exe" ] && [ -f "$dll" ] || fatal "the Windows build is missing"
  rm -rf "$work"
  mkdir -p "$work/dist" "$work/home"
  "$top/scripts/package" --no-build --win-build "$win" --dist "$work/dist" >"$work/package.log" 2>&1 ||
    fatal "scripts/package failed: $(tail -n 20 "$work/package.log")"
  cat "$work/package.log"
  ls "$work/dist"/*-setup.exe >/dev/null 2>&1 || fatal "no setup program in $work/dist"
  ls "$work/dist"/*.zip >/dev/null 2>&1 || fatal "no zip in $work/dist"

  mkdir -p "$template"
  # A fresh prefix links the user's folders to $HOME: a home of its own, and
  # then real folders, as on Windows, so that copies of it stand alone.
  HOME="$work/home" LVP_USE_DISPLAY=1 lvp_wine_start "$template"
  local user_dir link
  for user_dir in "$WINEPREFIX"/drive_c/users/*/; do
    for link in "$user_dir"*; do
      [ -L "$link" ] || continue
      rm "$link" && mkdir "$link"
    done
  done
  lvp_wine_stop
  ok "packaged and prepared a prefix"
}

# A copy of the prepared prefix, its own wineserver, and a camera when asked.
camera_pid=
scenario_dir=
begin_scenario() {
  [ -d "$template/wineprefix" ] || skip "nothing prepared (package.prepare skipped or failed)"
  [ -n "${DISPLAY:-}" ] || skip "no display (scripts/test starts Xvfb)"
  scenario_dir="$work/$scenario"
  rm -rf "$scenario_dir"
  mkdir -p "$scenario_dir"
  cp -a "$template/wineprefix" "$scenario_dir/wineprefix"
  trap end_scenario EXIT
  LVP_USE_DISPLAY=1 lvp_wine_start "$scenario_dir"
  setup=$(ls "$work/dist"/*-setup.exe | head -n 1)
  zip=$(ls "$work/dist"/*.zip | head -n 1)
  version=$(basename "$setup" -setup.exe)
  version=${version#LiveViewPlayer-}
  user=$(w cmd /c echo %USERNAME%)
  documents="C:\\users\\$user\\Documents"
  start_menu="C:\\users\\$user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
}
end_scenario() {
  if [ -n "$camera_pid" ]; then
    kill "$camera_pid" 2>/dev/null
    wait "$camera_pid" 2>/dev/null
  fi
  lvp_wine_stop
  [ "$status" = 0 ] && rm -rf "$scenario_dir"
}
start_camera() {
  [ -x "$sim" ] || skip "simulated camera missing ($sim)"
  "$sim" --address "$camera_ip" --port "$camera_port" --max-seconds 300 >"$scenario_dir/camera.log" 2>&1 &
  camera_pid=$!
  lvp_wait_listening "$scenario_dir/camera.log" "$camera_pid" && return 0
  fatal "camera did not start: $(head -c 500 "$scenario_dir/camera.log")"
}

run_setup() {  # expected exit code
  local rc
  wine "$setup" /S </dev/null >/dev/null 2>&1
  rc=$?
  [ "$rc" = "$1" ] || { fail "setup /S exited $rc, expected $1"; return 1; }
}

# The uninstaller copies itself away and returns at once (so that it can
# delete itself); it is done when its Add/Remove entry and folder are gone.
run_uninstall() {
  local command i
  command=$(reg_value "$uninstall_key" QuietUninstallString)
  [ "$command" = "\"$install_dir\\uninstall.exe\" /S" ] || { fail "QuietUninstallString is '$command'"; return 1; }
  wine "$install_dir\\uninstall.exe" /S </dev/null >/dev/null 2>&1 || { fail "the uninstaller did not start"; return 1; }
  for i in $(seq 1 300); do
    if ! reg_exists "$uninstall_key" && [ ! -e "$(unix_path "$install_dir")" ]; then return 0; fi
    sleep 0.2
  done
  fail "the uninstaller did not finish within 60 s"
  return 1
}

check_installed() {  # what
  local dir f lnk out before=$failures
  dir=$(unix_path "$install_dir")
  cmp -s "$dir/LiveViewPlayer.exe" "$exe" || fail "$1: $install_dir\\LiveViewPlayer.exe is not the built one"
  cmp -s "$dir/mediaparser.dll" "$dll" || fail "$1: $install_dir\\mediaparser.dll is not the built one"
  for f in uninstall.exe README.md docs/component.md docs/media-type.md docs/screenshots/main-defaults.png; do
    [ -f "$dir/$f" ] || fail "$1: $f was not installed"
  done
  [ "$(reg_value "$classes\\CLSID\\$ours\\InprocServer32" /ve)" = "$install_dir\\mediaparser.dll" ] ||
    fail "$1: our class is not registered to the installed DLL"
  [ "$(reg_value "$classes\\CLSID\\$ours\\InprocServer32" ThreadingModel)" = Both ] ||
    fail "$1: our class has no ThreadingModel Both"

  local name expected
  while IFS='|' read -r name expected; do
    [ "$(reg_value "$uninstall_key" "$name")" = "$expected" ] || fail "$1: Uninstall $name is '$(reg_value "$uninstall_key" "$name")', expected '$expected'"
  done <<EOF
DisplayName|LiveViewPlayer
DisplayVersion|$version
InstallLocation|$install_dir
UninstallString|"$install_dir\\uninstall.exe"
QuietUninstallString|"$install_dir\\uninstall.exe" /S
EOF

  lnk="$start_menu\\LiveViewPlayer.lnk"
  [ -f "$(unix_path "$lnk")" ] || { fail "$1: no Start-menu shortcut $lnk"; return; }
  out=$(w "$shortcut_tool" show "$lnk")
  grep -qxF "target: $install_dir\\LiveViewPlayer.exe" <<<"$out" || fail "$1: shortcut target: $out"
  grep -qxF "workdir: $documents\\LiveViewPlayer" <<<"$out" || fail "$1: shortcut working folder: $out"
  [ -d "$(unix_path "$documents\\LiveViewPlayer")" ] || fail "$1: $documents\\LiveViewPlayer was not created"
  [ "$failures" = "$before" ] && ok "$1: files, registration, Add/Remove entry and shortcut are there"
}

check_removed() {  # what
  local before=$failures
  [ ! -e "$(unix_path "$install_dir")" ] || fail "$1: $install_dir is still there: $(ls -R "$(unix_path "$install_dir")")"
  ! reg_exists "$classes\\CLSID\\$ours" || fail "$1: our class is still registered"
  ! reg_exists "$uninstall_key" || fail "$1: the Add/Remove entry is still there"
  [ ! -e "$(unix_path "$start_menu\\LiveViewPlayer.lnk")" ] || fail "$1: the shortcut is still there"
  [ "$failures" = "$before" ] && ok "$1: no file, key or shortcut of ours is left"
}

# ----------------------------------------------------------- install-cycle
install_cycle() {
  begin_scenario
  start_camera
  run_setup 0 || fatal "silent install failed"
  check_installed "fresh install"
  [ "$(reg_value "$progid_key\\CLSID" /ve)" = "$ours" ] || fail "fresh install: the ProgID does not name our class"

  # Started the way the Start menu starts it: the shell opens the shortcut.
  local captures lnk installed_exe before out line
  captures=$(unix_path "$documents\\LiveViewPlayer")
  lnk="$start_menu\\LiveViewPlayer.lnk"
  installed_exe="$(unix_path "$install_dir")/LiveViewPlayer.exe"
  # Output to a file: the program the shell starts may hold on to a pipe.
  wine "$shortcut_tool" open "$lnk" </dev/null >"$scenario_dir/open.log" 2>&1
  grep -q '^opened' "$scenario_dir/open.log" || fatal "the shortcut did not open: $(cat "$scenario_dir/open.log")"
  mkfifo "$scenario_dir/drive-in"
  exec 3<>"$scenario_dir/drive-in"
  out=
  while IFS= read -r line; do
    line=${line%$'\r'}
    out+="$line"$'\n'
    if [ "$line" = "pause running" ]; then
      # The tool is on screen: neither setup nor the uninstaller may touch it.
      # Setup gives its files the time they were packaged; an odd time shows
      # whether the file was written.
      touch -d '2001-01-01' "$installed_exe"
      before=$(stat -c %Y "$installed_exe")
      run_setup 2 && ok "setup refuses while the tool runs"
      # "_?=" runs the uninstaller in place, so that its exit code counts;
      # NSIS takes it only unquoted, as the last word: a batch file passes it so.
      printf '@"%s\\uninstall.exe" /S _?=%s\r\n@exit /b %%errorlevel%%\r\n' "$install_dir" "$install_dir" \
        >"$(unix_path 'C:\uninstall-in-place.cmd')"
      wine cmd /c 'C:\uninstall-in-place.cmd' </dev/null >/dev/null 2>&1
      local rc=$?
      [ "$rc" = 2 ] && ok "the uninstaller refuses while the tool runs" || fail "the uninstaller exited $rc while the tool runs"
      [ "$(stat -c %Y "$installed_exe")" = "$before" ] || fail "the running tool's program file was replaced"
      [ -f "$installed_exe" ] && reg_exists "$uninstall_key" && reg_exists "$classes\\CLSID\\$ours" ||
        fail "the refused uninstaller removed something"
      echo >&3
    fi
  done < <(timeout 240 wine "$driver" wait-main pause running set 1000 "$camera_ip" set 1006 "$camera_port" stream 1 \
             get-settings wait-results 150 close-results exit <&3 2>&1)
  exec 3>&-
  grep -q '^results: .*были сохранены' <<<"$out" || fail "the capture did not save its files: $out"
  local listing
  listing=$(cd "$captures" && ls -1 | LC_ALL=C sort | tr '\n' ' ')
  [ "$listing" = "214_640480_1.bin 214_640480_MT1.bin " ] &&
    ok "a capture from the shortcut saved its files in Documents\\LiveViewPlayer" ||
    fail "files in Documents\\LiveViewPlayer: '$listing'"
  sleep 1  # the tool's process ends after its window closes

  run_setup 0 || fatal "the second install failed"
  check_installed "second install"
  [ "$(reg_value "$progid_key\\CLSID" /ve)" = "$ours" ] || fail "second install: the ProgID does not name our class"
  [ "$(w reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' | grep -ci 'LiveViewPlayer')" = 1 ] ||
    fail "second install: more than one Add/Remove entry"

  run_uninstall || fatal "silent uninstall failed"
  check_removed "uninstall"
  ! reg_exists "$progid_key" || fail "uninstall: the ProgID naming our class is still there"
  listing=$(cd "$captures" 2>/dev/null && ls -1 | LC_ALL=C sort | tr '\n' ' ')
  [ "$listing" = "214_640480_1.bin 214_640480_MT1.bin " ] && ok "the captured files stay" ||
    fail "after uninstall Documents\\LiveViewPlayer holds '$listing'"
}

# ------------------------------------------------------ keeps-other-parser
keeps_other_parser() {
  begin_scenario
  # Another media parser, installed and registered under the name.
  w reg add "$progid_key\\CLSID" /ve /d "$other" /f >/dev/null
  w reg add "$classes\\CLSID\\$other\\InprocServer32" /ve /d 'C:\windows\system32\kernel32.dll' /f >/dev/null
  run_setup 0 || fatal "silent install failed"
  check_installed "install beside another parser"
  [ "$(reg_value "$progid_key\\CLSID" /ve)" = "$other" ] && ok "the other media parser keeps the name on install" ||
    fail "install took the name from the other media parser (now $(reg_value "$progid_key\\CLSID" /ve))"
  run_uninstall || fatal "silent uninstall failed"
  check_removed "uninstall beside another parser"
  [ "$(reg_value "$progid_key\\CLSID" /ve)" = "$other" ] && ok "the other media parser keeps the name on uninstall" ||
    fail "uninstall removed the other media parser's name"
  [ "$(reg_value "$classes\\CLSID\\$other\\InprocServer32" /ve)" = 'C:\windows\system32\kernel32.dll' ] ||
    fail "uninstall touched the other media parser's class"
}

# ------------------------------------------------------------ zip-commands
zip_commands() {
  begin_scenario
  local dest folder out rc
  dest=$(unix_path 'C:\portable')
  mkdir -p "$dest"
  python3 -m zipfile -e "$zip" "$dest" || fatal "the zip does not extract"
  folder="C:\\portable\\LiveViewPlayer-$version"
  for f in LiveViewPlayer.exe mediaparser.dll README.md docs/component.md register.cmd unregister.cmd; do
    [ -f "$dest/LiveViewPlayer-$version/$f" ] || fail "the zip lacks $f"
  done
  cmp -s "$dest/LiveViewPlayer-$version/mediaparser.dll" "$dll" || fail "the zip's mediaparser.dll is not the built one"
  grep -q $'\r$' "$dest/LiveViewPlayer-$version/register.cmd" || fail "register.cmd has no CR LF line ends"

  out=$(w cmd /c "$folder\\register.cmd"); rc=$?
  [ "$rc" = 0 ] || fail "register.cmd exited $rc: $out"
  grep -qF "Registered $folder\\mediaparser.dll" <<<"$out" || fail "register.cmd says: $out"
  [ "$(reg_value "$classes\\CLSID\\$ours\\InprocServer32" /ve)" = "$folder\\mediaparser.dll" ] &&
  [ "$(reg_value "$progid_key\\CLSID" /ve)" = "$ours" ] && ok "register.cmd registers the zip's media parser" ||
    fail "register.cmd did not register $folder\\mediaparser.dll"

  out=$(w cmd /c "$folder\\unregister.cmd"); rc=$?
  [ "$rc" = 0 ] || fail "unregister.cmd exited $rc: $out"
  ! reg_exists "$classes\\CLSID\\$ours" && ! reg_exists "$progid_key" && ok "unregister.cmd removes it" ||
    fail "unregister.cmd left our class or name registered"

  # A media parser that is not there any more: regsvr32's failure is reported.
  mv "$dest/LiveViewPlayer-$version/mediaparser.dll" "$dest/LiveViewPlayer-$version/moved.dll"
  out=$(w cmd /c "$folder\\register.cmd"); rc=$?
  [ "$rc" = 1 ] && grep -q 'could not be registered' <<<"$out" && ok "register.cmd reports a failed registration" ||
    fail "register.cmd without its DLL exited $rc: $out"
}

case "$scenario" in
  prepare) prepare ;;
  install-cycle) install_cycle ;;
  keeps-other-parser) keeps_other_parser ;;
  zip-commands) zip_commands ;;
  clean) rm -rf "$work"; ok "removed $work" ;;
  *) echo "package-test.sh: unknown scenario $scenario"; exit 2 ;;
esac
[ "$status" = 0 ] && echo PASS
exit $status
