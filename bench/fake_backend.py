"""For the benchmarks that need a signed-in application: the fake backend and auth service
(tests/fakes/fake_services.py) answering transcriptions and cleanups at once, and a HOME signed in
to them."""
import json
import os
import subprocess
import time
import urllib.request

# The control address of the running fakes (set by start()).
CONTROL = None


def control(method, op, body=None):
    req = urllib.request.Request(f'{CONTROL}/{op}', method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={'Content-Type': 'application/json'})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read() or b'null')


def start(root, work, transcript, polished):
    """Starts the fake services on free ports, answering every transcription with `transcript`
    and every cleanup with `polished`, and points the test build at them through this process's
    environment (which the applications it starts inherit). Returns the process and the path of
    the CA certificate to trust."""
    global CONTROL
    ready = f'{work}/ready.json'
    deadline = time.time() + 300
    fake = subprocess.Popen(
        ['python3', f'{root}/tests/fakes/fake_services.py', '--tls-dir', f'{work}/tls',
         '--ready-file', ready, '--backend-port', '0', '--auth-port', '0'],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while fake.poll() is None and not os.path.exists(ready) and time.time() < deadline:
        time.sleep(0.02)
    if not os.path.exists(ready):
        if fake.poll() is None:
            fake.kill()
        raise SystemExit("bench: the fake services did not start")
    ports = json.load(open(ready))['ports']
    backend = f"http://127.0.0.1:{ports['backend']}"
    CONTROL = f'{backend}/__fake'
    os.environ['DICTORA_TEST_BACKEND_URL'] = backend
    os.environ['DICTORA_TEST_AUTH_URL'] = f"https://127.0.0.1:{ports['auth']}"
    control('POST', 'reset')
    control('POST', 'rules', [
        {'listener': 'backend', 'path': '/v1/transcribe', 'body': {'text': transcript}},
        {'listener': 'backend', 'path': '/v1/polish',
         'body': {'choices': [{'message': {'content': polished}}]}}])
    return fake, json.load(open(ready))['ca']


# The settings of a user past the first run.
ONBOARDED = {'microphone_id': None, 'hotkey_push_to_talk': 'Ctrl+Win',
             'hotkey_toggle': 'Ctrl+Win+Space', 'vocabulary': '', 'beep_on_start': True,
             'beep_on_stop': True, 'type_into_focused_app': True, 'save_to_history': True,
             'ai_cleanup': True, 'language': 'en', 'auto_record_meetings': True,
             'theme': 'system', 'meeting_language': 'auto', 'onboarding_done': True,
             'dev_panel': False, 'hands_free_double_tap': True, 'hotkeys_migrated': True}


def signed_in_home(home, email, onboarded=False):
    """A HOME of a later run signed in as `email` (a new user of the fake auth service); returns
    its data folder. `onboarded`: past the first run, so that no onboarding stands over the
    window (its blurred backdrop would be repainted under every frame measured)."""
    control('POST', 'users', {'email': email, 'password': 'pw-bench-1'})
    tokens = control('POST', 'tokens', {'email': email})
    data = f'{home}/.local/share/com.quorbin.app'
    os.makedirs(data)
    open(f'{data}/.autostart_initialized', 'w').write('1')
    json.dump({'refresh_token': tokens['refresh_token'], 'email': email},
              open(f'{data}/session.json', 'w'))
    if onboarded:
        json.dump(ONBOARDED, open(f'{data}/settings.json', 'w'), indent=2)
    return data
