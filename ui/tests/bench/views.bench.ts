// Figures of the Mind Map and Meeting views: the layout's frame times with 300 pages and 600
// links over the 412 steps of a load (seeded, in Node), and the render of a two-hour meeting of
// 3,000 segments into its detail panel in headless Chromium.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import * as esbuild from 'esbuild';
import {
  ALPHA_DECAY,
  ALPHA_MIN,
  fitView,
  layoutStep,
  placeNodes,
  seededRandom,
  type GraphEdge,
  type GraphNode,
} from '../../src/views/mind/layout.js';
import { launchBrowser, REPO, serveDist } from '../browser/harness.js';

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

// The main threads of this process's Chromium renderers: their CPU time, unlike the wall time,
// hardly changes when other work shares the machine.
function rendererPids(): number[] {
  const parents = new Map<number, number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone already
    }
  }
  const descends = (pid: number): boolean => {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) if (p === process.pid) return true;
    return false;
  };
  return [...parents.keys()].filter((pid) => {
    try {
      return descends(pid) && readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
    } catch {
      return false;
    }
  });
}

// CPU milliseconds (user and system) of the main threads of `pids`, at the clock tick's grain.
function mainThreadCpuMs(pids: number[]): number {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone already
    }
  }
  return ticks * 10;
}

function layoutFrames(): void {
  const random = seededRandom(20);
  const n = 300;
  const edges: GraphEdge[] = [];
  const seen = new Set<string>();
  while (edges.length < 600) {
    const a = Math.floor(random() * n);
    const b = Math.floor(random() * n);
    const key = `${Math.min(a, b)}-${Math.max(a, b)}`;
    if (a === b || seen.has(key)) continue;
    seen.add(key);
    edges.push({ a: Math.min(a, b), b: Math.max(a, b) });
  }
  const degree = new Array<number>(n).fill(0);
  for (const { a, b } of edges) {
    degree[a]!++;
    degree[b]!++;
  }
  const graph: GraphNode[] = degree.map((d, i) => ({
    slug: `p${i}`, title: `Page ${i}`, kind: 'idea', tags: [], words: (i * 37) % 900, degree: d,
  }));
  const nodes = placeNodes([], graph, random);
  const times: number[] = [];
  for (let alpha = 1; alpha > ALPHA_MIN; alpha *= ALPHA_DECAY) {
    const start = performance.now();
    layoutStep(nodes, edges, alpha, random);
    fitView(nodes, 900, 520);
    times.push(performance.now() - start);
  }
  console.log(
    `mind map layout, 300 nodes / 600 edges: ${times.length} steps, median ${median(times).toFixed(3)} ms, ` +
      `worst ${Math.max(...times).toFixed(3)} ms per frame`,
  );
}

async function meetingRender(): Promise<void> {
  const bundle = await esbuild.build({
    stdin: {
      contents: "export { renderMeetingDetail } from './src/views/meeting.ts';",
      resolveDir: join(REPO, 'ui'),
      loader: 'ts',
    },
    bundle: true,
    write: false,
    format: 'iife',
    globalName: '__meeting',
    target: 'es2022',
    logLevel: 'warning',
  });
  const browser = await launchBrowser();
  const server = await serveDist();
  try {
    const page = await browser.newPage({ viewport: { width: 1240, height: 760 } });
    await page.goto(`${server.origin}/history.html`);
    await page.evaluate(bundle.outputFiles[0]!.text);
    await page.evaluate(() => {
      const speakers = ['you', 'others', 's1', 's2', 'Ann Smith'];
      const segments = Array.from({ length: 3000 }, (_, i) => ({
        t_ms: i * 2400,
        speaker: speakers[i % speakers.length]!,
        text: `Segment ${i}: we talked about the budget, the plan and who does what next week.`,
      }));
      (window as unknown as { __fixture: unknown }).__fixture = {
        id: 'm', started_at_ms: 0, duration_ms: 7_200_000, segments, speaker_names: { s1: 'Bea' },
        notes: null, notes_error: null,
      };
      document.querySelector<HTMLElement>('section.view-meeting')!.hidden = false;
      document.getElementById('meetingDetail')!.hidden = false;
      document.getElementById('mdTranscript')!.hidden = false;
    });
    const renderers = rendererPids();
    const times: number[] = [];
    const cpu: number[] = [];
    for (let run = 0; run < 7; run++) {
      const before = mainThreadCpuMs(renderers);
      times.push(
        await page.evaluate(() => {
          const w = window as unknown as { __fixture: unknown; __meeting: { renderMeetingDetail(m: unknown): void } };
          const start = performance.now();
          w.__meeting.renderMeetingDetail(w.__fixture);
          void document.getElementById('mdTranscript')!.offsetHeight; // style and layout included
          return performance.now() - start;
        }),
      );
      cpu.push(mainThreadCpuMs(renderers) - before);
    }
    console.log(
      `meeting detail render, 3,000 segments (with layout): median ${median(times).toFixed(1)} ms, ` +
        `worst ${Math.max(...times).toFixed(1)} ms over ${times.length} runs; renderer main thread CPU ` +
        `median ${median(cpu)} ms, worst ${Math.max(...cpu)} ms`,
    );
  } finally {
    await browser.close();
    await server.close();
  }
}

layoutFrames();
await meetingRender();
