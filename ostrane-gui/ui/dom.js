// Small element builder. Text always goes in as text nodes, so nothing taken from a record
// is ever parsed as markup.

export function h(tag, cls, ...children) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    el.append(typeof child === 'object' ? child : String(child));
  }
  return el;
}

export function byId(id) {
  return document.getElementById(id);
}

export function show(el, visible) {
  if (el) el.hidden = !visible;
}

// Hides a control that hid itself (or its box); a focus inside it goes back to the table,
// whose keys would otherwise stop until a click.
export function hideKeepingFocus(el) {
  if (!el || el.hidden) return;
  if (el.contains(document.activeElement)) {
    const table = byId('table-container');
    if (table) table.focus({ preventScroll: true });
  }
  el.hidden = true;
}
