// The remote page in headless Chromium against the real program, which follows the Live simulator.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BASE_URL, delay, launchBrowser, saveScreenshot, startShow, waitFor } from './harness.mjs';

const PROJECT = 'Festival <Set> & "Friends"';
const TRICKY = [
  ['Intro', 0],
  ['Verse <1>', 16],
  ['Tom & "Jerry"', 32],
  ["Don't stop", 48],
  ['<img src=x onerror="window.injected=1">', 64],
];
// More than a hundred sections, so row numbers pass 99.
const CUES = [...TRICKY, ...Array.from({ length: 100 }, (_, k) => [`Part ${k + 6}`, 64 + 16 * (k + 1)])];
const barBeat = (beats) => `${Math.floor(beats / 4) + 1}.${Math.floor(beats % 4) + 1}`;
const INFO = `${CUES.length} sections - ${PROJECT}`;

const DESKTOP = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844 };

let show;
let browser;

before(async () => {
  show = await startShow({ project_name: PROJECT, tempo: 120, signature: [4, 4], cues: CUES });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await show?.close();
});

async function openPage(viewport, contextOptions = {}) {
  const context = await browser.newContext({ viewport, ...contextOptions });
  const page = await context.newPage();
  await page.goto(`${BASE_URL}/`);
  return { context, page };
}

async function waitForRows(page, count = CUES.length) {
  // The program reads the locators on its structure poll, every 5 s.
  await page.waitForFunction((n) => document.querySelectorAll('#listWrap .cue-row').length === n, count,
    { timeout: 15000 });
}

// Requests overlap, so a late answer may briefly show an older state (at most one refresh long):
// checks that follow a change retry until they hold.
async function eventually(check, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      if (Date.now() > deadline) throw err;
      await delay(100);
    }
  }
}

async function api(method, path) {
  const res = await fetch(`${BASE_URL}${path}`, { method });
  return res.json();
}

// The program answers a command before carrying it out; the simulator shows when it arrived.
async function selectAndSettle(index) {
  await api('POST', `/api/select/${index}`);
  await waitFor(`the simulator at section ${index}`,
    async () => (await show.hooks.getState()).current_song_time === CUES[index][1]);
}

async function ensureStopped() {
  if ((await show.hooks.getState()).is_playing) {
    await api('POST', '/api/stop');
    await waitFor('the simulator to stop', async () => !(await show.hooks.getState()).is_playing);
  }
}

function rowsOf(page) {
  return page.evaluate(() => [...document.querySelectorAll('#listWrap .cue-row')].map((row) => ({
    classes: [...row.classList].filter((c) => c !== 'cue-row'),
    num: row.querySelector('.cue-num').textContent,
    name: row.querySelector('.cue-name').textContent,
    pos: row.querySelector('.cue-pos').textContent,
    fill: row.style.backgroundImage,
    role: row.getAttribute('role'),
    tabIndex: row.tabIndex,
  })));
}

function fillPercent(backgroundImage) {
  const match = /rgba\(48, 209, 88, 0\.26\) 0%, rgba\(48, 209, 88, 0\.18\) ([\d.]+)%, transparent ([\d.]+)%, transparent 100%/
    .exec(backgroundImage);
  assert.ok(match, `a progress fill, got "${backgroundImage}"`);
  assert.equal(match[1], match[2]);
  return Number(match[1]); // the browser drops a trailing ".0" when it reads the style back
}

function headerOf(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      pill: text('statusText'),
      pillPlaying: document.getElementById('statusPill').classList.contains('playing'),
      name: text('npName'),
      pos: text('npPos'),
      sel: text('npSel'),
      selName: document.querySelector('#npSel .sel-name')?.textContent ?? null,
      tSection: text('tSection'),
      tSelected: text('tSelected'),
      button: document.getElementById('fabBtn').className,
      label: document.getElementById('fabBtn').dataset.label,
      banner: document.getElementById('offlineBanner').classList.contains('visible'),
      placeholder: document.querySelector('#listWrap .empty p')?.textContent ?? null,
    };
  });
}

