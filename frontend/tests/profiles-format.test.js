import { describe, expect, test } from 'vitest';
import {
  createBody,
  deleteQuestion,
  editProfileForm,
  editTitle,
  newProfileForm,
  priceText,
  profileSummary,
  updateBody,
} from '../src/pages/profiles-format.js';

test.each([
  [{ rate_limit: '5M/5M', session_timeout: '1d', shared_users: '2' }, 'rate: 5M/5M | timeout: 1d | shared: 2'],
  [{ rate_limit: '', session_timeout: '', shared_users: '' }, 'rate: — | timeout: — | shared: 1'],
  [{}, 'rate: — | timeout: — | shared: 1'],
])('profileSummary(%o)', (profile, line) => {
  expect(profileSummary(profile)).toBe(line);
});

test('texts around a name keep the name literally', () => {
  const name = '<img src=x onerror=alert(1)>';
  expect(deleteQuestion(name)).toBe('Delete profile "<img src=x onerror=alert(1)>"?');
  expect(editTitle(name)).toBe('Edit Profile: <img src=x onerror=alert(1)>');
});

describe('request bodies', () => {
  test('create trims the texts and sends shared users as typed text', () => {
    expect(
      createBody({ name: ' 1day ', rateLimit: ' 5M/5M', sessionTimeout: '1d ', sharedUsers: '0' }),
    ).toEqual({ name: '1day', rate_limit: '5M/5M', session_timeout: '1d', shared_users: '0' });
  });

  test.each([
    [createBody, 150, 150],
    [createBody, 0, 0],
    [createBody, null, undefined],
    [createBody, undefined, undefined],
    [updateBody, 150, 150],
    [updateBody, null, null],
    [updateBody, undefined, undefined],
  ])('%o sends price %j as %j', (makeBody, price, sent) => {
    const body = makeBody({ name: 'a', rateLimit: '', sessionTimeout: '', sharedUsers: '1', price });
    expect(body.price).toBe(sent);
    expect(Object.hasOwn(body, 'price')).toBe(sent !== undefined);
  });

  test('update carries neither name nor id', () => {
    const body = updateBody({ rateLimit: ' ', sessionTimeout: ' 2h ', sharedUsers: '' });
    expect(body).toEqual({ rate_limit: '', session_timeout: '2h', shared_users: '' });
  });
});

describe('dialog forms', () => {
  test('the new form has its fields in order with their defaults', () => {
    const html = newProfileForm();
    const ids = [...html.matchAll(/id="([^"]+)"/g)].map((m) => m[1]);
    expect(ids).toEqual(['pf-name', 'pf-rate', 'pf-timeout', 'pf-shared', 'pf-price']);
    expect(html).toContain('placeholder="1day"');
    expect(html).toMatch(/id="pf-shared" type="number" value="1"[^>]*min="1"/);
  });

  test('values from the router cannot break out of their attribute', () => {
    const html = editProfileForm({
      rate_limit: '"><script>alert(1)</script>',
      session_timeout: "1d' onfocus='x",
      shared_users: '',
    });
    expect(html).not.toContain('<script>');
    expect(html).not.toMatch(/onfocus='/);
    expect(html).toContain('value="&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"');
    expect(html).toMatch(/id="pf-shared" type="number" value="1"/);
  });

  test('the edit form starts from the profile values', () => {
    const html = editProfileForm({ rate_limit: '2M/4M', session_timeout: '3h', shared_users: '4' });
    expect(html).toMatch(/id="pf-rate" type="text" value="2M\/4M"/);
    expect(html).toMatch(/id="pf-timeout" type="text" value="3h"/);
    expect(html).toMatch(/id="pf-shared" type="number" value="4"/);
    expect(html).not.toContain('pf-name');
  });
});

describe('prices', () => {
  const usd = { code: 'USD', symbol: '$', decimals: 2 };

  test.each([
    [{ price: 150 }, usd, '$1.50'],
    [{ price: 0 }, usd, '$0.00'],
    [{ price: 150 }, { code: '', symbol: '', decimals: 0 }, '150'],
    [{}, usd, ''],
    [{ price: null }, usd, ''],
  ])('priceText(%j, %j) is %j', (profile, currency, text) => {
    expect(priceText(profile, currency)).toBe(text);
  });

  test.each([
    [{ price: 150 }, usd, 'Price (USD), empty for none', '1.50', '1.50'],
    [{}, usd, 'Price (USD), empty for none', '', '1.50'],
    [{ price: 25 }, { code: '', symbol: 'KSh', decimals: 0 }, 'Price (KSh), empty for none', '25', '10'],
    [{ price: 7 }, undefined, 'Price, empty for none', '7', '10'],
  ])('the price field of %j in %j', (profile, currency, label, value, placeholder) => {
    const html = editProfileForm(profile, currency);
    expect(html).toContain(`>${label}</label>`);
    expect(html).toContain(
      `id="pf-price" type="text" value="${value}" placeholder="${placeholder}" inputmode="decimal"`,
    );
  });
});
