"""Analysis over price frames that the caller passes in: ``tickora.analysis.stats``."""

from importlib import import_module as _import_module


def __getattr__(name):
    if name == "stats":
        return _import_module(__name__ + ".stats")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
