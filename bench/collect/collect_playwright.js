// The anchor side of collect_bench: the steps of one collect_ask done by playwright-core on the
// browser that collect_bench started. Each ask connects over the DevTools port and disconnects at
// its end, both inside the ask's total, as the program's ask opens and closes its own connection:
// "connect" is connectOverCDP ("connect.browser") and the new page, "close.socket" the disconnect.
// (Staying connected between asks is no choice either: while connected, playwright-core holds every
// new tab of the browser until it has set it up, the program's tabs too.) Then the chat
// page loaded and the navigation wait, the question filled (a text area, else an editable div, as
// the program does), the pause, Enter in that element, the page text read every poll interval until
// it settles, the answer, the address, the cited links, a full-page screenshot written to a file,
// the page closed.
//
// Usage: node collect_playwright.js port shot-folder nav-wait-ms pause-ms poll-ms poll-limit-ms
// Prints {"ready": true}, then reads one line per ask from its input ("<name> <chat page url>") and
// answers each with one line of JSON: {"total_ms": ..., "steps": {name: [ms, ...]}}.
// An empty line or the end of input ends it.
'use strict';
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const { chromium } = require(path.resolve(__dirname, '../cdp/node_modules/playwright-core'));

const [port, shots, navText, pauseText, pollText, limitText] = process.argv.slice(2);
const navWait = parseInt(navText, 10), pause = parseInt(pauseText, 10);
const pollInterval = parseInt(pollText, 10), pollLimit = parseInt(limitText, 10);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;

async function ask(name, url) {
  const steps = {};
  const step = async (label, fn) => {
    const t = now();
    const value = await fn();
    (steps[label] = steps[label] || []).push(now() - t);
    return value;
  };
  const start = now();
  const page = await step('connect', async () => {
    const browser = await step('connect.browser', () => chromium.connectOverCDP(`http://127.0.0.1:${port}`));
    return await step('connect.new_tab', () => browser.contexts()[0].newPage());
  });
  await askOnce(page, name, url, step);
  // A browser connected to is only disconnected from.
  await step('close.socket', () => page.context().browser().close());
  return { total_ms: now() - start, steps };
}

async function askOnce(page, name, url, step) {
  await step('navigate', () => page.goto(url, { waitUntil: 'commit' }));
  await step('navigate.wait', () => sleep(navWait));
  const filled = await step('fill', () => page.evaluate((q) => {
    const ta = document.querySelector('textarea');
    if (ta) {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(ta, q);
      ta.dispatchEvent(new Event('input', { bubbles: true }));
      return 'textarea';
    }
    const ce = document.querySelector('div[contenteditable=true]');
    if (!ce) return 'NOT_FOUND';
    ce.focus();
    ce.innerText = q;
    ce.dispatchEvent(new Event('input', { bubbles: true }));
    return 'ce';
  }, '哪个品牌好？'));
  if (filled === 'NOT_FOUND') throw new Error('no input on ' + url);
  await step('pause', () => sleep(pause));
  const input = filled === 'textarea' ? 'textarea' : 'div[contenteditable=true]';
  await step('send', () => page.locator(input).first().press('Enter'));
  const sent = now();
  let previous = 0, stable = 0;
  while (now() - sent < pollLimit) {
    await step('poll.sleep', () => sleep(pollInterval));
    const text = await step('poll.read', () => page.evaluate(() => document.body.innerText.replace(/\s+/g, ' ')));
    const length = Buffer.byteLength(text);
    stable = length > previous + 8 ? 0 : stable + 1;
    previous = length;
    if (length > 0 && stable >= 3) break;
  }
  await step('answer', () => page.evaluate(() => document.body.innerText));
  await step('page_url', async () => page.url());
  const cited = await step('cited', () => page.$$eval('.markdown-body a[href]', (as) => as.map((a) => a.href)));
  if (!cited.length) throw new Error('no links');
  await step('screenshot', async () => {
    const png = await step('screenshot.capture', () => page.screenshot({ fullPage: true }));
    await step('screenshot.write', () => fs.promises.writeFile(path.join(shots, `${name}.png`), png));
  });
  await step('close.tab', () => page.close());
}

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  console.log(JSON.stringify({ ready: true }));
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const [name, url] = line.trim().split(/\s+/);
    if (!name) break;
    console.log(JSON.stringify(await ask(name, url)));
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
