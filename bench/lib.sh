# Shared by the benchmarks that scripts/bench runs (source it; bash only).
# Expects top, logs, LVP_NATIVE_BUILD, LVP_WIN_BUILD, `arms` (the benchmarks
# to run) and `only` (one of them, or empty for all). Installs what the peers need beyond the product's
# packages, builds both trees, and sets native, win, media, camera and median.

mkdir -p "$logs"
scripts/setup
# Beyond what the product needs: /usr/bin/time for CPU time and peak memory,
# libsoup for GStreamer's souphttpsrc.
extra=()
[ -x /usr/bin/time ] || extra+=(time)
[ "${arms[*]}" != faults ] || command -v nft >/dev/null || extra+=(nftables)
dpkg-query -W -f='${Status}' libsoup-3.0-0 2>/dev/null | grep -q "install ok installed" || extra+=(libsoup-3.0-0)
if [ ${#extra[@]} -gt 0 ]; then
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "bench: installing ${extra[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${extra[@]}" >/dev/null
fi

# The whole trees as scripts/run builds them; when a part being written by
# someone else does not build, only what the benchmarks need.
build_targets() { # tree log targets...
  local tree=$1 log=$2
  shift 2
  cmake --build "$tree" -j "$(nproc)" --target "$@" >"$logs/$log" 2>&1 || { tail -n 40 "$logs/$log"; return 1; }
}
echo "bench: building (first time takes a few minutes)"
if ! lvp_build_native "$logs" >/dev/null; then
  echo "bench: the native tree does not build whole; building the benchmark's targets only" >&2
  build_targets "$LVP_NATIVE_BUILD" build-native-bench.log parse_throughput first_jpeg lvp-camera ||
    { echo "bench: native build failed, see $logs" >&2; exit 1; }
fi
if [ "$only" != parse ] && ! lvp_build_win "$logs" >/dev/null; then
  echo "bench: the Windows tree does not build whole; building the benchmark's targets only" >&2
  build_targets "$LVP_WIN_BUILD" build-win-bench.log lvp-latency lvp-soak mediaparser LiveViewPlayer lvp-drive ||
    { echo "bench: Windows build failed, see $logs" >&2; exit 1; }
fi

native=$top/$LVP_NATIVE_BUILD
win=$top/$LVP_WIN_BUILD
media=$native/camera/media
camera=$native/camera/lvp-camera
ffmpeg_version=$(ffmpeg -hide_banner -version | sed -n '1s/^ffmpeg version \([^ ]*\).*/\1/p')
gst_version=$(gst-launch-1.0 --version | sed -n 's/^GStreamer \(.*\)$/\1/p' | head -n 1)
echo "bench: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
  "$(wine --version 2>/dev/null), ffmpeg $ffmpeg_version, GStreamer $gst_version"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

