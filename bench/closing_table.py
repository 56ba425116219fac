"""The closing table of ./scripts/bench: every figure recorded during the run (bench/figures.py
lines, and the Google Benchmark results of the rows below), its anchor where one exists, the
ratio and the aim. Usage: closing_table.py <figures.jsonl> <folder of Google Benchmark JSON>"""
import glob
import json
import os
import sys

# Google Benchmark results shown in the table: (binary, benchmark name, label, aim in ms).
GBENCH = [
    ('bench_history', 'BM_HistoryListAnswer', 'cmd_history_list in the process, 500 x 1,000 words',
     30.0),
    ('bench_meetings', 'BM_ListMeetings_AllChanged', 'meeting list in the process, 200 changed', None),
    ('bench_meetings', 'BM_ListMeetings_FirstAfterStart',
     'meeting list in the process, first after a start, 200 unchanged', None),
    ('bench_meetings', 'BM_ListMeetings_Unchanged', 'meeting list in the process, 200 unchanged',
     None),
    ('bench_insights', 'BM_Command/filler_timeline', 'cmd_filler_timeline in the process', None),
    ('bench_insights', 'BM_Command/vocabulary', 'cmd_vocabulary in the process', None),
]
UNIT_MS = {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}


def figures_file(path):
    rows = []
    if os.path.exists(path):
        with open(path) as f:
            rows = [json.loads(line) for line in f if line.strip()]
    return rows


def gbench_rows(folder):
    rows = []
    results = {}
    for path in glob.glob(f'{folder}/*.json'):
        try:
            data = json.load(open(path))
        except (OSError, ValueError):
            continue
        binary = os.path.splitext(os.path.basename(path))[0]
        for b in data.get('benchmarks', []):
            results[(binary, b['name'].split('/min_time')[0])] = b
    for binary, name, label, aim in GBENCH:
        b = results.get((binary, name))
        if b is None:
            continue
        value = b['real_time'] * UNIT_MS.get(b.get('time_unit', 'ns'), 1e-6)
        rows.append({'name': label, 'value': value, 'unit': 'ms', 'anchor': None, 'aim': aim})
    return rows


def text(value, unit):
    if value is None:
        return '-'
    return f'{value:.1f}' if isinstance(value, float) or unit != 'frames' else str(value)


def main():
    rows = figures_file(sys.argv[1]) + gbench_rows(sys.argv[2])
    print('== closing table')
    if not rows:
        print('   no figures were recorded')
        return
    width = max(len(r['name']) + len(r['unit']) + 3 for r in rows)
    print(f'{"figure":<{width}} {"value":>9} {"anchor":>9} {"ratio":>6} {"aim":>8}  met')
    unmet = 0
    for r in rows:
        label = f'{r["name"]} ({r["unit"]})' if r['unit'] else r['name']
        anchor, aim, value = r.get('anchor'), r.get('aim'), r['value']
        ratio = f'{value / anchor:.2f}' if anchor else '-'
        met = '-' if aim is None else ('yes' if value <= aim + 1e-9 else 'no')
        unmet += met == 'no'
        print(f'{label:<{width}} {text(value, r["unit"]):>9} {text(anchor, r["unit"]):>9} '
              f'{ratio:>6} {text(aim, r["unit"]):>8}  {met}')
    print(f'== {len(rows)} figures, {unmet} aim(s) not met')
    # The figures are wall times: a machine shared with other work stretches them.
    load = ', '.join(f'{v:.1f}' for v in os.getloadavg())
    print(f'== load average at the end (1, 5, 15 min): {load} on {os.cpu_count()} CPUs')


main()
