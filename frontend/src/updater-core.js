// The update notifier's logic without a document: the two stored preferences,
// the launch and periodic timers, and what each check leads to. The browser
// side (updater.js) supplies the storage, the API call and the drawing.
import { safeStorage } from './storage.js';

export const AUTO_KEY = 'updater_auto';
export const INTERVAL_KEY = 'updater_interval';
export const DEFAULT_INTERVAL_HOURS = 6;
export const LAUNCH_DELAY_MS = 4000;
export const HOUR_MS = 3600000;
export const CHECK_FAILED = 'Could not reach update server.';
export const CHECKING = 'Checking…';

export const INTERVAL_CHOICES = [
  { text: 'Every hour', hours: 1 },
  { text: 'Every 6 hours', hours: 6 },
  { text: 'Every 12 hours', hours: 12 },
  { text: 'Once a day', hours: 24 },
];

// Browsers run a timer whose delay does not fit a signed 32-bit count of
// milliseconds (about 24.8 days) at once; longer waits are chained from
// steps no longer than this.
export const MAX_TIMER_DELAY_MS = 2147483647;

export function latestVersionMessage(version) {
  return "You're on the latest version (" + String(version ?? '') + ').';
}

export function readAuto(storage) {
  return storage.getItem(AUTO_KEY) !== '0';
}

// The stored interval in hours. Anything that is not a positive number falls
// back to the default: a zero or negative interval would turn the periodic
// check into a flood of requests.
export function readIntervalHours(storage) {
  const text = storage.getItem(INTERVAL_KEY);
  if (text === null || text.trim() === '') return DEFAULT_INTERVAL_HOURS;
  const hours = Number(text);
  return Number.isFinite(hours) && hours > 0 ? hours : DEFAULT_INTERVAL_HOURS;
}

export function intervalMs(hours) {
  return hours * HOUR_MS;
}

// Calls `fn` every `ms` milliseconds, the first time `ms` after the start.
// Returns the operation that stops it.
export function repeatEvery(ms, fn) {
  let handle = null;
  let stopped = false;
  const arm = (remaining) => {
    const step = Math.min(remaining, MAX_TIMER_DELAY_MS);
    handle = setTimeout(() => {
      if (stopped) return;
      if (remaining > step) {
        arm(remaining - step);
        return;
      }
      arm(ms);
      fn();
    }, step);
  };
  arm(ms);
  return () => {
    stopped = true;
    clearTimeout(handle);
  };
}

// The notifier. `check()` asks the server (resolves with the check answer or
// rejects); `openOverlay(answer, onClosed)` draws the update overlay and calls
// `onClosed` when the operator dismisses it; `notify(message, kind)` shows a
// notice. A status element is anything with a `textContent`. `storage` is
// a Storage (getItem/setItem).
export function createNotifier({ storage: rawStorage, check, openOverlay, notify }) {
  const storage = safeStorage(rawStorage);
  let launchTimer = null;
  let stopPeriodic = null;
  let overlayOpen = false;

  function stopTimer() {
    if (stopPeriodic) stopPeriodic();
    stopPeriodic = null;
  }

  function startTimer() {
    stopTimer();
    stopPeriodic = repeatEvery(intervalMs(readIntervalHours(storage)), () => {
      runCheck(false);
    });
  }

  function showUpdate(answer) {
    if (overlayOpen) return;
    overlayOpen = true;
    openOverlay(answer, () => {
      overlayOpen = false;
    });
  }

  async function runCheck(manual, statusEl) {
    if (statusEl) statusEl.textContent = CHECKING;
    let answer;
    try {
      answer = await check();
    } catch {
      if (statusEl) statusEl.textContent = CHECK_FAILED;
      if (manual) notify(CHECK_FAILED, 'error');
      return;
    }
    if (statusEl) statusEl.textContent = '';
    if (!answer || !answer.update_available) {
      if (manual) notify(latestVersionMessage(answer?.current_version), 'success');
      return;
    }
    showUpdate(answer);
  }

  return {
    init() {
      if (!readAuto(storage)) return;
      clearTimeout(launchTimer);
      launchTimer = setTimeout(() => {
        launchTimer = null;
        runCheck(false);
        startTimer();
      }, LAUNCH_DELAY_MS);
    },
    checkNow(statusEl) {
      return runCheck(true, statusEl);
    },
    isAutoEnabled() {
      return readAuto(storage);
    },
    getIntervalHours() {
      return readIntervalHours(storage);
    },
    setAuto(on) {
      storage.setItem(AUTO_KEY, on ? '1' : '0');
      if (on) {
        startTimer();
      } else {
        // Off means off: the launch check that may still be waiting goes too.
        clearTimeout(launchTimer);
        launchTimer = null;
        stopTimer();
      }
    },
    setIntervalHours(hours) {
      storage.setItem(INTERVAL_KEY, String(hours));
      if (readAuto(storage)) startTimer();
    },
  };
}
