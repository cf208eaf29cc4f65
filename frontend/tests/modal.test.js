import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createModal } from '../src/ui.js';

// Just enough of the DOM for the dialog: elements that hold children, take
// listeners and can be clicked.
class FakeElement {
  constructor(tag) {
    this.tag = tag;
    this.children = [];
    this.parent = null;
    this.listeners = {};
    this.attributes = {};
    this.className = '';
    this.textContent = '';
    this.innerHTML = '';
  }
  append(...nodes) {
    for (const node of nodes) {
      node.parent = this;
      this.children.push(node);
    }
  }
  remove() {
    if (!this.parent) return;
    this.parent.children = this.parent.children.filter((c) => c !== this);
    this.parent = null;
  }
  setAttribute(name, value) {
    this.attributes[name] = value;
  }
  addEventListener(type, fn) {
    (this.listeners[type] ??= []).push(fn);
  }
  click() {
    // Bubbles up to the backdrop like a real click.
    for (let node = this; node; node = node.parent) {
      for (const fn of node.listeners.click ?? []) fn({ target: this });
    }
  }
  find(className) {
    if (this.className.split(' ').includes(className)) return this;
    for (const child of this.children) {
      const hit = child.find(className);
      if (hit) return hit;
    }
    return null;
  }
}

let body;
beforeEach(() => {
  body = new FakeElement('body');
  vi.stubGlobal('document', { body, createElement: (tag) => new FakeElement(tag) });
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
