"""The reference side of the similarity benchmark: difflib.SequenceMatcher(None, a, b).ratio()
over a file of pairs (one JSON array [a, b] per line), with the same two modes and the same
timing rule as build/bench/similarity.

  difflib_similarity.py --print FILE   every ratio, 17 significant digits
  difflib_similarity.py --time FILE    whole passes over the file for at least two seconds (and
                                       at least three); prints the median "<n> pairs/s"
"""
import difflib
import json
import sys
import time


def read_pairs(path):
    with open(path, encoding="utf-8") as f:
        return [tuple(json.loads(line)) for line in f if line.strip()]


def main(mode, path):
    pairs = read_pairs(path)
    matcher = difflib.SequenceMatcher
    if mode == "--print":
        out = sys.stdout
        for a, b in pairs:
            out.write("%.17g\n" % matcher(None, a, b).ratio())
        return 0
    if mode == "--time":
        rates = []
        start = time.perf_counter()
        while len(rates) < 3 or time.perf_counter() - start < 2.0:
            begin = time.perf_counter()
            for a, b in pairs:
                matcher(None, a, b).ratio()
            rates.append(len(pairs) / (time.perf_counter() - begin))
        rates.sort()
        print("%.0f pairs/s" % rates[len(rates) // 2])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]) if len(sys.argv) == 3 else 2)
