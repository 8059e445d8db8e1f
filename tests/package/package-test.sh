#!/usr/bin/env bash
# The setup program and the zip under Wine, end to end.
#
#   package-test.sh prepare              scripts/package into the work folder,
#                                        and one fresh prefix to copy from
#   package-test.sh install-cycle        silent install on a Russian system;
#                                        files, guide, registration, Add/Remove
#                                        entry and shortcuts; the release
#                                        number in the names and the version
#                                        resources; the guide's
#                                        shortcut opens it; a capture started
#                                        from the shortcut; refusals while the
#                                        tool runs; a second install over the
#                                        first; silent uninstall
#   package-test.sh keeps-other-parser   another media parser keeps its name
#                                        through install and uninstall (on an
#                                        English system)
#   package-test.sh zip-commands         the zip's contents and guide, its
#                                        register.cmd/unregister.cmd as a
#                                        Russian console shows them
#   package-test.sh clean                removes the work folder
#
# Each scenario runs in its own copy of the prepared prefix, with a wineserver
# of its own, so scenarios never see each other or the project's prefix.
# Environment (set by CTest): LVP_WIN_BUILD_DIR, LVP_NATIVE_BUILD_DIR,
# LVP_PACKAGE_WORK, LVP_SHORTCUT, LVP_FILEVERSION; DISPLAY (scripts/test's Xvfb).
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
fileversion_tool=${LVP_FILEVERSION:?}
# The release number: one file holds it, everything else must carry it.
release=$(head -n 1 "$top/VERSION")
exe="$win/app/LiveViewPlayer.exe"
dll="$win/component/com/mediaparser.dll"
survey="$win/survey/LiveViewSurvey.exe"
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
# The setup program speaks the language of the system, Russian or English; so
# does the name of the guide's shortcut.
guide_shortcut_ru='LiveViewPlayer - руководство.lnk'
guide_shortcut_en='LiveViewPlayer guide (Russian).lnk'
guide=guide.html
camera_ip=127.77.13.1
camera_port=8554

