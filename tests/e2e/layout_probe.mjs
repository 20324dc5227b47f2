// What the layout journey measures on a page, run inside the page. One call
// answers { covered, cut }:
//   covered  a floating layer (position fixed or sticky, a popup, a message)
//            whose box meets a button, field or reading that lies outside it;
//   cut      text clipped by a box that hides its overflow, where neither the
//            text's element nor a box around it carries a title; a field
//            whose placeholder does not fit the field with a little room to
//            spare (PLACEHOLDER_SPARE: the window's engine draws the same
//            text a pixel or a few wider than Chromium); a page wider than the
//            window.
// While a modal dialog or drawer is open only what it holds counts: the rest
// of the page lies under its mask.
export function layoutFaults() {
  const VIEW_AREA = innerWidth * innerHeight;
  const POPUPS = '.ant-select-dropdown, .ant-dropdown, .ant-popover, .ant-picker-dropdown, .ant-message, .ant-notification';
  const TARGETS = [
    'button',
    'input:not([type=hidden])',
    'textarea',
    'select',
    '[role=button]',
    '[role=combobox]',
    '[role=slider]',
    '[role=switch]',
    'a[href]',
    '.readout',
    '.kpi .v',
    'canvas',
  ].join(', ');

  const styleOf = (el) => getComputedStyle(el);
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    const s = styleOf(el);
    return s.visibility !== 'hidden' && s.display !== 'none' && Number(s.opacity) > 0.05;
  };
  const name = (el) => {
    const cls = typeof el.className === 'string' ? el.className.trim().split(/\s+/).slice(0, 3).join('.') : '';
    const text = (el.innerText || el.value || el.placeholder || el.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ');
    return `${el.tagName.toLowerCase()}${cls ? `.${cls}` : ''} "${text.slice(0, 48)}"`;
  };
  const meet = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

  const dialogs = [...document.querySelectorAll('[role=dialog][aria-modal=true]')].filter(shown);
  const dialog = dialogs.at(-1) ?? null;
  const scope = dialog ?? document.body;
  const dialogRoot = dialog?.closest('.ant-modal-root, .advisor-mask') ?? dialog;
  const inScope = (el) => scope.contains(el) || el.closest(POPUPS) != null;

  // ---- floating layers over controls and readings
  const layers = [];
  for (const el of document.body.querySelectorAll('*')) {
    const s = styleOf(el);
    const floating = s.position === 'fixed' || s.position === 'sticky' || el.matches(POPUPS);
    if (!floating || !shown(el)) continue;
    const r = el.getBoundingClientRect();
    // A mask or a dialog's wrap spans the window on purpose.
    if (r.width * r.height >= 0.9 * VIEW_AREA) continue;
    if (dialog && !(dialogRoot.contains(el) || el.matches(POPUPS))) continue;
    // A tooltip shows only while the pointer rests on its own control.
    if (el.closest('.ant-tooltip')) continue;
    layers.push(el);
  }
  const covered = [];
  const targets = [...scope.querySelectorAll(TARGETS)].filter((t) => shown(t) && inScope(t));
  for (const layer of layers) {
    const box = layer.getBoundingClientRect();
    for (const target of targets) {
      if (layer.contains(target) || target.contains(layer)) continue;
      // A layer inside a popup or dialog belongs to what holds it.
      if (target.closest(POPUPS) && target.closest(POPUPS) === layer.closest(POPUPS)) continue;
      const r = target.getBoundingClientRect();
      if (r.bottom <= 0 || r.top >= innerHeight || r.right <= 0 || r.left >= innerWidth) continue;
      if (meet(box, r)) covered.push(`${name(layer)} over ${name(target)}`);
    }
  }

  // ---- clipped text
  const cut = [];
  const titled = (el) => {
    const t = el.closest('[title]');
    return t != null && t.getAttribute('title').trim() !== '';
  };
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const parent = node.parentElement;
    if (!text || !parent || seen.has(parent) || !shown(parent)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rect = range.getBoundingClientRect();
    if (rect.width < 1) continue;
    // Pushed out past the page's top or left edge, where nothing scrolls to it.
    if (rect.top + scrollY < -2 || rect.left + scrollX < -2) {
      seen.add(parent);
      if (!titled(parent)) cut.push(`${name(parent)}: "${text.slice(0, 60)}" (beyond the page's edge)`);
      continue;
    }
    let checkX = true;
    let checkY = true;
    for (let box = parent; box && box !== document.body && (checkX || checkY); box = box.parentElement) {
      const s = styleOf(box);
      if (s.position === 'fixed') break;
      const r = box.getBoundingClientRect();
      // Text kept for screen readers only.
      if (r.width <= 2 || r.height <= 2) break;
      const inner = {
        left: r.left + parseFloat(s.borderLeftWidth),
        right: r.right - parseFloat(s.borderRightWidth),
        top: r.top + parseFloat(s.borderTopWidth),
        bottom: r.bottom - parseFloat(s.borderBottomWidth),
      };
      const clipX = s.overflowX === 'hidden' || s.overflowX === 'clip';
      const clipY = s.overflowY === 'hidden' || s.overflowY === 'clip';
      const over =
        (checkX && clipX && (rect.right > inner.right + 1 || rect.left < inner.left - 1)) ||
        (checkY && clipY && (rect.bottom > inner.bottom + 2 || rect.top < inner.top - 2));
      if (over) {
        seen.add(parent);
        if (!titled(parent)) cut.push(`${name(box)}: "${text.slice(0, 60)}"`);
        break;
      }
      if (s.overflowX === 'auto' || s.overflowX === 'scroll') checkX = false;
      if (s.overflowY === 'auto' || s.overflowY === 'scroll') checkY = false;
    }
  }

  // The page's own scroll box scrolls up and down only: what lies past its
  // right edge is off the window (a table that scrolls sideways has its own box).
  for (const box of dialog ? [] : [document.documentElement, ...document.querySelectorAll('.content')]) {
    if (!shown(box) || box.scrollWidth <= box.clientWidth + 1) continue;
    const right = box.getBoundingClientRect().left + box.clientWidth;
    const past = [...box.querySelectorAll('*')].find((el) => shown(el) && el.getBoundingClientRect().right > right + 1 && el.children.length === 0);
    cut.push(`${name(box)}: wider than the window by ${box.scrollWidth - box.clientWidth}px${past ? ` at ${name(past)}` : ''}`);
  }

  // A share of the text's width left over: a placeholder that fits Chromium
  // to the pixel is cut in WebKitGTK.
  const PLACEHOLDER_SPARE = 0.03;
  const canvas = document.createElement('canvas').getContext('2d');
  for (const field of scope.querySelectorAll('input[placeholder]')) {
    if (!shown(field) || field.value !== '' || titled(field)) continue;
    const s = styleOf(field);
    canvas.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const room = field.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    if (canvas.measureText(field.placeholder).width * (1 + PLACEHOLDER_SPARE) > room + 1) cut.push(`${name(field)}: placeholder "${field.placeholder}"`);
  }
  return { covered, cut };
}

