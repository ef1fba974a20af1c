"""The text parsers of tickora.core.parse against the same rules written in plain Python.

Each function is timed on a mix of texts as the portal's pages show them; both sides run
side by side in one process, interleaved. Prints the time per call and the ratio
(target: tickora at least 2x faster for each of the four).

clean_text does no more than one str.strip and two comparisons, so its time is bounded
below by one call of a builtin that may return a new string: the benchmark prints the
time of calling str.strip itself on the same texts beside it.
"""

import os

# numpy's BLAS threads start with the import and spin for a while; they only add noise
# to single-threaded timings like these.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import re
import time

from tickora.core import parse

RANGE = r"([-+]?\d+(?:,\d+)*(?:\.\d+)?)\s*-\s*([-+]?\d+(?:,\d+)*(?:\.\d+)?)"


# ------------------------------------------------ the same rules in plain Python

def clean_text(text):
    if not text:
        return None
    text = text.strip()
    if not text or text == "-":
        return None
    return text


def parse_number(value):
    if not value:
        return None
    text = clean_text(value)
    if text is None:
        return None
    try:
        return float(text.replace(",", ""))
    except ValueError:
        return None


def parse_percentage(value):
    if not value:
        return None
    text = clean_text(value)
    if text is None or "%" not in text:
        return None
    try:
        return float(text.replace("%", "").replace(",", ""))
    except ValueError:
        return None


def parse_range(value):
    if not value:
        return None
    text = clean_text(value)
    if text is None:
        return None
    m = re.search(RANGE, text)
    if not m:
        return None
    try:
        return float(m.group(1).replace(",", "")), float(m.group(2).replace(",", ""))
    except ValueError:
        return None


CASES = {
    "clean_text": (clean_text, [" OGDC ", "1,234.56", " - ", "Cement\n", "N/A", ""]),
    "parse_number": (parse_number, ["1,234.56", " -12.5 ", "-", "N/A", "1,234,567", "0.75"]),
    "parse_percentage": (parse_percentage, ["1.15%", "-0.50 %", "1.15", "-", "+12.34%", "N/A"]),
    "parse_range": (parse_range, ["82 - 114", "1,234.5-2,345.75", "Range: 10 - 20", "1.25", "-", "N/A"]),
}


def per_call(fn, texts, number=20000):
    t0 = time.perf_counter()
    for _ in range(number // len(texts)):
        for t in texts:
            fn(t)
    return (time.perf_counter() - t0) / (number // len(texts) * len(texts))


def main():
    for name, (plain, texts) in CASES.items():
        ours_fn = getattr(parse, name)
        assert [ours_fn(t) for t in texts] == [plain(t) for t in texts], name
        ours, theirs, floor = [], [], []
        for _ in range(15):  # interleaved rounds, so both sides see the same machine load
            ours.append(per_call(ours_fn, texts))
            theirs.append(per_call(plain, texts))
            if name == "clean_text":
                floor.append(per_call(str.strip, texts))
        t_ours, t_theirs = min(ours), min(theirs)
        print(f"{name:17s} tickora {t_ours * 1e9:6.0f} ns, plain Python {t_theirs * 1e9:6.0f} ns, "
              f"ratio {t_theirs / t_ours:.2f}x (target >= 2x)")
        if floor:
            print(f"{'':17s} (str.strip alone on the same texts: {min(floor) * 1e9:.0f} ns)")


if __name__ == "__main__":
    main()
