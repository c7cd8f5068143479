// Where a page's long task goes: records Chromium's timeline while a step
// runs and sums the main thread's own time in that step's longest task by
// kind of work (script, style, layout, paint, ...).

const CATEGORIES = ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'v8.execute'].join(',');

const KIND = {
  FunctionCall: 'script',
  EvaluateScript: 'script',
  TimerFire: 'script',
  FireAnimationFrame: 'script',
  FireIdleCallback: 'script',
  EventDispatch: 'script',
  RunMicrotasks: 'script',
  'v8.callFunction': 'script',
  'V8.Execute': 'script',
  MajorGC: 'gc',
  MinorGC: 'gc',
  'V8.GC_SCAVENGER': 'gc',
  'V8.GC_MARK_COMPACTOR': 'gc',
  'BlinkGC.AtomicPhase': 'gc',
  UpdateLayoutTree: 'style',
  RecalculateStyles: 'style',
  ParseAuthorStyleSheet: 'style',
  Layout: 'layout',
  'LocalFrameView::RunPostLayoutIntersectionObserverSteps': 'layout',
  PrePaint: 'paint',
  Paint: 'paint',
  Layerize: 'paint',
  UpdateLayer: 'paint',
  'LocalFrameView::UpdateLifecyclePhasesInternal': 'lifecycle',
  IntersectionObserverController: 'layout',
};

/** Starts recording; the returned function stops it and gives the breakdown. */
export async function traceStep(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const complete = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok));
  await cdp.send('Tracing.start', { categories: CATEGORIES, transferMode: 'ReportEvents' });
  return async () => {
    await cdp.send('Tracing.end');
    await complete;
    await cdp.detach();
    return breakdown(events);
  };
}

function mainThread(events) {
  // The page's renderer main thread: the one that ran the page's script.
  const names = events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  let best = null;
  let most = -1;
  for (const n of names) {
    const count = events.filter((e) => e.pid === n.pid && e.tid === n.tid && e.name === 'FunctionCall').length;
    if (count > most) [best, most] = [n, count];
  }
  return best;
}

/** Own time (less the nested events) of each event in one task, summed by kind, in ms. */
function taskBreakdown(mine, task) {
  const inside = mine
    .filter((e) => e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const own = new Map();
  const stack = [];
  for (const e of inside) {
    while (stack.length && stack[stack.length - 1].end <= e.ts) stack.pop();
    const parent = stack[stack.length - 1];
    if (parent) parent.child += e.dur;
    // Work nested in a known kind counts as that kind unless it names its own.
    const frame = { end: e.ts + e.dur, child: 0, kind: KIND[e.name] ?? parent?.kind ?? 'other' };
    stack.push(frame);
    own.set(e, frame);
  }
  const byKind = {};
  for (const [e, f] of own) byKind[f.kind] = (byKind[f.kind] ?? 0) + (e.dur - f.child) / 1000;
  const objects = inside.filter((e) => e.name === 'Layout').reduce((n, e) => n + (e.args?.beginData?.dirtyObjects ?? 0), 0);
  return { taskMs: task.dur / 1000, byKind, layoutObjects: objects, startUs: task.ts, endUs: task.ts + task.dur };
}

/** The main thread's longest task of the recording, and the next longest, each by kind of work. */
export function breakdown(events) {
  const main = mainThread(events);
  if (!main) return null;
  const mine = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && typeof e.dur === 'number');
  const all = mine.filter((e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask').sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  // Only outermost tasks: a task may be recorded under both names, one inside the other.
  const tasks = [];
  for (const t of all) if (!tasks.length || t.ts >= tasks[tasks.length - 1].ts + tasks[tasks.length - 1].dur) tasks.push(t);
  tasks.sort((a, b) => b.dur - a.dur);
  if (!tasks.length) return null;
  const longest = taskBreakdown(mine, tasks[0]);
  return { ...longest, next: tasks[1] ? taskBreakdown(mine, tasks[1]) : null };
}

/** "script 40.1, layout 30.2, ..." largest first. */
export function formatBreakdown(b) {
  if (!b) return 'no trace';
  const one = (t) => {
    const parts = Object.entries(t.byKind)
      .filter(([, v]) => v >= 0.5)
      .sort((a, c) => c[1] - a[1])
      .map(([k, v]) => `${k} ${v.toFixed(1)}`);
    return `${t.taskMs.toFixed(1)} ms (${parts.join(', ')}${t.layoutObjects ? `; ${t.layoutObjects} objects laid out` : ''})`;
  };
  return `longest task ${one(b)}${b.next ? `, next ${one(b.next)}` : ''}`;
}
