"""Side-by-side timing shared by the benchmark scripts.

Both sides run in interleaved rounds, so they see the same machine load; each
round gives one ratio (peer time / tickora time), and the median ratio is
printed with the spread of the rounds (lowest and highest ratio).
"""

import statistics
import time


def per_call(fn, number):
    t0 = time.perf_counter()
    for _ in range(number):
        fn()
    return (time.perf_counter() - t0) / number


def compare(name, ours, theirs, *, rounds=9, number=1, peer="peer", target=None):
    """Times ours and theirs in interleaved rounds; prints and returns the median ratio."""
    ours(), theirs()  # warm both sides up
    t_ours, t_theirs, ratios = [], [], []
    for i in range(rounds):
        # alternate which side goes first, so neither always follows the other's garbage
        if i % 2:
            b = per_call(theirs, number)
            a = per_call(ours, number)
        else:
            a = per_call(ours, number)
            b = per_call(theirs, number)
        t_ours.append(a)
        t_theirs.append(b)
        ratios.append(b / a)
    ratio = statistics.median(ratios)
    goal = f" (target >= {target}x)" if target is not None else ""
    print(f"{name}: tickora {statistics.median(t_ours) * 1e3:.2f} ms, {peer} "
          f"{statistics.median(t_theirs) * 1e3:.2f} ms; ratio {ratio:.2f}x "
          f"[{min(ratios):.2f}-{max(ratios):.2f}] over {rounds} rounds{goal}")
    return ratio
