"""Home, Insights and Coach of the real application over a full history (see history.sh): 500
entries of 1,000 words, so 250 filler windows of 2,000 words and 500 vocabulary windows, in the
account of a HOME signed in to the fake services; WebKitWebDriver drives the main window. Home is
measured over 500 entries of 40 words as well: its refresh moves the whole history to the page.

- Home: an upload saved to the history makes the native side emit "history-changed"; from the
  page hearing it to the list's render (Home's refresh re-reads the history, the totals and the
  seen achievements first), and to the second animation frame after it.
- Insights and Coach: from the click on the view's entry in the sidebar to the render of its last
  card (Insights: the achievements) or of both chart cards (Coach), and to the second frame after.
Each figure is measured DICTORA_BENCH_VIEW_RUNS times (20); medians and p95 are printed.
"""
import datetime
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_backend  # noqa: E402
import figures  # noqa: E402
from webdriver_session import Driver, app_env, percentile, users_painting, wait_for  # noqa: E402

binary, root = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get('DICTORA_BENCH_VIEW_RUNS', '20'))
ENTRIES, WORDS, SHORT_WORDS = 500, 1000, 40
EMAIL = 'history.bench@example.com'
UPLOADED = 'Bench upload, one two three.'
FILLERS = ['um', 'uh', 'like', 'basically', 'actually', 'so']

# A watcher in the page: resolves once each target has had its children changed (the step that
# ends its render), with the time of the latest of those changes and of the second animation frame
# after it; nulls after 30 s.
WATCH = """
window.__until = (selectors) => new Promise((resolve) => {
  const seen = new Map();
  const observers = selectors.map((s) => {
    const observer = new MutationObserver((changes) => {
      if (seen.has(s) || !changes.some((c) => c.type === 'childList')) return;
      seen.set(s, performance.now());
      observer.disconnect();
      if (seen.size < selectors.length) return;
      const last = Math.max(...seen.values());
      requestAnimationFrame(() => requestAnimationFrame(() => resolve({last, frame: performance.now()})));
    });
    const node = document.querySelector(s);
    if (node) observer.observe(node, {subtree: true, childList: true});
    return observer;
  });
  setTimeout(() => { for (const o of observers) o.disconnect(); resolve({last: null, frame: null}); }, 30000);
});
return true;
"""


def words_of(rng, vocabulary, n):
    out = []
    for _ in range(n):
        out.append(rng.choice(FILLERS) if rng.random() < 0.04 else rng.choice(vocabulary))
    return ' '.join(out)


def write_history(folder, now_ms, words):
    """500 entries of `words` words, newest first, four a day back from now, with their totals and
    day rows."""
    rng = random.Random(14)
    syllables = ['ka', 'lo', 'mi', 'ten', 'ra', 'so', 'vu', 'pe', 'dar', 'ni', 'go', 'tel']
    vocabulary = sorted({''.join(rng.choice(syllables) for _ in range(rng.randint(1, 3)))
                         for _ in range(3000)})
    entries, daily = [], {}
    for i in range(ENTRIES):
        ts = now_ms - i * 6 * 3600 * 1000 - 60_000
        duration = words * 400  # 150 words a minute
        entries.append({'id': ENTRIES - i, 'timestamp_unix_ms': ts, 'duration_ms': duration,
                        'word_count': words, 'text': words_of(rng, vocabulary, words),
                        'error': None})
        day = datetime.datetime.fromtimestamp(ts / 1000).strftime('%Y-%m-%d')
        row = daily.setdefault(day, {'words': 0, 'count': 0, 'duration_ms': 0})
        row['words'] += words
        row['count'] += 1
        row['duration_ms'] += duration
    os.makedirs(folder, exist_ok=True)
    json.dump({'next_id': ENTRIES + 1, 'entries': entries, 'total_success_count': ENTRIES,
               'total_words': ENTRIES * words, 'total_duration_ms': ENTRIES * words * 400,
               'daily': daily}, open(f'{folder}/history.json', 'w'))


def write_analysis(folder, now_ms):
    """A coach analysis of today, so that no automatic analysis runs during the figures."""
    json.dump({'score': 70, 'breakdown': {'vocabulary': 70, 'grammar': 72, 'fluency': 68,
                                          'fillers': 55, 'variety': 71},
               'summary': 'Steady.', 'top_filler_words': [], 'weak_phrases': [],
               'actionable_advice': ['Pause instead of um.'], 'encouragement': 'Keep going.',
               'transcript_count': ENTRIES, 'generated_at_unix': now_ms // 1000,
               'vocabulary_suggestions': [], 'corpus_word_count': ENTRIES * WORDS},
              open(f'{folder}/language.json', 'w'))


def report(name, starts, results, key=None, aim=None):
    last = [r['last'] - t for t, r in zip(starts, results)]
    frame = [r['frame'] - t for t, r in zip(starts, results) if r['frame'] is not None]
    if key:
        figures.record(f'{key}, rendered', statistics.median(last))
        figures.record(f'{key}, to the next frame', statistics.median(frame), aim=aim)
    print(f'{name} over {len(last)} runs: to the render median {statistics.median(last):.1f} '
          f'ms, p95 {percentile(last, 95):.1f} ms; to the next frame median '
          f'{statistics.median(frame):.1f} ms, p95 {percentile(frame, 95):.1f} ms')


