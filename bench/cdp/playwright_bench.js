// The same steps as cdp_bench, done by playwright-core driving the same Chromium: launch,
// a new page (target, session, domains), one evaluate round trip, one full-page screenshot
// written as PNG. Prints the median of each step in milliseconds as one JSON object.
// Usage: node playwright_bench.js [rounds]
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const fixtures = path.resolve(__dirname, '../../tests/fixtures/cdp');
const rounds = Math.max(1, parseInt(process.argv[2] || '5', 10));
const evaluations = 50;

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const now = () => Number(process.hrtime.bigint()) / 1e6;

async function main() {
  const server = http.createServer((req, res) => {
    const file = path.join(fixtures, path.basename(req.url.split('?')[0]));
    fs.readFile(file, (err, body) => {
      if (err) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'Content-Type': file.endsWith('.html') ? 'text/html; charset=utf-8' : 'image/png' });
      res.end(body);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/page.html`;
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vantorel-pw-bench-'));
  const samples = { launch_to_alive: [], connect: [], evaluate: [], screenshot: [] };

  for (let round = 0; round < rounds; round++) {
    let t = now();
    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-background-networking', '--disable-sync', '--no-first-run',
        '--disable-component-update', '--mute-audio', '--window-size=1440,1100'],
    });
    samples.launch_to_alive.push(now() - t);
    const context = await browser.newContext({ viewport: null });

    t = now();
    const page = await context.newPage();
    samples.connect.push(now() - t);

    await page.goto(url, { waitUntil: 'load' });
    for (let i = 0; i < evaluations; i++) {
      t = now();
      const v = await page.evaluate('1+1');
      samples.evaluate.push(now() - t);
      if (v !== 2) throw new Error('evaluate gave a wrong answer');
    }

    t = now();
    await page.screenshot({ fullPage: true, path: path.join(tmp, 'shot.png') });
    samples.screenshot.push(now() - t);

    await page.close();
    await browser.close();
  }
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
  const out = { rounds };
  for (const [step, v] of Object.entries(samples)) out[step] = median(v);
  console.log(JSON.stringify(out));
}

main().catch((e) => { console.error(e); process.exit(1); });
