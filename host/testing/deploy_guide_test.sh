#!/usr/bin/env bash
# The deployment guide shows every configuration file of host/deploy as it
# is, so that what readers copy is what the tests run.
set -euo pipefail
here=$(cd "$(dirname "$0")/../deploy" && pwd)
guide=$here/../../docs/deploy.md
status=0
for file in "$here"/*/*.conf; do
  if ! python3 - "$file" "$guide" <<'PY'
import sys
conf, guide = (open(p).read() for p in sys.argv[1:])
sys.exit(0 if "```\n" + conf.rstrip("\n") + "\n```" in guide else 1)
PY
  then
    echo "FAIL: docs/deploy.md does not show ${file#"$here"/} as it is"
    status=1
  fi
done
exit "$status"
