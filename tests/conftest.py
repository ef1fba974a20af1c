"""Shared fixtures: captured log messages, fixture pages and fresh interpreters."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

PORTAL_DIR = Path(__file__).parent / "portal"


def portal_page(name: str) -> str:
    """Text of a fixture page from tests/portal/."""
    return (PORTAL_DIR / name).read_text(encoding="utf-8")


@pytest.fixture
def page():
    return portal_page


@pytest.fixture
def logs():
    """Messages logged through loguru during the test, as (level, text) pairs.

    Import the module under test before using this fixture's sink: the sink is
    added after import, as an application would add it.
    """
    from loguru import logger

    records = []
    sink = logger.add(lambda m: records.append((m.record["level"].name, m.record["message"])),
                      level="TRACE", format="{message}")
    yield records
    logger.remove(sink)


def run_python(code: str, env: dict | None = None, timeout: float = 120) -> subprocess.CompletedProcess:
    """Run code in a fresh interpreter (import-time behaviour)."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=full_env, timeout=timeout, cwd=str(Path(__file__).parent))


@pytest.fixture
def python():
    return run_python
