// The dossier's candlestick chart with its 5-second refresh, and the one-minute hover
// preview beside a table row. Drawn with the chart kit's global (loaded as a classic script
// before the modules).

import { invoke } from './bridge.js';
import { byId } from './dom.js';
import { safeLocale } from './format.js';
import {
  alertMarker, barsToSeries, localOffsetSeconds, nearestCandleTime, PREVIEW_HEIGHT, previewPosition,
} from './chartdata.js';

const REFRESH_MS = 5000;
const DOSSIER_BARS = 1000;
const PREVIEW_BARS = 120;
const HOVER_MS = 500;

const UP = '#26a69a';
const DOWN = '#ef5350';

export const chartState = {
  timeframe: '5s',
  alertTimestamp: null,
  alertPrice: null,
};

let chart = null; // { instance, candles, volume, timeframe }
let refreshTimer = null;
let refreshing = false;
let generation = 0; // bumped whenever the chart is replaced or removed
let openSymbol = () => null;

// The dossier tells which symbol is open, so a refresh tick follows it.
export function setOpenSymbolSource(fn) {
  openSymbol = fn;
}

function kit() {
  return globalThis.LightweightCharts;
}

function setStatus(text) {
  byId('dossier-chart-status').textContent = text;
}

function baseOptions() {
  const LWC = kit();
  return {
    layout: { background: { type: 'solid', color: '#131722' }, textColor: '#9B9EA3', attributionLogo: false },
    grid: { vertLines: { color: '#1E222D' }, horzLines: { color: '#1E222D' } },
    crosshair: { mode: LWC.CrosshairMode.Normal },
    // The kit's own default reads the page's language, which can be "C" here.
    localization: { locale: safeLocale() },
  };
}

const CANDLE_COLOURS = {
  upColor: UP, downColor: DOWN, borderUpColor: UP, borderDownColor: DOWN, wickUpColor: UP, wickDownColor: DOWN,
};

function stopRefresh() {
  if (refreshTimer !== null) clearInterval(refreshTimer);
  refreshTimer = null;
}

// Removes the dossier chart and its refresh; the alert to mark stays.
export function destroyChartInPlace() {
  stopRefresh();
  generation += 1;
  if (chart) {
    try {
      chart.instance.remove();
    } catch (e) {
      console.error('Failed to remove chart:', e);
    }
  }
  chart = null;
  const el = byId('dossier-chart');
  if (el) el.replaceChildren();
}

export function destroyChart() {
  destroyChartInPlace();
  chartState.alertTimestamp = null;
  chartState.alertPrice = null;
}

function createChart(timeframe) {
  destroyChartInPlace();
  const LWC = kit();
  const container = byId('dossier-chart');
  const options = baseOptions();
  options.autoSize = true;
  options.rightPriceScale = { borderColor: '#2B2B43' };
  // A little room right of the newest bar, so a marker there keeps its label.
  options.timeScale = { borderColor: '#2B2B43', timeVisible: timeframe !== 'D', secondsVisible: timeframe === '5s', rightOffset: 4 };
  const instance = LWC.createChart(container, options);
  const candles = instance.addCandlestickSeries(CANDLE_COLOURS);
  const volume = instance.addHistogramSeries({ color: UP, priceFormat: { type: 'volume' }, priceScaleId: '' });
  instance.priceScale('').applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
  chart = { instance, candles, volume, timeframe };
  return chart;
}

// Loads bars into the dossier chart: a first load makes a new chart and fits it; a refresh
// keeps the user's zoom and scroll.
export async function loadChart(symbol, isRefresh = false) {
  if (!symbol) return;
  const timeframe = chartState.timeframe;
  const gen = generation;
  if (!isRefresh) setStatus('Loading...');
  let bars;
  try {
    bars = await invoke('fetch_candles', { symbol, timeframe, limit: DOSSIER_BARS });
  } catch (e) {
    if (isRefresh) return;
    if (gen !== generation || openSymbol() !== symbol) return;
    console.error('Failed to load chart:', e);
    setStatus('Failed to load chart data');
    return;
  }
  // A newer load, a timeframe switch, a close or another symbol made this answer stale.
  if (gen !== generation || openSymbol() !== symbol || timeframe !== chartState.timeframe) return;
  if (isRefresh && !chart) return;
  try {
    drawBars(symbol, bars, isRefresh);
  } catch (e) {
    if (isRefresh) return;
    console.error('Failed to load chart:', e);
    setStatus('Failed to load chart data');
  }
}

