"""Progress of a benchmark run: one line on stderr as each job of a round
finishes, with the round, the time that job took, the time since the start
and an estimate of the time left.

The line is written by the parent process between two benchmarks, when no
worker is running: nothing runs beside a measurement.

The estimate adds up, for every job still to run, the time it took in its
latest round. A job not yet run is expected to take the mean of the jobs of
the first round so far. The first round also calibrates each variant's loop
count, so it is slower than the rounds after it: once some jobs have run in
a later round, the first-round times of the others are scaled by how much
faster the later rounds have been.
"""

from __future__ import annotations

import statistics
import sys
import time


def clock_text(seconds: float) -> str:
    seconds = max(0, round(seconds))
    hours, rest = divmod(seconds, 3600)
    return (f"{hours}:" if hours else "") + f"{rest // 60:0{2 if hours else 1}d}:{rest % 60:02d}"


class Progress:
    def __init__(self, names, rounds: int, out=None, clock=time.monotonic):
        self.names = list(names)
        self.rounds = rounds
        self.out = out if out is not None else sys.stderr
        self.clock = clock
        self.start = clock()
        self.first: dict[str, float] = {}  # job -> seconds in round 1
        self.later: dict[str, float] = {}  # job -> seconds in its latest round after the first
        self.done = 0
        self.width = max((len(n) for n in self.names), default=0)

    def expected(self, name: str) -> float:
        if name in self.later:
            return self.later[name]
        if name in self.first:
            speedups = [self.later[n] / self.first[n] for n in self.later if self.first.get(n)]
            return self.first[name] * (statistics.fmean(speedups) if speedups else 1.0)
        return statistics.fmean(self.first.values()) if self.first else 0.0

    def left(self, rnd: int, index: int) -> float:
        """Seconds expected for the jobs after job index of round rnd."""
        rest = self.names[index + 1:] + self.names * (self.rounds - rnd - 1)
        return sum(self.expected(name) for name in rest)

    def job_done(self, rnd: int, name: str, seconds: float) -> str:
        """Records that job name of round rnd (from 0) took seconds, and
        writes and returns its line."""
        (self.first if rnd == 0 else self.later)[name] = seconds
        self.done += 1
        total = len(self.names) * self.rounds
        line = (f"[{self.done:>{len(str(total))}}/{total}] round {rnd + 1}/{self.rounds}  "
                f"{name:<{self.width}}  {seconds:5.1f} s  "
                f"elapsed {clock_text(self.clock() - self.start)}  "
                f"left ~{clock_text(self.left(rnd, self.names.index(name)))}")
        print(line, file=self.out, flush=True)
        return line
