// The page sources' structure: no import cycles, views reach each other only through the frame.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix, relative, resolve } from 'node:path';
import { test } from 'node:test';

const repo = process.env.DICTORA_REPO ?? resolve('..');
const src = join(repo, 'ui', 'src');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return entry.name.endsWith('.ts') ? [path] : [];
  });
}

// Module (relative to src/, with '/') -> the modules it imports or re-exports, types included.
function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of sourceFiles(src)) {
    const text = readFileSync(file, 'utf8');
    const targets: string[] = [];
    for (const m of text.matchAll(/^\s*(?:import|export)\b[^;]*?\bfrom\s+'(\.[^']+)'/gms)) {
      const target = resolve(dirname(file), m[1].replace(/\.js$/, '.ts'));
      targets.push(relative(src, target).split(/[\\/]/).join(posix.sep));
    }
    for (const m of text.matchAll(/^\s*import\s+'(\.[^']+)'/gm)) {
      const target = resolve(dirname(file), m[1].replace(/\.js$/, '.ts'));
      targets.push(relative(src, target).split(/[\\/]/).join(posix.sep));
    }
    graph.set(relative(src, file).split(/[\\/]/).join(posix.sep), targets);
  }
  return graph;
}

// Every cycle reachable in the graph, each as the path that closes it (depth-first search).
function findCycles(graph: Map<string, string[]>): string[][] {
  const cycles: string[][] = [];
  const done = new Set<string>();
  const path: string[] = [];
  const onPath = new Set<string>();
  const visit = (module: string): void => {
    if (onPath.has(module)) {
      cycles.push([...path.slice(path.indexOf(module)), module]);
      return;
    }
    if (done.has(module) || !graph.has(module)) return;
    onPath.add(module);
    path.push(module);
    for (const next of graph.get(module) ?? []) visit(next);
    path.pop();
    onPath.delete(module);
    done.add(module);
  };
  for (const module of graph.keys()) visit(module);
  return cycles;
}

test('the cycle finder finds what it should', () => {
  const cases: [Record<string, string[]>, string[][]][] = [
    [{ a: ['b'], b: ['c'], c: [] }, []],
    [{ a: ['b'], b: ['a'] }, [['a', 'b', 'a']]],
    [{ a: ['b'], b: ['c'], c: ['a'] }, [['a', 'b', 'c', 'a']]],
    [{ a: ['a'] }, [['a', 'a']]],
    [{ a: ['b', 'c'], b: ['d'], c: ['d'], d: [] }, []],
  ];
  for (const [edges, cycles] of cases) {
    assert.deepEqual(findCycles(new Map(Object.entries(edges))), cycles, JSON.stringify(edges));
  }
});

test('no module of the pages imports itself back, directly or not', () => {
  const graph = importGraph();
  assert.ok(graph.size > 40, `only ${graph.size} modules found under ${src}`);
  const cycles = findCycles(graph).map((c) => c.join(' -> '));
  assert.deepEqual(cycles, []);
});

// The view a module belongs to (views/<key>.ts or views/<key>/...), or null.
function viewOf(module: string): string | null {
  const m = /^views\/([^/.]+)(?:\.ts$|\/)/.exec(module);
  return m ? m[1] : null;
}

// Shared by the views and no view themselves.
const SHARED_VIEW_MODULES = new Set(['views/records.ts']);

test('a view imports no other view (the frame links them)', () => {
  const crossings: string[] = [];
  for (const [module, targets] of importGraph()) {
    const own = viewOf(module);
    if (own === null) continue;
    for (const target of targets) {
      const other = viewOf(target);
      if (other !== null && other !== own && !SHARED_VIEW_MODULES.has(target)) {
        crossings.push(`${module} -> ${target}`);
      }
      if (target === 'frame/start.ts' || target === 'frame/views.ts') {
        crossings.push(`${module} -> ${target}`);
      }
    }
  }
  assert.deepEqual(crossings, []);
});

// Markup reaches the DOM only through frame/markup.ts, which takes the template's results. A line
// that assigns or appends to innerHTML / outerHTML (dotted or bracketed), inserts HTML next to an
// element, parses a fragment or writes into the document is a sink.
const MARKUP_SINKS =
  /(?:\.(?:innerHTML|outerHTML)|\[\s*['"`](?:innerHTML|outerHTML)['"`]\s*\])\s*\+?=(?!=)|\binsertAdjacentHTML\s*\(|\bcreateContextualFragment\s*\(|\bdocument\.write(?:ln)?\s*\(/;

test('the sink pattern tells sinks from reads', () => {
  const cases: [string, boolean][] = [
    ['el.innerHTML = x;', true],
    ['el.innerHTML=x;', true],
    ['el.innerHTML += x;', true],
    ['el.outerHTML = x;', true],
    ["el['innerHTML'] = x;", true],
    ['el.insertAdjacentHTML("beforeend", x);', true],
    ['range.createContextualFragment(x);', true],
    ['document.write(x);', true],
    ['document.writeln(x);', true],
    ['const m = el.innerHTML;', false],
    ['if (el.innerHTML === "") return;', false],
    ['el.textContent = x;', false],
    ['el.insertAdjacentText("beforeend", x);', false],
  ];
  for (const [line, sink] of cases) assert.equal(MARKUP_SINKS.test(line), sink, line);
});

test('no module but the markup template hands markup to the DOM', () => {
  const sinks: string[] = [];
  for (const file of sourceFiles(src)) {
    const module = relative(src, file).split(/[\\/]/).join(posix.sep);
    if (module === 'frame/markup.ts') continue;
    readFileSync(file, 'utf8')
      .split('\n')
      .forEach((line, i) => {
        if (MARKUP_SINKS.test(line)) sinks.push(`${module}:${i + 1}`);
      });
  }
  assert.deepEqual(sinks, []);
});
