#!/usr/bin/env python3
"""paired.py LABEL [GOAL]: reads pairs "ours theirs" (one run of each in the
same round) from standard input and prints the medians and the per-pair
ratio ours/theirs as min-median-max, so that load changing between rounds
cancels out and the spread shows how far one round can be trusted."""
import statistics
import sys


def spread(ours, theirs):
    ratios = sorted(a / b for a, b in zip(ours, theirs))
    return (f"ratio {statistics.median(ratios):.3f} "
            f"(per pair min-median-max {ratios[0]:.3f}-{statistics.median(ratios):.3f}-{ratios[-1]:.3f}, "
            f"{len(ratios)} pairs)")


if __name__ == "__main__":
    label = sys.argv[1]
    goal = f" goal {sys.argv[2]}" if len(sys.argv) > 2 else ""
    rows = [list(map(float, line.split()[:2])) for line in sys.stdin if line.strip()]
    ours, theirs = [r[0] for r in rows], [r[1] for r in rows]
    print(f"{label}: medians {statistics.median(ours):.4g} / {statistics.median(theirs):.4g} -> "
          f"{spread(ours, theirs)}{goal}")
