// Starts the Live simulator and the real program for the browser tests, and a headless Chromium.
// Everything stays on loopback: the simulator on 127.0.0.1:11000 answering to 11001, the program's
// HTTP server on 8765 (reached as 127.0.0.1).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { SimHooks } from './osc.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export const BASE_URL = 'http://127.0.0.1:8765';
export const SOURCE_DIR = process.env.MAVRIN_SOURCE_DIR || path.resolve(here, '..', '..');
const SIM_PORT = 11000;
const REPLY_PORT = 11001;
const START_TIMEOUT_MS = 30000;

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--no-first-run', '--disable-sync',
];

// Children still alive when the test process ends for any reason are killed with it.
const children = new Set();
process.on('exit', () => {
  for (const child of children) {
    try { child.kill('SIGKILL'); } catch { /* already gone */ }
  }
});

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, probe, timeoutMs = 10000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (err) {
      if (err.fatal) throw err;
      last = err;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await delay(everyMs);
  }
}

async function httpStatus(url) {
  try {
    const res = await fetch(url, { signal: AbortSignal.timeout(1000) });
    await res.arrayBuffer();
    return res.status;
  } catch {
    return 0;
  }
}

function launch(command, args, options, logFile) {
  const log = fs.openSync(logFile, 'a');
  const child = spawn(command, args, { ...options, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  children.add(child);
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    children.delete(child);
    resolve({ code, signal });
  }));
  return child;
}

async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
  await child.exited;
  clearTimeout(timer);
}

function fatal(message) {
  const err = new Error(message);
  err.fatal = true;
  return err;
}

function tail(file, lines = 30) {
  try {
    return fs.readFileSync(file, 'utf8').split('\n').slice(-lines).join('\n');
  } catch {
    return '';
  }
}

// set: { project_name, cues: [[name, beats], ...] } written as the simulator's --set file.
export async function startShow(set) {
  const bin = process.env.MAVRIN_BIN;
  if (!bin) throw new Error('MAVRIN_BIN must name the mavrin executable');
  if (await httpStatus(`${BASE_URL}/api/state`)) {
    throw new Error('something already answers on port 8765; stop it before running these tests');
  }

  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mavrin-web-'));
  const home = path.join(tmp, 'home');
  fs.mkdirSync(path.join(home, '.mavrin'), { recursive: true });
  fs.writeFileSync(path.join(home, '.mavrin', 'setup_state.json'), JSON.stringify({ setup_completed: true }));
  const setFile = path.join(tmp, 'set.json');
  fs.writeFileSync(setFile, JSON.stringify(set));
  const simLog = path.join(tmp, 'simulator.log');
  const programLog = path.join(tmp, 'program.log');

  const show = {
    tmp, simLog, programLog, sim: null, hooks: null, program: null,

    async startProgram() {
      const program = launch(bin, [], {
        cwd: path.dirname(bin),
        env: { ...process.env, HOME: home, QT_QPA_PLATFORM: 'offscreen' },
      }, programLog);
      show.program = program;
      await waitFor('the program to answer GET /api/state', async () => {
        if (program.exitCode !== null || program.signalCode !== null) {
          throw fatal(`the program exited early (${program.exitCode ?? program.signalCode})`);
        }
        return (await httpStatus(`${BASE_URL}/api/state`)) === 200;
      }, START_TIMEOUT_MS, 200).catch((err) => {
        throw new Error(`${err.message}\n--- program log ---\n${tail(programLog)}`);
      });
    },

    async stopProgram() {
      await stopChild(show.program);
      show.program = null;
    },

    async close() {
      if (show.hooks) show.hooks.close();
      await stopChild(show.program);
      await stopChild(show.sim);
      if (!process.env.MAVRIN_WEB_KEEP_TMP) fs.rmSync(tmp, { recursive: true, force: true });
    },
  };

  try {
    const python = process.env.MAVRIN_PYTHON || 'python3';
    show.sim = launch(python, ['-u', path.join(SOURCE_DIR, 'tools', 'live_simulator.py'),
      '--port', String(SIM_PORT), '--reply-port', String(REPLY_PORT), '--set', setFile], {}, simLog);
    await waitFor('the Live simulator to listen', () => {
      if (show.sim.exitCode !== null) throw fatal(`the simulator exited:\n${tail(simLog)}`);
      return tail(simLog).includes(`Live simulator listening on 127.0.0.1:${SIM_PORT}`);
    }, START_TIMEOUT_MS);
    show.hooks = new SimHooks(SIM_PORT);
    await show.startProgram();
  } catch (err) {
    await show.close();
    throw err;
  }
  return show;
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: process.env.MAVRIN_CHROMIUM || '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// Screenshots go beside the build when CTest says where; they are for people, never compared.
export async function saveScreenshot(page, name) {
  const dir = process.env.MAVRIN_WEB_ARTIFACTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}
