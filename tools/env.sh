# Shared by the project's scripts: finds the interpreter (>= 3.12) and the build folders.
# shellcheck shell=bash

velmora_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

python_ok() {
  [ -n "$1" ] && "$1" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 12) else 1)' >/dev/null 2>&1
}

# Interpreters worth trying, in order of preference: $PYTHON, python3.13/python3.12 on PATH, then
# pyenv's versions, newest first. Not all of them need exist or work.
python_candidates() {
  local candidate
  [ -z "${PYTHON:-}" ] || echo "$PYTHON"
  for candidate in python3.13 python3.12; do
    command -v "$candidate" 2>/dev/null || true
  done
  local pyenv_root="${PYENV_ROOT:-}"
  if [ -z "$pyenv_root" ] && command -v pyenv >/dev/null 2>&1; then pyenv_root="$(pyenv root)"; fi
  [ -n "$pyenv_root" ] || pyenv_root="$HOME/.pyenv"
  for candidate in $(ls -d "$pyenv_root"/versions/3.* 2>/dev/null | sort -rV); do
    echo "$candidate/bin/python3"
  done
}

# The preferred working interpreter.
find_python() {
  local candidate
  while read -r candidate; do
    if python_ok "$candidate"; then echo "$candidate"; return 0; fi
  done < <(python_candidates)
  echo "no Python >= 3.12 found: set PYTHON" >&2
  return 1
}

# One working interpreter per supported version (3.12 and newer) on this machine, the preferred
# one first: the module is built and tested for each.
find_pythons() {
  local candidate version seen=" "
  while read -r candidate; do
    python_ok "$candidate" || continue
    version="$(python_version "$candidate")"
    case "$seen" in *" $version "*) continue ;; esac
    seen="$seen$version "
    echo "$candidate"
  done < <(python_candidates)
}

# The version of an interpreter as "3.12".
python_version() {
  "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])'
}
