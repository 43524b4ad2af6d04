// The article dialog. The article body is the only markup from outside the page: it is
// cleaned by the sanitiser (a global loaded before the modules) and only then inserted;
// the page's content policy is the second wall. Everything else goes in as text.

import { invoke } from './bridge.js';
import { byId } from './dom.js';
import { formatDateTime } from './format.js';
import { getNewsSourceClass, getShortSourceName } from './panedata.js';

// Elements that could run, load, submit, overlay or restyle the page.
const FORBID_TAGS = [
  'script', 'style', 'link', 'meta', 'base', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet',
  'form', 'input', 'button', 'textarea', 'select', 'option', 'optgroup', 'label', 'fieldset', 'datalist',
  'dialog', 'template', 'svg', 'math', 'video', 'audio', 'source', 'track', 'picture', 'canvas', 'noscript',
];
// Page ids and classes must not be borrowed (an id could shadow one of the page's own),
// and no inline style may position or size anything.
const FORBID_ATTR = ['style', 'class', 'id', 'name', 'srcset', 'sizes', 'formaction', 'action', 'background', 'ping'];

// Web addresses the user's browser may open; nothing else becomes a link.
export function safeWebUrl(value) {
  if (typeof value !== 'string' || !value.trim()) return null;
  try {
    const u = new URL(value.trim());
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
  } catch {
    return null;
  }
}

let hooksInstalled = false;

function purifier() {
  const purify = globalThis.DOMPurify;
  if (!purify || typeof purify.sanitize !== 'function') return null;
  if (!hooksInstalled) {
    purify.addHook('afterSanitizeAttributes', (node) => {
      if (node.nodeName === 'A') {
        const href = safeWebUrl(node.getAttribute('href'));
        if (href) {
          node.setAttribute('href', href);
          node.setAttribute('target', '_blank');
          node.setAttribute('rel', 'noopener noreferrer');
        } else {
          node.removeAttribute('href');
          node.removeAttribute('target');
        }
      } else if (node.nodeName === 'IMG') {
        // Pictures hosted elsewhere would be fetched (and tell the host who reads); only
        // inline images stay.
        const src = node.getAttribute('src') || '';
        if (!/^data:image\/(png|gif|jpeg|webp);/i.test(src)) node.remove();
      }
    });
    hooksInstalled = true;
  }
  return purify;
}

// The cleaned body as a fragment, or null when the sanitiser is missing (then the caller
// shows text only).
export function sanitizeArticleHtml(html) {
  const purify = purifier();
  if (!purify) return null;
  return purify.sanitize(String(html), {
    FORBID_TAGS,
    FORBID_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
    RETURN_DOM_FRAGMENT: true,
  });
}

function showHtml(el, html) {
  const fragment = sanitizeArticleHtml(html);
  if (fragment) el.replaceChildren(fragment);
  else el.textContent = String(html);
}

let openSerial = 0;

export async function openNewsModal(article) {
  if (!article || typeof article !== 'object') return;
  const serial = ++openSerial;
  byId('news-modal-headline').textContent = article.headline ? String(article.headline) : 'News Article';
  const source = byId('news-modal-source');
  const cls = getNewsSourceClass(article.source);
  source.className = cls ? 'news-source-badge ' + cls : 'news-source-badge';
  source.textContent = getShortSourceName(article.source);
  byId('news-modal-symbols').textContent = Array.isArray(article.symbols) ? article.symbols.map(String).join(', ') : '';
  byId('news-modal-time').textContent = formatDateTime(article.timestamp || article.created_at);
  const content = byId('news-modal-content');
  content.textContent = 'Loading...';
  const link = byId('news-modal-url');
  const url = safeWebUrl(article.url);
  if (url) {
    link.href = url;
    link.hidden = false;
  } else {
    link.removeAttribute('href');
    link.hidden = true;
  }
  byId('news-modal').classList.remove('hidden');

  try {
    const answer = await invoke('fetch_article_content', { articleId: String(article.article_id ?? '') });
    if (serial !== openSerial) return; // another article was opened meanwhile
    if (answer && typeof answer.content === 'string' && answer.content) showHtml(content, answer.content);
    else if (answer && typeof answer.summary === 'string' && answer.summary) showHtml(content, answer.summary);
    else content.textContent = 'No content available.';
  } catch (e) {
    if (serial !== openSerial) return;
    console.error('Failed to fetch article content:', e);
    if (typeof article.summary === 'string' && article.summary) showHtml(content, article.summary);
    else content.textContent = 'Failed to load content: ' + String(e);
  }
}

export function isNewsModalOpen() {
  return !byId('news-modal').classList.contains('hidden');
}

export function closeNewsModal() {
  openSerial += 1;
  byId('news-modal').classList.add('hidden');
}

export function setupNewsModal() {
  const modal = byId('news-modal');
  byId('news-modal-close').addEventListener('click', closeNewsModal);
  // A click on the backdrop itself, not on the dialog, closes it.
  modal.addEventListener('click', (e) => {
    if (e.target === modal) closeNewsModal();
  });
}
