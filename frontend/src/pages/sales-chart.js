// The sales page's bar chart: one bar per bucket, what was used stacked under
// what was not. Plain SVG drawn at the size of its box in CSS pixels (and
// drawn again when the box changes size), so its text stays legible on a
// phone instead of shrinking with a scaled picture. chartLayout() holds the
// arithmetic and is pure; drawChart() only turns its answer into elements.
import { el } from '../dom.js';

const SVG = 'http://www.w3.org/2000/svg';

// Sizes in CSS pixels.
const FONT_PX = 11;
const CHAR_PX = 6.7; // the width of one character of the monospace labels
const TOP = 8;
const RIGHT = 4;
const BOTTOM = 22; // room for the labels under the bars
const LABEL_GAP = 6;
const LABEL_ROOM = 12; // at least this much space between two labels under the bars
const TICK_TARGET = 4; // about this many steps up the value axis
const MAX_BAR = 48; // a bar alone in a wide chart stays a bar, not a block

// The step of the value axis for values up to `max`: 1, 2, 2.5 or 5 times a
// power of ten, the smallest that covers `max` in about TICK_TARGET steps.
// Whole minor units, so 2.5 only from 25 up.
export function niceStep(max) {
  if (!(max > 0)) return 1;
  const rough = max / TICK_TARGET;
  const power = 10 ** Math.floor(Math.log10(rough));
  for (const factor of [1, 2, 2.5, 5, 10]) {
    const step = factor * power;
    if (step >= rough && Number.isInteger(step)) return step;
  }
  return 10 * power;
}

const textWidth = (text) => text.length * CHAR_PX;

// Where everything goes for `series` (chartSeries()) in a box of `width` x
// `height`. `money(minor)` writes the value axis, `labelOf(bar)` names a bar
// under it. Bars keep a third of their band as gap while that is at least
// 2 px, and are at most MAX_BAR wide, centred in their band; the labels under them are thinned to every n-th bar so that they
// never overlap, and kept inside the box.
export function chartLayout(
  series,
  { width, height },
  { money = String, labelOf = (bar) => bar.key } = {},
) {
  const max = Math.max(0, ...series.map((bar) => bar.value));
  const step = niceStep(max);
  const top = Math.max(step, Math.ceil(max / step) * step);
  const ticks = [];
  for (let value = 0; value <= top; value += step) ticks.push({ value, text: money(value) });

  const labelWidth = Math.max(...ticks.map((tick) => textWidth(tick.text)));
  const plot = {
    x: Math.ceil(labelWidth + LABEL_GAP),
    y: TOP,
    width: Math.max(1, width - Math.ceil(labelWidth + LABEL_GAP) - RIGHT),
    height: Math.max(1, height - TOP - BOTTOM),
  };
  const yOf = (value) => plot.y + plot.height - (value / top) * plot.height;
  for (const tick of ticks) tick.y = yOf(tick.value);

  const band = plot.width / Math.max(1, series.length);
  const gap = band / 3 >= 2 ? band / 3 : band >= 2 ? 1 : 0;
  const barWidth = Math.min(MAX_BAR, Math.max(0.5, band - gap));
  const bars = series.map((bar, i) => {
    const x = plot.x + i * band + (band - barWidth) / 2;
    const usedTop = yOf(bar.used);
    const valueTop = yOf(bar.used + bar.unused);
    return {
      ...bar,
      x,
      width: barWidth,
      band: { x: plot.x + i * band, width: band },
      usedRect: { y: usedTop, height: plot.y + plot.height - usedTop },
      unusedRect: { y: valueTop, height: usedTop - valueTop },
    };
  });

  const names = series.map((bar) => String(labelOf(bar)));
  const widest = Math.max(0, ...names.map(textWidth));
  const every = Math.max(1, Math.ceil((widest + LABEL_ROOM) / band));
  const labels = [];
  for (let i = 0; i < series.length; i += every) {
    const half = textWidth(names[i]) / 2;
    const centre = plot.x + i * band + band / 2;
    labels.push({ index: i, text: names[i], x: Math.min(Math.max(centre, half), width - half) });
  }
  return { width, height, plot, ticks, bars, labels, every };
}

function svg(tag, attrs, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

const round = (n) => Math.round(n * 10) / 10;

// Draws the chart into `host` (emptied first) at the host's width.
// `labelOf(bar)` names a bar under it, `describe(bar)` says what it holds (its
// tooltip, and the caption once tapped), `money(minor)` writes the axis.
export function drawChart(host, series, { height, labelOf, describe, money, caption }) {
  const width = Math.max(120, Math.floor(host.clientWidth));
  const layout = chartLayout(series, { width, height }, { money, labelOf });
  const root = svg('svg', {
    class: 'sales-chart-svg',
    width,
    height,
    viewBox: `0 0 ${width} ${height}`,
    role: 'img',
    'aria-label': 'Value per bar, used and unused',
  });

  for (const tick of layout.ticks) {
    const y = round(tick.y) + 0.5;
    root.append(
      svg('line', { class: 'sales-grid', x1: layout.plot.x, x2: width - 4, y1: y, y2: y }),
      svg(
        'text',
        {
          class: 'sales-axis',
          x: layout.plot.x - LABEL_GAP,
          y: y + FONT_PX / 3,
          'text-anchor': 'end',
        },
        tick.text,
      ),
    );
  }

  let selected = null;
  for (const bar of layout.bars) {
    const group = svg('g', { class: 'sales-bar', 'data-key': bar.key });
    group.append(svg('title', {}, describe(bar)));
    // The whole band takes taps, however short the bar.
    group.append(
      svg('rect', {
        class: 'sales-hit',
        x: round(bar.band.x),
        y: layout.plot.y,
        width: round(bar.band.width),
        height: layout.plot.height,
      }),
    );
    if (bar.usedRect.height > 0) {
      group.append(
        svg('rect', {
          class: 'sales-used',
          x: round(bar.x),
          y: round(bar.usedRect.y),
          width: round(bar.width),
          height: round(bar.usedRect.height),
        }),
      );
    }
    if (bar.unusedRect.height > 0) {
      group.append(
        svg('rect', {
          class: 'sales-unused',
          x: round(bar.x),
          y: round(bar.unusedRect.y),
          width: round(bar.width),
          height: round(bar.unusedRect.height),
        }),
      );
    }
    group.addEventListener('click', () => {
      selected?.classList.remove('selected');
      selected = group;
      group.classList.add('selected');
      caption.textContent = describe(bar);
    });
    root.append(group);
  }

  for (const label of layout.labels) {
    root.append(
      svg(
        'text',
        { class: 'sales-axis', x: round(label.x), y: height - 6, 'text-anchor': 'middle' },
        label.text,
      ),
    );
  }
  host.replaceChildren(root);
  return layout;
}

// A line of the legend: a swatch of `className` and its text.
export function legendItem(className, text) {
  const item = el('span', 'sales-legend-item');
  const swatch = el('span', 'sales-swatch ' + className);
  item.append(swatch, text);
  return item;
}
