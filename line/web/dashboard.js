// The line dashboard: reads /api/v1/summary and /api/v1/records of the server that served
// it, every two seconds, and draws the tiles, the failure chart and the latest handsets.
// Every text that comes from a record goes into the page as a text node, never as markup.
'use strict';

(function () {
  const POLL_MS = 2000;
  const REQUEST_TIMEOUT_MS = 5000;
  const LATEST_LIMIT = 50;
  const ALERT_POINTS = 10;  // a port this many yield points below its station turns red
  const SHIFT_STARTS = [6, 14, 22];  // local hours
  const SVG = 'http://www.w3.org/2000/svg';
  const FAILED = new Set(['FAIL', 'MISMATCH', 'INTERRUPTED', 'TIMEOUT', 'REFUSED']);

  const state = {
    window: 'shift',
    station: '',
    port: '',
    firmware: '',
    firmwareNames: new Map(),  // SHA-256 -> file name, from the records seen
    rendered: false,
    summary: null,
    records: [],
    latestKey: '',
    lostSince: null,
    lastGood: null,
    timer: null,
    generation: 0,  // a filter change makes answers to older requests stale
    detailOpener: null,
  };

  const $ = (id) => document.getElementById(id);

  // An element with attributes and children; strings become text nodes.
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === null || v === undefined || v === false) continue;
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else node.setAttribute(k, v === true ? '' : String(v));
    }
    for (const c of children) {
      if (c === null || c === undefined) continue;
      node.appendChild(typeof c === 'string' || typeof c === 'number' ?
        document.createTextNode(String(c)) : c);
    }
    return node;
  }

  function svg(tag, attrs, text) {
    const node = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, String(v));
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // ---- token -------------------------------------------------------------------------

  function token() {
    try { return sessionStorage.getItem('borvane-line-token') || ''; } catch (e) { return ''; }
  }

  function setToken(value) {
    try { sessionStorage.setItem('borvane-line-token', value); } catch (e) { /* private mode */ }
  }

  // A token handed over in the address (#token=...) is kept for the session and taken
  // out of the address, so that it stays off the screen and out of the history.
  function tokenFromFragment() {
    const m = /^#token=([^&]+)/.exec(location.hash);
    if (!m) return;
    setToken(decodeURIComponent(m[1]));
    history.replaceState(null, '', location.pathname + location.search);
  }

  // ---- time --------------------------------------------------------------------------

  function isoSeconds(date) {
    return date.toISOString().replace(/\.\d+Z$/, 'Z');
  }

  function windowStart(now) {
    if (state.window === '24h') return new Date(now.getTime() - 24 * 3600e3);
    if (state.window === '7d') return new Date(now.getTime() - 7 * 24 * 3600e3);
    const start = new Date(now);
    start.setMinutes(0, 0, 0);
    const hour = now.getHours();
    const past = SHIFT_STARTS.filter((h) => h <= hour);
    if (past.length) {
      start.setHours(past[past.length - 1]);
    } else {
      start.setDate(start.getDate() - 1);
      start.setHours(SHIFT_STARTS[SHIFT_STARTS.length - 1]);
    }
    return start;
  }

  // Local times written here rather than by the browser's locale formatters
  // (toLocaleTimeString makes a new one at each call, a millisecond or more, and the first
  // loads the locale data, a tenth of a second on a busy machine: most of a first draw).
  // The page is in English: 24-hour clock, "Mar 1".
  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct',
    'Nov', 'Dec'];
  const two = (n) => String(n).padStart(2, '0');

  function clock(date) {
    return two(date.getHours()) + ':' + two(date.getMinutes()) + ':' + two(date.getSeconds());
  }

  function stamp(text) {
    const d = new Date(text);
    if (isNaN(d)) return text || '';
    const now = new Date();
    if (d.toDateString() === now.toDateString()) return clock(d);
    return MONTHS[d.getMonth()] + ' ' + d.getDate() + ' ' + clock(d);
  }

  function ago(text, now) {
    const d = new Date(text);
    if (isNaN(d)) return 'unknown';
    const s = Math.max(0, Math.round((now - d) / 1000));
    if (s < 60) return s + ' s ago';
    if (s < 3600) return Math.floor(s / 60) + ' min ago';
    if (s < 86400) return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min ago';
    return Math.floor(s / 86400) + ' d ago';
  }

  function percent(share) {
    return (share * 100).toFixed(share >= 0.995 || share === 0 ? 0 : 1) + '\u00A0%';
  }

  // ---- server ------------------------------------------------------------------------

  class HttpError extends Error {
    constructor(status, why) { super(why); this.status = status; }
  }

  async function getJson(path) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
    const headers = {};
    const t = token();
    if (t) headers.Authorization = 'Bearer ' + t;
    try {
      const res = await fetch(path, {headers, signal: controller.signal, cache: 'no-store',
        credentials: 'omit', referrerPolicy: 'no-referrer'});
      let body = null;
      try { body = await res.json(); } catch (e) { body = null; }
      if (!res.ok) throw new HttpError(res.status, body && body.error ? body.error : res.statusText);
      return body;
    } finally {
      clearTimeout(timer);
    }
  }

  function query(params) {
    const q = new URLSearchParams();
    for (const [k, v] of Object.entries(params)) if (v) q.set(k, v);
    return q.toString();
  }

  async function poll() {
    const generation = state.generation;
    const now = new Date();
    const since = isoSeconds(windowStart(now));
    // The window ends a minute ahead, so that a station whose clock runs a little fast is
    // still seen and handsets per hour count over the window so far.
    const until = isoSeconds(new Date(now.getTime() + 60e3));
    try {
      const [summary, listing] = await Promise.all([
        getJson('/api/v1/summary?' + query({since, until, firmware: state.firmware})),
        getJson('/api/v1/records?' + query({since, until, limit: String(LATEST_LIMIT),
          station: state.station, port: state.port, firmware: state.firmware})),
      ]);
      if (generation !== state.generation) return;
      state.summary = summary;
      state.records = listing.records || [];
      state.lastGood = new Date();
      showConnected();
      render(now);
    } catch (e) {
      if (generation !== state.generation) return;
      if (e instanceof HttpError && e.status === 401) {
        askForToken(token() ? 'The server refused this token: ' + e.message :
          'This line server needs a viewer token to show its records.');
        return;  // polling resumes when a token is given
      }
      if (e instanceof HttpError && e.status === 403) {
        askForToken('This token may not read the records: ' + e.message);
        return;
      }
      showLost(e);
    }
  }

  function schedule(delay) {
    clearTimeout(state.timer);
    state.timer = setTimeout(async () => {
      await poll();
      if ($('token-form').hidden) schedule(POLL_MS);
    }, delay);
  }

  function refreshNow() {
    state.generation++;
    schedule(0);
  }

  // ---- connection state --------------------------------------------------------------

  function showConnected() {
    state.lostSince = null;
    $('banner').hidden = true;
    $('banner').textContent = '';
    document.body.classList.remove('lost');
    $('updated').textContent = 'Updated ' + clock(state.lastGood);
  }

  function showLost(error) {
    if (!state.lostSince) state.lostSince = new Date();
    const banner = $('banner');
    const database = error instanceof HttpError && error.status === 503;
    const what = database ? 'The line server cannot reach its database' :
      error instanceof HttpError ? 'The line server answers with an error (' + error.status + ')' :
      'Lost the line server';
    const parts = [what + ' since ' + clock(state.lostSince) + '. Retrying every 2 s.'];
    parts.push(state.lastGood ? ' The figures below are from ' + clock(state.lastGood) + '.' :
      ' Nothing has been shown yet.');
    banner.replaceChildren(el('strong', {}, '\u26A0 ' + (database ? 'NO DATABASE' : 'NO SERVER')),
      ' ', parts.join(''));
    banner.hidden = false;
    document.body.classList.add('lost');
    $('updated').textContent = 'Not updated since ' +
      (state.lastGood ? clock(state.lastGood) : 'the start');
  }

  function askForToken(why) {
    clearTimeout(state.timer);
    $('token-why').textContent = why;
    $('token-form').hidden = false;
    $('banner').hidden = true;
    $('updated').textContent = 'Waiting for a viewer token';
    $('token').focus();
  }

  // ---- drawing -----------------------------------------------------------------------

  function resultBadge(result, big) {
    const failed = FAILED.has(result);
    const known = failed || result === 'PASS' || result === 'OK';
    const kind = !known ? 'unknown' : failed ? 'fail' : 'pass';
    return el('span', {class: 'result result-' + kind + (big ? ' big' : '')},
      el('span', {class: 'mark', 'aria-hidden': 'true'},
        kind === 'pass' ? '\u2713' : kind === 'fail' ? '\u2717' : '?'),
      el('span', {class: 'word'}, result || '\u2014'));
  }

  function visibleGroups() {
    const groups = (state.summary && state.summary.groups) || [];
    return groups.filter((g) => (!state.station || g.station === state.station) &&
      (!state.port || g.port === state.port));
  }

  function stationYields(groups) {
    const per = new Map();
    for (const g of groups) {
      const s = per.get(g.station) || {handsets: 0, first: 0, ports: 0};
      s.handsets += g.handsets;
      s.first += Math.round(g.first_pass_yield * g.handsets);
      s.ports += 1;
      per.set(g.station, s);
    }
    const out = new Map();
    for (const [name, s] of per) out.set(name, {yield: s.first / s.handsets, ports: s.ports});
    return out;
  }

  function renderTiles(now) {
    const all = (state.summary && state.summary.groups) || [];
    const yields = stationYields(all);
    const groups = visibleGroups();
    const tiles = groups.map((g) => {
      const station = yields.get(g.station);
      const low = station.ports > 1 &&
        (station.yield - g.first_pass_yield) * 100 >= ALERT_POINTS - 1e-9;
      const tile = el('article', {class: 'tile' + (low ? ' alert' : ''),
        'data-station': g.station, 'data-port': g.port});
      tile.append(
        el('h3', {class: 'where'}, el('span', {class: 'station'}, g.station),
          el('span', {class: 'sep', 'aria-hidden': 'true'}, ' \u00B7 '),
          el('span', {class: 'port'}, 'port ', g.port)),
        el('div', {class: 'last'}, resultBadge(g.last_result, true),
          el('span', {class: 'since'}, 'last handset ', ago(g.last_ended, now))));
      if (low) {
        tile.append(el('p', {class: 'why'},
          el('span', {class: 'warn', 'aria-hidden': 'true'}, '\u25B2'),
          ' LOW YIELD: ' + percent(g.first_pass_yield) + ', ' +
          Math.round((station.yield - g.first_pass_yield) * 100) + ' points below station ' +
          g.station + ' (' + percent(station.yield) + ')'));
      }
      const figures = el('dl', {class: 'figures'});
      const figure = (label, value, cls) => figures.append(
        el('div', {class: 'figure' + (cls ? ' ' + cls : '')}, el('dt', {}, label),
          el('dd', {}, value)));
      figure('First-pass yield', percent(g.first_pass_yield), 'fpy');
      figure('Passes', String(g.passes), 'passes');
      figure('Fails', String(g.fails), 'fails');
      figure('Handsets / h', g.handsets_per_hour === null ? '\u2014' :
        g.handsets_per_hour.toFixed(g.handsets_per_hour < 10 ? 1 : 0), 'rate');
      tile.append(figures);
      return tile;
    });
    $('tiles').replaceChildren(...tiles);
    $('tiles-empty').hidden = tiles.length > 0;
  }

  function renderFailures() {
    const counts = new Map();
    for (const g of visibleGroups()) {
      for (const f of g.failures || []) {
        const key = f.status + '\u0000' + f.status_text;
        const c = counts.get(key) || {status: f.status, text: f.status_text, count: 0};
        c.count += f.count;
        counts.set(key, c);
      }
    }
    const rows = [...counts.values()].sort((a, b) => b.count - a.count ||
      a.status - b.status).slice(0, 8);
    const box = $('failures-chart');
    $('failures-empty').hidden = rows.length > 0;
    if (!rows.length) { box.replaceChildren(); return; }
    const width = 640, rowH = 58, barH = 22;
    const max = Math.max(...rows.map((r) => r.count));
    const chart = svg('svg', {viewBox: `0 0 ${width} ${rows.length * rowH}`, class: 'chart',
      role: 'img', 'aria-labelledby': 'failures-title'});
    rows.forEach((r, i) => {
      const y = i * rowH;
      const label = 'Status ' + r.status + ': ' + r.text;
      const g = svg('g', {class: 'bar-row'});
      g.append(svg('title', {}, label + ' \u2014 ' + r.count));
      g.append(svg('text', {x: 0, y: y + 20, class: 'bar-label'},
        label.length > 58 ? label.slice(0, 57) + '\u2026' : label));
      const w = Math.max(4, Math.round((width - 90) * r.count / max));
      g.append(svg('rect', {x: 0, y: y + 28, width: w, height: barH, class: 'bar'}));
      g.append(svg('text', {x: w + 10, y: y + 28 + barH - 4, class: 'bar-count'},
        String(r.count)));
      chart.append(g);
    });
    box.replaceChildren(chart);
  }

  function firmwareText(record) {
    const files = record.files || [];
    if (!files.length) return '\u2014';
    return files.map((f) => f.name).join(', ');
  }

  function renderLatest() {
    const records = state.records;
    for (const r of records) {
      for (const f of r.files || []) {
        if (f.sha256 && !state.firmwareNames.has(f.sha256)) {
          state.firmwareNames.set(f.sha256, f.name);
        }
      }
    }
    const key = records.map((r) => r.run_id).join(',');
    $('latest-empty').hidden = records.length > 0;
    if (key === state.latestKey) return;
    state.latestKey = key;
    // Keep the keyboard's place across the redraw.
    const focused = document.activeElement && document.activeElement.dataset ?
      document.activeElement.dataset.runId : undefined;
    const rows = records.map((r, i) => {
      const open = el('button', {type: 'button', class: 'open', 'data-run-id': r.run_id,
        'aria-label': 'Open the record of ' + r.station + ' port ' + r.port + ' at ' +
          stamp(r.started)}, stamp(r.started));
      open.addEventListener('click', () => openDetail(r, open));
      const row = el('tr', {'data-index': i},
        el('td', {}, open), el('td', {}, r.station), el('td', {}, r.port),
        el('td', {class: 'firmware'}, firmwareText(r)), el('td', {}, resultBadge(r.result)),
        el('td', {class: 'num'}, Number(r.seconds).toFixed(1)));
      row.addEventListener('click', (ev) => {
        if (ev.target !== open) openDetail(r, open);
      });
      return row;
    });
    $('latest').tBodies[0].replaceChildren(...rows);
    if (focused) {
      const again = $('latest').querySelector(`button[data-run-id="${CSS.escape(focused)}"]`);
      if (again) again.focus();
    }
  }

  // Replaces a select's options with [value, text] pairs, keeping the choice when still
  // offered; untouched when nothing changed, so that an open list stays open.
  function fillSelect(select, pairs, chosen) {
    const want = [['', 'All'], ...pairs];
    if (chosen && !pairs.some(([v]) => v === chosen)) want.push([chosen, chosen]);
    const have = [...select.options].map((o) => [o.value, o.text]);
    if (JSON.stringify(have) === JSON.stringify(want)) return;
    select.replaceChildren(...want.map(([v, t]) => el('option', {value: v}, t)));
    select.value = chosen;
  }

  function renderFilters() {
    const groups = (state.summary && state.summary.groups) || [];
    const stations = [...new Set(groups.map((g) => g.station))].sort();
    fillSelect($('filter-station'), stations.map((s) => [s, s]), state.station);
    const ports = [...new Set(groups.filter((g) => !state.station || g.station === state.station)
      .map((g) => g.port))].sort();
    fillSelect($('filter-port'), ports.map((p) => [p, p]), state.port);
    const firmware = [...state.firmwareNames].map(([sha, name]) =>
      [sha, name + ' \u00B7 ' + sha.slice(0, 8)])
      .sort((a, b) => (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
    fillSelect($('filter-firmware'), firmware, state.firmware);
  }

  function render(now) {
    const since = windowStart(now);
    $('window-text').textContent = '\u2014 ' +
      (state.window === 'shift' ? 'this shift, since ' + stamp(since.toISOString()) :
        state.window === '24h' ? 'last 24 h' : 'last 7 days');
    renderTiles(now);
    renderFailures();
    renderLatest();
    renderFilters();
    if (!state.rendered) {
      state.rendered = true;
      // The first complete picture, for whoever measures how long the page takes.
      performance.mark('dashboard-rendered');
    }
  }

  // ---- one handset's record ----------------------------------------------------------

  function openDetail(r, opener) {
    state.detailOpener = opener;
    $('detail-title').replaceChildren('Handset on ', r.station, ' port ', r.port, ' ',
      resultBadge(r.result));
    const pairs = (list) => {
      const dl = el('dl', {class: 'pairs'});
      for (const [k, v] of list) {
        dl.append(el('div', {}, el('dt', {}, k),
          el('dd', {}, v === null || v === undefined || v === '' ? '\u2014' : String(v))));
      }
      return dl;
    };
    const files = el('table', {class: 'files'},
      el('thead', {}, el('tr', {}, el('th', {scope: 'col'}, 'File'),
        el('th', {scope: 'col', class: 'num'}, 'Size (bytes)'),
        el('th', {scope: 'col'}, 'SHA-256'))),
      el('tbody', {}, ...(r.files || []).map((f) => el('tr', {class: 'file'},
        el('td', {class: 'file-name'}, f.name),
        el('td', {class: 'num file-size'}, String(f.size)),
        el('td', {class: 'sha'}, f.sha256 || '\u2014')))));
    const stamps = r.stamps || {};
    $('detail-body').replaceChildren(
      el('h3', {}, 'Result'),
      pairs([['Result', r.result], ['Status', r.status], ['Status text', r.status_text]]),
      el('h3', {}, 'Files'),
      (r.files || []).length ? files : el('p', {class: 'empty'}, 'No files.'),
      el('h3', {}, 'Run'),
      pairs([['Started', r.started], ['Ended', r.ended], ['Seconds', r.seconds],
        ['Bytes', r.bytes], ['Operator', r.operator], ['Profile hash', r.profile_hash],
        ['Loader version', r.loader_version], ['Command', r.command], ['Unit', r.unit],
        ['Host', r.host], ['Tool', r.tool], ['Received', r.received], ['Run id', r.run_id]]),
      el('h3', {}, 'Stamps'),
      pairs([['Hardware id', stamps.hardware_id], ['Software id', stamps.software_id],
        ['Time stamp', stamps.time_stamp], ['Seed', stamps.seed], ['Flash id', r.flash_id]]));
    $('detail-backdrop').hidden = false;
    for (const part of document.querySelectorAll('header, main')) part.inert = true;
    $('detail-close').focus();
  }

  function closeDetail() {
    $('detail-backdrop').hidden = true;
    for (const part of document.querySelectorAll('header, main')) part.inert = false;
    const opener = state.detailOpener;
    state.detailOpener = null;
    if (opener && opener.isConnected) opener.focus();
  }

  // ---- controls ----------------------------------------------------------------------

  // The window may be chosen in the address, for a wall screen: /?window=24h or 7d.
  function windowFromAddress() {
    const chosen = new URLSearchParams(location.search).get('window');
    const button = document.querySelector(`[data-window="${chosen === '7d' ? '7d' :
      chosen === '24h' ? '24h' : 'shift'}"]`);
    state.window = button.dataset.window;
    for (const o of document.querySelectorAll('[data-window]')) {
      o.setAttribute('aria-pressed', String(o === button));
    }
  }

  function start() {
    tokenFromFragment();
    windowFromAddress();
    for (const b of document.querySelectorAll('[data-window]')) {
      b.addEventListener('click', () => {
        state.window = b.dataset.window;
        for (const o of document.querySelectorAll('[data-window]')) {
          o.setAttribute('aria-pressed', String(o === b));
        }
        refreshNow();
      });
    }
    $('filter-station').addEventListener('change', (e) => {
      state.station = e.target.value;
      state.port = '';
      refreshNow();
    });
    $('filter-port').addEventListener('change', (e) => { state.port = e.target.value; refreshNow(); });
    $('filter-firmware').addEventListener('change', (e) => {
      state.firmware = e.target.value;
      refreshNow();
    });
    $('token-form').addEventListener('submit', (e) => {
      e.preventDefault();
      setToken($('token').value.trim());
      $('token').value = '';
      $('token-form').hidden = true;
      refreshNow();
    });
    $('detail-close').addEventListener('click', closeDetail);
    $('detail-backdrop').addEventListener('click', (e) => {
      if (e.target === $('detail-backdrop')) closeDetail();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !$('detail-backdrop').hidden) closeDetail();
    });
    refreshNow();
  }

  start();
})();
