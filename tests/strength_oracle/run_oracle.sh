#!/usr/bin/env bash
# Compares our zxcvbn scores with the reference package's on a generated corpus. Exits 77
# (skipped) when node or npm is missing or the package cannot be installed.
# Usage: run_oracle.sh <oracle program> <npm prefix for the package> <work directory>
set -uo pipefail

program=$1
prefix=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "strength oracle SKIPPED: $1"
  exit 77
}

command -v node > /dev/null || skip "node is not installed"
command -v npm > /dev/null || skip "npm is not installed"

mkdir -p "$work"
package="$prefix/node_modules/zxcvbn"
if [[ "$(node -p "require('$package/package.json').version" 2> /dev/null)" != "4.4.2" ]]; then
  mkdir -p "$prefix"
  npm install --prefix "$prefix" --no-audit --no-fund --no-save --fetch-retries=2 --fetch-timeout=60000 \
    zxcvbn@4.4.2 > "$work/npm-install.log" 2>&1 \
    || skip "npm install zxcvbn@4.4.2 failed (see $work/npm-install.log)"
fi

"$program" emit "$work/corpus.hex" || exit 1
node "$here/reference_scores.js" "$package" "$work/corpus.hex" > "$work/reference.txt" || exit 1
exec "$program" compare "$work/corpus.hex" "$work/reference.txt"
