// A person's road through the pizza order form, in Debian's Chromium: open
// the form, fill it in, tick two toppings, send it, read the confirmation.
// A name that is HTML must come back as text and run nothing.
//
//   node order_test.mjs BUILD_DIR ARTIFACT_DIR
//
// Starts BUILD_DIR/bin/webcraft-serve on a free loopback port and keeps
// screenshots in ARTIFACT_DIR. Exits non-zero on the first failure.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [buildDir, artifactDir] = process.argv.slice(2);
if (!buildDir || !artifactDir) {
  console.error('usage: node order_test.mjs BUILD_DIR ARTIFACT_DIR');
  process.exit(2);
}
mkdirSync(artifactDir, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`failed: ${what}`);
  console.log(`ok: ${what}`);
}

// Starts the server and resolves with its port once it says where it listens.
function startServer(work) {
  const server = spawn(join(buildDir, 'bin', 'webcraft-serve'),
      ['--listen', '127.0.0.1:0', '--temp-root', join(work, 'requests')],
      { stdio: ['ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let said = '';
    const timer = setTimeout(() => reject(new Error(`server did not start: ${said}`)), 10000);
    server.stderr.on('data', (chunk) => {
      said += chunk;
      const match = said.match(/listening on http:\/\/127\.0\.0\.1:(\d+)\//);
      if (match) {
        clearTimeout(timer);
        resolve({ server, port: Number(match[1]) });
      }
    });
    server.on('exit', () => reject(new Error(`server ended: ${said}`)));
  });
}

async function order(page, base, name, shot) {
  await page.goto(`${base}/cgi-win/pizza.exe`);
  await page.fill('input[name="name"]', name);
  await page.fill('input[name="address"]', '1 Main St');
  await page.fill('input[name="phone"]', '555-0100');
  await page.selectOption('select[name="city"]', { label: 'Arcadia ($1.00)' });
  await page.check('input[name="topping"][value="pepperoni"]');
  await page.check('input[name="topping"][value="sausage"]');
  await page.screenshot({ path: join(artifactDir, `${shot}-form.png`), fullPage: true });
  await Promise.all([page.waitForNavigation(), page.click('input[type="submit"]')]);
  await page.screenshot({ path: join(artifactDir, `${shot}-confirmation.png`), fullPage: true });
  return page.textContent('pre');
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'webcraft-browser-'));
  // Started as root, the server runs the programs as nobody, who must pass
  // through to the request directories.
  chmodSync(work, 0o711);
  const { server, port } = await startServer(work);
  const executablePath = execFileSync('which', ['chromium']).toString().trim();
  const browser = await chromium.launch({
    executablePath, headless: true, timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(15000);
    const dialogs = [];
    page.on('dialog', async (dialog) => {
      dialogs.push(dialog.message());
      await dialog.dismiss();
    });
    const base = `http://127.0.0.1:${port}`;

    const plain = await order(page, base, 'Ann Baker', 'plain');
    check(/Order Confirmation/.test(await page.title()), 'the confirmation page is shown');
    check(plain.includes('Name: Ann Baker'), 'the name comes back');
    check(plain.includes('City: Arcadia ($1.00)'), 'the chosen city comes back');
    check(plain.includes('Toppings: pepperoni, sausage'), 'both toppings come back in order');

    const hostile = '<img src=x onerror=alert(1)>';
    const echoed = await order(page, base, hostile, 'hostile');
    check(echoed.includes(`Name: ${hostile}`), 'an HTML name is shown as text');
    check(await page.locator('pre img').count() === 0, 'no element is made from the name');
    check(dialogs.length === 0, 'no dialog was raised');
  } finally {
    await browser.close();
    server.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
