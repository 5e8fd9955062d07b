#!/usr/bin/env bash
# Installs the Debian packages that one command needs, when they are missing:
#   ensure-deps.sh demo    the build of the libraries and programs (scripts/demo.sh)
#   ensure-deps.sh test    that, the test libraries, clang for the sanitizer builds, and the FAT and NTFS
#                          FUSE drivers with their mkfs tools for the file writer's tests, and xdotool,
#                          which types into the window tests' windows as a person does (scripts/test.sh)
#   ensure-deps.sh fuzz    that, and clang with its fuzzing runtime (scripts/fuzz.sh)
#   ensure-deps.sh bench   that, and the benchmark library and the peer protocol library
#   ensure-deps.sh         all of them
set -euo pipefail

build=(cmake g++ make pkg-config libxml2-dev libxslt1-dev)
declare -A extra=(
  [demo]="qt6-base-dev qt6-translations-l10n fonts-liberation2"
  [test]="googletest libgtest-dev libgmock-dev qt6-base-dev qt6-translations-l10n fonts-liberation2 xvfb xauth ninja-build lld clang libclang-rt-14-dev fusefat ntfs-3g dosfstools xdotool"
  [fuzz]="clang libclang-rt-14-dev ninja-build lld"
  [bench]="libbenchmark-dev libmodbus-dev"
)

packages=("${build[@]}")
if [ $# -eq 0 ]; then
  set -- "${!extra[@]}"
fi
for command in "$@"; do
  if [ -z "${extra[$command]+known}" ]; then
    echo "ensure-deps.sh: unknown command '$command' (demo, test, fuzz or bench)" >&2
    exit 2
  fi
  read -r -a more <<<"${extra[$command]}"
  packages+=("${more[@]}")
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
