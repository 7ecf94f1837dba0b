# Sourced by run_all and time_seeds: the seeds a target writes, and its
# slowest one as the target itself timed it.

# seed_write <target program> <folder>: the target writes its seeds into
# <folder>/seeds; the log goes to <folder>/seeds.log.
seed_write() {
  SKARVEL_FUZZ_SEEDS="$2/seeds" "$1" -runs=0 > "$2/seeds.log" 2>&1
}

# seed_slowest <log of a run on seed files>: prints "<ms> <seeds timed>
# <slowest seed's name>" from the target's "Executed <file> in <n> ms" lines.
seed_slowest() {
  awk '
    /^Executed .* in [0-9]+ ms$/ {
      n++
      if ($(NF - 1) + 0 >= ms) { ms = $(NF - 1) + 0; seed = $0; sub(/ in [0-9]+ ms$/, "", seed) }
    }
    END { sub(/.*\//, "", seed); print ms + 0, n + 0, (seed == "" ? "-" : seed) }' "$1"
}

# seed_limit <target name> <limits file>: the target's whole seconds.
seed_limit() {
  awk -v t="$1" '$1 == t && $2 ~ /^[1-9][0-9]*$/ { print $2; exit }' "$2"
}
