// The browser the windows ship on: WebKitGTK driven by WebKitWebDriver over W3C WebDriver.
// The tests were written against a small page/locator surface; this gives that surface on
// WebKitGTK, with every click and key going through WebDriver Actions (real input events).
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { Builder, Key } from 'selenium-webdriver';

const MINIBROWSER = process.env.QV_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// Init scripts cannot be preloaded over classic WebDriver, so the test servers put them in the
// page: a navigation to /__s/<id>/... serves the page with <script src="/__init/<id>.js"> ahead
// of the page's own module, which the page's policy allows (same origin).
const inits = new Map();
let nextInit = 1;
export function initFor(path) {
  const m = /^\/__s\/(\d+)(\/.*)$/.exec(path);
  if (m) return { path: m[2], id: m[1] };
  const s = /^\/__init\/(\d+)\.js$/.exec(path);
  if (s) return { script: inits.get(s[1]) ?? '' };
  return { path };
}
export function withInit(html, id) {
  if (!id) return html;
  return Buffer.from(String(html).replace('<script', `<script src="/__init/${id}.js"></script><script`));
}

// Requests a test holds back or refuses, as Playwright's page.route does: the test server asks
// routeFor() before serving a file. Only globs of the form used by the tests ("**" and "*").
const routes = [];
const globRe = (glob) =>
  new RegExp(`^${glob.split('**').map((part) => part.split('*').map((t) => t.replace(/[.+?^${}()|[\]\\/]/g, '\\$&')).join('[^/]*')).join('.*')}$`);
export function routeFor(url) {
  return routes.find((r) => r.re.test(url));
}

// Runs first in every page: page errors are kept for the test, and the page clock is the
// test's when it asked for one.
const bootstrap = (clock) => {
  window.__pageErrors = [];
  window.__realSetTimeout = window.setTimeout.bind(window);
  window.addEventListener('error', (e) => window.__pageErrors.push(String(e.error ?? e.message)));
  window.addEventListener('unhandledrejection', (e) => window.__pageErrors.push(String(e.reason)));
  if (!clock) return;
  const RealDate = Date;
  const real = { setTimeout: setTimeout.bind(window), now: () => RealDate.now() };
  const c = { mode: clock.mode, offset: clock.time - real.now(), fixed: clock.time, paused: null, timers: new Map(), next: 1 };
  const now = () => (c.mode === 'fixed' ? c.fixed : c.paused ?? real.now() + c.offset);
  class FakeDate extends RealDate {
    constructor(...a) {
      if (a.length === 0) super(now());
      else super(...a);
    }
    static now() {
      return now();
    }
  }
  window.Date = FakeDate;
  if (clock.mode === 'fixed') {
    window.__clock = { setFixedTime: (t) => (c.fixed = t) };
    return;
  }
  const add = (fn, ms, args, repeat) => {
    const id = c.next++;
    c.timers.set(id, { fn, at: now() + Math.max(0, ms | 0), ms: Math.max(0, ms | 0), args, repeat });
    return id;
  };
  window.setTimeout = (fn, ms, ...args) => add(fn, ms, args, false);
  window.setInterval = (fn, ms, ...args) => add(fn, ms, args, true);
  window.clearTimeout = window.clearInterval = (id) => c.timers.delete(id);
  const fire = (id, t) => {
    c.timers.delete(id);
    if (t.repeat) c.timers.set(id, { ...t, at: t.at + Math.max(1, t.ms) });
    try {
      if (typeof t.fn === 'function') t.fn(...t.args);
    } catch (e) {
      window.__pageErrors.push(String(e));
    }
  };
  const due = (limit) => {
    let best = null;
    for (const [id, t] of c.timers) if (t.at <= limit && (!best || t.at < best[1].at || (t.at === best[1].at && id < best[0]))) best = [id, t];
    return best;
  };
  // A message, not a timer: nested timers are throttled in a window without focus.
  const settle = () =>
    new Promise((r) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => r();
      ch.port2.postMessage(null);
    });
  // Running: time flows with the real clock and timers fire as it reaches them.
  const pump = () => {
    if (c.paused === null) {
      for (let hit = due(now()), n = 0; hit && n < 1000; hit = due(now()), n++) fire(...hit);
    }
    real.setTimeout(pump, 4);
  };
  pump();
  const runTo = async (target) => {
    for (let hit = due(target); hit; hit = due(target)) {
      c.paused = Math.max(c.paused ?? now(), hit[1].at);
      fire(...hit);
      await settle();
    }
    c.paused = target;
  };
  window.__clock = {
    pauseAt: async (t) => {
      const hits = [...c.timers].filter(([, x]) => x.at <= t);
      c.paused = t;
      for (const [id, x] of hits) if (c.timers.has(id)) fire(id, { ...x, at: t });
      await settle();
    },
    runFor: async (ms) => {
      const wasRunning = c.paused === null;
      await runTo(now() + ms);
      if (wasRunning) {
        c.offset = c.paused - real.now();
        c.paused = null;
      }
    },
    fastForward: async (ms) => {
      const target = now() + ms;
      const hits = [...c.timers].filter(([, x]) => x.at <= target);
      if (c.paused === null) c.offset += ms;
      else c.paused = target;
      for (const [id, x] of hits) if (c.timers.has(id)) fire(id, { ...x, at: target });
      await settle();
    },
    resume: () => {
      if (c.paused !== null) c.offset = c.paused - real.now();
      c.paused = null;
    },
    setFixedTime: (t) => {
      c.paused = t;
    },
  };
};