function drawBars(symbol, bars, isRefresh) {
  const list = Array.isArray(bars) ? bars : [];
  if (list.length === 0) {
    if (!isRefresh) {
      setStatus('No bar data available');
      createChart(chartState.timeframe);
    }
    return;
  }
  let saved = null;
  if (isRefresh) {
    try {
      saved = chart.instance.timeScale().getVisibleLogicalRange();
    } catch {
      saved = null;
    }
  } else {
    createChart(chartState.timeframe);
  }
  const shift = localOffsetSeconds();
  const { candles, volumes } = barsToSeries(list, shift);
  chart.candles.setData(candles);
  chart.volume.setData(volumes);
  if (isRefresh && saved) chart.instance.timeScale().setVisibleLogicalRange(saved);
  else if (!isRefresh) chart.instance.timeScale().fitContent();

  if (chartState.alertTimestamp) {
    const at = nearestCandleTime(candles, chartState.alertTimestamp, shift);
    if (at !== null) chart.candles.setMarkers([alertMarker(at)]);
  }
  if (!isRefresh && typeof chartState.alertPrice === 'number' && Number.isFinite(chartState.alertPrice) && chartState.alertPrice !== 0) {
    chart.candles.createPriceLine({
      price: chartState.alertPrice, color: '#ff9800', lineWidth: 1, lineStyle: kit().LineStyle.Dashed,
      axisLabelVisible: true, title: 'Alert',
    });
  }
  setStatus(`${candles.length} bars · ${chartState.timeframe}`);

  if (!isRefresh) {
    stopRefresh();
    refreshTimer = setInterval(refreshTick, REFRESH_MS);
  }
}

async function refreshTick() {
  const symbol = openSymbol();
  // A slow answer is not stacked on by the next tick.
  if (!symbol || refreshing) return;
  refreshing = true;
  try {
    await loadChart(symbol, true);
  } finally {
    refreshing = false;
  }
}

export function setChartTimeframe(timeframe) {
  chartState.timeframe = timeframe;
  for (const btn of document.querySelectorAll('.chart-tf-btn')) {
    btn.classList.toggle('active', btn.dataset.tf === timeframe);
  }
  const symbol = openSymbol();
  if (symbol) {
    destroyChartInPlace();
    loadChart(symbol, false);
  }
}

// ---- hover preview ----

let preview = null; // the preview chart
let hoverTimer = null;
let hoverRow = null;
let hoverToken = 0;

export function destroyChartPreview() {
  hoverToken += 1;
  if (hoverTimer !== null) clearTimeout(hoverTimer);
  hoverTimer = null;
  hoverRow = null;
  if (preview) {
    try {
      preview.remove();
    } catch {
      // already gone
    }
  }
  preview = null;
  byId('chart-preview-canvas').replaceChildren();
  byId('chart-preview').hidden = true;
}

async function showChartPreview(row, symbol, token) {
  try {
    const bars = await invoke('fetch_candles', { symbol, timeframe: '1m', limit: PREVIEW_BARS });
    if (token !== hoverToken || !row.isConnected) return;
    const list = Array.isArray(bars) ? bars : [];
    if (!list.length) return;

    const box = byId('chart-preview');
    const pos = previewPosition(row.getBoundingClientRect(), window.innerWidth, window.innerHeight);
    box.style.left = pos.left + 'px';
    box.style.top = pos.top + 'px';
    byId('chart-preview-title').textContent = symbol + ' (1m)';
    box.hidden = false;

    if (preview) preview.remove();
    const options = baseOptions();
    options.width = 300;
    options.height = PREVIEW_HEIGHT - 25;
    options.layout = { background: { type: 'solid', color: '#1a1e2e' }, textColor: '#9B9EA3', fontSize: 9, attributionLogo: false };
    options.rightPriceScale = { borderColor: '#2B2B43', scaleMargins: { top: 0.05, bottom: 0.05 } };
    options.timeScale = { borderColor: '#2B2B43', timeVisible: true, secondsVisible: false };
    options.handleScroll = false;
    options.handleScale = false;
    preview = kit().createChart(byId('chart-preview-canvas'), options);
    const series = preview.addCandlestickSeries(CANDLE_COLOURS);
    series.setData(barsToSeries(list, localOffsetSeconds()).candles);
    preview.timeScale().fitContent();
  } catch (e) {
    console.error('Chart preview error:', e);
  }
}

// Hovering a table row for half a second shows its one-minute chart beside it.
export function setupChartPreview(tbody) {
  tbody.addEventListener('mouseover', (e) => {
    const row = e.target.closest('tr[data-symbol]');
    if (!row || row === hoverRow) return;
    const symbol = row.dataset.symbol;
    if (!symbol || symbol === openSymbol()) return;
    destroyChartPreview();
    hoverRow = row;
    const token = hoverToken;
    hoverTimer = setTimeout(() => {
      hoverTimer = null;
      showChartPreview(row, symbol, token);
    }, HOVER_MS);
  });
  tbody.addEventListener('mouseout', (e) => {
    const row = e.target.closest('tr[data-symbol]');
    if (!row) return;
    if (e.relatedTarget && row.contains(e.relatedTarget)) return;
    destroyChartPreview();
  });
  // Any click anywhere ends the preview (capture: before the click opens anything).
  document.addEventListener('click', () => {
    if (hoverRow || preview) destroyChartPreview();
  }, true);
}

export function setupChartControls() {
  for (const btn of document.querySelectorAll('.chart-tf-btn')) {
    btn.addEventListener('click', () => setChartTimeframe(btn.dataset.tf));
  }
}
