// Text to the clipboard. The asynchronous clipboard is tried first; where the web view
// refuses it (no permission, no secure context), a selected hidden text area is copied the
// old way inside the same key press or click.

export async function copyText(text) {
  const value = String(text);
  try {
    if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') throw new Error('no clipboard');
    await navigator.clipboard.writeText(value);
    return;
  } catch (e) {
    if (!copyBySelection(value)) throw e;
  }
}

function copyBySelection(value) {
  const area = document.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '-9999px';
  const focused = document.activeElement;
  document.body.append(area);
  area.focus({ preventScroll: true });
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  area.remove();
  if (focused && typeof focused.focus === 'function') focused.focus({ preventScroll: true });
  return ok;
}
