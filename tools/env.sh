# Shared by the project's scripts: finds the interpreter (>= 3.12) and the build folders.
# shellcheck shell=bash

velmora_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

python_ok() {
  [ -n "$1" ] && "$1" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 12) else 1)' >/dev/null 2>&1
}

# $PYTHON, a working python3.13/python3.12 on PATH, then pyenv's versions.
find_python() {
  local candidate
  if python_ok "${PYTHON:-}"; then echo "$PYTHON"; return 0; fi
  for candidate in python3.13 python3.12; do
    if command -v "$candidate" >/dev/null 2>&1 && python_ok "$(command -v "$candidate")"; then
      command -v "$candidate"; return 0
    fi
  done
  local pyenv_root="${PYENV_ROOT:-}"
  if [ -z "$pyenv_root" ] && command -v pyenv >/dev/null 2>&1; then pyenv_root="$(pyenv root)"; fi
  [ -n "$pyenv_root" ] || pyenv_root="$HOME/.pyenv"
  for candidate in $(ls -d "$pyenv_root"/versions/3.13* "$pyenv_root"/versions/3.12* 2>/dev/null | sort -rV); do
    if python_ok "$candidate/bin/python3"; then echo "$candidate/bin/python3"; return 0; fi
  done
  echo "no Python >= 3.12 found: set PYTHON" >&2
  return 1
}
