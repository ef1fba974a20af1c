"""Writes the type stubs of the extension modules at build time.

    python tickora_stubs.py STAGE MODULE...

STAGE is the build tree's copy of the package (the built modules beside the
package's Python files). Each module is imported from there and described by
nanobind's stub generator; the result is made valid on its own (the typing
names it uses imported, a parameter that defaults to None typed Optional) and
written beside the module as <leaf>.pyi. The entry module gets __init__.pyi
naming each of its lazily loaded functions from the module that defines it, and
the package a py.typed marker.
"""

import ast
import builtins
import importlib
import io
import re
import sys
import tempfile
import types
import typing
from contextlib import redirect_stdout
from pathlib import Path

from nanobind import stubgen

# Names a signature may use without its module binding them.
FALLBACK_IMPORTS = {name: "typing" for name in ("Any", "Callable", "Dict", "Iterable", "List",
                                                 "Literal", "Mapping", "Optional", "Sequence",
                                                 "Tuple", "Union")}
# The stub generator describes nanobind's own bookkeeping attribute too.
DROP_LINE = re.compile(r"^__nanobind_internals__\b.*\n", re.M)


def fail(msg):
    sys.exit(f"tickora_stubs: {msg}")


def warn(msg):
    # The modules stay usable; the typing tests report the stub as it is.
    print(f"tickora_stubs: warning: {msg}", file=sys.stderr)


def raw_stub(module):
    """nanobind's stub of one module, as text."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp, "stub.pyi")
        with redirect_stdout(io.StringIO()):
            stubgen.main(["-q", "-m", module.__name__, "-o", str(out)])
        return out.read_text(encoding="utf-8")


def annotation_nodes(tree):
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            a = node.args
            for arg in a.posonlyargs + a.args + a.kwonlyargs + [a.vararg, a.kwarg]:
                if arg is not None and arg.annotation is not None:
                    yield arg.annotation
            if node.returns is not None:
                yield node.returns
        elif isinstance(node, ast.AnnAssign):
            yield node.annotation


def admits_none(ann):
    """True when an annotation already accepts None."""
    if isinstance(ann, ast.Constant):
        return ann.value is None or isinstance(ann.value, str)  # None, or a forward reference
    if isinstance(ann, (ast.Name, ast.Attribute)):
        return (ann.id if isinstance(ann, ast.Name) else ann.attr) in ("Any", "object", "None")
    if isinstance(ann, ast.BinOp) and isinstance(ann.op, ast.BitOr):
        return admits_none(ann.left) or admits_none(ann.right)
    if isinstance(ann, ast.Subscript):
        head = ann.value.id if isinstance(ann.value, ast.Name) else getattr(ann.value, "attr", "")
        if head == "Optional":
            return True
        if head == "Union":
            elts = ann.slice.elts if isinstance(ann.slice, ast.Tuple) else [ann.slice]
            return any(admits_none(e) for e in elts)
    return False


def typed_from_doc(fn, name):
    """For a plain C function: the typed signature its docstring starts with.

    Such a function carries a `name(params)` text signature for inspect and,
    as the first line of its docstring, the same parameters with their types;
    returns the parsed `def` of that line, or None.
    """
    doc = ast.get_docstring(fn, clean=True) or ""
    first = doc.split("\n", 1)[0].strip()
    if not first.startswith(name + "("):
        return None
    try:
        typed = ast.parse(f"def {first}: ...").body[0]
    except SyntaxError:
        return None
    names = lambda a: [x.arg for x in a.posonlyargs + a.args + a.kwonlyargs]
    if names(typed.args) != names(fn.args):
        warn(f"{name}: the typed line of the docstring names other parameters than the function")
        return None
    return typed


def format_params(a):
    """A parameter list as PEP 8 writes it (`x: int = 1`, `x=1`)."""
    def one(arg, default=None, star=""):
        text = star + arg.arg + (f": {ast.unparse(arg.annotation)}" if arg.annotation else "")
        if default is not None:
            text += (" = " if arg.annotation else "=") + ast.unparse(default)
        return text
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    out = [one(x, d) for x, d in zip(positional, defaults)]
    if a.posonlyargs:
        out.insert(len(a.posonlyargs), "/")
    if a.vararg:
        out.append(one(a.vararg, star="*"))
    elif a.kwonlyargs:
        out.append("*")
    out += [one(x, d) for x, d in zip(a.kwonlyargs, a.kw_defaults)]
    if a.kwarg:
        out.append(one(a.kwarg, star="**"))
    return ", ".join(out)


def fix_function(fn, lines, plain_c):
    """Rewrites one function's header in the stub; returns (start, end, text) edits."""
    edits = []
    a = fn.args
    unannotated = all(x.annotation is None for x in a.posonlyargs + a.args + a.kwonlyargs)
    if plain_c and unannotated and fn.returns is None and (typed := typed_from_doc(fn, fn.name)):
        # Keep the kinds and defaults of the text signature, take the types.
        by_name = {x.arg: x for x in typed.args.posonlyargs + typed.args.args + typed.args.kwonlyargs}
        for x in a.posonlyargs + a.args + a.kwonlyargs:
            x.annotation = by_name[x.arg].annotation
        fn.returns = typed.returns
        # The typed line leaves the docstring; the stub's header says it now.
        doc = fn.body[0]
        for i in range(doc.lineno - 1, doc.end_lineno):
            if lines[i].strip() == ast.get_docstring(fn, clean=True).split("\n", 1)[0].strip():
                drop = 2 if i + 1 < len(lines) and not lines[i + 1].strip() else 1
                edits.append((i, i + drop, []))
                break
    # A default of None: the parameter's type admits None.
    positional = a.posonlyargs + a.args
    pairs = list(zip(positional[len(positional) - len(a.defaults):], a.defaults))
    pairs += [(x, d) for x, d in zip(a.kwonlyargs, a.kw_defaults) if d is not None]
    for arg, default in pairs:
        if (isinstance(default, ast.Constant) and default.value is None
                and arg.annotation is not None and not admits_none(arg.annotation)):
            arg.annotation = ast.Subscript(value=ast.Name("Optional"), slice=arg.annotation)
    # `any` (the builtin function) written for `Any`.
    for ann in [x.annotation for x in a.posonlyargs + a.args + a.kwonlyargs] + [fn.returns]:
        for n in ast.walk(ann) if ann is not None else ():
            if isinstance(n, ast.Name) and n.id == "any":
                n.id = "Any"
    header = f"def {fn.name}({format_params(a)})"
    if fn.returns is not None:
        header += f" -> {ast.unparse(fn.returns)}"
    first = lines[fn.lineno - 1]
    indent = first[: len(first) - len(first.lstrip())]
    body = fn.body[0]
    if ast.get_docstring(fn, clean=False) is not None and body.lineno > fn.lineno:
        # The header's lines, up to the docstring's.
        edits.append((fn.lineno - 1, body.lineno - 1, [f"{indent}{header}:"]))
    else:
        # `def f(...): ...`, the body on the header's last line.
        edits.append((fn.lineno - 1, fn.end_lineno, [f"{indent}{header}: ..."]))
    return edits