// The live roast page's working parts, run inside the page: the readouts,
// the chart with its time axis, the mark and drop buttons, the power and
// airflow controls, the coaching hint, the plan's next step, the link that
// discards the roast and the card of the plan's steps. Answers
// { missing, outside, boxes }: the parts not on the page, those reaching
// past the window's edges, and each part's box (to tell whether anything
// moved when a message came).
export function liveParts() {
  const PARTS = [
    ['readout', '.roast-live .readout'],
    ['chart', '.roast-live .chart-box'],
    ['mark button', '.roast-live .events button'],
    ['drop button', '.roast-live .roast-drop'],
    ['control', '.roast-live .roast-ctl button, .roast-live .roast-ctl [role=slider]'],
    ['hint', '.roast-live .roast-hint'],
    ['next step', '.roast-live .next-op'],
    ['discard', '.roast-live .roast-abandon'],
    ['plan steps', '.roast-live .card:has(.ops)'],
  ];
  const missing = [];
  const outside = [];
  const boxes = {};
  for (const [part, selector] of PARTS) {
    const found = [...document.querySelectorAll(selector)];
    if (found.length === 0) missing.push(part);
    found.forEach((el, i) => {
      const r = el.getBoundingClientRect();
      const name = `${part} ${i + 1} "${(el.innerText || el.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ').slice(0, 40)}"`;
      boxes[`${part} ${i + 1}`] = [r.left, r.top, r.width, r.height].map(Math.round).join(',');
      if (r.top < -0.5 || r.left < -0.5 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5) {
        outside.push(`${name} at ${Math.round(r.top)}–${Math.round(r.bottom)} of ${innerHeight}`);
      }
    });
  }
  return { missing, outside, boxes };
}

