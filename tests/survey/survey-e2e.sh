#!/usr/bin/env bash
# The survey end to end: LiveViewSurvey.exe under Wine with our media parser
# registered, against simulated cameras each on an address of its own
# (127.100.102.x), one list with every outcome (saved MJPEG and MPEG-4, wrong
# password and camera down as no connection, a camera whose stream ends
# before any usable picture as error 2, a file that cannot be written, bad
# rows), then short runs for the exit codes and for what stops a run early.
#
# The camera with the error ends its capture only after the tool's whole wait
# (100 s), so the first run takes that long; it is first in the list and must
# be the last to finish, which shows the others ran beside it.
#
# Environment (set by CTest): LVP_WIN_BUILD_DIR, LVP_NATIVE_BUILD_DIR, WINEPREFIX.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/lib/camera.sh
. "$top/scripts/lib/camera.sh"

win=${LVP_WIN_BUILD_DIR:?}
native=${LVP_NATIVE_BUILD_DIR:-$top/build/native}
exe="$win/survey/LiveViewSurvey.exe"
inspect="$native/tests/e2e/inspect/lvp-inspect"
sim="$native/camera/lvp-camera"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32

skip() { echo "SKIP: $*"; exit 77; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -x "$inspect" ] || skip "native build missing ($inspect)"
[ -x "$sim" ] || skip "simulated camera missing ($sim)"
[ -f "$exe" ] || skip "LiveViewSurvey.exe not built"

base=$(mktemp -d "${TMPDIR:-/tmp}/lvp-survey-e2e.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$base"
}
trap cleanup EXIT

camera() {  # host port options...
  local host=$1 port=$2
  shift 2
  "$sim" --address "$host" --port "$port" --max-seconds 300 --record "$base/requests-$host.log" "$@" \
    >"$base/camera-$host.log" 2>&1 &
  pids+=("$!")
  lvp_wait_listening "$base/camera-$host.log" "$!" || { echo "FAIL: camera $host did not start"; exit 1; }
}

net=127.100.102
camera $net.1 80 --auth digest --user root --password Pw-one-77
camera $net.2 8554 --auth basic --user оператор --password Pw-two-88
camera $net.3 80 --size 320x240
camera $net.4 8554 --size 176x144
camera $net.5 8554 --auth digest --user root --password Right-pw-55
# $net.6: nothing listens there.
camera $net.7 8554 --fault=join-mid-gop --fault=stop-after=3
camera $net.8 80
camera $net.9 80
camera $net.10 80 --auth digest --user root --password Pw-ten-10
secrets=(Pw-one-77 Pw-two-88 Wrong-pw-55 Pw-ten-10 Pw-url-99)

winpath() { winepath -w "$1" 2>/dev/null; }

# As Russian Excel saves "CSV (разделитель — точка с запятой)": Windows-1251, ';', CR LF.
out="$base/out"
mkdir -p "$out"
# The media-type file of camera 208 cannot be written: a folder holds its name.
mkdir "$out/208_640480_MT0.bin"
{
  printf 'IP адрес камеры;Номер камеры;Порт;Имя пользователя;Пароль;Тип потока\r\n'
  printf '%s\r\n' \
    "$net.7;207;8554;root;x;MPEG4" \
    "$net.1;201;554;root;Pw-one-77;MJPEG" \
    "$net.2;202;8554;оператор;Pw-two-88;MPEG4" \
    "$net.3;203;554;;;mjpeg" \
    "$net.4;204;8554;;;1" \
    "$net.5;205;8554;root;Wrong-pw-55;MPEG4" \
    "$net.6;206;554;root;x;MJPEG" \
    "$net.8;208;554;;;MJPEG" \
    "bad;209;abc;;;MJPEG" \
    "\" $net.9 \";209;554;;;MJPEG" \
    "\"http://root:Pw-url-99@$net.10/\";210;554;root;Pw-ten-10;MJPEG" \
    "$net.1;201;80;root;Pw-one-77;0"
} | iconv -f UTF-8 -t CP1251 >"$base/камеры.csv"