def bound_names(tree):
    names = set(dir(builtins))
    for node in ast.walk(tree):
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            for alias in node.names:
                names.add((alias.asname or alias.name).split(".")[0])
        elif isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
    return names


def origin(module, name):
    """Where a name used in a signature comes from: the module's own binding of
    it (what the signature was written against), else typing."""
    value = getattr(module, name, None)
    if value is not None:
        if getattr(value, "__module__", None) == "typing" or value is typing.Any:
            return "typing", name
        home, qual = getattr(value, "__module__", None), getattr(value, "__qualname__", None)
        if home and qual == name:
            return home, name
    if name in FALLBACK_IMPORTS:
        return FALLBACK_IMPORTS[name], name
    return None


def finish(module, text):
    text = DROP_LINE.sub("", text)
    tree = ast.parse(text)
    lines = text.split("\n")
    edits = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            # A function registered with the C API rather than nanobind.
            plain_c = (node in tree.body and
                       isinstance(getattr(module, node.name, None), types.BuiltinFunctionType))
            edits += fix_function(node, lines, plain_c)
    for start, end, new in sorted(edits, key=lambda e: e[0], reverse=True):
        lines[start:end] = new
    text = "\n".join(lines)

    # Import what the annotations use and nothing binds.
    tree = ast.parse(text)
    bound = bound_names(tree)
    wanted = {}
    for ann in annotation_nodes(tree):
        for n in ast.walk(ann):
            if isinstance(n, ast.Name) and n.id not in bound:
                where = origin(module, n.id)
                if where is None:
                    warn(f"{module.__name__}: cannot tell where {n.id!r} of a signature comes from")
                    bound.add(n.id)
                    continue
                wanted.setdefault(where[0], set()).add(where[1])
    if not wanted:
        return re.sub(r"\n{4,}", "\n\n\n", text)
    block = "".join(f"from {home} import {', '.join(sorted(names))}\n" for home, names in sorted(wanted.items()))
    # After the generator's own imports (or the module docstring).
    at = 0
    for node in tree.body:
        if isinstance(node, (ast.Import, ast.ImportFrom)) or (
                node is tree.body[0] and isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant)):
            at = node.end_lineno
        else:
            break
    lines = text.split("\n")
    lines[at:at] = block.rstrip("\n").split("\n")
    return re.sub(r"\n{4,}", "\n\n\n", "\n".join(lines))


def entry_stub(package):
    """__init__.pyi: the entry module's lazily loaded names, each from its module."""
    exports, submodules = package._EXPORTS, package._SUBMODULES
    by_module = {}
    for name, module in exports.items():
        by_module.setdefault(module, []).append(name)
    out = [f'"""{package.__doc__.strip()}\n"""', ""]
    for name, module in sorted(submodules.items()):
        parent, _, leaf = module.rpartition(".")
        out.append(f"from {parent} import {leaf} as {name}")
    for module, names in sorted(by_module.items()):
        out.append(f"from {module} import (")
        out += [f"    {n} as {n}," for n in sorted(names)]
        out.append(")")
    out += ["", "__version__: str", f"__all__: list[str] = {sorted(package.__all__)!r}", "",
            "def __dir__() -> list[str]: ...", ""]
    return "\n".join(out)


def write(path, text):
    path.write_text(text, encoding="utf-8")


def main(argv):
    stage, names = Path(argv[0]).resolve(), argv[1:]
    sys.path.insert(0, str(stage))
    package = importlib.import_module("tickora")
    if Path(package.__file__).resolve().parent != stage / "tickora":
        fail(f"tickora imported from {package.__file__}, not from {stage}")
    for name in names:
        module = importlib.import_module(name)
        so = Path(module.__file__).resolve()
        if stage not in so.parents:
            fail(f"{name} imported from {so}, not from {stage}")
        out = so.parent / (name.rpartition(".")[2] + ".pyi")
        write(out, finish(module, raw_stub(module)))
    write(stage / "tickora" / "__init__.pyi", entry_stub(package))
    write(stage / "tickora" / "py.typed", "")


if __name__ == "__main__":
    main(sys.argv[1:])
