#!/usr/bin/env bash
# Times the sign and verify commands end to end next to sha512sum of the same file, the
# floor that reading and hashing the payload once sets:
#   sign:   `tarnwell sign` of 16 MiB less `tarnwell unlock` of the same vault, so that the
#           Argon2id derivation both pay drops out;
#   verify: `tarnwell verify` of 128 MiB (the framing cap), signed through the core since
#           no default usage policy admits a payload that large.
# Usage: bench/sign_verify_commands.sh [ed25519|ecdsa_p256]   (RUNS=5 by default)
# Uses hyperfine when it is installed, else a loop over date +%s%N; reports medians.
set -euo pipefail
cd "$(dirname "$0")/.."

ALGORITHM=${1:-ed25519}
RUNS=${RUNS:-5}
BUILD=${BUILD:-build-bench}
PASS="velvet crayon harbour ostrich 1987"

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BENCH=ON > /dev/null
cmake --build "$BUILD" -j "$(nproc)" --target tarnwell tarnwell_sign_verify_fixture > /dev/null
TARNWELL=$PWD/$BUILD/src/cli/tarnwell
FIXTURE=$PWD/$BUILD/bench/tarnwell_sign_verify_fixture

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
head -c 16M /dev/urandom > "$WORK/p16"
head -c 128M /dev/urandom > "$WORK/p128"

printf '%s\n' "$PASS" | "$TARNWELL" --vault "$WORK/sign.vault" --passphrase-stdin init > /dev/null
KEY=$(printf '%s\n' "$PASS" | "$TARNWELL" --vault "$WORK/sign.vault" --passphrase-stdin keys generate \
        --label bench --purpose file_signing --algorithm "$ALGORITHM" | sed -n 's/^generated: //p')
VERIFY_KEY=$("$FIXTURE" "$WORK/verify.vault" "$WORK/p128" "$WORK/p128.wellmark" "$ALGORITHM")

SIGN="printf '%s\n' '$PASS' | '$TARNWELL' --vault '$WORK/sign.vault' --passphrase-stdin sign --key $KEY --context file --in '$WORK/p16' --out '$WORK/p16.wellmark' > /dev/null"
UNLOCK="printf '%s\n' '$PASS' | '$TARNWELL' --vault '$WORK/sign.vault' --passphrase-stdin unlock > /dev/null"
SUM16="sha512sum '$WORK/p16' > /dev/null"
VERIFY="'$TARNWELL' --vault '$WORK/verify.vault' verify --key $VERIFY_KEY --context file --in '$WORK/p128' --sig '$WORK/p128.wellmark' > /dev/null"
SUM128="sha512sum '$WORK/p128' > /dev/null"

# Median wall time of a shell command in milliseconds, after one warm-up run.
median_ms() {
  if command -v hyperfine > /dev/null; then
    hyperfine --warmup 1 --runs "$RUNS" --export-json "$WORK/h.json" "$1" > /dev/null
    python3 -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' \
      "$WORK/h.json"
    return
  fi
  bash -c "$1"
  local times=()
  for ((i = 0; i < RUNS; i++)); do
    local start end
    start=$(date +%s%N)
    bash -c "$1"
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.1f\n", m / 1000 }'
}

# Sign and unlock alternate, and the median is taken of each pair's difference: both are
# dominated by the same Argon2id derivation, whose time drifts with the machine's load far
# more than the payload's share of the difference.
paired_difference_ms() {
  bash -c "$1"
  bash -c "$2"
  local diffs=()
  for ((i = 0; i < RUNS; i++)); do
    local t0 t1 t2
    t0=$(date +%s%N)
    bash -c "$1"
    t1=$(date +%s%N)
    bash -c "$2"
    t2=$(date +%s%N)
    diffs+=($((((t1 - t0) - (t2 - t1)) / 1000)))
  done
  printf '%s\n' "${diffs[@]}" | sort -n | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.1f\n", m / 1000 }'
}

sign_ms=$(median_ms "$SIGN")
unlock_ms=$(median_ms "$UNLOCK")
sign_extra_ms=$(paired_difference_ms "$SIGN" "$UNLOCK")
sum16_ms=$(median_ms "$SUM16")
verify_ms=$(median_ms "$VERIFY")
sum128_ms=$(median_ms "$SUM128")

awk -v alg="$ALGORITHM" -v runs="$RUNS" -v s="$sign_ms" -v u="$unlock_ms" -v d="$sign_extra_ms" -v h16="$sum16_ms" \
    -v v="$verify_ms" -v h128="$sum128_ms" 'BEGIN {
  printf "%s, medians of %d runs (ms)\n", alg, runs
  printf "  sign 16 MiB %.1f, unlock %.1f; sign - unlock, paired: %.1f\n", s, u, d
  printf "    next to sha512sum 16 MiB %.1f: ratio %.2f\n", h16, d / h16
  printf "  verify 128 MiB %.1f\n", v
  printf "    next to sha512sum 128 MiB %.1f: ratio %.2f\n", h128, v / h128
}'
