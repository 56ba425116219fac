// The real native side for the contract test: the fake services (tests/fakes), a prepared HOME
// and the test build's binary, driven over its test socket (DICTORA_TEST_IPC) by the pages' own
// command client. Everything started here is ended by its own handle.
import { spawn, type ChildProcess } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer, type Server, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

export const REPO = process.env.DICTORA_REPO ?? join(process.cwd(), '..');
export const BUILD = process.env.DICTORA_BUILD_DIR ?? join(REPO, 'build', 'test');
const PATIENCE_MS = 45_000;

function sleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

async function until(what: string, done: () => boolean, limitMs = 120_000): Promise<void> {
  const end = Date.now() + limitMs;
  while (!done()) {
    if (Date.now() > end) throw new Error(`${what} did not happen in time`);
    await sleep(20);
  }
}

export function writeFile(path: string, text: string): void {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

// --- the fake services ---------------------------------------------------------------------------

// `count` distinct loopback ports nobody listens on: each bound with port 0, so the system picks
// it, all held until the last is picked.
export async function freePorts(count: number): Promise<number[]> {
  const held: Server[] = [];
  try {
    for (let i = 0; i < count; i += 1) {
      const server = createServer();
      held.push(server);
      await new Promise<void>((done, fail) => server.once('error', fail).listen(0, '127.0.0.1', done));
    }
    return held.map((server) => (server.address() as { port: number }).port);
  } finally {
    await Promise.all(held.map((server) => new Promise((done) => server.close(done))));
  }
}

export class Fakes {
  readonly ca: string;
  private constructor(
    private readonly child: ChildProcess,
    private readonly dir: string,
    private readonly ports: { backend: number; auth: number },
  ) {
    this.ca = join(dir, 'tls', 'ca.pem');
  }

  // On free ports; `env` points the test build at them.
  static async start(): Promise<Fakes> {
    const dir = mkdtempSync(join(tmpdir(), 'dictora-fakes.'));
    const ready = join(dir, 'ready.json');
    const script = join(REPO, 'tests', 'fakes', 'fake_services.py');
    const child = spawn(
      'python3',
      [script, '--tls-dir', join(dir, 'tls'), '--ready-file', ready, '--backend-port', '0', '--auth-port', '0'],
      { stdio: ['ignore', 'ignore', 'inherit'] },
    );
    await until('the fake services', () => existsSync(ready) || child.exitCode !== null);
    if (child.exitCode !== null) throw new Error('the fake services did not start');
    const { ports } = JSON.parse(readFileSync(ready, 'utf8')) as { ports: { backend: number; auth: number } };
    return new Fakes(child, dir, ports);
  }

  get backend(): string {
    return `http://127.0.0.1:${this.ports.backend}`;
  }

  // The test build's addresses of the fakes, its CA, and a bridge port and sign-in callback ports
  // of its own.
  async env(): Promise<Record<string, string>> {
    const [bridge, ...oauth] = await freePorts(5);
    return {
      DICTORA_TEST_CA_FILE: this.ca,
      DICTORA_TEST_BACKEND_URL: this.backend,
      DICTORA_TEST_AUTH_URL: `https://127.0.0.1:${this.ports.auth}`,
      DICTORA_TEST_BRIDGE_PORT: String(bridge),
      DICTORA_TEST_OAUTH_PORTS: oauth.join(','),
    };
  }

  async control(method: string, path: string, body?: unknown): Promise<unknown> {
    const res = await fetch(`${this.backend}/__fake/${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  }

  async stop(): Promise<void> {
    if (this.child.exitCode === null) {
      this.child.kill('SIGTERM');
      await new Promise((done) => this.child.once('exit', done));
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// --- the HOME the binary starts in --------------------------------------------------------------

// The folder of an account's data, as the native side names it.
export function accountKey(email: string): string {
  return createHash('sha256').update(email.trim().toLowerCase()).digest('hex').slice(0, 16);
}

export class Home {
  readonly path = mkdtempSync(join(tmpdir(), 'dictora-home.'));
  get data(): string {
    return join(this.path, '.local', 'share', 'com.quorbin.app');
  }
  account(email: string): string {
    return join(this.data, 'accounts', accountKey(email));
  }
  remove(): void {
    rmSync(this.path, { recursive: true, force: true });
  }
}

// --- the binary and its test socket -------------------------------------------------------------

interface Pending {
  done: (message: Record<string, unknown>) => void;
}

export type Reply = { ok: unknown } | { err: string };

export class App {
  readonly events: { event: string; payload: unknown }[] = [];
  private socket!: Socket;
  private buffer = '';
  private next = 1;
  private readonly pending = new Map<number, Pending>();
  private closed = false;

  private constructor(
    readonly child: ChildProcess,
    readonly socketPath: string,
    private readonly errorsPath: string,
  ) {}

  static async start(home: Home, env: Record<string, string>): Promise<App> {
    const socketPath = join(home.path, 'ipc.sock');
    const full: Record<string, string> = {};
    for (const [k, v] of Object.entries(process.env)) {
      if (v !== undefined && (!k.startsWith('XDG_') || k === 'XDG_RUNTIME_DIR')) full[k] = v;
    }
    delete full.DICTORA_RESTARTED;
    delete full.DICTORA_LOG;
    // GSettings (the GNOME shortcut) writes into the HOME's own keyfile, never a dconf database.
    Object.assign(full, { HOME: home.path, DICTORA_TEST_IPC: socketPath, GSETTINGS_BACKEND: 'keyfile' }, env);
    const errorsPath = join(home.path, 'stderr.txt');
    const errors = openSync(errorsPath, 'a');
    const child = spawn(join(BUILD, 'app', 'dictora'), [], { env: full, stdio: ['ignore', 'ignore', errors] });
    closeSync(errors);
    const app = new App(child, socketPath, errorsPath);
    await app.connect();
    return app;
  }

  // How often the binary has opened its test socket so far (each start logs it once).
  listenings(): number {
    try {
      return readFileSync(this.errorsPath, 'utf8').split('test socket listening').length - 1;
    } catch {
      return 0;
    }
  }

  // After a restart: waits for the restarted process's socket (not the old one's last moments).
  async reconnect(listeningsBefore: number): Promise<void> {
    await until('the restarted binary', () => this.listenings() > listeningsBefore || this.child.exitCode !== null);
    await this.connect();
  }

  async connect(): Promise<void> {
    await until('the test socket', () => existsSync(this.socketPath) || this.child.exitCode !== null);
    for (;;) {
      try {
        this.socket = await new Promise<Socket>((done, fail) => {
          const s = connect(this.socketPath, () => done(s));
          s.once('error', fail);
        });
        break;
      } catch {
        if (this.child.exitCode !== null) throw new Error('the binary ended before its socket answered');
        await sleep(20);
      }
    }
    this.closed = false;
    this.buffer = '';
    const socket = this.socket;
    socket.setEncoding('utf8');
    socket.on('data', (chunk: string) => this.take(chunk));
    socket.on('close', () => {
      if (socket !== this.socket) return; // an earlier connection, replaced since
      this.closed = true;
      for (const p of this.pending.values()) p.done({ closed: true });
      this.pending.clear();
    });
  }

  private take(chunk: string): void {
    this.buffer += chunk;
    for (let nl = this.buffer.indexOf('\n'); nl >= 0; nl = this.buffer.indexOf('\n')) {
      const message = JSON.parse(this.buffer.slice(0, nl)) as Record<string, unknown>;
      this.buffer = this.buffer.slice(nl + 1);
      if ('event' in message) {
        this.events.push(message as { event: string; payload: unknown });
        continue;
      }
      const waiter = this.pending.get(message.id as number);
      this.pending.delete(message.id as number);
      waiter?.done(message);
    }
  }

  // One request line; resolves with the answer object ({"ok"} or {"err"}), or {closed: true}
  // when the process ended, or {timeout: true}.
  request(message: Record<string, unknown>, limitMs = PATIENCE_MS): Promise<Record<string, unknown>> {
    if (this.closed) return Promise.resolve({ closed: true });
    const id = this.next++;
    return new Promise((done) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        done({ timeout: true });
      }, limitMs);
      this.pending.set(id, {
        done: (m) => {
          clearTimeout(timer);
          done(m);
        },
      });
      this.socket.write(`${JSON.stringify({ ...message, id })}\n`);
    });
  }

  // Resolves with the first event `name` after the first `after` events.
  async event(name: string, after: number, limitMs = PATIENCE_MS): Promise<unknown> {
    await until(`the event ${name}`, () => this.events.slice(after).some((e) => e.event === name), limitMs);
    return this.events.slice(after).find((e) => e.event === name)?.payload;
  }

  get isClosed(): boolean {
    return this.closed;
  }

  async stop(): Promise<void> {
    this.socket?.destroy();
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGKILL');
      await new Promise((done) => this.child.once('exit', done));
    }
  }
}

// The bridge a page has, carried over the test socket: commands by name, framework operations
// ("plugin:...") as the main window's page calls them.
export function socketBridge(app: App, seen: (name: string, args: Record<string, unknown>, reply: Reply) => void) {
  return {
    async invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
      // The page bridge sends the argument object as JSON text; so does this.
      const wire = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      const message = name.startsWith('plugin:')
        ? { op: name, args: wire, window: 'history' }
        : { cmd: name, args: wire };
      const answer = await app.request(message);
      const reply: Reply =
        'ok' in answer
          ? { ok: answer.ok }
          : { err: typeof answer.err === 'string' ? answer.err : `no answer (${JSON.stringify(answer)})` };
      seen(name, wire, reply);
      if ('err' in reply) throw reply.err;
      return reply.ok;
    },
    async listen(): Promise<() => Promise<void>> {
      return async () => {};
    },
  };
}

export function readJson(path: string): unknown {
  return JSON.parse(readFileSync(path, 'utf8'));
}
