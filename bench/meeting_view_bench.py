"""The Meeting view of the real application over a year of meetings (see meeting_view.sh): 200
stored one-hour meetings of 1,500 segments and one two-hour meeting of 3,000 segments, in the
account of a HOME signed in to the fake services; WebKitWebDriver drives the main window.

- The meeting list: from the click on "All meetings" to the list's render (cmd_list_meetings
  and the rows), and to the second animation frame after it.
- The 3,000-segment meeting: from the click on its row to its first screen of transcript (the
  first change of the transcript, and the second frame after it) and to all of it (every segment
  in the page, and the second frame after that).
- Scrolling its transcript by 120 px a frame over 240 frames: the median frame, and the frames
  that took longer than 1.5 frames of the idle page.
- The live transcript of a recording at 3,000 segments: each "meeting-transcript" event brings
  the whole list with one segment more; the time the page takes to handle it, layout included.
Each figure is measured DICTORA_BENCH_VIEW_RUNS times (20); medians and p95 are printed.
"""
import hashlib
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_backend  # noqa: E402
import figures  # noqa: E402
from webdriver_session import Driver, app_env, percentile, users_painting, wait_for  # noqa: E402

binary, root = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get('DICTORA_BENCH_VIEW_RUNS', '20'))
EMAIL = 'meeting.view.bench@example.com'
MEETINGS, HOUR_SEGMENTS, LONG_SEGMENTS = 200, 1500, 3000
SPEAKERS = ['you', 'others', 's1', 's2', 'Ann Smith']

# Resolves once `selector` has had its children changed, with the time of that change and of the
# second animation frame after it; nulls after 30 s.
WATCH = """
window.__changed = (selector) => new Promise((resolve) => {
  const node = document.querySelector(selector);
  const observer = new MutationObserver(() => {
    observer.disconnect();
    const last = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => resolve({last, frame: performance.now()})));
  });
  observer.observe(node, {childList: true});
  setTimeout(() => { observer.disconnect(); resolve({last: null, frame: null}); }, 30000);
});
// Resolves once `selector` holds `count` elements matching `item`, checked every frame.
window.__filled = (selector, item, count) => new Promise((resolve) => {
  const check = () => {
    if (document.querySelectorAll(`${selector} ${item}`).length >= count) {
      const last = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => resolve({last, frame: performance.now()})));
    } else requestAnimationFrame(check);
  };
  check();
});
return true;
"""


def segments(n, seed):
    return [{'t_ms': i * 2400, 'speaker': SPEAKERS[(i + seed) % len(SPEAKERS)],
             'text': f'Segment {i}: we talked about the budget, the plan and who does what '
                     f'next week.'} for i in range(n)]


def meeting(mid, started, n):
    return {'id': mid, 'started_at_ms': started, 'duration_ms': n * 2400, 'language': 'en',
            'segments': segments(n, started % 5), 'speaker_names': {'s1': 'Bea'},
            'notes': {'title': f'Planning {mid}', 'tldr': 'The plan stands.', 'summary': 'Fine.',
                      'key_topics': [{'heading': 'Budget', 'points': ['kept']}],
                      'action_items': ['You: send the agenda']},
            'notes_error': None}


def write_meetings(folder, now_ms):
    """200 one-hour meetings a day apart and, newest, the long one; every file an hour old, as
    stored meetings are."""
    os.makedirs(folder, exist_ok=True)
    files = []
    for k in range(MEETINGS):
        mid = f'bench-{k:03d}'
        files.append((f'{folder}/{mid}.json',
                      meeting(mid, now_ms - (k + 2) * 86_400_000, HOUR_SEGMENTS)))
    files.append((f'{folder}/bench-long.json', meeting('bench-long', now_ms - 3_600_000,
                                                        LONG_SEGMENTS)))
    old = time.time() - 3600
    for path, m in files:
        with open(path, 'w') as f:
            json.dump(m, f, indent=2)
        os.utime(path, (old, old))


def report(name, values, aim=None):
    print(f'{name} over {len(values)} runs: median {statistics.median(values):.1f} ms, '
          f'p95 {percentile(values, 95):.1f} ms')
    figures.record(name, statistics.median(values), 'ms', aim=aim)


def open_long(d):
    """Clicks the long meeting's row: (the click's time, the first change, every segment)."""
    return d.run(
        "const first = window.__changed('#mdTranscript');"
        f"const all = first.then(() => window.__filled('#mdTranscript', '.mseg', {LONG_SEGMENTS}));"
        "const row = [...document.querySelectorAll('#meetingList .mrow')]"
        "  .find((r) => r.textContent.includes('Planning bench-long'));"
        "const t = performance.now(); row.click();"
        "return {t, first: await first, all: await all};")


def back_to_list(d):
    """Clicks "All meetings": (the click's time, the list's watch)."""
    return d.run("const watch = window.__changed('#meetingList');"
                 "const t = performance.now(); document.getElementById('mdBack').click();"
                 "return {t, ...(await watch)};")


