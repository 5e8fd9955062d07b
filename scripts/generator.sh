# Sourced by the test and fuzz commands: the CMake generator their build folders use. Ninja keeps
# every core busy across the targets where make's recursive steps leave cores idle;
# scripts/ensure-deps.sh installs it. CMake cannot change a folder's generator or compiler, so a
# folder that another generator or C++ compiler made is made anew
# (fresh_for_generator <folder> [<C++ compiler the folder is to use>]).
generator=()
if command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
fresh_for_generator() {
  local cache="$1/CMakeCache.txt" cxx=${2:-}
  [ -f "$cache" ] || return 0
  if [ ${#generator[@]} -gt 0 ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$cache"; then
    rm -rf "$1"
  elif [ -n "$cxx" ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$cxx")" "$cache"; then
    rm -rf "$1"
  fi
}
