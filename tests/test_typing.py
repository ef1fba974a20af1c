"""Type stubs: one beside every module, valid on their own, carrying the modules' own
signatures and docstrings, read by mypy as an editor or a type checker reads them."""

import ast
import importlib
import importlib.machinery
import inspect
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

pytestmark = pytest.mark.not_under_sanitizers  # type checking runs no native code

import tickora
from tickora.core import parse

PACKAGE = Path(tickora.__file__).parent


def extension_modules():
    """Dotted names of the package's extension modules, from the files installed."""
    names = []
    for path in sorted(PACKAGE.rglob("*")):
        for suffix in importlib.machinery.EXTENSION_SUFFIXES:
            if path.name.endswith(suffix):
                rel = path.relative_to(PACKAGE.parent).with_name(path.name[: -len(suffix)])
                names.append(".".join(rel.parts))
                break
    return names


MODULES = extension_modules()


def stub_of(name):
    path = PACKAGE.parent / name.replace(".", "/")
    path = path / "__init__.pyi" if path.is_dir() else path.with_name(path.name + ".pyi")
    return ast.parse(path.read_text(encoding="utf-8"))


def test_every_module_has_a_stub_and_the_package_is_typed():
    assert len(MODULES) > 30 and "tickora.core.parse" in MODULES
    missing = [m for m in MODULES if not (PACKAGE.parent / (m.replace(".", "/") + ".pyi")).is_file()]
    assert missing == []
    assert (PACKAGE / "py.typed").is_file()


def test_entry_stub_names_each_lazy_name_from_its_module():
    named = {}
    for node in stub_of("tickora").body:
        if isinstance(node, ast.ImportFrom):
            for alias in node.names:
                assert alias.asname == alias.name          # an explicit re-export
                named[alias.name] = f"{node.module}.{alias.name}"
    assert {n: m.rpartition(".")[0] for n, m in named.items() if n in tickora._EXPORTS} == tickora._EXPORTS
    assert {n: m for n, m in named.items() if n not in tickora._EXPORTS} == tickora._SUBMODULES
    # no module-level __getattr__: a misspelt name is an error, not Any
    assert not any(isinstance(n, ast.FunctionDef) and n.name == "__getattr__" for n in stub_of("tickora").body)


def header(fn):
    """Names and defaults (as written) of a def's parameters."""
    a = fn.args
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    out = [(x.arg, d and ast.unparse(d)) for x, d in zip(positional, defaults)]
    out += [(x.arg, d and ast.unparse(d)) for x, d in zip(a.kwonlyargs, a.kw_defaults)]
    return out


@pytest.mark.parametrize("name", MODULES)
def test_stub_carries_each_functions_signature_and_docstring(name):
    module = importlib.import_module(name)
    defs = {n.name: n for n in stub_of(name).body if isinstance(n, ast.FunctionDef)}
    checked = 0
    for attr, fn in vars(module).items():
        if attr.startswith("_") or getattr(fn, "__module__", None) != name or inspect.isclass(fn):
            continue
        if hasattr(fn, "__nb_signature__"):
            (sig, doc, _), = fn.__nb_signature__
            own = ast.parse(sig + ": ...").body[0]
        else:  # a plain C function: its text signature, then its typed one in the docstring
            typed, doc = inspect.getdoc(fn).split("\n\n", 1)
            own = ast.parse(f"def {typed}: ...").body[0]
            assert header(own) == header(ast.parse(f"def f{inspect.signature(fn)}: ...").body[0])
        stub = defs[attr]
        assert header(stub) == header(own), attr
        assert (stub.returns is None) == (own.returns is None), attr
        assert ast.get_docstring(stub) == inspect.cleandoc(doc), attr
        checked += 1
    own = [v for k, v in vars(module).items() if not k.startswith("_") and getattr(v, "__module__", None) == name]
    assert checked or own and all(inspect.isclass(v) for v in own)   # errors, ticker: classes only


@pytest.mark.parametrize("name, param, text, typed", [
    ("clean_text", "text", " A ", "def clean_text(text: str) -> Optional[str]:"),
    ("parse_number", "value", "1,234.5", "def parse_number(value: str) -> Optional[float]:"),
    ("parse_percentage", "value", "1.15%", "def parse_percentage(value: str) -> Optional[float]:"),
    ("parse_range", "value", "82 - 114", "def parse_range(value: str) -> Optional[Tuple[float, float]]:"),
])
def test_text_parsers_have_signatures(name, param, text, typed):
    fn = getattr(parse, name)
    assert str(inspect.signature(fn)) == f"({param})"
    assert fn.__doc__.startswith(typed[4:-1] + "\n\n")           # help() shows the types
    assert fn(**{param: text}) == fn(text) is not None             # by name, as the signature says
    assert typed in (PACKAGE / "core" / "parse.pyi").read_text(encoding="utf-8").splitlines()


