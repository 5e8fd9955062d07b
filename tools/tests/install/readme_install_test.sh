#!/usr/bin/env bash
# Runs the install commands of the README as they stand there, on a built tree: the README's
# "build/demo" is this build folder (a link in a scratch folder that stands for the project
# folder) and $HOME is the scratch folder, so "--prefix "$HOME/..."" installs into it. The command
# that needs root (sudo) is left out; its form is the one without --prefix. Then the installed
# programs must start from where they lie.
#   readme_install_test.sh <README.md> <build folder>
set -euo pipefail
readme=$1
build=$(cd "$2" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/readme-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The first shell block after the "## Installing" heading.
commands=$(awk '/^## Installing/ { on = 1; next } on && /^## / { exit }
                on && /^```sh/ { inside = 1; next } inside && /^```/ { exit } inside { print }' "$readme")
if [ -z "$commands" ]; then
  echo "the README's install section has no shell block"
  exit 1
fi
mkdir -p "$scratch/project/build"
ln -s "$build" "$scratch/project/build/demo"

ran=0
while IFS= read -r line; do
  line=${line%%#*}
  line=$(echo "$line" | sed 's/[[:space:]]*$//')
  [ -n "$line" ] || continue
  case "$line" in sudo\ *) echo "left out (needs root): $line"; continue ;; esac
  echo "running: $line"
  if ! (cd "$scratch/project" && HOME="$scratch" bash -c "$line" >"$scratch/out.log" 2>&1); then
    echo "the README's command failed: $line"
    tail -n 30 "$scratch/out.log"
    exit 1
  fi
  ran=$((ran + 1))
done <<<"$commands"

prefix=$(find "$scratch" -maxdepth 3 -path "$scratch/project" -prune -o -type f -name iolink_frame -print | head -n 1)
prefix=${prefix%/bin/iolink_frame}
if [ "$ran" -eq 0 ] || [ -z "$prefix" ]; then
  echo "the README's install commands installed nothing into \$HOME (ran $ran commands)"
  exit 1
fi
for program in iolink_frame simmaster; do
  status=0
  "$prefix/bin/$program" --help >"$scratch/help.log" 2>&1 || status=$?
  # Both answer --help with their usage and 0.
  if ! grep -q "^usage: $program" "$scratch/help.log" || [ "$status" -ne 0 ]; then
    echo "the installed $program does not start ($status):"
    cat "$scratch/help.log"
    exit 1
  fi
done
echo "the README's install commands installed a working tree into $prefix"
