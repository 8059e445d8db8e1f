# Shared by scripts/test and scripts/run (source it; bash only).
#
# lvp_build_win LOG_DIR      configures and builds build/win (Windows, i686)
# lvp_build_native LOG_DIR   configures and builds build/native (host, clang)
# Both print the tail of the log when they fail, and return non-zero.

LVP_WIN_BUILD=build/win
LVP_NATIVE_BUILD=build/native

lvp_build_win() {
  local logs=$1 top
  top=$(pwd)
  mkdir -p "$logs"
  if cmake -S . -B "$LVP_WIN_BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
       -DCMAKE_BUILD_TYPE=Release -DLVP_NATIVE_BUILD_DIR="$top/$LVP_NATIVE_BUILD" >"$logs/configure-win.log" 2>&1 \
     && cmake --build "$LVP_WIN_BUILD" -j "$(nproc)" >"$logs/build-win.log" 2>&1; then
    return 0
  fi
  tail -n 40 "$logs/configure-win.log" "$logs/build-win.log" 2>/dev/null
  return 1
}

lvp_build_native() {
  local logs=$1
  mkdir -p "$logs"
  if CC=clang CXX=clang++ cmake -S . -B "$LVP_NATIVE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       >"$logs/configure-native.log" 2>&1 \
     && cmake --build "$LVP_NATIVE_BUILD" -j "$(nproc)" >"$logs/build-native.log" 2>&1; then
    return 0
  fi
  tail -n 40 "$logs/configure-native.log" "$logs/build-native.log" 2>/dev/null
  return 1
}
