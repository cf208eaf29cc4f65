// Just enough of the DOM for the shell's widgets: elements that hold children,
// carry classes, ids and attributes, take listeners and can be clicked.
// installDocument() puts a document with a head, a body and adopted style
// sheets in the globals (undo with vi.unstubAllGlobals()).
import { vi } from 'vitest';

export class FakeElement {
  constructor(tag) {
    this.tag = tag;
    this.id = '';
    this.children = [];
    this.parent = null;
    this.listeners = {};
    this.attributes = {};
    this.dataset = {};
    this.style = {};
    this.className = '';
    this.textContent = '';
    this.innerHTML = '';
    this.hidden = false;
    const classes = () => this.className.split(' ').filter(Boolean);
    this.classList = {
      contains: (name) => classes().includes(name),
      add: (...names) => {
        this.className = [...new Set([...classes(), ...names])].join(' ');
      },
      remove: (...names) => {
        this.className = classes()
          .filter((c) => !names.includes(c))
          .join(' ');
      },
      toggle: (name, on = !this.classList.contains(name)) => {
        if (on) this.classList.add(name);
        else this.classList.remove(name);
        return on;
      },
    };
  }
  append(...nodes) {
    for (const node of nodes) {
      if (typeof node !== 'object') continue;
      node.remove();
      node.parent = this;
      this.children.push(node);
    }
  }
  replaceChildren(...nodes) {
    for (const child of [...this.children]) child.remove();
    this.append(...nodes);
  }
  remove() {
    if (!this.parent) return;
    this.parent.children = this.parent.children.filter((c) => c !== this);
    this.parent = null;
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  getAttribute(name) {
    return Object.hasOwn(this.attributes, name) ? this.attributes[name] : null;
  }
  addEventListener(type, fn) {
    (this.listeners[type] ??= []).push(fn);
  }
  focus() {}
  click() {
    // Bubbles up to the backdrop like a real click.
    for (let node = this; node; node = node.parent) {
      for (const fn of node.listeners.click ?? []) fn({ target: this });
    }
  }
  // The first element at or under this one that matches `test`.
  search(test) {
    if (test(this)) return this;
    for (const child of this.children) {
      const hit = child.search(test);
      if (hit) return hit;
    }
    return null;
  }
  find(className) {
    return this.search((node) => node.classList.contains(className));
  }
  findId(id) {
    return this.search((node) => node.id === id);
  }
  // The first element under this one whose text is `text`.
  findText(text) {
    return this.search((node) => node.textContent === text);
  }
}

// A constructed style sheet: holds the text it was given.
export class FakeStyleSheet {
  constructor() {
    this.text = '';
  }
  replaceSync(text) {
    this.text = String(text);
  }
}

export function installDocument() {
  const head = new FakeElement('head');
  const body = new FakeElement('body');
  const listeners = {};
  const document = {
    head,
    body,
    readyState: 'complete',
    createElement: (tag) => new FakeElement(tag),
    createTextNode: (text) => Object.assign(new FakeElement('#text'), { textContent: text }),
    getElementById: (id) => head.findId(id) ?? body.findId(id),
    addEventListener(type, fn) {
      (listeners[type] ??= []).push(fn);
    },
    // Runs the listeners of `type` with `event`, as the browser would.
    dispatch(type, event) {
      for (const fn of listeners[type] ?? []) fn(event);
    },
    adoptedStyleSheets: [],
  };
  vi.stubGlobal('document', document);
  vi.stubGlobal('CSSStyleSheet', FakeStyleSheet);
  return document;
}
