#!/usr/bin/env node
// Writes the fuzz targets' seed corpora (fuzz/seeds/<target>/gen-*) from the alert-server
// double's own generators, with a fixed seed and clock: the same files on every run.
// Usage: node fuzz/make-seeds.mjs   (then commit fuzz/seeds)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Generator } from '../test-server/generate.mjs';
import { Market, Rng } from '../test-server/market.mjs';
import { detailArticle, listArticle, liveArticle } from '../test-server/records.mjs';
import { Store } from '../test-server/store.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const NOW = Date.UTC(2026, 2, 10, 14, 30, 0);  // a weekday in the regular session

const store = new Store();
const gen = new Generator(new Market(7), new Rng(7), store);
const alerts = Array.from({ length: 6 }, (_, i) => gen.alert(NOW + i * 1000));
const { context, articles } = gen.newsContext(NOW, alerts[0].symbol);
const article = gen.article(NOW, alerts[1].symbol);
const pattern = gen.pattern(NOW, alerts[2].symbol);
const history = store.alerts.map((a) => a.record);

const json = (v) => JSON.stringify(v);
const frame = (text) => {
  const body = Buffer.from(text, 'utf8');
  const prefix = Buffer.alloc(4);
  prefix.writeUInt32BE(body.length);
  return Buffer.concat([prefix, body]);
};
const u32 = (n) => {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n);
  return b;
};

const seeds = {
  alert_record_fuzz: {
    'gen-alert.json': json(alerts[0]),
    'gen-alert-news.json': json(gen.alert(NOW + 9000, { symbol: alerts[0].symbol })),
    'gen-news-context.json': json(context),
  },
  server_message_fuzz: {
    'gen-alert.json': json({ type: 'Alert', data: alerts[1] }),
    'gen-alert-array.json': json(['Alert', alerts[2]]),
    'gen-data-first.json': `{"data":${json(alerts[3])},"type":"Alert","extra":[1,{"x":null}]}`,
    'gen-news-context.json': json({ type: 'NewsContext', data: context }),
    'gen-status.json': json({ type: 'Status', data: { connected: true } }),
    'gen-ping.json': json({ type: 'Ping' }),
    'gen-ping-null.json': json(['Ping', null]),
    'gen-unknown.json': json({ type: 'alert', data: {} }),
  },
  quic_stream_fuzz: {
    // First byte: the split seed; then the stream's bytes.
    'gen-alert.bin': Buffer.concat([Buffer.from([1]), frame(json({ type: 'Alert', data: alerts[4] }))]),
    'gen-ping.bin': Buffer.concat([Buffer.from([2]), frame('{"type":"Ping"}')]),
    'gen-empty.bin': Buffer.concat([Buffer.from([3]), frame('')]),
    'gen-at-limit.bin': Buffer.concat([Buffer.from([4]), u32(1_000_000), Buffer.from('{"type"')]),
    'gen-over-limit.bin': Buffer.concat([Buffer.from([5]), u32(1_000_001), Buffer.from('x')]),
    'gen-not-utf8.bin': Buffer.concat([Buffer.from([6]), frame('ab'), Buffer.from([0xc3])]),
    'gen-reply.bin': Buffer.concat([Buffer.from([7]), Buffer.from('{"status":"ok"}\n')]),
    'gen-reply-refused.bin': Buffer.concat([Buffer.from([8]), Buffer.from('{"status":"error","message":"invalid API key"}\n')]),
    'gen-url.bin': Buffer.concat([Buffer.from([9]), Buffer.from('quic://[::1]:4433')]),
  },
  side_feed_fuzz: {
    'gen-pattern.json': json({ type: 'Pattern', data: pattern }),
    'gen-article.json': json({ type: 'Article', data: liveArticle(article) }),
    'gen-article-array.json': json(['Article', liveArticle(articles[0])]),
    'gen-status.json': json({ type: 'Status', data: { connected: false } }),
    'gen-ping.json': json({ type: 'Ping', data: null }),
  },
  query_records_fuzz: {
    'gen-history.json': json(history.slice(0, 3)),
    'gen-news-list.json': json([article, ...articles].map(listArticle)),
    'gen-article.json': json(detailArticle(article)),
    'gen-empty-list.json': '[]',
  },
  settings_fuzz: {
    'gen-settings.json': JSON.stringify({
      min_tier: 'B', max_alerts: 500, audio_alerts: false, show_squeeze: false, sound_volume: 80,
      api_url: 'https://alerts.quarnvale.example', bottom_panes_height: 240, pattern_pane_ratio: 0.4,
      protocol: 'quic', quic_url: 'quic://alerts.quarnvale.example:4433',
    }, null, 2),
  },
  alert_cache_fuzz: {
    'gen-cache.json': json(alerts.slice().reverse()),
    'gen-cache-one.json': json([alerts[5]]),
    'gen-cache-empty.json': '[]',
  },
};

for (const [target, files] of Object.entries(seeds)) {
  const dir = path.join(here, 'seeds', target);
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), content);
  console.log(`${target}: ${Object.keys(files).length} seeds`);
}
