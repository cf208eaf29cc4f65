// The import graph of the UI's own modules, read with Vite's parser: static
// imports, re-exports and dynamic import() all count as edges. Specifiers of
// packages ('qrcode') and of files that are not scripts (styles) are left out;
// they cannot close a cycle among the modules.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { parseAst } from 'vite';

const SCRIPT = /\.(?:js|mjs)$/;

// The specifiers `code` imports, in source order. A dynamic import whose
// specifier is computed cannot be followed; it is an error, so that the graph
// is never silently incomplete.
export function importsOf(code, file = 'module') {
  const found = [];
  const visit = (node) => {
    if (!node || typeof node.type !== 'string') return;
    if (
      (node.type === 'ImportDeclaration' ||
        node.type === 'ExportAllDeclaration' ||
        node.type === 'ExportNamedDeclaration') &&
      node.source
    ) {
      found.push(node.source.value);
    } else if (node.type === 'ImportExpression') {
      const source = node.source;
      if (source.type === 'Literal' && typeof source.value === 'string') {
        found.push(source.value);
      } else if (source.type === 'TemplateLiteral' && source.expressions.length === 0) {
        found.push(source.quasis[0].value.cooked);
      } else {
        throw new Error(`${file}: import() with a computed specifier at offset ${node.start}`);
      }
    }
    for (const value of Object.values(node)) {
      if (Array.isArray(value)) value.forEach(visit);
      else if (value && typeof value === 'object') visit(value);
    }
  };
  visit(parseAst(code));
  return found;
}

function scriptsUnder(dir) {
  return readdirSync(dir, { recursive: true })
    .map(String)
    .filter((name) => SCRIPT.test(name))
    .map((name) => path.join(dir, name));
}

// Map from each module under `root` (a path relative to it, with '/') to the
// modules under `root` it imports.
export function moduleGraph(root) {
  const key = (file) => path.relative(root, file).split(path.sep).join('/');
  const files = scriptsUnder(root);
  const known = new Set(files.map(key));
  const graph = new Map();
  for (const file of files) {
    const edges = [];
    for (const specifier of importsOf(readFileSync(file, 'utf8'), key(file))) {
      if (!specifier.startsWith('./') && !specifier.startsWith('../')) continue;
      const target = key(path.resolve(path.dirname(file), specifier.split('?')[0]));
      if (!SCRIPT.test(target)) continue;
      if (!known.has(target)) {
        throw new Error(`${key(file)} imports ${specifier}, which is not there`);
      }
      edges.push(target);
    }
    graph.set(key(file), edges);
  }
  return graph;
}

// Every cycle a depth-first walk meets, each as the list of its modules with
// the first one repeated at the end; every module that lies on a cycle is on
// at least one of them. Empty when there is none.
export function findCycles(graph) {
  const state = new Map(); // module -> 'open' while on the walk's path, 'done' after
  const path = [];
  const cycles = [];
  const walk = (node) => {
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') cycles.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) walk(next);
    }
    path.pop();
    state.set(node, 'done');
  };
  for (const node of [...graph.keys()].sort()) if (!state.has(node)) walk(node);
  return cycles;
}