describe('layouts', () => {
  // What tells the layouts apart: the right column, the header padding, the button and its label.
  const LAYOUT = {
    phone: { column: null, header: '20px 24px 0px', buttonHeight: 56, round: true, nameSize: 28 },
    'phone-landscape': { column: null, header: '10px 16px 4px', buttonHeight: 56, round: true, nameSize: 26 },
    'tablet-narrow': { column: '320px', header: '28px 32px 0px', buttonHeight: 54, round: false, nameSize: 34 },
    'tablet-wide': { column: '340px', header: '22px 28px 0px', buttonHeight: 56, round: false },
    desktop: { column: '360px', header: '22px 28px 14px', buttonHeight: 56, round: false },
    'desktop-compact': { column: '360px', header: '16px 28px 10px', buttonHeight: 56, round: false },
  };
  const CASES = [
    { size: [1000, 640], layout: 'phone-landscape' },
    { size: [1000, 650], layout: 'desktop-compact', nameSize: 30 },
    { size: [1000, 720], layout: 'desktop-compact', nameSize: 30 },
    { size: [1000, 721], layout: 'desktop', nameSize: 34 },
    { size: [1440, 900], layout: 'desktop', nameSize: 46.08 },
    { size: [899, 1000], layout: 'tablet-wide', nameSize: 28.768 },
    { size: [819, 1000], layout: 'tablet-narrow' },
    { size: [699, 900], layout: 'phone' },
    { size: [390, 844], layout: 'phone' },
    { size: [844, 390], layout: 'phone-landscape', nameMaxWidth: '424px' },
  ];

  test('the window size picks the layout, and resizing switches it without a reload', async () => {
    const { context, page } = await openPage(DESKTOP);
    await waitForRows(page);
    try {
      for (const { size: [width, height], layout, nameSize, nameMaxWidth } of CASES) {
        await page.setViewportSize({ width, height });
        const want = LAYOUT[layout];
        const got = await page.evaluate(() => {
          const style = (el, pseudo) => getComputedStyle(el, pseudo);
          const shell = style(document.querySelector('.shell')).gridTemplateColumns.split(' ');
          const button = document.getElementById('fabBtn');
          const box = button.getBoundingClientRect();
          const icons = ['iconPlay', 'iconStop'].filter((id) => style(document.getElementById(id)).display !== 'none');
          const transport = document.getElementById('transport').getBoundingClientRect();
          return {
            column: shell.length === 2 ? shell[1] : null,
            header: style(document.querySelector('.header')).padding,
            buttonHeight: Math.round(box.height),
            round: Math.round(box.width) === Math.round(box.height),
            label: style(button, '::after').display !== 'none',
            icons,
            nameSize: parseFloat(style(document.getElementById('npName')).fontSize),
            nameMaxWidth: style(document.getElementById('npName')).maxWidth,
            transportHeight: transport.height,
            transportAtBottom: Math.round(transport.bottom) === window.innerHeight,
            pageScrolls: document.documentElement.scrollHeight > window.innerHeight,
          };
        });
        const where = `${width}x${height} (${layout})`;
        assert.equal(got.column, want.column, `${where}: right column`);
        assert.equal(got.header, want.header, `${where}: header padding`);
        assert.equal(got.buttonHeight, want.buttonHeight, `${where}: button height`);
        assert.equal(got.round, want.round, `${where}: round button`);
        // Phones show the state's icon alone; the panels show the label and no icon.
        assert.deepEqual(got.icons, want.round ? ['iconPlay'] : [], `${where}: icons`);
        assert.equal(got.label, !want.round, `${where}: label`);
        const expectedSize = nameSize ?? want.nameSize;
        if (expectedSize) assert.ok(Math.abs(got.nameSize - expectedSize) < 0.05, `${where}: name size ${got.nameSize}`);
        if (nameMaxWidth) assert.equal(got.nameMaxWidth, nameMaxWidth, `${where}: name cut`);
        if (layout === 'phone-landscape') {
          assert.ok(got.transportHeight >= 70 && got.transportAtBottom, `${where}: transport pinned at the bottom`);
        }
        assert.equal(got.pageScrolls, false, `${where}: the page itself never scrolls`);
        await saveScreenshot(page, `layout-${width}x${height}`);
      }
    } finally {
      await context.close();
    }
  });
});

