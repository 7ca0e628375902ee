"""Reference similarity ratios for the similarity tests, computed by Python's difflib.

Reads pairs of texts, one pair per line as two hexadecimal byte strings separated by a blank,
decodes each as UTF-8 (bytes that are not valid UTF-8 become U+DC80..U+DCFF, one per byte) and
writes one line per pair: the exact ratio as a hexadecimal floating-point number.
"""
import difflib
import sys


def main(source, target):
    with open(source, encoding="ascii") as pairs, open(target, "w", encoding="ascii") as out:
        for line in pairs:
            a, _, b = line.rstrip("\n").partition(" ")
            a = bytes.fromhex(a).decode("utf-8", "surrogateescape")
            b = bytes.fromhex(b).decode("utf-8", "surrogateescape")
            out.write(difflib.SequenceMatcher(None, a, b).ratio().hex() + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
