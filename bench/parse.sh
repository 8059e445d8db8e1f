# Parsing throughput (native), run by scripts/bench (source it after
# bench/lib.sh; needs megabytes and parse_repeat): parse_throughput over an
# MJPEG body and an RTP stream built from the simulated camera's ffmpeg media,
# against memcpy of the same bytes and ffmpeg demuxing them from a file.
parse_part() {
  local data=$native/bench/data out
  mkdir -p "$data"
  out=$logs/parse_throughput.txt
  echo
  echo "== Parsing throughput: $megabytes MB captures from the camera's 640x480 media, best of $parse_repeat"
  "$native/bench/parse_throughput" --media-dir "$media" --size 640x480 --megabytes "$megabytes" \
    --repeat "$parse_repeat" --out "$data" >"$out"
  grep '^capture' "$out"

  # ffmpeg demuxes the same bytes from the file (page cache warm after the
  # first read). Its start-up is measured on a 1 MB piece of the same file
  # and shown, not subtracted.
  head -c 1000000 "$data/body.mjpg" >"$data/small.mjpg"
  head -c 1000000 "$data/stream.m4v" >"$data/small.m4v"
  ffmpeg_demux() { # format file -> prints best wall seconds, user+sys seconds
    local best='' cpu='' i s e w
    for i in $(seq 1 "$parse_repeat"); do
      s=$EPOCHREALTIME
      /usr/bin/time -f '%U %S' -o "$data/time.txt" \
        ffmpeg -nostdin -hide_banner -loglevel error -f "$1" -i "$2" -c copy -f null - >/dev/null 2>>"$logs/ffmpeg-demux.log"
      e=$EPOCHREALTIME
      w=$(echo "$e - $s" | bc -l)
      if [ -z "$best" ] || [ "$(echo "$w < $best" | bc -l)" = 1 ]; then
        best=$w
        cpu=$(awk '{ print $1 + $2 }' "$data/time.txt")
      fi
    done
    echo "$best $cpu"
  }
  local body_bytes es_bytes
  body_bytes=$(stat -c %s "$data/body.mjpg")
  es_bytes=$(stat -c %s "$data/stream.m4v")
  {
    for f in mpjpeg mjpeg; do
      read -r w c < <(ffmpeg_demux "$f" "$data/body.mjpg")
      read -r sw _ < <(ffmpeg_demux "$f" "$data/small.mjpg")
      echo "ffmpeg.$f $body_bytes $w $c $sw"
    done
    read -r w c < <(ffmpeg_demux m4v "$data/stream.m4v")
    read -r sw _ < <(ffmpeg_demux m4v "$data/small.m4v")
    echo "ffmpeg.m4v $es_bytes $w $c $sw"
  } >"$logs/ffmpeg-demux.txt"

  awk -v mb="$megabytes" '
    FNR == NR { if ($1 == "result") { mbps[$2] = $5; secs[$2] = $4 } next }
    { f[$1] = $0; fb[$1] = $2; fw[$1] = $3; fc[$1] = $4; fs[$1] = $5 }
    function row(name, what, m, base) {
      printf("  %-44s %9.0f MB/s %8.3f s %9s\n", what, m, secs[name], sprintf("%.2fx", m / base))
    }
    function frow(name, what, base,   m) {
      m = fb[name] / 1e6 / fw[name]
      printf("  %-44s %9.0f MB/s %8.3f s %9s  (cpu %.2f s; start-up alone %.3f s, without it %.0f MB/s)\n", what, m, fw[name], sprintf("%.2fx", m / base), fc[name], fs[name], fw[name] > fs[name] ? fb[name] / 1e6 / (fw[name] - fs[name]) : 0)
    }
    END {
      printf "  %-44s %14s %10s %9s\n", "MJPEG body (multipart/x-mixed-replace)", "throughput", "time", "vs memcpy"
      base = mbps["memcpy.mjpeg.16384"]
      row("memcpy.mjpeg.1460", "memcpy, 1460-byte pieces", mbps["memcpy.mjpeg.1460"], base)
      row("memcpy.mjpeg.16384", "memcpy, 16 KiB pieces", base, base)
      row("memcpy.mjpeg.65536", "memcpy, 64 KiB pieces", mbps["memcpy.mjpeg.65536"], base)
      row("multipart.1460", "MultipartSplitter, 1460-byte pieces", mbps["multipart.1460"], base)
      row("multipart.16384", "MultipartSplitter, 16 KiB pieces", mbps["multipart.16384"], base)
      row("multipart.65536", "MultipartSplitter, 64 KiB pieces", mbps["multipart.65536"], base)
      frow("ffmpeg.mpjpeg", "ffmpeg -f mpjpeg -c copy -f null (file)", base)
      frow("ffmpeg.mjpeg", "ffmpeg -f mjpeg -c copy -f null (file)", base)
      printf "  %-44s %14s %10s %9s\n", "RTP/UDP, MPEG-4 Part 2 (RFC 3016)", "", "", ""
      base = mbps["memcpy.rtp"]
      row("memcpy.rtp", "memcpy, one datagram at a time", base, base)
      row("rtp+mpeg4", "ParseRtpPacket + Mpeg4Depacketizer", mbps["rtp+mpeg4"], base)
      frow("ffmpeg.m4v", "ffmpeg -f m4v -c copy -f null (ES file)", base)
    }' "$out" "$logs/ffmpeg-demux.txt"
}

