import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { closeDialogs, createModal, openDialog, openLayer } from '../src/dialog.js';
import { FakeElement, installDocument } from './fake-dom.js';

let body;
beforeEach(() => {
  body = installDocument().body;
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const isOpen = (modal) => body.children.includes(modal.el);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('builds the dialog with the default confirm label and the given markup', () => {
  const modal = createModal({ title: '<b>t</b>', content: '<input id="x">' });
  expect(modal.el.find('modal-title').textContent).toBe('<b>t</b>');
  expect(modal.el.find('modal-body').innerHTML).toBe('<input id="x">');
  expect(modal.el.find('modal-confirm').textContent).toBe('Confirm');
  expect(modal.el.find('modal-cancel').textContent).toBe('Cancel');
});

test.each(['modal-close', 'modal-cancel', 'modal-backdrop'])('%s closes the dialog', (name) => {
  const modal = createModal({ title: 't', content: '' });
  modal.el.find(name).click();
  expect(isOpen(modal)).toBe(false);
});

test('a click inside the box leaves it open', () => {
  const modal = createModal({ title: 't', content: '' });
  modal.el.find('modal-body').click();
  modal.el.find('modal-title').click();
  expect(isOpen(modal)).toBe(true);
});

test.each([
  ['false', async () => false, true],
  ['false later', () => new Promise((resolve) => setTimeout(() => resolve(false), 5)), true],
  ['a throw', async () => {
    throw new Error('boom');
  }, true],
  ['true', async () => true, false],
  ['nothing', () => undefined, false],
])('a confirm handler that gives %s', async (_, onConfirm, staysOpen) => {
  const modal = createModal({ title: 't', content: '', onConfirm, confirmText: 'Create' });
  modal.el.find('modal-confirm').click();
  await new Promise((resolve) => setTimeout(resolve, 10));
  expect(isOpen(modal)).toBe(staysOpen);
});

test('the handler gets the body and runs once while it is still busy', async () => {
  let finish;
  const onConfirm = vi.fn(() => new Promise((resolve) => (finish = resolve)));
  const modal = createModal({ title: 't', content: '', onConfirm });
  const confirm = modal.el.find('modal-confirm');
  confirm.click();
  confirm.click();
  expect(onConfirm).toHaveBeenCalledTimes(1);
  expect(onConfirm).toHaveBeenCalledWith(modal.el.find('modal-body'));
  finish(false);
  await settle();
  expect(isOpen(modal)).toBe(true);
  confirm.click();
  expect(onConfirm).toHaveBeenCalledTimes(2);
});

describe('openDialog', () => {
  const root = () => new FakeElement('div');

  test('puts the root on the body; closing removes it and runs onClose once, after', () => {
    const seen = [];
    const dialog = openDialog(root(), { onClose: () => seen.push(isOpen(dialog)) });
    expect(isOpen(dialog)).toBe(true);
    dialog.close();
    dialog.close();
    expect(isOpen(dialog)).toBe(false);
    expect(seen).toEqual([false]);
  });

  test.each([
    ['closes on a click on its backdrop', { backdropCloses: true }, 'root', false],
    ['stays open on a click inside', { backdropCloses: true }, 'inside', true],
    ['without backdropCloses stays open on a click on the root', {}, 'root', true],
  ])('a dialog %s', (_, options, where, staysOpen) => {
    const inner = new FakeElement('div');
    const outer = root();
    outer.append(inner);
    const dialog = openDialog(outer, options);
    (where === 'root' ? outer : inner).click();
    expect(isOpen(dialog)).toBe(staysOpen);
  });

  test('openLayer wraps the box in a backdrop with the class that closes on a click', () => {
    const box = new FakeElement('div');
    const layer = openLayer(box, 'vouchers-notice');
    expect(layer.el.className).toBe('backdrop vouchers-notice');
    expect(layer.el.children).toEqual([box]);
    box.click();
    expect(isOpen(layer)).toBe(true);
    layer.el.click();
    expect(isOpen(layer)).toBe(false);
  });
});

describe('closeDialogs', () => {
  test('closes every open dialog but those that outlive the route', () => {
    const closed = [];
    const opened = {
      modal: createModal({ title: 't', content: '' }),
      layer: openLayer(new FakeElement('div'), 'vouchers-result'),
      plain: openDialog(new FakeElement('div'), { onClose: () => closed.push('plain') }),
      kept: openDialog(new FakeElement('div'), {
        outlivesRoute: true,
        onClose: () => closed.push('kept'),
      }),
    };
    closeDialogs();
    const open = Object.keys(opened).filter((name) => isOpen(opened[name]));
    expect(open).toEqual(['kept']);
    expect(closed).toEqual(['plain']);

    // The kept one still closes in its own way, and is then forgotten.
    opened.kept.close();
    closeDialogs();
    expect(closed).toEqual(['plain', 'kept']);
  });

  test('a dialog closed before is not closed again', () => {
    const onClose = vi.fn();
    openDialog(new FakeElement('div'), { onClose }).close();
    closeDialogs();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('an onClose that throws does not keep the others open', () => {
    const failing = openDialog(new FakeElement('div'), {
      onClose: () => {
        throw new Error('boom');
      },
    });
    const other = openDialog(new FakeElement('div'));
    closeDialogs();
    expect(isOpen(failing)).toBe(false);
    expect(isOpen(other)).toBe(false);
    expect(console.error).toHaveBeenCalledWith(new Error('boom'));
  });
});

test('Escape closes the newest dialog a user may dismiss, one at a time', () => {
  const doc = document;
  const shell = openDialog(new FakeElement('div'), { outlivesRoute: true });
  const first = createModal({ title: 'first', content: '' });
  const second = createModal({ title: 'second', content: '' });
  doc.dispatch('keydown', { key: 'Enter' });
  expect([isOpen(first), isOpen(second)]).toEqual([true, true]);
  doc.dispatch('keydown', { key: 'Escape' });
  expect([isOpen(first), isOpen(second)]).toEqual([true, false]);
  doc.dispatch('keydown', { key: 'Escape' });
  expect(isOpen(first)).toBe(false);
  // What a click beside it cannot close, Escape cannot either.
  doc.dispatch('keydown', { key: 'Escape' });
  expect(body.children.includes(shell.el)).toBe(true);
});
