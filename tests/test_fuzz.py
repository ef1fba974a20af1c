"""Every C++ page and feed reader on a few hundred seeded mutations of its fixture."""

import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).parent / "fuzz_readers.py"


@pytest.mark.not_under_sanitizers  # ./dev sanitize runs the fuzz itself, with more cases
def test_readers_answer_mutated_pages():
    r = subprocess.run([sys.executable, str(SCRIPT), "20261217", "200"], capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, (r.stdout + r.stderr)[-3000:]
    assert r.stdout.count("ok ") == 22, r.stdout