# ------------------------------------------------------------------ mypy

USER_SCRIPT = """\
import pandas as pd
import tickora
from tickora.analysis import stats
from tickora.core import parse

frame = pd.DataFrame({"CLOSE": [1.0, 2.0]})
reveal_type(tickora.get_quotewall())
reveal_type(tickora.get_quote("OGDC"))
reveal_type(tickora.market.top_performers())
reveal_type(parse.parse_number("1,234"))
reveal_type(stats.returns(frame))
reveal_type(stats.returns({"OGDC": frame}))
tickora.get_quotewall(format=1)
tickora.get_quotewal()
parse.parse_number(value=None)
"""


@pytest.fixture(scope="module")
def mypy(tmp_path_factory):
    """mypy over a copy of the installed stubs (checked as code of their own) and a user
    script that calls the library; the messages by file and line."""
    root = tmp_path_factory.mktemp("typed")
    for path in PACKAGE.rglob("*"):
        if (path.suffix == ".pyi" or path.name == "py.typed"
                or path.suffix == ".py" and not path.with_suffix(".pyi").exists()):
            target = root / path.relative_to(PACKAGE.parent)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, target)
    names = sorted(tickora._EXPORTS)
    script = USER_SCRIPT + "".join(f"reveal_type(tickora.{n})\n" for n in names)
    (root / "user.py").write_text(script, encoding="utf-8")
    # Its own configuration, not the user's; mypy reads stubs and never imports the
    # library: no sanitizer runtime needed.
    (root / "mypy.ini").write_text("[mypy]\n", encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "MYPYPATH")}
    r = subprocess.run([sys.executable, "-m", "mypy", "--config-file", "mypy.ini",
                        "--cache-dir", str(root / ".cache"),
                        "--no-error-summary", "--hide-error-context", "--no-pretty",
                        "--show-error-codes", "user.py", "tickora"],
                       cwd=root, capture_output=True, text=True, env=env, timeout=600)
    assert r.returncode in (0, 1), r.stderr
    messages = {}
    for line in r.stdout.splitlines():
        m = re.match(r"(.+?):(\d+): (\w+): (.*)", line)
        assert m, line
        messages.setdefault(m[1].replace(os.sep, "/"), []).append((int(m[2]), m[3], m[4]))
    return messages, names


def script_line(text):
    return USER_SCRIPT.splitlines().index(text) + 1


def revealed(messages, line):
    (found,) = [msg for n, kind, msg in messages["user.py"] if n == line and kind == "note"]
    return found.removeprefix('Revealed type is "').removesuffix('"')


def test_stubs_are_valid_on_their_own(mypy):
    messages, _ = mypy
    assert {f: m for f, m in messages.items() if f != "user.py"} == {}


def test_wrong_argument_and_unknown_name_are_flagged(mypy):
    messages, _ = mypy
    errors = {n: msg for n, kind, msg in messages["user.py"] if kind == "error"}
    assert "[arg-type]" in errors.pop(script_line("tickora.get_quotewall(format=1)"))
    assert "[attr-defined]" in errors.pop(script_line("tickora.get_quotewal()"))
    assert "[arg-type]" in errors.pop(script_line("parse.parse_number(value=None)"))
    assert errors == {}


@pytest.mark.parametrize("call, parts", [
    ("tickora.get_quotewall()", ["pandas.core.frame.DataFrame", "dict[str, Any]", "None"]),
    ("tickora.get_quote(\"OGDC\")", ["pandas.core.frame.DataFrame", "None"]),
    ("tickora.market.top_performers()", ["dict[str, pandas.core.frame.DataFrame]"]),
    ("parse.parse_number(\"1,234\")", ["float", "None"]),
    ("stats.returns(frame)", ["pandas.core.series.Series", "dict[str, pandas.core.series.Series"]),
    ("stats.returns({\"OGDC\": frame})", ["pandas.core.series.Series", "dict[str, pandas.core.series.Series"]),
])
def test_results_are_typed(mypy, call, parts):
    messages, _ = mypy
    found = revealed(messages, script_line(f"reveal_type({call})"))
    assert all(p in found for p in parts), found


def test_every_entry_name_is_typed(mypy):
    messages, names = mypy
    base = len(USER_SCRIPT.splitlines())
    for i, name in enumerate(names, start=base + 1):
        found = revealed(messages, i)
        own = ast.parse(getattr(tickora, name).__nb_signature__[0][0] + ": ...").body[0]
        assert found.startswith("def (") and " -> " in found, (name, found)
        assert all(f"{p}: " in found for p, _ in header(own)), (name, found)