run() {  # expected exit code, then the program's arguments; output in $stdout
  local want=$1
  shift
  stdout=$(cd "$base" && timeout 250 wine "$exe" "$@" </dev/null 2>"$base/stderr.txt")
  local status=$?
  stdout=${stdout//$'\r'/}
  echo "$stdout"
  [ "$status" -eq "$want" ] || fail "exit code $status, expected $want (arguments: $*)"
}

expect_line() {  # text that one line of the output must hold
  grep -qF -- "$1" <<<"$stdout" || fail "no line with: $1"
}

echo "== the whole list"
run 2 "$(winpath "$base/камеры.csv")" --out "$(winpath "$out")" --parallel 16
saved="были сохранены."
expect_line "строка 3: Файлы конфигураций для камеры Axis 201 IP:$net.1 при разрешении 640 x 480 поток MJPEG $saved (201_640480_MT0.bin  201_640480_0.bin)"
expect_line "строка 4: Файлы конфигураций для камеры Axis 202 IP:$net.2 при разрешении 640 x 480 поток MPEG4 $saved (202_640480_MT1.bin  202_640480_1.bin)"
expect_line "строка 5: Файлы конфигураций для камеры Axis 203 IP:$net.3 при разрешении 320 x 240 поток MJPEG $saved (203_320240_MT0.bin  203_320240_0.bin)"
expect_line "строка 6: Файлы конфигураций для камеры Axis 204 IP:$net.4 при разрешении 176 x 144 поток MPEG4 $saved (204_176144_MT1.bin  204_176144_1.bin)"
noconnection="не были сохранены. причина - невозможно подключиться к камере, проверте возможно камера не доступна."
expect_line "строка 7: Файлы конфигураций для камеры Axis 205 IP:$net.5 $noconnection"
expect_line "строка 8: Файлы конфигураций для камеры Axis 206 IP:$net.6 $noconnection"
expect_line "строка 2: Файлы конфигураций для камеры Axis 207 IP:$net.7 не были сохранены. причина - ошибка 2."
expect_line "строка 9: Файлы конфигураций для камеры Axis 208 IP:$net.8 не были сохранены. причина - не удалось записать файл 208_640480_MT0.bin"
expect_line "список, строка 10: порт «abc» — не целое число от 1 до 65535"
expect_line "строка 11: Файлы конфигураций для камеры Axis 209 IP: $net.9  при разрешении 640 x 480 поток MJPEG $saved"
expect_line "строка 12: Файлы конфигураций для камеры Axis 210 IP:http://***@$net.10/ при разрешении 640 x 480 поток MJPEG $saved"
expect_line "список, строка 13: камера 201 с потоком MJPEG уже есть в строке 3"
expect_line "Итого: сохранено 6 из 10; ошибка камеры: 1; нет подключения: 2; файл не записан: 1; строк списка пропущено: 2."
last=$(grep -E '^\[[0-9]+/12,' <<<"$stdout" | tail -n 1)
[[ "$last" == *"Axis 207 "* ]] || fail "the camera that needs the whole wait did not finish last: $last"
[[ "$(grep -cE '^\[[0-9]+/12,' <<<"$stdout")" == 12 ]] || fail "not one line per row of the list"

check_pair() {  # camera width height stream(0|1)
  local mt="$out/$1_$2$3_MT$4.bin" sample="$out/$1_$2$3_$4.bin" info s codec
  codec=$([ "$4" = 0 ] && echo MJPEG || echo MPEG4)
  info=$("$inspect" mediatype "$mt") || { fail "media-type file of $1: $info"; return; }
  [[ "$info" == *"codec=$codec width=$2 height=$3"* ]] || fail "media-type file of $1: $info"
  s=$("$inspect" sample "$sample") || { fail "sample file of $1: $s"; return; }
  if [ "$4" = 0 ]; then [ "$s" = "jpeg $2x$3" ] || fail "sample of $1: $s"
  else [[ "$s" == mpeg4* ]] || fail "sample of $1: $s"; fi
}
check_pair 201 640 480 0
check_pair 202 640 480 1
check_pair 203 320 240 0
check_pair 204 176 144 1
check_pair 209 640 480 0
check_pair 210 640 480 0
for name in 205_ 206_; do
  ls "$out" | grep -q "^$name" && fail "files of a camera without connection: $(ls "$out" | grep "^$name")"
done
[ -d "$out/208_640480_MT0.bin" ] || fail "the folder in the way of camera 208 is gone"
[ -s "$out/камеры-report.html" ] || fail "no report page beside the files"
for host in $net.1 $net.2 $net.6 $net.7; do
  grep -qF "$host" "$out/камеры-report.html" || fail "the report does not name $host"
done
# The camera heard the credentials once per capture, and only as an answer.
grep -q '^GET /mjpg/1/video.mjpg' "$base/requests-$net.1.log" || fail "camera 201 was not asked for its stream"

# Credentials nowhere: not on the console, in the report, in the files, or in
# the component's diagnostic logs.
logs=$(find "$WINEPREFIX/drive_c/users" -type d -path '*LiveViewPlayer/Logs' 2>/dev/null)
for secret in "${secrets[@]}" "root:"; do
  grep -qF -- "$secret" <<<"$stdout" && fail "the console shows $secret"
  grep -rqaF -- "$secret" "$out" && fail "a file of the run holds $secret: $(grep -rlaF -- "$secret" "$out")"
  # shellcheck disable=SC2086
  [ -n "$logs" ] && grep -rqaF -- "$secret" $logs && fail "a diagnostic log holds $secret"
done

echo "== every camera saved: exit 0"
printf 'address,camera,port,user,password,stream\n%s\n%s\n' "$net.3,303,554,,,MJPEG" "$net.4,304,8554,,,MPEG4" \
  >"$base/good.csv"
run 0 "$(winpath "$base/good.csv")" --out "$(winpath "$base/out-good")" --parallel 1
check_pair_in() { out=$1; shift; check_pair "$@"; }
check_pair_in "$base/out-good" 303 320 240 0
check_pair_in "$base/out-good" 304 176 144 1
[ -s "$base/out-good/good-report.html" ] || fail "no report page"

echo "== the check of the files a run left"
run 0 --check "$(winpath "$base/out-good")"
[ -s "$base/out-good/check-report.html" ] || fail "no page of the check"
grep -qF "303_320240_MT0.bin" "$base/out-good/check-report.html" || fail "the check's page does not name 303_320240_MT0.bin"

echo "== one camera down: exit 1"
printf 'address,camera,port,user,password,stream\n%s\n%s\n' "$net.3,403,554,,,MJPEG" "$net.6,406,554,,,MJPEG" \
  >"$base/some.csv"
run 1 "$(winpath "$base/some.csv")" --out "$(winpath "$base/out-some")" --report "$(winpath "$base/some.html")"
[ -s "$base/some.html" ] || fail "no report page where --report said"

echo "== an output folder that cannot take files: no camera is asked"
before=$(wc -l <"$base/requests-$net.3.log")
: >"$base/not-a-folder"
run 2 "$(winpath "$base/good.csv")" --out "$(winpath "$base/not-a-folder")"
expect_line "нельзя записать файлы"
expect_line "Ни одна камера не опрошена."
[ "$(wc -l <"$base/requests-$net.3.log")" = "$before" ] || fail "a camera was asked although the folder cannot take files"

echo "== a list that is not text"
printf 'PK\003\004\024\000\006\000binary' >"$base/book.csv"
run 2 "$(winpath "$base/book.csv")" --out "$(winpath "$base/out-book")"
expect_line "это книга Excel (.xlsx), а не CSV"
[ -e "$base/out-book" ] && fail "an output folder was made for a list that was refused"

[ "$failures" -eq 0 ] || { echo "FAIL: $failures check(s)"; exit 1; }
echo "PASS"
