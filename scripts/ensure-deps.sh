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

# Another install (a person's apt, an unattended upgrade, a machine's first-boot set-up) holds the
# package manager's locks while it runs: the install here waits for it, up to
# IOLINK_APT_LOCK_WAIT seconds (15 minutes), and says what holds them.
apt_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
lock_wait=${IOLINK_APT_LOCK_WAIT:-900}

# One line for each process that holds one of the locks: its id, its command line and the lock.
# The kernel's list of locks names a file by its device and inode; dpkg and apt take POSIX locks,
# other tools flock ones, and both are listed (waiters, marked "->", are not holders).
lock_holders() {
  local file dev id pid cmd
  for file in "${apt_locks[@]}"; do
    [ -e "$file" ] || continue
    dev=$(stat -c %d "$file")
    id=$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$(stat -c %i "$file")")
    for pid in $(awk -v id="$id" '$2 != "->" && $6 == id { print $5 }' /proc/locks 2>/dev/null | sort -u); do
      cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)
      echo "process $pid (${cmd:-gone}) holds $file"
    done
  done
}

# Waits until no process holds the package manager's locks; false, saying who holds them, when
# they are still held after lock_wait seconds.
wait_for_package_manager() {
  local waited=0 holders said=""
  while holders=$(lock_holders) && [ -n "$holders" ]; do
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "ensure-deps.sh: the package manager was still busy after ${lock_wait} s (IOLINK_APT_LOCK_WAIT):" >&2
      echo "$holders" | sed 's/^/  /' >&2
      return 1
    fi
    if [ -z "$said" ]; then
      echo "ensure-deps.sh: the package manager is busy; waiting up to ${lock_wait} s for it:" >&2
      echo "$holders" | sed 's/^/  /' >&2
      said=1
    fi
    sleep 2
    waited=$((waited + 2))
  done
  [ -z "$said" ] || echo "ensure-deps.sh: the package manager is free after ${waited} s" >&2
}

# apt-get, itself waiting for the lock that another install may take between the check and its
# start; a failure says what held the locks then, if anything did.
apt_get() {
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  local status=0 holders
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" || status=$?
  [ "$status" -ne 0 ] || return 0
  holders=$(lock_holders)
  if [ -n "$holders" ]; then
    echo "ensure-deps.sh: apt-get $1 failed while the package manager was held by:" >&2
    echo "$holders" | sed 's/^/  /' >&2
  fi
  return "$status"
}

# Sourced (to try the functions above), it stops here.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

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
  wait_for_package_manager
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}"
fi
