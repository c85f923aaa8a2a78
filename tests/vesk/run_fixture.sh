#!/usr/bin/env bash
# Runs the VM driver on one script fixture and compares with the expectations
# written in the fixture's own comments:
#   // run: <driver flags>      (the fixture's path is appended)
#   // exit: <code>             (default 0)
#   // out: <line>              one expected standard-output line each, in order
#   // err: <line>              one expected standard-error line each, in order
# Both streams must match exactly; a fixture without "err:" lines expects none.
set -u
driver=$1
fixture=$2
args=$(sed -n 's|^// run: \{0,1\}||p' "$fixture" | head -1)
want_exit=$(sed -n 's|^// exit: \{0,1\}||p' "$fixture" | head -1)
want_exit=${want_exit:-0}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed -n 's|^// out: \{0,1\}||p' "$fixture" >"$tmp/want_out"
sed -n 's|^// err: \{0,1\}||p' "$fixture" >"$tmp/want_err"
cd "$(dirname "$fixture")"
# shellcheck disable=SC2086  # the flags are split on purpose
timeout 60 "$driver" $args "$(basename "$fixture")" >"$tmp/got_out" 2>"$tmp/got_err"
got_exit=$?
failed=0
if [ "$got_exit" != "$want_exit" ]; then
  echo "exit code: expected $want_exit, got $got_exit"; failed=1
fi
if ! diff -u "$tmp/want_out" "$tmp/got_out" >"$tmp/d"; then
  echo "standard output differs:"; cat "$tmp/d"; failed=1
fi
if ! diff -u "$tmp/want_err" "$tmp/got_err" >"$tmp/d"; then
  echo "standard error differs:"; cat "$tmp/d"; failed=1
fi
exit $failed
