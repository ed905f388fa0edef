#!/usr/bin/env python3
"""Summaries of side-by-side benchmark rounds.

Reads lines "ROUND SIDE SECONDS" (or "ROUND SIDE VALUE" for rates) from a file and prints, for a
pair of sides, the per-round ratio's min, median and max: each round's two sides ran back to back,
so the ratio of one round is the fairest single comparison, and its spread shows the noise.

  spread.py times FILE                 min/median/max seconds of every side
  spread.py ratio FILE OURS PEER time  PEER seconds / OURS seconds per round (higher = ours faster)
  spread.py ratio FILE OURS PEER rate  OURS value / PEER value per round
  spread.py scaled FILE OURS LIMIT BYTES  throughput of OURS per round over a fixed LIMIT (bytes/s)
"""
import statistics
import sys


def load(path):
    rounds = {}
    for line in open(path):
        parts = line.split()
        if len(parts) != 3:
            continue
        r, side, value = parts
        rounds.setdefault(r, {})[side] = float(value)
    return rounds


def fmt(values, digits=2):
    return f"{min(values):.{digits}f} / {statistics.median(values):.{digits}f} / {max(values):.{digits}f}"


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    rounds = load(path)
    if cmd == "times":
        sides = sorted({s for r in rounds.values() for s in r})
        for s in sides:
            print(s, fmt([r[s] for r in rounds.values() if s in r], 3))
    elif cmd == "ratio":
        ours, peer, kind = sys.argv[3], sys.argv[4], sys.argv[5]
        values = []
        for r in rounds.values():
            if ours in r and peer in r and r[ours] > 0 and r[peer] > 0:
                values.append(r[peer] / r[ours] if kind == "time" else r[ours] / r[peer])
        print(fmt(values) if values else "n/a")
    elif cmd == "scaled":
        ours, limit, size = sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
        values = [size / r[ours] / limit for r in rounds.values() if ours in r]
        print(fmt(values) if values else "n/a")
    else:
        sys.exit(f"unknown command {cmd}")


main()
