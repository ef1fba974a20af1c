"""tickora: structured access to the Pakistan Stock Exchange data portal.

Every data function is importable from the top level, for example
``tickora.get_quotewall()``. The modules behind them load on first use, so
``import tickora`` stays cheap and never imports the charting libraries.
"""

from importlib import import_module as _import_module

__version__ = "0.1.0"

# public name -> module that defines it
_EXPORTS = {
    "get_quotewall": "tickora.endpoints.quotewall",
    "get_symbol_quote": "tickora.endpoints.quotewall",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module 'tickora' has no attribute {name!r}")
    value = getattr(_import_module(module), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
