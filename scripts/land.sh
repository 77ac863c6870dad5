#!/usr/bin/env bash
# Lands a work branch on main: fast-forward only, under a lock, after the
# branch has been rebased on main and its tests pass.  Usage (from a
# worktree): scripts/land.sh
set -euo pipefail
BRANCH="$(git rev-parse --abbrev-ref HEAD)"
MAIN_DIR="${QZ_MAIN_DIR:-/work/main}"
exec 9>/work/.land.lock
flock 9
if ! git merge-base --is-ancestor main HEAD; then
  echo "land: $BRANCH is not based on the current main; rebase (git rebase main), re-test, land again" >&2
  exit 1
fi
git -C "$MAIN_DIR" merge --ff-only "$BRANCH"
echo "land: main is now $(git -C "$MAIN_DIR" rev-parse --short HEAD)"
