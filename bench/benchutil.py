"""Side-by-side timing and the loopback portal shared by the benchmark scripts.

Both sides run in interleaved rounds, so they see the same machine load; each
round gives one ratio (peer time / tickora time), and the median ratio is
printed with the spread of the rounds (lowest and highest ratio).
"""

import contextlib
import http.server
import statistics
import threading
import time


def per_call(fn, number):
    t0 = time.perf_counter()
    for _ in range(number):
        fn()
    return (time.perf_counter() - t0) / number


def timed_rounds(sides, *, rounds=9, number=1):
    """Each side's time per call in every round, after one warm-up call each."""
    for fn in sides:
        fn()
    times = [[] for _ in sides]
    order = list(range(len(sides)))
    for i in range(rounds):
        # alternate which side goes first, so none always follows another's garbage
        for k in reversed(order) if i % 2 else order:
            times[k].append(per_call(sides[k], number))
    return times


def compare(name, ours, theirs, *, rounds=9, number=1, peer="peer", target=None, also=None):
    """Times ours and theirs in interleaved rounds; prints and returns the median ratio.

    `also` names further sides (label: function) timed in the same rounds, for scale.
    """
    also = also or {}
    t_ours, t_theirs, *t_also = timed_rounds([ours, theirs, *also.values()], rounds=rounds, number=number)
    ratios = [b / a for a, b in zip(t_ours, t_theirs)]
    ratio = statistics.median(ratios)
    goal = f" (target >= {target}x)" if target is not None else ""
    scale = "".join(f"; {label} {statistics.median(t) * 1e3:.2f} ms" for label, t in zip(also, t_also))
    print(f"{name}: tickora {statistics.median(t_ours) * 1e3:.2f} ms, {peer} "
          f"{statistics.median(t_theirs) * 1e3:.2f} ms; ratio {ratio:.2f}x "
          f"[{min(ratios):.2f}-{max(ratios):.2f}] over {rounds} rounds{goal}{scale}")
    return ratio


def respond(handler, body):
    """Answers the handler's request with an HTML page."""
    handler.send_response(200)
    handler.send_header("Content-Type", "text/html; charset=utf-8")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


@contextlib.contextmanager
def serve(page_at, origins):
    """A loopback server standing in for `origins` through the fetch layer's origin map.

    It answers a GET with page_at(path): the page's bytes, or None for a 404.
    """
    import tickora.core.fetchers as fetchers

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page_at(self.path)
            if body is None:
                self.send_error(404)
            else:
                respond(self, body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    for origin in origins:
        fetchers.ORIGIN_MAP[origin] = f"http://127.0.0.1:{server.server_port}"
    try:
        yield server
    finally:
        for origin in origins:
            fetchers.ORIGIN_MAP.pop(origin, None)
        server.shutdown()


def figure(text):
    """A page figure as a float: thousands separators and "%" dropped, anything else NaN."""
    try:
        return float(text.replace(",", "").rstrip("%"))
    except ValueError:
        return float("nan")
