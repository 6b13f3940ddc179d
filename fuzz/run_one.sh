#!/bin/sh
# Runs one fuzz target for a fixed number of inputs with a fixed random seed,
# starting from the seeds; new inputs go to a working folder made fresh each
# time, so every run is the same. A crash leaves its input in that folder.
# Usage: run_one.sh BINARY SEEDS WORK RUNS
set -eu
bin=$1 seeds=$2 work=$3 runs=$4
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$bin" -runs="$runs" -seed=1 -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$seeds"