def measure_upload(d, wav):
    """One upload saved to the history: (the page's time of "history-changed", the list's watch)."""
    r = d.run("window.__heard = null;"
              "const watch = window.__until(['#list']);"
              "await window.__m.api.transcribeUpload(arguments[0], true);"
              "return {heard: window.__heard, ...(await watch)};", [wav])
    if not isinstance(r, dict) or r.get('error') or r['heard'] is None or r['last'] is None:
        raise SystemExit(f'history bench: the upload did not refresh Home: {r}')
    return r['heard'], r


def measure_view(d, view, selectors):
    """Enters `view` from Home: (the click's time, the watch of `selectors`)."""
    d.run("document.querySelector(\".nav-item[data-view='home']\").click(); return true;")
    r = d.run("const watch = window.__until(arguments[1]);"
              "const t = performance.now();"
              "document.querySelector(`.nav-item[data-view='${arguments[0]}']`).click();"
              "return {t, ...(await watch)};", [view, selectors])
    if not isinstance(r, dict) or r.get('error') or r['last'] is None:
        raise SystemExit(f'history bench: entering {view} changed nothing: {r}')
    return r['t'], r


def measure_views(d):
    """Insights and Coach, each entered from Home."""
    insights = ['#achievementsGrid']
    measure_view(d, 'insights', insights)
    runs = [measure_view(d, 'insights', insights) for _ in range(RUNS)]
    report('Insights render', [t for t, _ in runs], [r for _, r in runs], 'Insights', 100)

    charts = ['#fillerHistoryChart', '#vocabChart']
    measure_view(d, 'coach', charts)
    windows = d.run("return (await window.__m.api.fillerTimeline()).length;")
    runs = [measure_view(d, 'coach', charts) for _ in range(RUNS)]
    report(f'Coach charts ({windows} filler windows)', [t for t, _ in runs],
           [r for _, r in runs], 'Coach charts', 100)


def list_calls(d):
    """cmd_history_list from the page, whole and as Home (20 texts) and Insights (none) ask."""
    for texts, label in [(None, 'whole'), (20, "Home's, 20 texts"), (0, "Insights', no texts")]:
        times = d.run("const out = []; for (let i = 0; i < 5; i++) { const t = performance.now();"
                      " await window.__m.api.historyList(arguments[0] ?? undefined);"
                      " out.push(performance.now() - t); } return out;", [texts])
        print(f'cmd_history_list from the page, {label}: median {statistics.median(times):.1f} ms')
        figures.record(f'cmd_history_list from the page, {label}', statistics.median(times))


def session(work, ca, wav, words, views):
    """One application over 500 entries of `words` words: the Home figure, and with `views` those
    of Insights and Coach."""
    home = f'{work}/home-{words}'
    data = fake_backend.signed_in_home(home, f'{words}.{EMAIL}', onboarded=True)
    key = hashlib.sha256(f'{words}.{EMAIL}'.strip().lower().encode()).hexdigest()[:16]
    folder = f'{data}/accounts/{key}'
    now_ms = int(time.time() * 1000)
    write_history(folder, now_ms, words)
    write_analysis(folder, now_ms)
    d = Driver(binary, users_painting(app_env(home, DICTORA_TEST_CA_FILE=ca, DICTORA_LOG='warn')))
    try:
        d.load_api()
        wait_for(lambda: d.run("return document.querySelectorAll('#list .entry').length;"),
                 what='Home to list the history')
        d.run(WATCH)
        d.run("await window.__m.listen('history-changed', () => {"
              "  window.__heard = performance.now(); }); return true;")

        if views:
            list_calls(d)
            measure_views(d)
        # After the views: every upload takes the place of the oldest entry.
        measure_upload(d, wav)  # the first refresh after start-up warms the caches
        runs = [measure_upload(d, wav) for _ in range(RUNS)]
        report(f'"history-changed" to Home rendered ({ENTRIES} entries of {words} words)',
               [t for t, _ in runs], [r for _, r in runs],
               f'Home after "history-changed", {ENTRIES} x {words} words',
               60 if words == WORDS else None)
    finally:
        d.close()


def main():
    work = tempfile.mkdtemp(prefix='dictora-bench-history.')
    fake = None
    try:
        fake, ca = fake_backend.start(root, work, UPLOADED.lower(), UPLOADED)
        wav = f'{work}/upload.wav'
        subprocess.run(['sox', '-n', '-r', '16000', '-c', '1', '-b', '16', wav, 'synth', '1',
                        'sine', '440', 'vol', '0.3'], check=True)
        session(work, ca, wav, SHORT_WORDS, views=False)
        session(work, ca, wav, WORDS, views=True)
    finally:
        if fake and fake.poll() is None:
            fake.terminate()
            try:
                fake.wait(timeout=10)
            except subprocess.TimeoutExpired:
                fake.kill()
        shutil.rmtree(work, ignore_errors=True)


main()
