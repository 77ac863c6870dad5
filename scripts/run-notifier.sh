#!/usr/bin/env bash
# Builds the notifier and the message-box program (nothing else, with only
# the packages they need) and runs the notifier with the notification
# requested.  Arguments go to the notifier.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
QZ_DEPS=programs QZ_TARGETS="ternavo-notifier ternavo-msgbox" \
  "$ROOT/scripts/build.sh" "$ROOT/build" -DQZ_TESTS=OFF -DQZ_BENCH=OFF
MORVENTA_SHOW=WDS_STOP exec "$ROOT/build/app/ternavo-notifier" "$@"