// Every control the page shows (buttons, fields, sliders, switches, links)
// that reaches past the window's edges as the page stands, run inside the
// page; popups and tooltips are left out. Answers the controls' names with
// where they are.
export function controlsOutside() {
  const CONTROLS = 'button, input:not([type=hidden]), textarea, select, [role=button], [role=combobox], [role=slider], [role=switch], a[href]';
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    const s = getComputedStyle(el);
    return s.visibility !== 'hidden' && s.display !== 'none' && Number(s.opacity) > 0.05;
  };
  const outside = [];
  for (const el of document.querySelectorAll(CONTROLS)) {
    if (!shown(el) || el.closest('.ant-tooltip, .ant-select-dropdown, .ant-popover, .ant-message')) continue;
    const r = el.getBoundingClientRect();
    if (r.top < -0.5 || r.left < -0.5 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5) {
      const text = (el.innerText || el.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ').slice(0, 40);
      outside.push(`${el.tagName.toLowerCase()} "${text}" at ${Math.round(r.top)}–${Math.round(r.bottom)} of ${innerHeight}`);
    }
  }
  return outside;
}

// The controls of the page's main area (its top bar and content), run inside
// the page: marks each with its number and answers [{ name, top, bottom,
// listed }] (listed: in the plan's list of versions, which grows with them
// and may reach below the window). `window.__reach.state()` then answers
// the content's scroll and its end, the controls in view (inside the window
// and the content's visible box) and the one focused with whether it is in
// view.
export function markControls() {
  const CONTROLS = 'button, input:not([type=hidden]), textarea, select, [role=combobox], [role=switch], [role=slider], a[href]';
  const content = document.querySelector('.content');
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    const s = getComputedStyle(el);
    return s.visibility !== 'hidden' && s.display !== 'none' && Number(s.opacity) > 0.05;
  };
  const controls = [...document.querySelectorAll('.main ' + CONTROLS.split(', ').join(', .main '))].filter(
    (el) => shown(el) && !el.disabled && !el.parentElement.closest(CONTROLS),
  );
  controls.forEach((el, i) => (el.dataset.reach = String(i)));
  const inView = (el) => {
    const r = el.getBoundingClientRect();
    const box = content.contains(el) ? content.getBoundingClientRect() : { top: 0, bottom: innerHeight };
    return r.top >= Math.max(0, box.top) - 0.5 && r.bottom <= Math.min(innerHeight, box.bottom) + 0.5 && r.left >= -0.5 && r.right <= innerWidth + 0.5;
  };
  window.__reach = {
    state: () => {
      const active = document.activeElement?.closest?.('[data-reach]');
      return {
        scroll: content.scrollTop,
        end: content.scrollHeight - content.clientHeight,
        inView: controls.filter(inView).map((el) => Number(el.dataset.reach)),
        active: active ? Number(active.dataset.reach) : -1,
        activeInView: active ? inView(active) : false,
      };
    },
  };
  const name = (el) => (el.innerText || el.getAttribute('aria-label') || el.placeholder || el.tagName).trim().replace(/\s+/g, ' ').slice(0, 40);
  return controls.map((el) => {
    const r = el.getBoundingClientRect();
    return { name: name(el), top: Math.round(r.top), bottom: Math.round(r.bottom), listed: el.closest('.plan-versions') != null };
  });
}
