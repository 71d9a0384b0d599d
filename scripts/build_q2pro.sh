#!/usr/bin/env bash
# Builds q2pro outside the source tree: the dedicated server and its game
# library (the real Quake 2 server the end-to-end tests talk to) and, where
# SDL2 is there, the q2pro client that players use, all from one meson
# set-up in one run:
#   scripts/build_q2pro.sh OUTDIR
# leaves OUTDIR/q2proded, OUTDIR/gamex86_64.so and OUTDIR/q2pro. The source
# tarball is looked for in ../shared/peers/ beside the repository root, or
# taken from WEXAL2_Q2PRO_TARBALL. Without the tarball or meson it builds
# nothing and the q2pro tests skip; without SDL2 (pkg-config sdl2) the
# client is left out and only its tests skip.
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
# The client draws through SDL2 on an X display and reads PNG pictures; the
# server needs neither, so both come from the same set-up.
client=0
if command -v pkg-config >/dev/null 2>&1 && pkg-config --exists sdl2 libpng x11; then
  client=1
fi
if [ "$client" -eq 1 ]; then
  options=(-Dsdl2=enabled -Dx11=enabled -Dlibpng=enabled)
  targets=(q2proded gamex86_64.so q2pro)
else
  echo "q2pro: SDL2, libpng or X11 development files missing; building the server only, the q2pro client tests will skip"
  options=(-Dsdl2=disabled -Dx11=disabled -Dlibpng=disabled)
  targets=(q2proded gamex86_64.so)
fi
rm -rf "$out"
mkdir -p "$out/src"
tar -xzf "$tarball" -C "$out/src"
src=$(find "$out/src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
(
  cd "$src"
  meson setup build --wrap-mode=nodownload "${options[@]}" -Dopenal=disabled -Dlibcurl=disabled \
    -Dwayland=disabled -Dlibjpeg=disabled -Davcodec=disabled >"$out/setup.log" 2>&1
  ninja -C build -j "$(nproc)" "${targets[@]}" >"$out/build.log" 2>&1
)
cp "$src/build/q2proded" "$src/build/gamex86_64.so" "$out/"
if [ "$client" -eq 1 ]; then
  cp "$src/build/q2pro" "$out/"
fi
rm -rf "$out/src"
if [ "$client" -eq 1 ]; then echo "q2pro: built $out/q2proded and $out/q2pro"; else echo "q2pro: built $out/q2proded"; fi
