"""Module shell, logger set-up and package layout, checked in fresh interpreters."""

import pytest

ALL_MODULES = [
    "tickora.core.errors", "tickora.core.fetchers", "tickora.core.fetch", "tickora.core.cache",
    "tickora.core.utils", "tickora.core.parsers", "tickora.core.parse", "tickora.core.tickerscan",
    "tickora.core.normalize", "tickora.core.clean", "tickora.format.wireshape",
    "tickora.format.tables", "tickora.endpoints.constants", "tickora.endpoints.quotewall",
    "tickora.endpoints.performers", "tickora.endpoints.sectors", "tickora.endpoints.bookdepth",
    "tickora.endpoints.gaugeboard", "tickora.endpoints.gaugeprofile",
    "tickora.endpoints.basketmembers", "tickora.endpoints.indices",
    "tickora.endpoints.historical", "tickora.endpoints.pricetrail", "tickora.ticker",
]


@pytest.mark.parametrize("name", ALL_MODULES)
def test_every_module_is_an_extension_and_refuses_reinitialisation(python, name):
    r = python(f"""
        import ctypes, importlib, importlib.machinery, sys, types
        m = importlib.import_module({name!r})
        assert m.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)), m.__file__
        api = ctypes.pythonapi
        api.PyModule_GetDef.restype = ctypes.c_void_p
        api.PyModule_GetDef.argtypes = [ctypes.py_object]
        api.PyModule_ExecDef.argtypes = [ctypes.py_object, ctypes.c_void_p]
        try:
            api.PyModule_ExecDef(types.ModuleType({name!r}), api.PyModule_GetDef(m))
        except RuntimeError as e:
            print(e)
        del sys.modules[{name!r}]
        assert importlib.import_module({name!r}) is m
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == (f"Module '{name}' has already been imported. "
                                "Re-initialisation is not supported.")


def test_legacy_subinterpreter_is_refused(python, tmp_path):
    # The sub-interpreter reports through a file: its own standard streams need not
    # reach the parent's (an exception it does not catch is returned, not raised).
    report = tmp_path / "report.txt"
    r = python(f"""
        import tickora.core.errors
        try:
            import _interpreters as interpreters
        except ImportError:
            import _xxsubinterpreters as interpreters
        try:
            cfg = interpreters.new_config("legacy")
            iid = interpreters.create(cfg)
        except (AttributeError, TypeError):
            iid = interpreters.create(isolated=False)
        code = ("report = open(%r, 'w', encoding='utf-8')\\n" % {str(report)!r} +
                "try:\\n import tickora.core.errors\\n"
                "except ImportError as e:\\n report.write(type(e).__name__ + ': ' + str(e))\\n"
                "else:\\n report.write('imported')\\n"
                "report.close()\\n")
        interpreters.run_string(iid, code)
    """)
    if "No module named" in r.stderr:
        pytest.skip("no sub-interpreter API")
    assert r.returncode == 0, r.stderr
    assert report.read_text(encoding="utf-8") == (
        "ImportError: Interpreter change detected - this module can only be loaded into one "
        "interpreter per process.")


def test_import_keeps_application_sinks(python):
    r = python("""
        import sys
        from loguru import logger
        seen = []
        logger.add(seen.append, format="{message}")
        import tickora.endpoints.gaugeboard, tickora.endpoints.sectors, tickora.endpoints.historical
        logger.info("still here")
        assert [s.strip() for s in seen] == ["still here"], seen
        assert 0 not in logger._core.handlers   # loguru's own stderr sink gave way to one without the library
    """)
    assert r.returncode == 0, r.stderr


def test_import_tickora_is_light(python):
    r = python("""
        import sys, tickora
        assert "matplotlib" not in sys.modules and "seaborn" not in sys.modules
        q = tickora.get_quotewall
        assert callable(q) and "matplotlib" not in sys.modules
    """)
    assert r.returncode == 0, r.stderr


def test_every_top_level_name_resolves(python):
    r = python("""
        import tickora
        missing = [n for n in tickora.__all__ if not callable(getattr(tickora, n, None))]
        assert not missing, missing
        assert set(tickora.__all__) <= set(dir(tickora))
        try:
            tickora.no_such_function
        except AttributeError as e:
            assert "no_such_function" in str(e)
        else:
            raise AssertionError("expected AttributeError")
    """)
    assert r.returncode == 0, r.stderr
