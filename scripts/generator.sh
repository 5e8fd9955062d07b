# Sourced by the test and fuzz commands: the CMake generator their build folders use. Ninja keeps
# every core busy across the targets where make's recursive steps leave cores idle;
# scripts/ensure-deps.sh installs it. CMake cannot change a folder's generator, so a folder that
# another generator made is made anew (fresh_for_generator <folder>).
generator=()
if command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
fresh_for_generator() {
  local cache="$1/CMakeCache.txt"
  [ -f "$cache" ] && [ ${#generator[@]} -gt 0 ] || return 0
  grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$cache" || rm -rf "$1"
}