def scroll_frames(d):
    """Scrolls the open transcript 120 px a frame: the frame times."""
    return d.run("""
const box = document.getElementById('mdTranscript');
box.scrollTop = 0;
const times = [];
await new Promise((resolve) => {
  let last = null;
  const step = (now) => {
    if (last !== null) times.push(now - last);
    last = now;
    if (times.length >= 240 || box.scrollTop + box.clientHeight >= box.scrollHeight - 1) {
      resolve();
      return;
    }
    box.scrollTop += 120;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
});
return times;""")


def live_updates(d):
    """The live transcript at 3,000 segments and more: the page's time per event."""
    return d.run(f"""
const base = {json.dumps(segments(LONG_SEGMENTS, 0))};
window.__dictora.dispatch('meeting-status', JSON.stringify('recording'));
window.__dictora.dispatch('meeting-transcript', JSON.stringify(JSON.stringify(base)));
await new Promise((r) => setTimeout(r, 500));
const times = [];
for (let i = 0; i < {RUNS}; i++) {{
  base.push({{t_ms: base.length * 2400, speaker: 'you', text: `Live segment ${{i}}.`}});
  const text = JSON.stringify(JSON.stringify(base));
  const t = performance.now();
  window.__dictora.dispatch('meeting-transcript', text);
  void document.getElementById('meetingTranscript').scrollHeight;
  times.push(performance.now() - t);
  await new Promise((r) => requestAnimationFrame(r));
}}
const shown = document.querySelectorAll('#meetingTranscript .mseg').length;
window.__dictora.dispatch('meeting-status', JSON.stringify('stopped'));
return {{times, shown}};""")


def main():
    work = tempfile.mkdtemp(prefix='dictora-bench-meeting-view.')
    fake = d = None
    try:
        fake, ca = fake_backend.start(root, work, 'x', 'x')
        home = f'{work}/home'
        data = fake_backend.signed_in_home(home, EMAIL, onboarded=True)
        key = hashlib.sha256(EMAIL.strip().lower().encode()).hexdigest()[:16]
        write_meetings(f'{data}/accounts/{key}/meetings', int(time.time() * 1000))
        d = Driver(binary, users_painting(app_env(home, DICTORA_TEST_CA_FILE=ca, DICTORA_LOG='warn')))
        d.load_api()
        d.run(WATCH)
        d.run("document.querySelector(\".nav-item[data-view='meeting']\").click(); return true;")
        wait_for(lambda: d.run("return document.querySelectorAll('#meetingList .mrow').length;")
                 == MEETINGS + 1, what='the meeting list')
        open_long(d)
        d.run("document.querySelector(\".mtab[data-tab='transcript']\").click(); return true;")
        calls = d.run("const out = []; for (let i = 0; i < 5; i++) { const t = performance.now();"
                      " await window.__m.api.listMeetings(); out.push(performance.now() - t); }"
                      " return out;")
        print(f'cmd_list_meetings from the page: median {statistics.median(calls):.1f} ms')
        idle = d.run("const out = []; for (let i = 0; i < 9; i++) { const t = performance.now();"
                     " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                     " out.push(performance.now() - t); } return out;")
        print(f'two frames of the idle page (for scale): median {statistics.median(idle):.1f} ms')

        first, first_frame, every, every_frame, lists, list_frames = [], [], [], [], [], []
        for _ in range(RUNS):
            r = back_to_list(d)
            if r['last'] is None:
                raise SystemExit('meeting view bench: the list did not render')
            lists.append(r['last'] - r['t'])
            list_frames.append(r['frame'] - r['t'])
            r = open_long(d)
            first.append(r['first']['last'] - r['t'])
            first_frame.append(r['first']['frame'] - r['t'])
            every.append(r['all']['last'] - r['t'])
            every_frame.append(r['all']['frame'] - r['t'])
        report(f'meeting list ({MEETINGS + 1} meetings) rendered', lists)
        report('meeting list to the next frame', list_frames, 100)
        report(f'meeting of {LONG_SEGMENTS} segments, first screen rendered', first)
        report('meeting first screen to the next frame', first_frame, 100)
        report(f'meeting of {LONG_SEGMENTS} segments, all of it rendered', every)
        report('meeting all of it to the next frame', every_frame, 300)

        # A dropped frame: longer than 1.5 idle frames (a median of the scroll's own frames would
        # call none slow when all of them are).
        frame = statistics.median(idle) / 2
        frames = scroll_frames(d)
        typical = statistics.median(frames)
        slow = [f for f in frames if f > 1.5 * frame]
        print(f'scrolling the transcript: {len(frames)} frames, median {typical:.1f} ms, '
              f'worst {max(frames):.1f} ms, {len(slow)} longer than 1.5 idle frames '
              f'({1.5 * frame:.1f} ms)')
        figures.record('meeting transcript scrolled, median frame', typical)
        figures.record('meeting transcript scrolled, dropped frames of 240', len(slow), 'frames',
                       aim=0)

        live = live_updates(d)
        if live['shown'] != LONG_SEGMENTS + RUNS:
            raise SystemExit(f'meeting view bench: the live transcript shows {live["shown"]}')
        report(f'live transcript update at {LONG_SEGMENTS} segments', live['times'], 16)
    finally:
        if d:
            d.close()
        if fake and fake.poll() is None:
            fake.terminate()
            fake.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


main()
