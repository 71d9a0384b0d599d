#!/usr/bin/env bash
# Builds the q2pro dedicated server and its game library, the real Quake 2
# server the end-to-end tests talk to, outside the source tree:
#   scripts/build_q2pro.sh OUTDIR
# leaves OUTDIR/q2proded and OUTDIR/gamex86_64.so. The source tarball is
# looked for in ../shared/peers/ beside the repository root, or taken from
# WEXAL2_Q2PRO_TARBALL. Without the tarball or meson it builds nothing and
# the q2pro tests skip.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:?usage: build_q2pro.sh OUTDIR}")"
tarball="${WEXAL2_Q2PRO_TARBALL:-}"
if [ -z "$tarball" ]; then
  tarball=$(ls "$root"/../shared/peers/q2pro-*.tar.gz 2>/dev/null | head -n 1 || true)
fi
if [ -z "$tarball" ] || [ ! -r "$tarball" ]; then
  echo "q2pro: no source tarball (set WEXAL2_Q2PRO_TARBALL); the q2pro tests will skip"
  exit 0
fi
if ! command -v meson >/dev/null 2>&1 || ! command -v ninja >/dev/null 2>&1; then
  echo "q2pro: meson or ninja missing; the q2pro tests will skip"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out/src"
tar -xzf "$tarball" -C "$out/src"
src=$(find "$out/src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
(
  cd "$src"
  meson setup build --wrap-mode=nodownload -Dsdl2=disabled -Dopenal=disabled -Dlibcurl=disabled -Dx11=disabled \
    -Dwayland=disabled -Dlibpng=disabled -Dlibjpeg=disabled -Davcodec=disabled >"$out/setup.log" 2>&1
  ninja -C build -j "$(nproc)" q2proded gamex86_64.so >"$out/build.log" 2>&1
)
cp "$src/build/q2proded" "$src/build/gamex86_64.so" "$out/"
rm -rf "$out/src"
echo "q2pro: built $out/q2proded"
