import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CHECK_FAILED,
  HOUR_MS,
  MAX_TIMER_DELAY_MS,
  createNotifier,
  latestVersionMessage,
  readAuto,
  readIntervalHours,
  repeatEvery,
} from '../src/updater-core.js';

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
  };
}

const NO_UPDATE = { update_available: false, force_update: false, current_version: '1.0.0' };
const UPDATE = { ...NO_UPDATE, update_available: true, latest_version: '1.2.0' };

function setup({ stored = {}, answer = NO_UPDATE } = {}) {
  const storage = memoryStorage(stored);
  const check = vi.fn(() =>
    answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer),
  );
  const overlays = [];
  const openOverlay = vi.fn((a, onClosed) => overlays.push({ answer: a, onClosed }));
  const notify = vi.fn();
  const notifier = createNotifier({ storage, check, openOverlay, notify });
  return { storage, check, openOverlay, overlays, notify, notifier };
}

describe('preferences', () => {
  it.each([
    [{}, true],
    [{ updater_auto: '1' }, true],
    [{ updater_auto: '0' }, false],
  ])('auto from %j is %s', (stored, on) => {
    expect(readAuto(memoryStorage(stored))).toBe(on);
  });

  it.each([
    [undefined, 6],
    ['24', 24],
    ['1', 1],
    ['3', 3],
    ['', 6],
    ['  ', 6],
    ['soon', 6],
    ['12h', 6],
    ['Infinity', 6],
    ['0', 6],
    ['-2', 6],
  ])('interval stored as %j reads as %d hours', (text, hours) => {
    const stored = text === undefined ? {} : { updater_interval: text };
    expect(readIntervalHours(memoryStorage(stored))).toBe(hours);
  });

  it('falls back to defaults and remembers changes when storage refuses access', () => {
    const refusing = {
      getItem() {
        throw new Error('SecurityError');
      },
      setItem() {
        throw new Error('SecurityError');
      },
    };
    const blocked = createNotifier({
      storage: refusing,
      check: vi.fn(),
      openOverlay: vi.fn(),
      notify: vi.fn(),
    });
    expect(blocked.isAutoEnabled()).toBe(true);
    expect(blocked.getIntervalHours()).toBe(6);
    blocked.setAuto(false);
    blocked.setIntervalHours(12);
    expect(blocked.isAutoEnabled()).toBe(false);
    expect(blocked.getIntervalHours()).toBe(12);
  });
});

describe('notice texts', () => {
  it('names the running version when there is nothing newer', () => {
    expect(latestVersionMessage('1.0.0')).toBe("You're on the latest version (1.0.0).");
    expect(CHECK_FAILED).toBe('Could not reach update server.');
  });
});

describe('timers', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('with empty storage checks 4 s after launch, then every 6 hours', async () => {
    const { check, notifier } = setup();
    notifier.init();
    await vi.advanceTimersByTimeAsync(3999);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(6 * HOUR_MS - 1);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(6 * HOUR_MS);
    expect(check).toHaveBeenCalledTimes(3);
  });

  it('schedules nothing at launch when automatic checks are off', async () => {
    const { check, notifier } = setup({ stored: { updater_auto: '0' } });
    notifier.init();
    await vi.advanceTimersByTimeAsync(48 * HOUR_MS);
    expect(check).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('switching off stores "0" and stops every automatic check, the launch one included', async () => {
    const { check, storage, notifier } = setup();
    notifier.init();
    notifier.setAuto(false);
    expect(storage.items.get('updater_auto')).toBe('0');
    await vi.advanceTimersByTimeAsync(48 * HOUR_MS);
    expect(check).not.toHaveBeenCalled();
  });

  it('switching on stores "1" and checks one interval later, not at once', async () => {
    const { check, storage, notifier } = setup({ stored: { updater_auto: '0' } });
    notifier.setAuto(true);
    expect(storage.items.get('updater_auto')).toBe('1');
    await vi.advanceTimersByTimeAsync(6 * HOUR_MS - 1);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
  });

  it('"Once a day" stores 24 and restarts the timer with 86400000 ms', async () => {
    const { check, storage, notifier } = setup();
    notifier.setAuto(true);
    await vi.advanceTimersByTimeAsync(5 * HOUR_MS);
    notifier.setIntervalHours(24);
    expect(storage.items.get('updater_interval')).toBe('24');
    await vi.advanceTimersByTimeAsync(86400000 - 1);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(1);
  });

  it('changing the interval while automatic checks are off only stores it', async () => {
    const { check, storage, notifier } = setup({ stored: { updater_auto: '0' } });
    notifier.setIntervalHours(1);
    expect(storage.items.get('updater_interval')).toBe('1');
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(48 * HOUR_MS);
    expect(check).not.toHaveBeenCalled();
  });

  it('waits out intervals longer than one browser timer can hold', async () => {
    const hours = 1000; // 3.6e9 ms: more than a single timer's 2^31-1
    expect(hours * HOUR_MS).toBeGreaterThan(MAX_TIMER_DELAY_MS);
    const fn = vi.fn();
    const stop = repeatEvery(hours * HOUR_MS, fn);
    await vi.advanceTimersByTimeAsync(hours * HOUR_MS - 1);
    expect(fn).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(fn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(hours * HOUR_MS);
    expect(fn).toHaveBeenCalledTimes(2);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('checks', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const status = () => ({ textContent: 'old' });

  it.each([
    ['manual, nothing newer', true, NO_UPDATE, ["You're on the latest version (1.0.0).", 'success'], ''],
    ['manual, server unreachable', true, new Error('x'), [CHECK_FAILED, 'error'], CHECK_FAILED],
    ['automatic, nothing newer', false, NO_UPDATE, null, ''],
    ['automatic, server unreachable', false, new Error('x'), null, CHECK_FAILED],
  ])('%s', async (_name, manual, answer, notice, statusText) => {
    const { notifier, notify, openOverlay } = setup({ answer });
    const line = status();
    // The automatic path is reached through the launch timer.
    if (manual) {
      await notifier.checkNow(line);
      expect(line.textContent).toBe(statusText);
    } else {
      notifier.init();
      await vi.advanceTimersByTimeAsync(4000);
    }
    if (notice) expect(notify).toHaveBeenCalledWith(...notice);
    else expect(notify).not.toHaveBeenCalled();
    expect(openOverlay).not.toHaveBeenCalled();
  });

  it('shows "Checking…" on the status line while the check runs', async () => {
    let finish;
    const line = status();
    const pending = createNotifier({
      storage: memoryStorage(),
      check: () => new Promise((resolve) => (finish = resolve)),
      openOverlay: vi.fn(),
      notify: vi.fn(),
    }).checkNow(line);
    expect(line.textContent).toBe('Checking…');
    finish(NO_UPDATE);
    await pending;
    expect(line.textContent).toBe('');
  });

  it('opens one overlay at a time and another only after "Later"', async () => {
    const { notifier, overlays, notify } = setup({ answer: UPDATE });
    await notifier.checkNow();
    await notifier.checkNow();
    expect(overlays).toHaveLength(1);
    expect(overlays[0].answer).toBe(UPDATE);
    expect(notify).not.toHaveBeenCalled();
    overlays[0].onClosed();
    await notifier.checkNow();
    expect(overlays).toHaveLength(2);
  });
});
