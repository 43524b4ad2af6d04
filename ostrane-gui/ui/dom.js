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
