# Shared by scripts/test and scripts/run (source it; bash only).
#
# lvp_wine_start BUILD_DIR   private 32-bit prefix BUILD_DIR/wineprefix, a
#                            persistent wineserver, and an Xvfb of our own
#                            (unless LVP_USE_DISPLAY=1 and a DISPLAY is set);
#                            exports WINEPREFIX, WINEARCH, WINEDEBUG,
#                            WINEDLLOVERRIDES, DISPLAY.
# lvp_wine_stop              stops that wineserver and that Xvfb (by PID).
# lvp_register_component DLL registers a COM server in the prefix (regsvr32).
# lvp_wine_fonts             the dialog fonts of Windows into the prefix (lvp_wine_start
#                            does it).
# lvp_capture_settled W FILE screenshot of X window W (or root) once drawn.

lvp_wine_start() {
  local build_dir
  build_dir=$(cd "$1" && pwd)
  export WINEARCH=win32
  export WINEPREFIX="$build_dir/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset WINESERVER

  if [ "${LVP_USE_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
    LVP_XVFB_PID=
  else
    local n
    for n in $(seq 90 140); do
      [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
    done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >"$build_dir/xvfb.log" 2>&1 &
    LVP_XVFB_PID=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.05
    done
  fi

  # wineserver refuses a prefix folder that does not exist yet (a fresh clone).
  mkdir -p "$WINEPREFIX"
  # Wine's services must not inherit our pipes, or a caller that reads our
  # output (ctest, CI) waits for them forever.
  wineserver -p </dev/null >/dev/null 2>&1
  if [ ! -f "$WINEPREFIX/.lvp-ready-2" ]; then
    wineboot -i </dev/null >/dev/null 2>&1
    # Without a window manager every window waits for a state change that
    # never comes; unmanaged windows do not.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    # A crashing test must end, not wait in winedbg for somebody to answer.
    wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    # wineboot may have restarted the server without -p: make it persistent.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.lvp-ready-2"
  fi
  lvp_wine_fonts
  # Start Wine's services now, detached from our pipes; otherwise the first
  # program that ctest runs starts them on its own pipes and ctest waits.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# Fonts, so that the dialogs look as their templates were laid out on
# Windows ("MS Shell Dlg", 8 points, which Windows draws with Tahoma):
# - Wine's own fonts (Debian's fonts-wine) go into the prefix's Fonts folder,
#   since Debian's Wine 8 does not load them from /usr/share/wine/fonts:
#   Marlett draws the caption buttons, and the bitmap system fonts are there.
# - The dialog font is Liberation Sans: at 8 points its widths are Tahoma's
#   within 1% ("IP адрес камеры:" 88 pixels, Tahoma 87.5; the longest line of
#   the instructions 480, Tahoma 481, room 486), so the instructions wrap
#   where they do on Windows; only "Имя пользователя:" (Tahoma 96, room 99)
#   still loses its colon. Its line is a pixel lower (dialog base units 6 x 12
#   instead of 6 x 13), so the windows are some 8% less tall. Wine's own
#   Tahoma has the base units but draws 8-point text 6% wider than Tahoma's
#   widths (that line: 512 pixels), so the instructions and two labels lose
#   their last words; DejaVu Sans Condensed is 2% too wide for that line; the
#   fallback without any of these, DejaVu Sans, about 15%.
lvp_wine_fonts() {
  local from=/usr/share/wine/fonts to="$WINEPREFIX/drive_c/windows/Fonts"
  local dialog_font=/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf
  local marker="$WINEPREFIX/.lvp-fonts-2" face
  [ -f "$marker" ] && return 0
  [ -d "$to" ] || return 0
  [ -d "$from" ] && cp -n "$from"/* "$to"/ 2>/dev/null
  if [ -f "$dialog_font" ]; then
    for face in "MS Shell Dlg" "MS Shell Dlg 2"; do
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" \
        /d "Liberation Sans" /f </dev/null >/dev/null 2>&1
    done
  fi
  [ -f "$to/marlett.ttf" ] && touch "$marker"
}

# lvp_capture_settled WINDOW FILE: a screenshot of WINDOW (an X window id, or
# root) once it has stopped changing. A window that has just appeared may not
# have painted all its controls yet, so a fixed wait sometimes catches it
# half-drawn; three equal captures in a row (pixels only: PNG files carry a
# time) mean the program has finished drawing. Gives up waiting after about
# 10 s and keeps the last capture.
lvp_capture_settled() {
  local window=$1 out=$2 tmp previous= current same=0 i
  tmp=$(mktemp -d)
  for i in $(seq 1 60); do
    if ! import -display "$DISPLAY" -window "$window" "$tmp/shot.png" 2>/dev/null; then
      rm -rf "$tmp"
      return 1
    fi
    current=$(convert "$tmp/shot.png" rgb:- | md5sum)
    if [ "$current" = "$previous" ]; then same=$((same + 1)); else same=0; fi
    previous=$current
    [ "$same" -ge 2 ] && break
    sleep 0.1
  done
  mv "$tmp/shot.png" "$out"
  rm -rf "$tmp"
}

lvp_wine_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
  fi
  if [ -n "${LVP_XVFB_PID:-}" ]; then
    kill "$LVP_XVFB_PID" 2>/dev/null || true
    wait "$LVP_XVFB_PID" 2>/dev/null || true
    LVP_XVFB_PID=
  fi
}

lvp_register_component() {
  # The project's own prefix: ours takes the name even from another media
  # parser left registered there (regsvr32 alone would leave it to that one).
  wine reg delete 'HKLM\Software\Classes\AxisMediaParserLib.AxisMediaParser' /f </dev/null >/dev/null 2>&1 || true
  wine regsvr32 /s "$1" </dev/null >/dev/null 2>&1
}
