// The steps of one collect_ask done by playwright-core on the browser that collect_bench started
// (connected over its DevTools port): a new page, the chat page loaded and the 9 s wait, the
// question filled, 0.9 s, Enter, the page text read every 3 s until it settles, the answer, the
// address, the cited links, a full-page screenshot, the page closed. Prints the median total in
// milliseconds as JSON. Usage: node collect_playwright.js port url rounds shot-folder
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require(path.resolve(__dirname, '../cdp/node_modules/playwright-core'));

const [port, url, roundsText, shots] = process.argv.slice(2);
const rounds = Math.max(1, parseInt(roundsText || '3', 10));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function ask(context, round) {
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'commit' });
  await sleep(9000);
  const filled = await page.evaluate((q) => {
    const ta = document.querySelector('textarea');
    if (!ta) return 'NOT_FOUND';
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(ta, q);
    ta.dispatchEvent(new Event('input', { bubbles: true }));
    return 'textarea';
  }, '哪个品牌好？');
  if (filled !== 'textarea') throw new Error('no input');
  await sleep(900);
  await page.locator('textarea').press('Enter');
  const start = now();
  let previous = 0, stable = 0;
  while (now() - start < 75000) {
    await sleep(3000);
    const length = Buffer.byteLength(await page.evaluate(() => document.body.innerText.replace(/\s+/g, ' ')));
    stable = length > previous + 8 ? 0 : stable + 1;
    previous = length;
    if (length > 0 && stable >= 3) break;
  }
  await page.evaluate(() => document.body.innerText);
  page.url();
  const cited = await page.$$eval('.markdown-body a[href]', (as) => as.map((a) => a.href));
  if (!cited.length) throw new Error('no links');
  fs.mkdirSync(shots, { recursive: true });
  await page.screenshot({ fullPage: true, path: path.join(shots, `shot-${round}.png`) });
  await page.close();
}

async function main() {
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const context = browser.contexts()[0];
  const totals = [];
  for (let round = 0; round < rounds; round++) {
    const t = now();
    await ask(context, round);
    totals.push(now() - t);
  }
  await browser.close();
  console.log(JSON.stringify({ rounds, total: median(totals) }));
}

main().catch((e) => { console.error(e); process.exit(1); });