const KEYS = {
  Enter: Key.ENTER, Escape: Key.ESCAPE, Tab: Key.TAB, Shift: Key.SHIFT, Control: Key.CONTROL, Alt: Key.ALT,
  Meta: Key.META, Backspace: Key.BACK_SPACE, Delete: Key.DELETE, ArrowDown: Key.ARROW_DOWN, ArrowUp: Key.ARROW_UP,
  ArrowLeft: Key.ARROW_LEFT, ArrowRight: Key.ARROW_RIGHT, Home: Key.HOME, End: Key.END, PageUp: Key.PAGE_UP,
  PageDown: Key.PAGE_DOWN, Space: ' ', ' ': ' ',
};
const keyOf = (k) => KEYS[k] ?? (k.length === 1 ? k : (() => { throw new Error(`unknown key ${k}`); })());

// The in-page half of the locators: steps are resolved to elements in the page.
const resolveSteps = (steps) => {
  const norm = (s) => String(s ?? '').replace(/\s+/g, ' ').trim();
  const visible = (el) => {
    if (!el.isConnected) return false;
    if (el.checkVisibility && !el.checkVisibility({ visibilityProperty: true })) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 || r.height > 0 || getComputedStyle(el).display === 'contents';
  };
  const hiddenForA11y = (el) => {
    for (let e = el; e; e = e.parentElement) if (e.getAttribute('aria-hidden') === 'true' || e.hidden) return true;
    if (el.closest('dialog:not([open])') || el.closest('details:not([open]) > :not(summary)')) return true;
    return !visible(el) && getComputedStyle(el).display === 'none';
  };
  const textOf = (el) => norm(el.textContent);
  const matchText = (have, want, exact) => want && typeof want === 'object' ? new RegExp(want.source, want.flags).test(norm(have)) : (exact ? norm(have) === want : norm(have).toLowerCase().includes(norm(want).toLowerCase()));
  const labelText = (el) => {
    const by = el.getAttribute('aria-labelledby');
    if (by) return norm(by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' '));
    const aria = el.getAttribute('aria-label');
    if (aria) return norm(aria);
    if (el.labels && el.labels.length) return norm([...el.labels].map((l) => l.textContent).join(' '));
    return null;
  };
  const IMPLICIT = {
    button: 'button,input[type=button],input[type=submit],input[type=reset],summary',
    link: 'a[href]',
    heading: 'h1,h2,h3,h4,h5,h6',
    dialog: 'dialog',
    textbox: 'input:not([type]),input[type=text],input[type=email],input[type=url],input[type=search],input[type=password],textarea',
    checkbox: 'input[type=checkbox]',
    radio: 'input[type=radio]',
    combobox: 'select:not([multiple])',
    option: 'option',
    list: 'ul,ol',
    listitem: 'li',
    region: 'section[aria-label],section[aria-labelledby]',
    form: 'form',
    img: 'img[alt]',
    navigation: 'nav',
    table: 'table',
    row: 'tr',
    cell: 'td',
  };
  const roleOf = (el) => {
    const r = el.getAttribute('role');
    if (r) return r.split(/\s+/)[0];
    for (const [role, sel] of Object.entries(IMPLICIT)) if (el.matches(sel)) return role;
    return null;
  };
  const nameOf = (el) => {
    const l = labelText(el);
    if (l !== null) return l;
    if (el.matches('input[type=button],input[type=submit]')) return norm(el.value);
    if (['button', 'link', 'heading', 'option', 'tab', 'switch', 'radio', 'checkbox', 'cell', 'listitem', 'menuitem'].includes(roleOf(el))) return textOf(el);
    return norm(el.getAttribute('title') ?? '');
  };
  // CSS with the extensions the tests use: :has-text(), :text-is(), :visible, >> nth=, >> text=.
  const css = (roots, sel) => {
    const parts = [];
    const re = /:(has-text|text-is)\(("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')\)|:visible/g;
    let last = 0;
    let m;
    while ((m = re.exec(sel))) {
      parts.push({ css: sel.slice(last, m.index) });
      parts.push(m[0] === ':visible' ? { visible: true } : { kind: m[1], text: JSON.parse(m[2].replace(/^'|'$/g, '"')) });
      last = re.lastIndex;
    }
    parts.push({ css: sel.slice(last) });
    let els = roots;
    let first = true;
    for (const p of parts) {
      if (p.css !== undefined) {
        const s = p.css;
        if (!s.trim()) continue;
        if (first) els = els.flatMap((r) => [...r.querySelectorAll(s)]);
        else if (/^[\s>+~]/.test(s)) els = els.flatMap((r) => [...r.querySelectorAll(`:scope${s}`)]);
        else els = els.filter((e) => e.matches(`*${s.replace(/^([^\s>+~]*)[\s\S]*$/, '$1')}`)).flatMap((e) => {
          const rest = s.replace(/^[^\s>+~]*/, '');
          return rest.trim() ? [...e.querySelectorAll(`:scope${rest}`)] : [e];
        });
        first = false;
      } else if (p.visible) els = els.filter(visible);
      else if (p.kind === 'has-text') els = els.filter((e) => matchText(e.textContent, p.text, false));
      else els = els.filter((e) => norm(e.textContent) === p.text);
      if (first) first = false;
    }
    return [...new Set(els)];
  };
  const textSel = (roots, t) => {
    let want = t;
    let exact = false;
    if (/^".*"$/.test(t)) {
      want = JSON.parse(t);
      exact = true;
    }
    const out = [];
    for (const r of roots) {
      for (const el of [...(r.nodeType === 1 ? [r] : []), ...r.querySelectorAll('*')]) {
        if (['SCRIPT', 'STYLE', 'HEAD'].includes(el.tagName)) continue;
        if (!matchText(el.textContent, want, exact)) continue;
        if ([...el.children].some((c) => matchText(c.textContent, want, exact))) continue;
        out.push(el);
      }
    }
    return out;
  };
  const chain = (roots, sel) => {
    let els = roots;
    for (const raw of sel.split(/\s+>>\s+/)) {
      const part = raw.trim();
      const nth = /^nth=(-?\d+)$/.exec(part);
      if (nth) {
        const i = Number(nth[1]);
        const e = i < 0 ? els[els.length + i] : els[i];
        els = e ? [e] : [];
      } else if (part.startsWith('text=')) els = textSel(els, part.slice(5));
      else els = css(els, part);
    }
    return els;
  };
  const run = (roots, list) => {
    let els = roots;
    for (const s of list) {
      if (s.css !== undefined) els = [...new Set(chain(els, s.css))];
      else if (s.role !== undefined) {
        els = [...new Set(els.flatMap((r) => [...r.querySelectorAll('*')]))].filter((e) => roleOf(e) === s.role && !hiddenForA11y(e));
        if (s.name !== undefined) els = els.filter((e) => matchText(nameOf(e), s.name, s.exact));
        if (s.checked !== undefined) els = els.filter((e) => (e.checked ?? e.getAttribute('aria-checked') === 'true') === s.checked);
      } else if (s.label !== undefined) {
        els = [...new Set(els.flatMap((r) => [...r.querySelectorAll('input,textarea,select,[role]')]))].filter((e) => {
          const l = labelText(e);
          return l !== null && matchText(l, s.label, s.exact);
        });
      } else if (s.nth !== undefined) {
        const e = s.nth < 0 ? els[els.length + s.nth] : els[s.nth];
        els = e ? [e] : [];
      } else if (s.hasText !== undefined) els = els.filter((e) => matchText(e.textContent, s.hasText, false));
      else if (s.hasNotText !== undefined) els = els.filter((e) => !matchText(e.textContent, s.hasNotText, false));
      else if (s.has !== undefined) els = els.filter((e) => run([e], s.has).length > 0);
      else if (s.and !== undefined) {
        const other = new Set(run([document], s.and));
        els = els.filter((e) => other.has(e));
      } else if (s.visible !== undefined) els = els.filter((e) => visible(e) === s.visible);
    }
    return els;
  };
  return run([document], steps);
};
const RESOLVE = `const resolveSteps = ${resolveSteps.toString()};`;
// WebDriver sends undefined as null; the tests tell them apart, so undefined travels as a mark.
const UNDEF = '\u0000undefined';
const WRAP = `const wrap = (v) => v === undefined ? ${JSON.stringify(UNDEF)} : Array.isArray(v) ? v.map(wrap) :
  v && typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, wrap(x)])) : v;`;
const unwrap = (v) =>
  v === UNDEF ? undefined : Array.isArray(v) ? v.map(unwrap) : v && typeof v === 'object' && v.constructor === Object ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, unwrap(x)])) : v;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const DEFAULT_TIMEOUT = 5000;

