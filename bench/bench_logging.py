"""Cost of one library log call, by what the application has done with loguru.

The call is `get_performers("bogus")`: it checks the category and logs one
error message, with no portal access. The first line replaces the module's
`logger` with an object that does nothing (the call without loguru); the others
are the same call through loguru, and the difference is what logging costs.
All rows are measured side by side in one run; stderr is sent to /dev/null
while it runs.
"""

import os
import statistics
import sys
import timeit

from loguru import logger

import tickora.endpoints.performers as performers
import tickora.endpoints.sectors  # noqa: F401  (a module that sets the logger up quietly)

N = 20_000
REPEAT = 7


class _Quiet:
    info = warning = error = staticmethod(lambda *a, **k: None)


def per_call(stmt) -> float:
    return statistics.median(timeit.repeat(stmt, number=N, repeat=REPEAT)) / N


def call():
    performers.get_performers("bogus")


def main():
    sys.stderr = open(os.devnull, "w")
    real = performers.logger
    handlers = str(logger)
    rows = []

    performers.logger = _Quiet()
    rows.append(("logger replaced by a no-op", per_call(call)))
    performers.logger = real

    rows.append((f"as imported: {handlers}", per_call(call)))

    logger.remove()
    rows.append(("no sink at all", per_call(call)))

    sink = logger.add(lambda m: None, format="{name} {message}")
    rows.append(("an application sink", per_call(call)))
    logger.disable("tickora")
    rows.append(('an application sink, logger.disable("tickora")', per_call(call)))
    logger.enable("tickora")
    logger.remove(sink)
    sys.stderr = sys.__stderr__

    base = rows[0][1]
    for label, t in rows:
        print(f"{t * 1e6:8.2f} us/call  (+{(t - base) * 1e6:6.2f} us logging)  {label}")


if __name__ == "__main__":
    main()
