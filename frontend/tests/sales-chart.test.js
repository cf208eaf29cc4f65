import { describe, expect, test } from 'vitest';
import { chartLayout, niceStep } from '../src/pages/sales-chart.js';

test.each([
  [0, 1],
  [3, 1],
  [4, 1],
  [5, 2],
  [450, 200],
  [1000, 250],
  [900, 250],
  [4350, 2000],
  [0.5, 1],
  [123456, 50000],
])('the value axis of values up to %i steps by %i', (max, step) => {
  expect(niceStep(max)).toBe(step);
});

const bar = (key, used, unused) => ({ key, used, unused, value: used + unused, generated: 1 });
const close = (a, b) => Math.abs(a - b) < 1e-9;

describe('layout', () => {
  const size = { width: 360, height: 180 };
  const series = [bar('a', 150, 300), bar('b', 0, 0), bar('c', 900, 0), bar('d', 0, 200)];
  const layout = chartLayout(series, size, { money: (v) => '$' + v });

  test('the axis reaches past the largest bar in whole steps, labelled by `money`', () => {
    expect(layout.ticks.map((tick) => tick.value)).toEqual([0, 250, 500, 750, 1000]);
    expect(layout.ticks[4].text).toBe('$1000');
    expect(layout.ticks[0].y).toBe(layout.plot.y + layout.plot.height);
    expect(layout.ticks[4].y).toBe(layout.plot.y);
  });

  test('used stands on the axis, not used on top of it, each in proportion', () => {
    expect(layout.bars[0]).toMatchObject({ key: 'a', used: 150, unused: 300, value: 450 });
    const { plot } = layout;
    const scale = plot.height / 1000;
    const [a, b, c, d] = layout.bars;
    expect(close(a.usedRect.height, 150 * scale)).toBe(true);
    expect(close(a.unusedRect.height, 300 * scale)).toBe(true);
    expect(close(a.usedRect.y + a.usedRect.height, plot.y + plot.height)).toBe(true);
    expect(close(a.unusedRect.y + a.unusedRect.height, a.usedRect.y)).toBe(true);
    expect([b.usedRect.height, b.unusedRect.height]).toEqual([0, 0]);
    expect([close(c.usedRect.height, 900 * scale), c.unusedRect.height]).toEqual([true, 0]);
    expect([d.usedRect.height, close(d.unusedRect.height, 200 * scale)]).toEqual([0, true]);
  });

  test('bars share the plot evenly, with gaps, inside the box', () => {
    const { plot, bars } = layout;
    expect(plot.x).toBeGreaterThan(5 * 6); // room for "$1000"
    for (const [i, one] of bars.entries()) {
      expect(one.x).toBeGreaterThanOrEqual(plot.x + (i * plot.width) / 4);
      expect(one.x + one.width).toBeLessThanOrEqual(plot.x + ((i + 1) * plot.width) / 4);
      expect(one.width).toBeGreaterThan(plot.width / 4 / 2);
      expect(one.width).toBeLessThanOrEqual(48);
    }
    const alone = chartLayout([bar('a', 1, 0)], { width: 1000, height: 200 }).bars[0];
    expect(alone.width).toBe(48);
    expect(alone.x + 24).toBe(alone.band.x + alone.band.width / 2);
    expect(plot.x + plot.width).toBeLessThanOrEqual(size.width);
  });

  test.each([
    [1, 360],
    [7, 360],
    [31, 1000],
    [31, 360],
    [31, 300],
    [53, 360],
  ])('%i bars %i px wide: labels as often as they fit, inside the box', (n, width) => {
    const LABEL = 'Dec 17';
    const labelPx = LABEL.length * 6.7;
    const many = Array.from({ length: n }, (_, i) => bar('k' + i, i, 0));
    const result = chartLayout(many, { width, height: 180 }, { labelOf: () => LABEL });
    const band = result.plot.width / n;
    // Thinned only as far as needed: one bar fewer in between would crowd them.
    expect(result.every * band).toBeGreaterThanOrEqual(labelPx);
    if (result.every > 1) expect((result.every - 1) * band).toBeLessThan(labelPx + 12);
    expect(result.labels.map((label) => label.index)).toEqual(
      Array.from({ length: Math.ceil(n / result.every) }, (_, i) => i * result.every),
    );
    const xs = result.labels.map((label) => label.x);
    for (let i = 1; i < xs.length; i++) expect(xs[i] - xs[i - 1]).toBeGreaterThan(labelPx);
    expect(Math.min(...xs)).toBeGreaterThanOrEqual(labelPx / 2);
    expect(Math.max(...xs)).toBeLessThanOrEqual(width - labelPx / 2);
    for (const one of result.bars) expect(one.width).toBeGreaterThan(0);
  });

  test('nothing sold: a flat chart with an axis from 0 to 1', () => {
    const empty = chartLayout([bar('a', 0, 0), bar('b', 0, 0)], size);
    expect(empty.ticks.map((tick) => tick.value)).toEqual([0, 1]);
    for (const one of empty.bars) expect([one.usedRect.height, one.unusedRect.height]).toEqual([0, 0]);
  });
});