class Locator {
  constructor(page, steps) {
    this.page = page;
    this.steps = steps;
  }
  with(step) {
    const re = (v) => (v instanceof RegExp ? { source: v.source, flags: v.flags } : v);
    const s = Object.fromEntries(Object.entries(step).map(([k, v]) => [k, re(v)]));
    return new Locator(this.page, [...this.steps, s]);
  }
  locator(css, opts = {}) {
    let l = this.with({ css });
    if (opts.hasText !== undefined) l = l.with({ hasText: opts.hasText });
    if (opts.has) l = l.with({ has: opts.has.steps });
    return l;
  }
  getByRole(role, { name, exact = false, checked } = {}) {
    return this.with({ role, name, exact, checked });
  }
  getByLabel(label, { exact = false } = {}) {
    return this.with({ label, exact });
  }
  getByText(text, { exact = false } = {}) {
    return this.with({ css: `text=${exact ? JSON.stringify(text) : text}` });
  }
  filter({ hasText, hasNotText, has, visible } = {}) {
    let l = this;
    if (hasText !== undefined) l = l.with({ hasText });
    if (hasNotText !== undefined) l = l.with({ hasNotText });
    if (has) l = l.with({ has: has.steps });
    if (visible !== undefined) l = l.with({ visible });
    return l;
  }
  and(other) {
    return this.with({ and: other.steps });
  }
  first() {
    return this.with({ nth: 0 });
  }
  last() {
    return this.with({ nth: -1 });
  }
  nth(i) {
    return this.with({ nth: i });
  }
  async all() {
    const n = await this.count();
    return Array.from({ length: n }, (_, i) => this.nth(i));
  }
  async elements() {
    return this.page.driver.executeScript(`${RESOLVE} return resolveSteps(arguments[0]);`, this.steps);
  }
  async count() {
    await this.page.flushErrors();
    return this.page.driver.executeScript(`${RESOLVE} return resolveSteps(arguments[0]).length;`, this.steps);
  }
  // Waits for exactly one match in the given state, as the tests' old driver did.
  async waitFor({ state = 'visible', timeout = DEFAULT_TIMEOUT } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      // A node the page replaces between the look and the driver's handle to it is looked
      // for again, within the same time limit.
      const r = await this.page.driver
        .executeScript(
          `${RESOLVE} const els = resolveSteps(arguments[0]); const e = els[0];
         const vis = (x) => !!x && x.isConnected && (!x.checkVisibility || x.checkVisibility({ visibilityProperty: true })) && (x.getBoundingClientRect().width > 0 || x.getBoundingClientRect().height > 0);
         return { n: els.length, el: e ?? null, visible: vis(e) };`,
          this.steps,
        )
        .catch((e) => {
          if (e?.name !== 'StaleElementReferenceError' || Date.now() > end) throw e;
          return null;
        });
      if (r === null) continue;
      const ok =
        state === 'attached' ? r.n > 0 : state === 'detached' ? r.n === 0 : state === 'hidden' ? r.n === 0 || !r.visible : r.visible;
      if (ok) return r.el;
      if (Date.now() > end) {
        const seen = await this.page.driver.executeScript('return [String(document.body?.innerText).slice(0, 300), window.__pageErrors ?? []];').catch(() => []);
        throw new Error(`timed out waiting for ${JSON.stringify(this.steps)} to be ${state} (${r.n} found); page: ${JSON.stringify(seen)}`);
      }
      await sleep(25);
    }
  }
  async one(state = 'visible') {
    return this.waitFor({ state });
  }
  // Finds the element and runs fn on it in one script, so a redraw in between cannot leave
  // the test holding a node the page has replaced.
  async evaluate(fn, arg) {
    await this.page.flushErrors();
    const end = Date.now() + DEFAULT_TIMEOUT;
    for (;;) {
      const r = await this.page.driver.executeScript(
        `${RESOLVE} ${WRAP} const e = resolveSteps(arguments[0])[0];
         if (!e) return { found: false };
         return Promise.resolve((${fn.toString()})(e, arguments[1])).then((v) => ({ found: true, value: wrap(v) }));`,
        this.steps,
        arg,
      );
      if (r.found) return unwrap(r.value);
      if (Date.now() > end) throw new Error(`timed out waiting for ${JSON.stringify(this.steps)} to be attached`);
      await sleep(25);
    }
  }
  async evaluateAll(fn, arg) {
    await this.page.flushErrors();
    return unwrap(await this.page.driver.executeScript(`${RESOLVE} ${WRAP} return Promise.resolve((${fn.toString()})(resolveSteps(arguments[0]), arguments[1])).then(wrap);`, this.steps, arg));
  }
  async textContent() {
    return this.evaluate((e) => e.textContent);
  }
  async innerHTML() {
    return this.evaluate((e) => e.innerHTML);
  }
  async innerText() {
    return this.evaluate((e) => e.innerText);
  }
  async allTextContents() {
    return this.evaluateAll((els) => els.map((e) => e.textContent));
  }
  async inputValue() {
    return this.evaluate((e) => e.value);
  }
  async getAttribute(name) {
    return this.evaluate((e, n) => e.getAttribute(n), name);
  }
  async isVisible() {
    return (await this.count()) > 0 && this.evaluate((x) => (!x.checkVisibility || x.checkVisibility({ visibilityProperty: true })) && (x.getBoundingClientRect().width > 0 || x.getBoundingClientRect().height > 0));
  }
  async isChecked() {
    return this.evaluate((e) => (e.matches('input') ? e.checked : e.getAttribute('aria-checked') === 'true'));
  }
  async isDisabled() {
    return this.evaluate((e) => e.disabled === true || e.getAttribute('aria-disabled') === 'true');
  }
  async isEnabled() {
    return !(await this.isDisabled());
  }
  async dispatchEvent(type, init = {}) {
    return this.evaluate((e, [t, i]) => e.dispatchEvent(new Event(t, { bubbles: true, cancelable: true, ...i })), [type, init]);
  }
  // A real pointer press and release at the element's centre, after scrolling it into view.
  async click() {
    // A node replaced between finding it and pressing it is found again; the press has not
    // happened then, since the move to a stale origin fails first.
    for (let attempt = 0; ; attempt++) {
      try {
        const el = await this.one('visible');
        await this.page.waitStill(el);
        await this.page.driver.executeScript('arguments[0].scrollIntoView({ block: "center", inline: "center" });', el);
        await this.page.driver.actions({ async: true }).move({ origin: el }).press().release().perform();
        break;
      } catch (e) {
        if (e?.name !== 'StaleElementReferenceError' || attempt >= 5) throw e;
      }
    }
    await this.page.settle();
  }
  async hover() {
    const el = await this.one('visible');
    await this.page.driver.actions({ async: true }).move({ origin: el }).perform();
  }
  async focus() {
    await this.evaluate((e) => e.focus());
  }
  async press(key) {
    await this.focusIfNeeded();
    await this.page.keyboard.press(key);
  }
  async focusIfNeeded() {
    await this.evaluate((e) => {
      if (document.activeElement !== e) e.focus();
    });
  }
  async type(text) {
    await this.focusIfNeeded();
    await this.page.keyboard.type(text);
  }
  pressSequentially(text) {
    return this.type(text);
  }
  // Replaces the field's text with typed keys: select all, then the text (or a deletion).
  async fill(text) {
    if ((await this.evaluate((e) => e.type)) === 'date') return this.fillDate(text);
    await this.focusIfNeeded();
    await this.page.keyboard.press('Control+a');
    if (text === '') await this.page.keyboard.press('Backspace');
    else await this.page.keyboard.type(text);
  }
  // A date field is three segments (month, day, year) typed one by one; leaving it commits.
  // WebKit drops a half-typed segment when its next digit comes more than about a second
  // later, which a loaded machine can cause: the segments are typed again, a few times at
  // most, until the field holds the date.
  async fillDate(iso) {
    await this.click();
    const k = this.page.keyboard;
    const [y, m, d] = iso === '' ? ['', '', ''] : iso.split('-');
    for (let attempt = 1; ; attempt++) {
      await k.press('ArrowLeft');
      await k.press('ArrowLeft');
      for (const [i, part] of [m, d, y].entries()) {
        if (i > 0) await k.press('ArrowRight');
        if (part === '') await k.press('Backspace');
        else await k.type(part);
      }
      if (attempt >= 3 || (await this.evaluate((e) => e.value)) === iso) break;
    }
    await k.press('Tab');
  }
  async selectOption(value) {
    const select = await this.one('attached');
    const option = await this.page.driver.executeScript(
      'return [...arguments[0].options].find((o) => o.value === arguments[1] || o.label === arguments[1]) ?? null;',
      select,
      value,
    );
    if (!option) throw new Error(`no option ${value}`);
    // Clicking an option is WebDriver's own way of choosing it, without the popup menu.
    await option.click();
    await this.page.settle();
  }
  async check() {
    if (!(await this.isChecked())) await this.click();
  }
  async uncheck() {
    if (await this.isChecked()) await this.click();
  }
  async screenshot({ path } = {}) {
    const el = await this.one('visible');
    const png = Buffer.from(await el.takeScreenshot(true), 'base64');
    if (path) writeFileSync(path, png);
    return png;
  }
}