skip() { echo "SKIP: $*"; exit 77; }
status=0 failures=0
fail() { echo "FAIL: $*"; status=1; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# Stops the scenario: what follows depends on it.
fatal() { echo "FAIL: $*"; exit 1; }

w() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
# Wine's console programs write to a pipe in the system's OEM code page: 437
# on an English system, 866 on a Russian one.
console_charset=CP437
ansi_charset=CP1252
reg_value() {  # key name|/ve -> the value's data, empty when missing
  local args=(/v "$2")
  [ "$2" = /ve ] && args=(/ve)
  w reg query "$1" "${args[@]}" | iconv -f "$console_charset" -t UTF-8 | sed -nE 's/^ +[^ ].*REG_[A-Z_]+ +//p' | head -n 1
}
# A Russian Windows, as far as Wine goes: its locale from LANG, and the host's
# locale definition for ru_RU.UTF-8 (made in prepare) so that Wine also takes
# UTF-8 for Unix file names. Before begin_scenario.
russian_system() {
  [ -d "$work/locale/ru_RU.UTF-8" ] || skip "no ru_RU.UTF-8 locale definition (package.prepare)"
  export LOCPATH="$work/locale" LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
  console_charset=CP866
  ansi_charset=CP1251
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

  mkdir -p "$work/locale"
  localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8" >"$work/localedef.log" 2>&1 ||
    fatal "no ru_RU.UTF-8 locale definition (Debian package locales): $(tail -n 5 "$work/localedef.log")"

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
  [ "$version" = "$release" ] || fail "the setup program is named for '$version', the release is $release"
  [ "$(basename "$zip")" = "LiveViewPlayer-$release.zip" ] || fail "the zip is named $(basename "$zip")"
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

# This prefix's Wine processes whose command line matches (each scenario has a
# prefix and a wineserver of its own).
prefix_processes() {  # extended regular expression
  local pid
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}

# The uninstaller copies itself to %TEMP%\~nsuA.tmp (as Un_A.exe; Au_.exe in
# older NSIS), starts the copy with
# _?= naming the install folder and returns at once; the copy does the work,
# and it is the process to wait for. The copy cannot delete uninstall.exe
# while the process that started it has not ended yet, which on a busy
# machine takes a while: "held" keeps the file open for about 3 s, as such a
# process does, and everything must still go.
run_uninstall() {  # [held]
  local command i holder=
  command=$(reg_value "$uninstall_key" QuietUninstallString)
  [ "$command" = "\"$install_dir\\uninstall.exe\" /S" ] || { fail "QuietUninstallString is '$command'"; return 1; }
  if [ "${1:-}" = held ]; then
    # A batch file: Wine's cmd /c mangles the quotes of a path with a blank.
    printf '@ping -n 4 127.0.0.1 >nul <"%s\\uninstall.exe"\r\n' "$install_dir" >"$(unix_path 'C:\hold-uninstaller.cmd')"
    wine cmd /c 'C:\hold-uninstaller.cmd' </dev/null >/dev/null 2>&1 &
    holder=$!
    # cmd opens the file before it starts ping.
    for i in $(seq 1 300); do
      [ -n "$(prefix_processes '^ping ')" ] && break
      sleep 0.1
    done
  fi
  wine "$install_dir\\uninstall.exe" /S </dev/null >/dev/null 2>&1 || { fail "the uninstaller did not start"; return 1; }
  # Bounded: a copy that hangs fails the scenario, it does not stop the run.
  for i in $(seq 1 1200); do
    [ -z "$(prefix_processes '~nsu[^\\]*\.tmp\\')" ] && break
    [ "$i" = 1200 ] && { fail "the uninstaller's copy still runs after 120 s"; return 1; }
    sleep 0.1
  done
  [ -n "$holder" ] && wait "$holder"
  if ! reg_exists "$uninstall_key" && [ ! -e "$(unix_path "$install_dir")" ]; then return 0; fi
  fail "the uninstaller ended and left: $(ls -A "$(unix_path "$install_dir")" 2>/dev/null | tr '\n' ' ')$(reg_exists "$uninstall_key" && echo ' the Add/Remove entry')"
  return 1
}

# What an operator gets, in a folder: the guide names every message the
# program can show, as the sources have them; nothing of the developers'.
check_operator_files() {  # what folder
  local f out developer
  for f in "$guide" NOTICE.txt; do
    [ -f "$2/$f" ] || fail "$1: $f is missing"
  done
  [ -f "$2/$guide" ] || return
  out=$(python3 "$here/guide-check.py" "$2/$guide" "$top" 2>&1) || fail "$1: the guide: $(grep FAIL <<<"$out")"
  grep -qxF "<p class=\"release\">Выпуск $release</p>" "$2/$guide" || fail "$1: the guide does not name release $release"
  developer=$(cd "$2" && find . \( -iname '*.md' -o -iname docs -o -iname '*.nsi' -o -iname '*.sh' \) | head -n 5)
  [ -z "$developer" ] || fail "$1: developers' documents: $developer"
}

check_installed() {  # what [guide shortcut name]
  local dir f lnk out before=$failures guide_lnk
  dir=$(unix_path "$install_dir")
  cmp -s "$dir/LiveViewPlayer.exe" "$exe" || fail "$1: $install_dir\\LiveViewPlayer.exe is not the built one"
  cmp -s "$dir/mediaparser.dll" "$dll" || fail "$1: $install_dir\\mediaparser.dll is not the built one"
  cmp -s "$dir/LiveViewSurvey.exe" "$survey" || fail "$1: $install_dir\\LiveViewSurvey.exe is not the built one"
  [ -f "$dir/uninstall.exe" ] || fail "$1: uninstall.exe was not installed"
  check_operator_files "$1" "$dir"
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

  guide_lnk="$start_menu\\$2"
  if [ -f "$(unix_path "$start_menu")/$2" ]; then
    out=$(w "$shortcut_tool" show "$guide_lnk")
    grep -qxF "target: $install_dir\\$guide" <<<"$out" || fail "$1: the guide's shortcut: $out"
  else
    fail "$1: no Start-menu shortcut $guide_lnk: $(ls "$(unix_path "$start_menu")")"
  fi
  [ "$(reg_value "$uninstall_key" GuideShortcut)" = "$guide_lnk" ] || fail "$1: Uninstall GuideShortcut is '$(reg_value "$uninstall_key" GuideShortcut)'"
  [ "$failures" = "$before" ] && ok "$1: files, registration, Add/Remove entry and shortcut are there"
}

check_removed() {  # what
  local before=$failures
  [ ! -e "$(unix_path "$install_dir")" ] || fail "$1: $install_dir is still there: $(ls -R "$(unix_path "$install_dir")")"
  ! reg_exists "$classes\\CLSID\\$ours" || fail "$1: our class is still registered"
  ! reg_exists "$uninstall_key" || fail "$1: the Add/Remove entry is still there"
  [ ! -e "$(unix_path "$start_menu\\LiveViewPlayer.lnk")" ] || fail "$1: the shortcut is still there"
  [ ! -e "$(unix_path "$start_menu")/$guide_shortcut_ru" ] && [ ! -e "$(unix_path "$start_menu")/$guide_shortcut_en" ] ||
    fail "$1: the guide's shortcut is still there"
  [ "$failures" = "$before" ] && ok "$1: no file, key or shortcut of ours is left"
}

# The shortcut opens the guide as a click does: the shell resolves the link
# and asks whatever opens .html files to open the target; here that is a
# command that notes what it was given.
check_guide_opens() {  # shortcut
  local noted i
  noted=$(unix_path 'C:\opened-guide.txt')
  w reg add 'HKLM\Software\Classes\.html' /ve /d lvp.guidetest /f >/dev/null
  w reg add 'HKLM\Software\Classes\lvp.guidetest\shell\open\command' /ve \
    /d 'C:\windows\system32\cmd.exe /c echo %1>C:\opened-guide.txt' /f >/dev/null
  wine "$shortcut_tool" open "$1" </dev/null >"$scenario_dir/open-guide.log" 2>&1
  grep -q '^opened' "$scenario_dir/open-guide.log" || { fail "the guide's shortcut did not open: $(cat "$scenario_dir/open-guide.log")"; return; }
  for i in $(seq 1 50); do
    [ -s "$noted" ] && break
    sleep 0.2
  done
  local opened
  opened=$(tr -d '\r"' <"$noted" 2>/dev/null | iconv -f "$console_charset" -t UTF-8)
  [ "$opened" = "$install_dir\\$guide" ] && ok "the guide's shortcut opens $opened" ||
    fail "the guide's shortcut opened '$opened', not $install_dir\\$guide"
}

# The version resources as Windows reads them: the media parser's and the
# setup program's carry the release and, in Comments, the commit built;
# LiveViewPlayer.exe keeps its own block, 0.0.0.0 with two string tables.
field() { sed -n "s/^$2: //p" <<<"$1" | head -n 1; }
check_versions() {
  local dll_info setup_info exe_info name expected got before=$failures head_hash description
  dll_info=$(w "$fileversion_tool" "$install_dir\\mediaparser.dll")
  setup_info=$(w "$fileversion_tool" "$(w winepath -w "$setup")")
  exe_info=$(w "$fileversion_tool" "$install_dir\\LiveViewPlayer.exe")
  while IFS='|' read -r name expected; do
    got=$(field "$dll_info" "$name")
    [ "$got" = "$expected" ] || fail "mediaparser.dll $name is '$got', expected '$expected'"
  done <<EOF
fixed|$release.0 $release.0
ProductName|LiveViewPlayer
FileVersion|$release
ProductVersion|$release
CompanyName|LiveViewPlayer developers
OriginalFilename|mediaparser.dll
EOF
  grep -q '^FileDescription: .*media parser' <<<"$dll_info" || fail "mediaparser.dll FileDescription: $dll_info"
  grep -q '^LegalCopyright: .*LiveViewPlayer developers.*NOTICE.txt' <<<"$dll_info" || fail "mediaparser.dll LegalCopyright: $dll_info"
  # The commit built, as git names it: the same in both.
  head_hash=$(git -C "$top" rev-parse --short=8 HEAD)
  description=$(field "$dll_info" Comments)
  [[ "$description" =~ ^git\ [0-9]+-g$head_hash(-dirty)?$ ]] || fail "mediaparser.dll Comments is '$description', not this commit ($head_hash)"
  [ "$(field "$setup_info" Comments)" = "$description" ] || fail "the setup program's Comments: $setup_info"
  [ "$(field "$setup_info" ProductVersion)" = "$release" ] && [ "$(field "$setup_info" fixed)" = "$release.0 $release.0" ] ||
    fail "the setup program's version: $setup_info"
  [ "$(field "$exe_info" fixed)" = "0.0.0.0 0.0.0.0" ] && [ "$(field "$exe_info" ProductVersion)" = "0, 0, 0, 0" ] &&
    [ "$(grep -c '^translation: ' <<<"$exe_info")" = 2 ] || fail "LiveViewPlayer.exe's own version block changed: $exe_info"
  [ "$failures" = "$before" ] && ok "release $release in mediaparser.dll and the setup program ($description); LiveViewPlayer.exe keeps 0.0.0.0"
}

# ----------------------------------------------------------- install-cycle
install_cycle() {
  russian_system
  begin_scenario
  start_camera
  run_setup 0 || fatal "silent install failed"
  check_installed "fresh install" "$guide_shortcut_ru"
  check_versions
  check_guide_opens "$start_menu\\$guide_shortcut_ru"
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
  # Where the operator's guide says the component's diagnostic log is.
  local logs
  logs=$(unix_path "C:\\users\\$user\\AppData\\Local\\LiveViewPlayer\\Logs")
  if grep -qs '> DESCRIBE rtsp://' "$logs"/session-*.log; then
    ok "the capture left its diagnostic log in %LOCALAPPDATA%\\LiveViewPlayer\\Logs"
  else
    fail "no diagnostic log of the capture in $logs: $(ls "$logs" 2>&1)"
  fi

  # What an earlier setup installed and this one does not: an install over
  # it takes it away, so that the uninstaller leaves no folder behind.
  local installed
  installed=$(unix_path "$install_dir")
  mkdir -p "$installed/docs/screenshots"
  echo old >"$installed/README.md"
  echo old >"$installed/docs/component.md"
  echo old >"$installed/docs/screenshots/main-defaults.png"
  run_setup 0 || fatal "the second install failed"
  check_installed "second install" "$guide_shortcut_ru"
  [ "$(reg_value "$progid_key\\CLSID" /ve)" = "$ours" ] || fail "second install: the ProgID does not name our class"
  [ "$(w reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' | grep -ci 'LiveViewPlayer')" = 1 ] ||
    fail "second install: more than one Add/Remove entry"

  run_uninstall held || fatal "silent uninstall failed"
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
  check_installed "install beside another parser" "$guide_shortcut_en"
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
# What cmd wrote. It reads a batch file in the OEM code page, as Windows'
# cmd does; writing to a pipe rather than a console, Wine's cmd encodes in the
# ANSI code page (1251 on a Russian system), where Windows' would keep the
# OEM one: the text decoded from either is what the console shows.
console() { w cmd /c "$@" | iconv -f "$ansi_charset" -t UTF-8; }

zip_commands() {
  russian_system
  begin_scenario
  local dest folder out rc
  dest=$(unix_path 'C:\portable')
  mkdir -p "$dest"
  python3 -m zipfile -e "$zip" "$dest" || fatal "the zip does not extract"
  folder="C:\\portable\\LiveViewPlayer-$version"
  for f in LiveViewPlayer.exe LiveViewSurvey.exe mediaparser.dll register.cmd unregister.cmd; do
    [ -f "$dest/LiveViewPlayer-$version/$f" ] || fail "the zip lacks $f"
  done
  check_operator_files "the zip" "$dest/LiveViewPlayer-$version"
  cmp -s "$dest/LiveViewPlayer-$version/mediaparser.dll" "$dll" || fail "the zip's mediaparser.dll is not the built one"
  grep -q $'\r$' "$dest/LiveViewPlayer-$version/register.cmd" || fail "register.cmd has no CR LF line ends"

  out=$(console "$folder\\register.cmd"); rc=$?
  [ "$rc" = 0 ] || fail "register.cmd exited $rc: $out"
  grep -qF "Зарегистрирован $folder\\mediaparser.dll" <<<"$out" && ok "register.cmd says in Russian: $out" ||
    fail "register.cmd says: $out"
  [ "$(reg_value "$classes\\CLSID\\$ours\\InprocServer32" /ve)" = "$folder\\mediaparser.dll" ] &&
  [ "$(reg_value "$progid_key\\CLSID" /ve)" = "$ours" ] && ok "register.cmd registers the zip's media parser" ||
    fail "register.cmd did not register $folder\\mediaparser.dll"

  out=$(console "$folder\\unregister.cmd"); rc=$?
  [ "$rc" = 0 ] || fail "unregister.cmd exited $rc: $out"
  grep -qF "Регистрация $folder\\mediaparser.dll отменена" <<<"$out" || fail "unregister.cmd says: $out"
  ! reg_exists "$classes\\CLSID\\$ours" && ! reg_exists "$progid_key" && ok "unregister.cmd removes it" ||
    fail "unregister.cmd left our class or name registered"

  # A media parser that is not there any more: regsvr32's failure is reported.
  mv "$dest/LiveViewPlayer-$version/mediaparser.dll" "$dest/LiveViewPlayer-$version/moved.dll"
  out=$(console "$folder\\register.cmd"); rc=$?
  [ "$rc" = 1 ] && grep -qF "Не удалось зарегистрировать $folder\\mediaparser.dll" <<<"$out" &&
    ok "register.cmd reports a failed registration" ||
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
