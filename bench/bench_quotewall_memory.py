"""Memory that reading a 65,000-row market-watch page adds, against the page's size.

The page is built with the fixture generator (tests/portal/make_market_watch.py) at 100 times
the portal's size and read by parse_quotewall_html in a fresh interpreter; the peak resident
memory is reset just before the call, so the figure is what parsing adds on top of the page
text itself (the resulting frame included). Prints the ratio (target: at most 4x the page).
"""

import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
ROWS = 65_000

MEASURE = r"""
import gc, sys
from pathlib import Path
from tickora.core.parsers import parse_quotewall_html

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024

text = Path(sys.argv[1]).read_text(encoding="utf-8")
parse_quotewall_html(text[:2000])  # modules and pandas paths loaded before measuring
gc.collect()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # resets the peak resident size to the current one
base = status("VmRSS")
df = parse_quotewall_html(text)
peak = status("VmHWM")
print(len(text.encode()), len(df), peak - base)
"""


def main():
    sys.path.insert(0, str(ROOT / "tests" / "portal"))
    import make_market_watch

    page = make_market_watch.build(n_random=ROWS - 4)
    with tempfile.NamedTemporaryFile("w", suffix=".html", encoding="utf-8", delete=False) as f:
        f.write(page)
        path = f.name
    try:
        out = subprocess.run([sys.executable, "-c", MEASURE, path], capture_output=True, text=True, check=True)
        size, rows, added = map(int, out.stdout.split())
    finally:
        Path(path).unlink()
    print(f"page: {rows} rows, {size / 1e6:.1f} MB; memory added by parsing: {added / 1e6:.1f} MB")
    print(f"ratio added memory / page size: {added / size:.2f}x (target <= 4x)")


if __name__ == "__main__":
    main()
