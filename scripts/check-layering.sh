#!/usr/bin/env bash
# The layering as a build rule: a product folder may include its own headers
# and those of the folders below it, never a folder above it. Prints every
# offending include as file:line and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Layers from the bottom up. A file belongs to the longest folder of this list
# that its path starts with, an include to the same; the generated statistics
# schema ("statistics/X.pb.h") is a layer of its own low down.
# A line "folder: a b c" restricts the folder to the listed layers (and its
# own); without it a folder may use every layer below it. app/ holds the
# application object and the program, which make the GUI side's objects: it
# stands above them; the session classes and the session manager's
# interfaces have a folder of their own below remotesupport (app/sessions).
read -r -d '' LAYERS <<'TABLE' || true
platform
platform/ui: platform
core/runtime
core/commands
encryption/crypto
authentication/records: core/commands core/runtime platform
participants/records: core/commands core/runtime platform
network/records: core/commands core/runtime platform
gui/beacon: core/commands core/runtime platform
statistics/schema
core/bandwidth: statistics/schema encryption/crypto core/commands core/runtime platform
core/settings
ui/bridges: core/settings platform/ui core/commands core/runtime platform
statistics: statistics/schema core/bandwidth core/settings core/commands core/runtime platform
http: core/runtime core/commands platform
transport/buffers: core/commands core/runtime platform
transport
transport/streams
encryption
ipc
participants
meetings
network
authentication
datatransceiver
app/sessions
remotesupport
ui/support: platform/ui core/runtime platform
ui/alerts: ui/support platform/ui core/runtime platform
gui
ui/filetransfer: ui ui/screens ui/support ui/bridges datatransceiver platform/ui core/settings core/runtime platform
ui
app
TABLE

files=$(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' '*.hpp' '*.cc' | grep -Ev '^(tests|fuzz|bench|scripts)/' || true)
[ -z "$files" ] && exit 0
# shellcheck disable=SC2086
grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $files | awk -v table="$LAYERS" '
function layer_of(path,    best, i, n) {
  if (path ~ /^statistics\/[^\/]*\.pb\.h$/) return "statistics/schema"
  best = ""
  for (i = 1; i <= count; i++) {
    n = names[i]
    if (index(path, n "/") == 1 && length(n) > length(best)) best = n
  }
  return best
}
BEGIN {
  count = split(table, rows, "\n")
  for (i = 1; i <= count; i++) {
    row = rows[i]; restricted = (index(row, ":") > 0)
    split(row, parts, ":"); names[i] = parts[1]; rank[parts[1]] = i
    if (restricted) {
      m = split(parts[2], allowed_list, " ")
      for (j = 1; j <= m; j++) allowed[parts[1], allowed_list[j]] = 1
      only[parts[1]] = 1
    }
  }
  bad = 0
}
{
  file = $0; sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
  inc = rest; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
  from = layer_of(file); to = layer_of(inc)
  if (from == "" || to == "" || from == to) next
  ok = only[from] ? ((from, to) in allowed) : (rank[to] < rank[from])
  if (!ok) {
    printf "%s:%s: %s includes \"%s\" (%s is not below %s)\n", file, line, from, inc, to, from
    bad = 1
  }
}
END { exit bad }
' || { echo "layering: a folder includes a folder above it (see the table in scripts/check-layering.sh)"; exit 1; }
echo "layering: ok"
