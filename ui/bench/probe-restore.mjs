import { longest, ms, pageBench } from './page.mjs';
const block = (i) => `Step ${i}:\n\n\`\`\`sh\necho step ${i} && make target_${i}\n\`\`\`\n\n`;
let text = '';
for (let i = 0; text.length < 1_560_000; i++) text += block(i);
const messages = [];
for (let i = 0; i < 10; i++) messages.push({ id: `u${i}`, role: 'user', content: `Question ${i}`, timestamp: 1_700_000_000_000 + 2 * i }, { id: `a${i}`, role: 'assistant', content: i === 9 ? text : `Answer ${i}`, timestamp: 1_700_000_000_001 + 2 * i });
const session = { id: 'r', mode: 'chat', title: 'R', createdAt: 1, updatedAt: 1, messageCount: messages.length, workDir: null, pinned: false };
await pageBench('probe', async (open) => {
  const page = await open({ 'nalvo-ui': { language: 'en' }, 'nalvo-sessions': { sessions: { chat: [session], cowork: [], code: [], cua: [] }, activeSessionId: { chat: 'r', cowork: null, code: null, cua: null }, messages: { r: messages } } });
  const r = await page.evaluate(() => new Promise((done) => {
    const probe = window.__probe(true);
    const start = performance.now();
    let composer = 0;
    const wait = () => {
      if (!composer && document.querySelector('[data-testid="composer-input"]')) composer = performance.now() - start;
      if (!document.querySelector('[data-role="assistant"]') || document.querySelector('[data-md-pending]')) return requestAnimationFrame(wait);
      const drawn = performance.now() - start;
      setTimeout(() => { probe.stop(); done({ drawn, composer, frames: probe.frames.slice(1), longTasks: probe.longTasks, blocks: document.querySelectorAll('.code-block').length }); }, 500);
    };
    wait();
  }));
  console.log(`1.56 M answer of ${text.length} chars restored: composer ${ms(r.composer)}, drawn ${ms(r.drawn)}, ${r.blocks} code blocks, longest task ${longest(r.longTasks)}, longest frame ${ms(Math.max(0, ...r.frames))}`);
});