class Page {
  constructor(context) {
    this.context = context;
    this.driver = context.session.driver;
    this.inits = [];
    this.errorHandlers = [];
    this.clockSetup = context.clockSetup;
    const page = this;
    const clockCall = (name) => async (arg) => {
      if (!page.loaded) {
        // Before the page loads: decide how its clock starts.
        if (name === 'setFixedTime') page.clockSetup = { mode: 'fixed', time: +new Date(arg) };
        else if (name === 'install') page.clockSetup = { mode: 'flow', time: arg?.time !== undefined ? +new Date(arg.time) : Date.now() };
        else throw new Error(`clock.${name} before the page loads`);
        return;
      }
      const v = typeof arg === 'number' || arg instanceof Date ? +arg : arg;
      await this.driver.executeScript('return Promise.resolve(window.__clock[arguments[0]](arguments[1])).then(() => null);', name, v);
      await this.settle();
    };
    this.clock = Object.fromEntries(['install', 'setFixedTime', 'pauseAt', 'runFor', 'fastForward', 'resume'].map((n) => [n, clockCall(n)]));
    this.keyboard = {
      press: async (combo) => {
        const keys = combo === '+' ? ['+'] : combo.split('+').map((k) => (k === 'a' || k === 'A' ? k : k));
        const a = this.driver.actions({ async: true });
        for (const k of keys) a.keyDown(keyOf(k));
        for (const k of [...keys].reverse()) a.keyUp(keyOf(k));
        await a.perform();
        await this.settle();
      },
      type: async (text) => {
        const a = this.driver.actions({ async: true });
        for (const ch of text) a.keyDown(ch).keyUp(ch);
        await a.perform();
        await this.settle();
      },
      down: (k) => this.driver.actions({ async: true }).keyDown(keyOf(k)).perform(),
      up: (k) => this.driver.actions({ async: true }).keyUp(keyOf(k)).perform(),
    };
    this.mouse = {
      move: async (x, y) => {
        await this.driver.actions({ async: true }).move({ x: Math.round(x), y: Math.round(y), origin: 'viewport' }).perform();
      },
      click: async (x, y) => {
        await this.driver.actions({ async: true }).move({ x: Math.round(x), y: Math.round(y), origin: 'viewport' }).press().release().perform();
        await this.settle();
      },
    };
  }
  on(event, fn) {
    if (event === 'pageerror') this.errorHandlers.push(fn);
  }
  async route(glob, handler) {
    const r = { re: globRe(glob), handler, owner: this.context };
    routes.push(r);
  }
  async addInitScript(script) {
    this.inits.push(typeof script === 'function' ? `(${script})()` : script);
  }
  async goto(url) {
    const id = String(nextInit++);
    inits.set(id, [`(${bootstrap})(${JSON.stringify(this.clockSetup ?? null)});`, ...this.inits].join(';\n'));
    const u = new URL(url);
    u.pathname = `/__s/${id}${u.pathname}`;
    await this.driver.get(u.href);
    this.loaded = true;
  }
  async reload() {
    await this.driver.navigate().refresh();
  }
  async flushErrors() {
    if (!this.loaded || this.errorHandlers.length === 0) return;
    const errs = await this.driver.executeScript('const e = window.__pageErrors ?? []; window.__pageErrors = []; return e;');
    for (const e of errs) for (const h of this.errorHandlers) h(new Error(e));
  }
  // Lets the page handle what the input caused before the test looks.
  async settle() {
    await this.driver.executeScript('return new Promise((done) => requestAnimationFrame(() => (window.__realSetTimeout ?? setTimeout)(done, 0)));').catch(() => {});
  }
  // An element still moving (a sheet opening) would take the click somewhere else.
  async waitStill(el) {
    let prev = null;
    for (let i = 0; i < 40; i++) {
      const r = await this.driver.executeScript('const r = arguments[0].getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join();', el);
      if (r === prev) return;
      prev = r;
      await sleep(16);
    }
  }
  async evaluate(fn, arg) {
    await this.flushErrors();
    const src = typeof fn === 'function' ? `(${fn.toString()})(arguments[0])` : `(${fn})`;
    const out = unwrap(await this.driver.executeScript(`${WRAP} return Promise.resolve(${src}).then(wrap);`, arg));
    await this.flushErrors();
    return out;
  }
  async $$eval(sel, fn, arg) {
    return this.locator(sel).evaluateAll(fn, arg);
  }
  async $eval(sel, fn, arg) {
    return this.locator(sel).first().evaluate(fn, arg);
  }
  async waitForFunction(fn, arg, { timeout = DEFAULT_TIMEOUT } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = await this.evaluate(fn, arg);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${String(fn).slice(0, 200)}`);
      await sleep(25);
    }
  }
  async waitForTimeout(ms) {
    await sleep(ms);
  }
  async waitForSelector(sel, { state = 'visible', timeout = DEFAULT_TIMEOUT } = {}) {
    return this.locator(sel).first().waitFor({ state, timeout });
  }
  locator(css, opts) {
    return new Locator(this, []).locator(css, opts);
  }
  getByRole(role, opts) {
    return new Locator(this, []).getByRole(role, opts);
  }
  getByLabel(label, opts) {
    return new Locator(this, []).getByLabel(label, opts);
  }
  getByText(text, opts) {
    return new Locator(this, []).getByText(text, opts);
  }
  click(sel) {
    return this.locator(sel).first().click();
  }
  fill(sel, text) {
    return this.locator(sel).first().fill(text);
  }
  press(sel, key) {
    return this.locator(sel).first().press(key);
  }
  type(sel, text) {
    return this.locator(sel).first().type(text);
  }
  focus(sel) {
    return this.locator(sel).first().focus();
  }
  hover(sel) {
    return this.locator(sel).first().hover();
  }
  textContent(sel) {
    return this.locator(sel).first().textContent();
  }
  inputValue(sel) {
    return this.locator(sel).first().inputValue();
  }
  getAttribute(sel, name) {
    return this.locator(sel).first().getAttribute(name);
  }
  selectOption(sel, value) {
    return this.locator(sel).first().selectOption(value);
  }
  isVisible(sel) {
    return this.locator(sel).first().isVisible();
  }
  async screenshot({ path } = {}) {
    await this.settle();
    const png = Buffer.from(await this.driver.takeScreenshot(), 'base64');
    if (path) writeFileSync(path, png);
    return png;
  }
}

class Context {
  constructor(session, viewport) {
    this.session = session;
    this.viewport = viewport;
    const ctx = this;
    this.clock = {
      install: async ({ time } = {}) => {
        ctx.clockSetup = { mode: 'flow', time: time !== undefined ? +new Date(time) : Date.now() };
      },
    };
  }
  async newPage() {
    await this.session.take(this.viewport);
    return new Page(this);
  }
  async close() {
    for (let i = routes.length - 1; i >= 0; i--) if (routes[i].owner === this) routes.splice(i, 1);
    await this.session.release();
  }
}

async function freePort() {
  const s = createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

// One browser per colour scheme and zone, reused: a context is a fresh load in it.
class Session {
  constructor(driverUrl, key) {
    this.driverUrl = driverUrl;
    this.key = key;
  }
  async start() {
    const [scheme, zone] = this.key.split('|');
    const args = ['--automation'];
    if (scheme === 'dark') args.push('--dark-mode');
    if (zone) args.push(`--time-zone=${zone}`);
    this.driver = await new Builder()
      .usingServer(this.driverUrl)
      .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: MINIBROWSER, args } })
      .build();
    // The driver times scripts by the page's own Date, which a test clock moves by hours.
    await this.driver.manage().setTimeouts({ script: 2 ** 31 - 1 });
    const [iw, ih] = await this.driver.executeScript('return [innerWidth, innerHeight]');
    const r = await this.driver.manage().window().getRect();
    this.chrome = { w: r.width - iw, h: r.height - ih };
  }
  async take(viewport) {
    if (this.busy) throw new Error('one page at a time per browser');
    this.busy = true;
    // A browser that crashed or was declared hung is replaced by a fresh one, said out loud:
    // a crash after a test's last check would otherwise leave no trace.
    const gone = await this.driver.get('about:blank').then(() => null, (e) => e);
    if (gone) {
      console.log(`# the ${this.key} browser went away before this test (${gone.name}); a fresh one replaces it`);
      await this.driver.quit().catch(() => {});
      await this.start();
      await this.driver.get('about:blank');
    }
    const { width = 1280, height = 720 } = viewport ?? {};
    await this.driver.manage().window().setRect({ width: width + this.chrome.w, height: height + this.chrome.h });
  }
  async release() {
    this.busy = false;
    await this.driver.get('about:blank').catch(() => {});
  }
}

