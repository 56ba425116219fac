// The page test harness: Debian's Chromium, headless, driven by playwright-core, loads the built
// pages from a loopback static server. The native side is scripted here in Node and reaches the
// page on the same transport as the WebKit bridge (window.webkit.messageHandlers.dictora with
// replies), under the application's own bridge script; both are init scripts, so they survive
// reloads.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve } from 'node:path';
import { after, before } from 'node:test';
import * as esbuild from 'esbuild';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { ANSWERS, problemsOf, type Answer, type Command } from '../../src/answers.js';

// The runner (scripts/run-tests.mjs) names the repository and the built pages.
export const REPO = resolve(process.env.DICTORA_REPO ?? join(process.cwd(), '..'));
export const DIST = resolve(process.env.DICTORA_DIST ?? join(REPO, 'dist'));
const CHROMIUM = process.env.DICTORA_CHROMIUM ?? '/usr/bin/chromium';

// Flags for a quiet, offline browser: no sandbox (we run as root), no GPU, no background traffic.
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
}

// --- the built pages over loopback HTTP ---------------------------------------------------------

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// The policy the application sends with every page.
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
  "connect-src 'self'; font-src 'self'; media-src 'self'; object-src 'none'; frame-src 'none'; " +
  "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

export async function serveDist(dir: string = DIST): Promise<StaticServer> {
  const root = resolve(dir);
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(root, path));
    let ok = file.startsWith(root + '/');
    try {
      ok = ok && statSync(file).isFile();
    } catch {
      ok = false;
    }
    if (!ok) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers: Record<string, string> = { 'content-type': type, 'cache-control': 'no-store' };
    if (type === 'text/html') headers['content-security-policy'] = CONTENT_SECURITY_POLICY;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}

// --- answers recorded from the real binary ------------------------------------------------------

// The contract test (ctest -R pages_contract) writes what the test build answered to each
// command; every answer a test gives the page is checked against it.
const ANSWERS_FILE = resolve(process.env.DICTORA_ANSWERS ?? join(REPO, 'build', 'test', 'page-answers.json'));
type Recording = Record<string, { args: Record<string, unknown>; ok?: unknown; err?: string }[]>;
let recording: Recording | undefined;

function loadRecording(): Recording {
  if (!recording) {
    try {
      recording = JSON.parse(readFileSync(ANSWERS_FILE, 'utf8')) as Recording;
    } catch (e) {
      throw new Error(`no recorded answers at ${ANSWERS_FILE} (run ctest -R pages_contract first): ${String(e)}`);
    }
  }
  return recording;
}

function answersOf(cmd: string): unknown[] {
  return (loadRecording()[cmd] ?? []).filter((r) => 'ok' in r).map((r) => r.ok);
}

// A copy of the `which`-th answer the real binary gave to `cmd`; tests change its values, never
// its keys, where they need another answer.
export function recorded<C extends Command>(cmd: C, which = 0): Answer<C> {
  const all = answersOf(cmd);
  if (which >= all.length) throw new Error(`the recording has no answer ${which} of ${cmd}`);
  return structuredClone(all[which]) as Answer<C>;
}

// History ids are numbers; tests name their entries and take each name's number from here.
const ids = new Map<string, number>();
export function idOf(name: string): number {
  if (!ids.has(name)) ids.set(name, ids.size + 1);
  return ids.get(name) as number;
}

export type HistoryEntry = Answer<'cmd_history_list'>[number];

// A recorded successful history entry with the values of `over`.
export function historyEntry(over: Partial<HistoryEntry> = {}): HistoryEntry {
  const worked = recorded('cmd_history_list').find((e) => e.error === null);
  if (!worked) throw new Error('the recording has no successful history entry');
  return { ...worked, ...over };
}

// The first recorded item of a list answer with the values of `over`.
type Item<C extends Command> = Answer<C> extends (infer T)[] ? T : never;
export function recordedItem<C extends Command>(cmd: C, over: Partial<Item<C>> = {}): Item<C> {
  const list = recorded(cmd) as unknown as Item<C>[];
  if (!list.length) throw new Error(`the recording has no item of ${cmd}`);
  return { ...(list[0] as object), ...over } as Item<C>;
}

// A filler count as the binary sends it: every count names an alternative.
export function fillerCount(word: string, count: number): Item<'cmd_filler_timeline'>['counts'][number] {
  return { ...recordedItem('cmd_filler_timeline').counts[0], word, count };
}

