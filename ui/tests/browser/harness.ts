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
  private readonly handlers = new Map<string, Handler>();

  constructor(handlers: Record<string, Handler> = {}) {
    this.on('cmd_app_version', () => '0.2.4');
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
      return JSON.stringify({ ok: value === undefined ? null : value });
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
    close: () => context.close(),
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