async function startDriver() {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const r = await fetch(`${url}/status`);
      if (r.ok) break;
    } catch {
      if (i > 100) throw new Error('WebKitWebDriver did not start');
    }
    await sleep(50);
  }
  return { url, proc };
}

// WebKitWebDriver holds one session, so each browser has its own driver.
export async function launchWebKit() {
  const sessions = new Map();
  return {
    name: 'webkitgtk',
    async newContext({ colorScheme = 'light', viewport, timezoneId = '' } = {}) {
      const key = `${colorScheme}|${timezoneId}`;
      const pool = sessions.get(key) ?? [];
      sessions.set(key, pool);
      let s = pool.find((x) => !x.busy);
      if (!s) {
        const d = await startDriver();
        s = new Session(d.url, key);
        s.proc = d.proc;
        await s.start();
        pool.push(s);
      }
      return new Context(s, viewport);
    },
    // A test that failed half-way leaves its pages open: the next test may take the browsers.
    afterTest() {
      for (const s of [...sessions.values()].flat()) s.busy = false;
    },
    async version() {
      const any = [...sessions.values()].flat()[0];
      return any ? (await any.driver.getCapabilities()).get('browserVersion') : '';
    },
    async close() {
      for (const s of [...sessions.values()].flat()) {
        await s.driver.quit().catch(() => {});
        s.proc.kill();
      }
    },
  };
}