// The recorded object answer of `cmd` with the values of `over`.
export function recordedWith<C extends Command>(cmd: C, over: Partial<Answer<C>> = {}, which = 0): Answer<C> {
  return { ...(recorded(cmd, which) as object), ...over } as Answer<C>;
}

// A vocabulary profile of no words, as the binary answers for an empty history.
export function emptyVocabulary(): Answer<'cmd_vocabulary'> {
  return {
    ...recorded('cmd_vocabulary'),
    ...{ total_words: 0, distinct_words: 0, used_once: 0, coverage_50: 0, coverage_80: 0, coverage_90: 0 },
    ...{ windows: [], top_content: [], top_overall: [], rare_content: [], curve: [] },
  };
}

// Objects whose keys are data, not names: any key goes.
const DATA_KEYED = new Set(['speaker_names']);

// The key sets of the objects at each place of the recorded answers (array items share a place).
interface KeyModel {
  union: Set<string>;
  common: Set<string>;
}
function keyModels(values: unknown[]): Map<string, KeyModel> {
  const models = new Map<string, KeyModel>();
  const walk = (v: unknown, path: string) => {
    if (Array.isArray(v)) {
      for (const item of v) walk(item, `${path}[]`);
    } else if (v && typeof v === 'object') {
      const keys = Object.keys(v);
      const m = models.get(path);
      if (m) {
        for (const k of keys) m.union.add(k);
        for (const k of m.common) if (!keys.includes(k)) m.common.delete(k);
      } else {
        models.set(path, { union: new Set(keys), common: new Set(keys) });
      }
      for (const [k, item] of Object.entries(v)) {
        if (!DATA_KEYED.has(k)) walk(item, `${path}.${k}`);
      }
    }
  };
  for (const v of values) walk(v, '');
  return models;
}

// Where `value` differs from what the binary sends for `cmd`: the shape the views read
// (answers.ts), and the keys of every object the recording has at the same place.
export function mismatchesOf(cmd: string, value: unknown): string[] {
  const shape = ANSWERS[cmd as Command];
  if (!shape) return [];
  const found = problemsOf(shape, value, cmd);
  const models = keyModels(answersOf(cmd));
  const walk = (v: unknown, path: string) => {
    if (Array.isArray(v)) {
      for (const item of v) walk(item, `${path}[]`);
    } else if (v && typeof v === 'object') {
      const m = models.get(path);
      if (m) {
        const keys = Object.keys(v);
        const extra = keys.filter((k) => !m.union.has(k));
        const missing = [...m.common].filter((k) => !keys.includes(k));
        if (extra.length) found.push(`${cmd}${path}: keys the binary never sends: ${extra.join(', ')}`);
        if (missing.length) found.push(`${cmd}${path}: keys the binary always sends are missing: ${missing.join(', ')}`);
      }
      for (const [k, item] of Object.entries(v)) {
        if (!DATA_KEYED.has(k)) walk(item, `${path}.${k}`);
      }
    }
  };
  walk(value, '');
  return found;
}

// --- the native side, scripted ------------------------------------------------------------------

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// A handler answers with a value (or a promise of one); throwing a string answers that error.
export type Handler = (args: Record<string, unknown>) => unknown;

// The command side of the application as the pages see it: named commands with JSON answers or
// error texts, "Command <name> not found" for any other name.
export class FakeNative {
  readonly calls: Call[] = [];
  // Answers given to the page that the binary would never send (see mismatchesOf).
  readonly mismatches: string[] = [];
  private readonly handlers = new Map<string, Handler>();

