#!/usr/bin/env bash
# Fails when a tracked source is not as clang-format would write it, or when a
# tracked text file has trailing whitespace: both keep merges free of
# whitespace-only conflicts.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
if git grep -nI -E '[[:space:]]+$' -- .; then
    echo "error: trailing whitespace on the lines above" >&2
    exit 1
fi
