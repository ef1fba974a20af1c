"""Time of `import tickora` against `import pandas` alone.

Each import runs in a fresh interpreter, alternating between the two, several
times; the medians are compared (target: tickora at most 1.3x pandas).
"""

import statistics
import subprocess
import sys

RUNS = 11
CODE = "import time; t = time.perf_counter(); {stmt}; print(time.perf_counter() - t)"
# What a program pays on its first data call: the quote module with pandas behind it.
FIRST_USE = "import tickora; tickora.get_quotewall"


def once(mod: str, stmt: str = "") -> float:
    out = subprocess.run([sys.executable, "-c", CODE.format(stmt=stmt or f"import {mod}")],
                         capture_output=True, text=True, check=True)
    return float(out.stdout)


def wall(mod: str) -> float:
    """Whole interpreter run, start-up included."""
    import time
    t = time.perf_counter()
    subprocess.run([sys.executable, "-c", f"import {mod}"], check=True)
    return time.perf_counter() - t


def main():
    once("pandas"), once("tickora")  # warm the file cache
    pandas_t, tickora_t, pandas_w, tickora_w, first_t = [], [], [], [], []
    for _ in range(RUNS):
        pandas_t.append(once("pandas"))
        tickora_t.append(once("tickora"))
        first_t.append(once("", FIRST_USE))
        pandas_w.append(wall("pandas"))
        tickora_w.append(wall("tickora"))
    p, t = statistics.median(pandas_t), statistics.median(tickora_t)
    pw, tw = statistics.median(pandas_w), statistics.median(tickora_w)
    print(f"import pandas:  {p * 1e3:7.1f} ms   (whole run {pw * 1e3:7.1f} ms)")
    print(f"import tickora: {t * 1e3:7.1f} ms   (whole run {tw * 1e3:7.1f} ms)")
    f = statistics.median(first_t)
    print(f"{FIRST_USE}: {f * 1e3:7.1f} ms")
    print(f"ratio tickora / pandas: {t / p:.2f}x (target <= 1.3x); whole run {tw / pw:.2f}x; "
          f"first use {f / p:.2f}x")


if __name__ == "__main__":
    main()