  constructor(handlers: Record<string, Handler> = {}) {
    this.on('cmd_app_version', () => recorded('cmd_app_version'));
    this.on('cmd_auth_status', () => null);
    for (const [name, handler] of Object.entries(handlers)) this.on(name, handler);
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  // A command answered only when the test says so; answer(value) or fail(text).
  hold(cmd: string): { answer(value: unknown): void; fail(text: string): void; called: Promise<void> } {
    let answer!: (v: unknown) => void;
    let fail!: (t: string) => void;
    let called!: () => void;
    const calledPromise = new Promise<void>((r) => (called = r));
    const result = new Promise<unknown>((res, rej) => {
      answer = res;
      fail = rej;
    });
    this.on(cmd, () => {
      called();
      return result;
    });
    return { answer, fail, called: calledPromise };
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  // Resolves once `cmd` has been called `count` times in all.
  calledTimes(cmd: string, count: number): Promise<void> {
    return new Promise((done) => {
      const check = () => {
        if (this.callsOf(cmd).length < count) return false;
        done();
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }
  private waiters: (() => boolean)[] = [];

  // One message from the page's bridge: {cmd, args} in, {"ok": value} or {"err": text} out.
  async handle(message: string): Promise<string> {
    const { cmd, args } = JSON.parse(message) as Call;
    this.calls.push({ cmd, args });
    this.waiters = this.waiters.filter((check) => !check());
    const handler = this.handlers.get(cmd);
    if (!handler) return JSON.stringify({ err: `Command ${cmd} not found` });
    try {
      const value = await handler(args);
      const answer = value === undefined ? null : value;
      for (const m of mismatchesOf(cmd, answer)) this.mismatches.push(m);
      return JSON.stringify({ ok: answer });
    } catch (e) {
      return JSON.stringify({ err: typeof e === 'string' ? e : String(e) });
    }
  }
}

// The application's own bridge script, taken from the native source that injects it.
function bridgeScript(): string {
  const marker = 'kBridgeScript = R"JS(';
  const stack = [join(REPO, 'app')];
  while (stack.length) {
    const dir = stack.pop() as string;
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        stack.push(path);
      } else if (entry.name.endsWith('.cpp') || entry.name.endsWith('.js')) {
        const text = readFileSync(path, 'utf8');
        const at = text.indexOf(marker);
        if (at < 0) continue;
        const start = at + marker.length;
        return text.slice(start, text.indexOf(')JS"', start));
      }
    }
  }
  throw new Error('the page bridge script was not found in the native sources');
}

// The WebKit message channel as Chromium has none: postMessage answers with the reply text. Each
// answer also leaves a mark once the page has handled it (a task after its promise callbacks),
// and every reload the page asks for is counted, so a test can tell that nothing reloaded.
const TRANSPORT = `(() => {
  window.__settled = [];
  window.__reloadRequests = 0;
  if (window.navigation) {
    window.navigation.addEventListener('navigate', (e) => {
      if (e.navigationType === 'reload') window.__reloadRequests++;
    });
  }
  const mark = (cmd) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => window.__settled.push(cmd);
    channel.port2.postMessage(null);
  };
  const dictora = {
    postMessage(message) {
      const cmd = (() => { try { return JSON.parse(message).cmd; } catch { return '?'; } })();
      return window.__dictoraNative(String(message)).then((reply) => { mark(cmd); return reply; });
    },
  };
  Object.defineProperty(window, 'webkit', { value: { messageHandlers: { dictora } } });
})();`;

// Browser storage that throws on every use, as a disabled or broken storage does.
const BROKEN_STORAGE = `(() => {
  const fail = () => { throw new DOMException('storage is not available', 'SecurityError'); };
  for (const name of ['getItem', 'setItem', 'removeItem', 'clear', 'key']) {
    Object.defineProperty(Storage.prototype, name, { value: fail });
  }
})();`;

// Takes the onboarding overlay away as soon as it is drawn, for the suites of the views behind
// it: a page without an account would otherwise stand behind the overlay's sign-in card. Each
// removal is counted in window.__onboardingSetAside.
const ONBOARDING_ASIDE = `(() => {
  window.__onboardingSetAside = 0;
  new MutationObserver((records) => {
    for (const r of records) {
      for (const node of r.addedNodes) {
        if (!(node instanceof HTMLElement) || !node.classList.contains('onb-root')) continue;
        node.remove();
        document.body.classList.remove('onb-open');
        document.querySelector('.app')?.removeAttribute('inert');
        window.__onboardingSetAside++;
      }
    }
  }).observe(document, { childList: true, subtree: true });
})();`;

// The bridge's event entry point, present in every page of the application.
interface BridgeWithDispatch {
  dispatch(name: string, payloadText: string): boolean;
}

export interface PageOptions {
  native?: FakeNative;
  // Entries put into browser storage before the first page script runs.
  storage?: Record<string, string>;
  brokenStorage?: boolean;
  deviceScaleFactor?: number;
  colorScheme?: 'light' | 'dark';
  viewport?: { width: number; height: number };
  // The page clock starts here (ms since the epoch) and runs on from it.
  clockAt?: number;
  // Leaves the onboarding overlay on screen; without it the overlay is taken away when drawn.
  onboarding?: boolean;
  // The web view's user agent (the browser's own by default, which never says "Mac").
  userAgent?: string;
}

export interface OpenedPage {
  page: Page;
  context: BrowserContext;
  native: FakeNative;
  loads: () => number;
  // Resolves once the page has finished loading `count` times in all.
  loaded(count: number): Promise<void>;
  emit(name: string, payload: unknown): Promise<void>;
  // Resolves once the page has handled the answer to `count` calls of `cmd`.
  settled(cmd: string, count?: number): Promise<void>;
  close(): Promise<void>;
}

export async function openPage(
  browser: Browser,
  server: StaticServer,
  path: string,
  options: PageOptions = {},
): Promise<OpenedPage> {
  const native = options.native ?? new FakeNative();
  const context = await browser.newContext({
    locale: 'en-US',
    timezoneId: 'America/New_York',
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
    colorScheme: options.colorScheme ?? 'light',
    viewport: options.viewport ?? { width: 1240, height: 760 },
    ...(options.userAgent ? { userAgent: options.userAgent } : {}),
  });
  await context.exposeFunction('__dictoraNative', (message: string) => native.handle(message));
  if (options.storage) {
    // Written once, before the first load only: later loads must see what the page left.
    const entries = JSON.stringify(options.storage);
    await context.addInitScript(`(() => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(${entries})) localStorage.setItem(k, v);
    })();`);
  }
  if (options.brokenStorage) await context.addInitScript(BROKEN_STORAGE);
  if (!options.onboarding) await context.addInitScript(ONBOARDING_ASIDE);
  await context.addInitScript(TRANSPORT);
  await context.addInitScript(bridgeScript());
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  let loads = 0;
  const loadWaiters: [number, () => void][] = [];
  page.on('load', () => {
    loads++;
    for (const [n, done] of loadWaiters) if (loads >= n) done();
  });
  await page.clock.install({ time: options.clockAt ?? Date.UTC(2025, 2, 9, 15, 0, 0) });
  await page.goto(server.origin + path);
  return {
    page,
    context,
    native,
    loads: () => loads,
    loaded: (count) =>
      new Promise<void>((done) => {
        if (loads >= count) done();
        else loadWaiters.push([count, done]);
      }),
    emit: async (name, payload) => {
      await page.evaluate(
        ([n, p]) => (window as unknown as { __dictora: BridgeWithDispatch }).__dictora.dispatch(n, p),
        [name, JSON.stringify(payload)] as const,
      );
    },
    settled: async (cmd, count = 1) => {
      await page.waitForFunction(
        ([c, n]) =>
          ((window as unknown as { __settled: string[] }).__settled ?? []).filter((x) => x === c)
            .length >= n,
        [cmd, count] as const,
      );
    },
    close: async () => {
      await context.close();
      if (native.mismatches.length) {
        throw new Error(`answers the binary would never send:\n${native.mismatches.join('\n')}`);
      }
    },
  };
}

// Page modules bundled on their own as a global, for tests that call them directly. Evaluated
// through the driver, which the page's policy does not govern; the modules then act on the page
// like its own (each bundle keeps module state of its own).
const bundles = new Map<string, Promise<string>>();
export function pageBundle(contents: string, globalName: string): Promise<string> {
  const key = `${globalName}\n${contents}`;
  let script = bundles.get(key);
  if (!script) {
    script = esbuild
      .build({
        stdin: { contents, resolveDir: join(REPO, 'ui'), loader: 'ts' },
        bundle: true,
        write: false,
        format: 'iife',
        globalName,
        target: 'es2022',
        logLevel: 'warning',
      })
      .then((r) => `${r.outputFiles[0].text};window.${globalName} = ${globalName};`);
    bundles.set(key, script);
  }
  return script;
}

// The main window's shared helpers (toasts, the confirmation, the theme, ...) as `__frame`.
export function frameHelpers(): Promise<string> {
  return pageBundle("export * from './src/frame/helpers.ts';", '__frame');
}

export async function loadFrameHelpers(page: Page): Promise<void> {
  await page.evaluate(await frameHelpers());
}

// One browser and one static server for a test file, started before its first test and closed
// after its last; the returned function opens a page on them.
export function pagesForThisFile(): (path: string, options?: PageOptions) => Promise<OpenedPage> {
  let browser: Browser | undefined;
  let server: StaticServer | undefined;
  before(async () => {
    browser = await launchBrowser();
    server = await serveDist();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return (path, options) => {
    if (!browser || !server) throw new Error('the browser is not started yet');
    return openPage(browser, server, path, options);
  };
}
