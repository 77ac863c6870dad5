#!/usr/bin/env bash
# Builds the project and runs the notifier with the notification requested.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/build.sh" "$ROOT/build"
if [ -x "$ROOT/build/app/ternavo-notifier" ]; then
  MORVENTA_SHOW=WDS_STOP exec "$ROOT/build/app/ternavo-notifier" "$@"
else
  echo "run-notifier: everything is built; the notifier program does not exist yet."
fi