describe('show state', () => {
  test('a snapshot renders as pill, now playing, selected line, numbered rows and the progress fill', async () => {
    await ensureStopped();
    await selectAndSettle(2);
    const requests = [];
    const { context, page } = await openPage(DESKTOP);
    page.on('request', (req) => requests.push(req.url()));
    const scriptErrors = [];
    page.on('pageerror', (err) => scriptErrors.push(err.message));
    try {
      await page.reload();
      await waitForRows(page);
      await page.waitForFunction(() => document.getElementById('npName').textContent === 'Tom & "Jerry"');
      const header = await headerOf(page);
      assert.deepEqual(header, {
        pill: 'STOP',
        pillPlaying: false,
        name: 'Tom & "Jerry"',
        pos: '9.1',
        sel: 'Selected: Tom & "Jerry" · 9.1',
        selName: 'Tom & "Jerry"',
        tSection: 'Tom & "Jerry"  ·  9.1',
        tSelected: INFO,
        button: 'btn-play play-mode',
        label: 'PLAY',
        banner: false,
        placeholder: null,
      });

      const rows = await rowsOf(page);
      assert.deepEqual(rows.map((r) => r.num), CUES.map((_, i) => String(i + 1).padStart(2, '0')));
      assert.deepEqual(rows.map((r) => r.name), CUES.map(([name]) => name), 'names render literally');
      assert.deepEqual(rows.map((r) => r.pos), CUES.map(([, beats]) => barBeat(beats)));
      assert.deepEqual(rows[2].classes, ['selected', 'stopped-current']);
      assert.equal(fillPercent(rows[2].fill), 0);
      assert.ok(rows.every((r, i) => i === 2 || (r.classes.length === 0 && r.fill === '')), 'no other row styled');
      assert.ok(rows.every((r) => r.role === 'button' && r.tabIndex === 0));
      assert.equal(await page.evaluate(() => document.querySelectorAll('#listWrap img').length + (window.injected ?? 0)), 0,
        'markup in a cue name stays text');

      // The faces come from the program itself; nothing the page loads leaves it.
      const fonts = await page.evaluate(async () => {
        await document.fonts.ready;
        return ['600 34px "DM Sans"', '500 15px "DM Sans"', 'italic 300 13px "DM Sans"', '400 11px "DM Mono"',
          '500 13px "DM Mono"'].map((font) => document.fonts.check(font, 'A') &&
          [...document.fonts].some((f) => f.status === 'loaded' && font.includes(f.family.replace(/"/g, ''))));
      });
      assert.deepEqual(fonts, [true, true, true, true, true]);
      const outside = requests.filter((url) => !url.startsWith(`${BASE_URL}/`));
      assert.deepEqual(outside, []);
      assert.ok(requests.some((url) => url.startsWith(`${BASE_URL}/assets/fonts/`) && url.endsWith('.woff2')));
      assert.deepEqual(scriptErrors, []);
      await saveScreenshot(page, 'state-desktop');
    } finally {
      await context.close();
    }
  });

  test('a row chosen by click, long press or key cues the simulator and shows as selected', async () => {
    await ensureStopped();
    const { context, page } = await openPage(PHONE);
    try {
      await waitForRows(page);
      const rowAt = (i) => page.locator('#listWrap .cue-row').nth(i);
      const WAYS = [
        { index: 60, how: 'click', act: async () => rowAt(60).click() },
        {
          index: 7, how: 'press held across list refreshes',
          act: async () => {
            const box = await page.evaluate(async () => {
              document.querySelectorAll('#listWrap .cue-row')[7].scrollIntoView({ block: 'center' });
              await new Promise((resolve) => setTimeout(resolve, 300));
              const r = document.querySelectorAll('#listWrap .cue-row')[7].getBoundingClientRect();
              return { x: r.x, y: r.y, width: r.width, height: r.height };
            });
            await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
            await page.mouse.down();
            await delay(600);
            await page.mouse.up();
          },
        },
        { index: 3, how: 'Enter on a focused row', act: async () => { await rowAt(3).focus(); await delay(600); await page.keyboard.press('Enter'); } },
        { index: 4, how: 'Space on a focused row', act: async () => { await rowAt(4).focus(); await page.keyboard.press(' '); } },
      ];
      for (const { index, how, act } of WAYS) {
        await act();
        await waitFor(`${how}: simulator cued to section ${index}`,
          async () => (await show.hooks.getState()).current_song_time === CUES[index][1]);
        await eventually(async () => {
          const rows = await rowsOf(page);
          assert.deepEqual(rows.map((r, i) => [i, r.classes]).filter(([, c]) => c.length),
            [[index, ['selected', 'stopped-current']]], how);
          const header = await headerOf(page);
          assert.equal(header.selName, CUES[index][0], how);
          assert.equal(header.sel, `Selected: ${CUES[index][0]} · ${barBeat(CUES[index][1])}`, how);
          const visible = await page.evaluate((i) => {
            const list = document.getElementById('listWrap').getBoundingClientRect();
            const row = document.querySelectorAll('#listWrap .cue-row')[i].getBoundingClientRect();
            return row.top >= list.top - 1 && row.bottom <= list.bottom + 1;
          }, index);
          assert.ok(visible, `${how}: the selected row is scrolled into view`);
        });
      }
      await saveScreenshot(page, 'selected-phone');

      // A performer scrolling away from the current row is left where they scrolled to.
      const scrolled = await page.evaluate(async () => {
        const list = document.getElementById('listWrap');
        list.scrollTop = list.scrollHeight;
        const top = list.scrollTop;
        await new Promise((resolve) => setTimeout(resolve, 1000));
        return [top, list.scrollTop];
      });
      assert.ok(scrolled[0] > 1000);
      assert.equal(scrolled[1], scrolled[0]);
    } finally {
      await context.close();
    }
  });

  test('the button plays and stops the simulator, and the page follows', async () => {
    await ensureStopped();
    await selectAndSettle(5);
    const { context, page } = await openPage(DESKTOP);
    try {
      await waitForRows(page);
      await page.waitForFunction(() => document.getElementById('fabBtn').dataset.label === 'PLAY');
      await page.click('#fabBtn');
      await waitFor('the simulator to play', async () => (await show.hooks.getState()).is_playing);
      await eventually(async () => {
        const header = await headerOf(page);
        assert.equal(header.pill, 'PLAY');
        assert.equal(header.button, 'btn-play stop-mode');
        assert.equal(header.label, 'STOP');
        assert.equal(header.sel, INFO, 'no selected line while playing');
        // Playback moves on through section 5, so its fill grows.
        const rows = await rowsOf(page);
        assert.deepEqual(rows.map((r, i) => [i, r.classes]).filter(([, c]) => c.length), [[5, ['current']]]);
        assert.ok(fillPercent(rows[5].fill) > 0);
      }, 10000);
      await saveScreenshot(page, 'playing-desktop');

      await page.click('#fabBtn');
      await waitFor('the simulator to stop', async () => !(await show.hooks.getState()).is_playing);
      await eventually(async () => {
        const header = await headerOf(page);
        assert.equal(header.pill, 'STOP');
        assert.equal(header.button, 'btn-play play-mode');
        assert.equal(header.label, 'PLAY');
        assert.equal(header.sel, `Selected: ${CUES[5][0]} · ${barBeat(CUES[5][1])}`);
      });
    } finally {
      await context.close();
    }
  });

  test('the offline banner shows while the program is gone and hides when it answers again', async () => {
    const { context, page } = await openPage(PHONE);
    try {
      await waitForRows(page);
      await show.stopProgram();
      await page.waitForSelector('#offlineBanner.visible', { timeout: 5000 });
      const header = await headerOf(page);
      assert.equal(header.tSelected, INFO, 'the last state stays on screen');
      assert.equal((await rowsOf(page)).length, CUES.length);
      const banner = await page.evaluate(() => {
        const el = document.getElementById('offlineBanner');
        const list = document.getElementById('listWrap').getBoundingClientRect();
        return { text: el.textContent, bottom: el.getBoundingClientRect().bottom, listTop: list.top };
      });
      assert.equal(banner.text, '⚠No connection to Mac');
      assert.ok(banner.bottom <= banner.listTop + 0.5, 'on a phone the banner pushes the list down');
      await saveScreenshot(page, 'offline-phone');
    } finally {
      await show.startProgram();
    }
    try {
      await page.waitForSelector('#offlineBanner:not(.visible)', { state: 'attached', timeout: 10000 });
    } finally {
      await context.close();
    }
  });

  test('while offline on a desktop the banner covers the list and catches clicks', async () => {
    const { context, page } = await openPage(DESKTOP);
    try {
      await waitForRows(page);
      await page.route('**/api/state', (route) => route.abort());
      await page.waitForSelector('#offlineBanner.visible');
      const covered = await page.evaluate(() => {
        const list = document.getElementById('listWrap').getBoundingClientRect();
        const hit = document.elementFromPoint(list.left + list.width / 2, list.top + 40);
        return hit.closest('#offlineBanner') !== null;
      });
      assert.ok(covered);
      await saveScreenshot(page, 'offline-desktop');
    } finally {
      await context.close();
    }
  });
});

describe('snapshots the program sends in rarer moments', () => {
  // Served through request interception: start-up answers and edge values the running program
  // does not produce on demand.
  test('a 503 during start-up renders as an empty stopped show without the banner', async () => {
    const { context, page } = await openPage(PHONE);
    try {
      await waitForRows(page);
      await page.route('**/api/state', (route) => route.fulfill({
        status: 503, contentType: 'application/json', body: '{"error": "app not ready"}',
      }));
      await delay(300); // lets answers already on their way land first
      await page.waitForSelector('#listWrap .empty');
      assert.deepEqual(await headerOf(page), {
        pill: 'STOP', pillPlaying: false, name: '—', pos: '—', sel: '0 sections - Project', selName: null,
        tSection: '—', tSelected: '0 sections - Project', button: 'btn-play play-mode', label: 'PLAY',
        banner: false, placeholder: 'Waiting for sections…',
      });
      await page.route('**/api/state', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: 'not json' }));
      await page.waitForSelector('#offlineBanner.visible');
      assert.equal(await page.textContent('#listWrap .empty p'), 'Waiting for sections…', 'a bad body changes nothing else');
    } finally {
      await context.close();
    }
  });

  test('edge values of a snapshot', async () => {
    const cues = (n, extra = {}) => Array.from({ length: n }, (_, i) => ({ name: `S${i}`, time: i * 4, position: `${i + 1}.1`, progress: 0, ...(extra[i] || {}) }));
    const CASES = [
      { what: 'progress 0.375', s: { current_index: 1, cues: cues(3, { 1: { progress: 0.375 } }) }, fill: [1, 37.5] },
      { what: 'progress above 1', s: { is_playing: true, current_index: 1, cues: cues(3, { 1: { progress: 1.2 } }) }, fill: [1, 100] },
      { what: 'negative progress', s: { current_index: 0, cues: cues(3, { 0: { progress: -0.1 } }) }, fill: [0, 0] },
      { what: 'missing progress', s: { current_index: 2, cues: cues(3, { 2: { progress: undefined } }) }, fill: [2, 0] },
      { what: 'index past the list', s: { current_index: 7, selected_index: 7, cues: cues(5) }, classes: [] },
      { what: 'selected while playing', s: { is_playing: true, current_index: 0, selected_index: 1, selected_name: 'S1', cues: cues(2) },
        classes: [[0, ['current']]], sel: '2 sections - Project' },
      { what: 'no selected position', s: { selected_index: 1, selected_name: 'S1', selected_position: null, cues: cues(2) },
        classes: [[1, ['selected']]], sel: 'Selected: S1' },
      { what: 'empty selected name', s: { selected_name: '', selected_position: '1.1', project_name: 'P', cues: cues(1) }, sel: '1 sections - P' },
      { what: 'index 0 and a string index', s: { current_index: 0, selected_index: '1', cues: cues(2) }, classes: [[0, ['stopped-current']]] },
    ];
    let snapshot = {};
    const context = await browser.newContext({ viewport: PHONE });
    const page = await context.newPage();
    try {
      await page.route('**/api/state', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(snapshot) }));
      await page.goto(`${BASE_URL}/`);
      for (const [n, { what, s, fill, classes, sel }] of CASES.entries()) {
        snapshot = { ...s, position_label: `case ${n}` };
        await page.waitForFunction((label) => document.getElementById('npPos').textContent === label, `case ${n}`);
        const rows = await rowsOf(page);
        if (fill) {
          assert.equal(fillPercent(rows[fill[0]].fill), fill[1], what);
          assert.equal(rows.filter((r) => r.fill).length, 1, what);
        }
        if (classes) assert.deepEqual(rows.map((r, i) => [i, r.classes]).filter(([, c]) => c.length), classes, what);
        if (sel) assert.equal((await headerOf(page)).sel, sel, what);
      }
    } finally {
      await context.close();
    }
  });
});

