# The clock the comparison scripts in bench/ time with, and the line each one
# prints to say so. Source it and call bench_clock NAME (or bench_clock_wall
# NAME) before the figures.
#
# Both sides of a comparison are timed by CPU time: ours is Google
# Benchmark's cpu_time of the benchmark thread (items_per_second is counted
# against it too); a python3 peer's is time.process_time() (timeit with
# timer=time.process_time), a node peer's process.cpuUsage(). On a shared,
# loaded machine the wall clock also counts the time a side waited for a
# core; CPU time on both sides keeps the ratio about the work.

bench_clock() {
  echo "$1: clock: CPU time on both sides (ours: the benchmark thread's; the peer: its process's)"
}

# A comparison over sockets (requests answered by two servers) can only be
# timed by the wall clock, the same on both sides.
bench_clock_wall() {
  echo "$1: clock: wall time on both sides (both servers measured by the same client)"
}

# A script with no peer: our figures only, by CPU time.
bench_clock_ours() {
  echo "$1: clock: CPU time (ours only: the benchmark thread's; no peer)"
}
