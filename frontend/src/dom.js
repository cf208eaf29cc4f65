// Small DOM builders shared by the shell and the pages. Texts always go in
// as text; the only markup is a page's own fixed layout in mountPage().

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// An element holding `children` (nodes, or strings placed as text).
export function box(tag, className, ...children) {
  const node = el(tag, className);
  node.append(...children);
  return node;
}

// A button that never submits a form.
export function button(className, text) {
  const node = el('button', className, text);
  node.type = 'button';
  return node;
}

// One row per [key, value] pair: a div holding a key span and a value span,
// with the classes named in `classes` ({ row, key, value }).
export function pairRows(pairs, classes) {
  return pairs.map(([key, value]) =>
    box('div', classes.row, el('span', classes.key, key), el('span', classes.value, value)),
  );
}

// Draws a page from its fixed markup into `container` and returns the page's
// root element.
export function mountPage(container, className, markup) {
  const page = el('div', className);
  page.innerHTML = markup;
  container.replaceChildren(page);
  return page;
}

// Offers `text` to the browser as a download named `name`.
export function saveFile(text, type, name) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = el('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // Some browsers read the blob only after the click has returned; give the
  // download time to start before the URL is released.
  setTimeout(() => URL.revokeObjectURL(url), 30000);
}
