"""The figures of a benchmark run, for the closing table that ./scripts/bench prints: each call
adds one JSON line to the file named by DICTORA_BENCH_FIGURES (nothing when it is unset)."""
import json
import os


def record(name, value, unit='ms', anchor=None, aim=None, source=None):
    """One figure: its name, value and unit, the anchor's value beside it (if any) and the aim
    (the largest value that meets it, if any)."""
    path = os.environ.get('DICTORA_BENCH_FIGURES')
    if not path:
        return
    row = {'name': name, 'value': value, 'unit': unit, 'anchor': anchor, 'aim': aim,
           'source': source}
    with open(path, 'a') as f:
        f.write(json.dumps(row) + '\n')