describe('devices and heartbeats', () => {
  const CLIENT_ID = /^client_[0-9a-z]+_\d+$/;

  function heartbeats(page) {
    const seen = [];
    page.on('request', (req) => {
      const url = new URL(req.url());
      if (url.pathname === '/api/heartbeat') seen.push(Object.fromEntries(url.searchParams));
    });
    return seen;
  }

  test('heartbeats carry -1, then the measured ping, under one client id kept across reloads', async () => {
    const context = await browser.newContext({ viewport: DESKTOP });
    const page = await context.newPage();
    const seen = heartbeats(page);
    try {
      await page.goto(`${BASE_URL}/`);
      await waitFor('two heartbeats', () => seen.length >= 2, 5000);
      assert.equal(seen[0].ping_ms, '-1');
      assert.match(seen[1].ping_ms, /^\d+$/);
      assert.ok(Number(seen[1].ping_ms) < 1000);
      assert.match(seen[0].client_id, CLIENT_ID);
      assert.equal(seen[1].client_id, seen[0].client_id);
      assert.equal(seen[0].name, 'Desktop');
      assert.equal(await page.evaluate(() => localStorage.getItem('mavrin_client_id')), seen[0].client_id);

      // The program saw it with its ping.
      const listing = await waitFor('the program to list the ping', async () => {
        const { clients } = await api('GET', '/api/devices');
        return clients.find((c) => c.name === 'Desktop' && c.ping_ms !== null) && clients;
      });
      assert.ok(listing.length >= 1);

      const before = seen.length;
      await page.reload();
      await waitFor('a heartbeat after the reload', () => seen.length > before + 1, 5000);
      assert.equal(seen[before].client_id, seen[0].client_id, 'same id after a reload');
      assert.equal(seen[before].ping_ms, '-1', 'a reloaded page starts measuring again');

      const other = await browser.newContext({ viewport: DESKTOP });
      const otherPage = await other.newPage();
      const otherSeen = heartbeats(otherPage);
      await otherPage.goto(`${BASE_URL}/`);
      await waitFor('a heartbeat of another browser', () => otherSeen.length > 0, 5000);
      assert.match(otherSeen[0].client_id, CLIENT_ID);
      assert.notEqual(otherSeen[0].client_id, seen[0].client_id);
      await other.close();
    } finally {
      await context.close();
    }
  });

  test('the device name follows the user agent, then the window size', async () => {
    const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X; Android) AppleWebKit/605.1.15';
    const CASES = [
      { ua: IPHONE, size: DESKTOP, name: 'iPhone' },
      { ua: 'Mozilla/5.0 (ipad; CPU OS 17_0 like Mac OS X)', size: DESKTOP, name: 'iPad' },
      { ua: 'Mozilla/5.0 (Linux; ANDROID 14; Pixel 8)', size: PHONE, name: 'Android' },
      { size: { width: 900, height: 650 }, name: 'Desktop' },
      { size: { width: 899, height: 650 }, name: 'Browser' },
      { size: { width: 900, height: 649 }, name: 'Browser' },
    ];
    for (const { ua, size, name } of CASES) {
      const context = await browser.newContext({ viewport: size, ...(ua ? { userAgent: ua } : {}) });
      const page = await context.newPage();
      const seen = heartbeats(page);
      try {
        await page.goto(`${BASE_URL}/`);
        await waitFor('a heartbeat', () => seen.length > 0, 5000);
        assert.equal(seen[0].name, name, `${ua ?? 'plain'} at ${size.width}x${size.height}`);
      } finally {
        await context.close();
      }
    }
  });

  test('device chips show on a desktop-sized window and go away below it', async () => {
    const { context, page } = await openPage(DESKTOP);
    let deviceReads = 0;
    page.on('request', (req) => { if (new URL(req.url()).pathname === '/api/devices') deviceReads += 1; });
    const shown = () => page.evaluate(() => {
      const block = document.getElementById('devicesSection');
      const caption = document.getElementById('controlLabel');
      return block.style.display !== 'none' && caption.style.display !== 'none' &&
        getComputedStyle(block).display !== 'none' && getComputedStyle(caption).display !== 'none';
    });
    try {
      await page.waitForFunction(() => [...document.querySelectorAll('#devicesList .device-chip')]
        .some((chip) => chip.children[1]?.textContent === 'Desktop' && /^\d+ ms$/.test(chip.children[2]?.textContent)),
      null, { timeout: 10000 });
      assert.ok(await shown());
      const chip = await page.evaluate(() => [...document.querySelectorAll('#devicesList .device-chip')]
        .map((c) => [...c.children].map((part) => [part.className, part.textContent]))
        .find((parts) => parts[1][1] === 'Desktop'));
      assert.equal(chip.length, 3);
      assert.deepEqual(chip[0], ['chip-mark', '>']);
      assert.equal(await page.locator('#devicesList .device-dot').count(), 0, 'client chips carry no status dot');
      await saveScreenshot(page, 'devices-desktop');

      await page.setViewportSize({ width: 800, height: 800 });
      await waitFor('the devices block to hide', async () => !(await shown()), 3000);
      const readsWhenHidden = deviceReads;
      await delay(2500);
      assert.equal(deviceReads, readsWhenHidden, 'no device reads below desktop size');

      await page.setViewportSize(DESKTOP);
      await waitFor('the devices block to come back', shown, 3000);

      // Listing edge values, served by interception.
      const CASES = [
        { clients: [], chips: [['device-dot', ''], ['', '—']] },
        { clients: [{ name: 'A<b>&"', ping_ms: null, status: 'online' }, { name: 'Zero', ping_ms: 0, status: 'unstable' }] },
      ];
      for (const { clients, chips } of CASES) {
        await page.route('**/api/devices', (route) => route.fulfill({ json: { clients } }));
        if (chips) {
          await page.waitForFunction(() => document.querySelectorAll('#devicesList .device-dot').length === 1);
          const parts = await page.evaluate(() => [...document.querySelectorAll('#devicesList .device-chip')]
            .map((c) => [...c.children].map((p) => [p.className, p.textContent])));
          assert.deepEqual(parts, [chips]);
        } else {
          await page.waitForFunction(() => document.querySelectorAll('#devicesList .device-chip').length === 2 &&
            !document.querySelector('#devicesList .device-dot'));
          const parts = await page.evaluate(() => [...document.querySelectorAll('#devicesList .device-chip')]
            .map((c) => [...c.children].map((p) => p.textContent)));
          assert.deepEqual(parts, [['>', 'A<b>&"', '—'], ['>', 'Zero', '0 ms']]);
        }
        await page.unroute('**/api/devices');
      }
    } finally {
      await context.close();
    }
  });
});
