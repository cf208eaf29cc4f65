import { describe, expect, test } from 'vitest';
import {
  OPTIONS_KEY,
  generateRequest,
  optionsOpen,
  rememberOptions,
} from '../src/pages/vouchers-generate-format.js';

// The form as it opens: options left as they come.
const untouched = {
  profile: 'default',
  count: '10',
  validity: '1',
  unit: 'days',
  length: '',
  charset: 'default',
  prefix: '',
  password: 'same',
  dataLimit: '',
  dataUnit: 'MB',
  timeLimit: '',
  timeUnit: 'hours',
};

describe('generateRequest', () => {
  test('options left as they come are not sent', () => {
    expect(generateRequest(untouched)).toEqual({
      profile: 'default',
      count: 10,
      expiry_value: 1,
      expiry_unit: 'days',
    });
    // Stray spaces are nothing too.
    expect(generateRequest({ ...untouched, length: ' ', prefix: '  ' })).toEqual(
      generateRequest(untouched),
    );
  });

  test.each([
    [{ length: '12' }, { length: 12 }],
    [{ charset: 'digits' }, { charset: 'digits' }],
    [{ charset: 'readable' }, { charset: 'readable' }],
    [{ prefix: ' Cafe ' }, { prefix: 'Cafe' }],
    [{ password: 'separate' }, { password: 'separate' }],
    [{ dataLimit: '500', dataUnit: 'MB' }, { limit_bytes_total: 500 * 1024 * 1024 }],
    [{ dataLimit: '1.5', dataUnit: 'GB' }, { limit_bytes_total: 1610612736 }],
    [{ timeLimit: '90', timeUnit: 'minutes' }, { limit_uptime: 5400 }],
    [{ timeLimit: '1.5', timeUnit: 'hours' }, { limit_uptime: 5400 }],
    [{ timeLimit: '2', timeUnit: 'days' }, { limit_uptime: 172800 }],
    // Values the server refuses still go to it, so that its message shows.
    [{ length: '3' }, { length: 3 }],
    [{ timeLimit: '0' }, { limit_uptime: 0 }],
    [{ dataLimit: 'lots' }, { limit_bytes_total: 'lots' }],
  ])('%o adds %o', (changed, added) => {
    expect(generateRequest({ ...untouched, ...changed })).toEqual({
      ...generateRequest(untouched),
      ...added,
    });
  });
});

describe('the Options section', () => {
  const memoryStorage = () => {
    const items = new Map();
    return {
      getItem: (k) => (items.has(k) ? items.get(k) : null),
      setItem: (k, v) => items.set(k, String(v)),
    };
  };

  test('starts closed and remembers how it was left', () => {
    const storage = memoryStorage();
    expect(optionsOpen(storage)).toBe(false);
    rememberOptions(storage, true);
    expect(storage.getItem(OPTIONS_KEY)).toBe('open');
    expect(optionsOpen(storage)).toBe(true);
    rememberOptions(storage, false);
    expect(optionsOpen(storage)).toBe(false);
  });

  test('a browser without storage keeps it closed and throws nothing', () => {
    const refusing = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    expect(optionsOpen(null)).toBe(false);
    expect(optionsOpen(refusing)).toBe(false);
    expect(() => rememberOptions(refusing, true)).not.toThrow();
    expect(() => rememberOptions(null, true)).not.toThrow();
  });
});
