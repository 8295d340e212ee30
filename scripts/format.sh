#!/usr/bin/env bash
# Applies .clang-format to every C++ file of the tree (or checks with --check).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
[[ "${1:-}" == "--check" ]] && mode=(--dry-run -Werror)
git ls-files --cached --others --exclude-standard '*.h' '*.cxx' | xargs -r clang-format "${mode[@]}"
