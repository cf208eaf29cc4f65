import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';
import { findCycles, importsOf, moduleGraph } from './module-graph.js';

const SRC = fileURLToPath(new URL('../src', import.meta.url));

test('the modules of src import one another without a cycle', () => {
  const graph = moduleGraph(SRC);
  // The walk must see the kinds of edge the UI has, or an empty graph would
  // pass: a static import, a dynamic one and a file in a folder.
  expect(graph.get('main.js')).toContain('router.js');
  expect(graph.get('router.js')).toContain('pages/connect.js');
  expect(graph.get('pages/vouchers.js')).toContain('print/voucher-print.js');

  const cycles = findCycles(graph).map((cycle) => cycle.join(' -> '));
  expect(cycles, 'import cycles:\n' + cycles.join('\n')).toEqual([]);
});

describe('reading imports', () => {
  test('static, side-effect, re-export and dynamic imports, in order', () => {
    const code = `
      import './a.css';
      import { x } from './b.js';
      import * as c from '../c.js';
      export { y } from './d.js';
      export * from './e.js';
      const load = () => import('./f.js');
      const late = () => import(\`./g.js\`);
      import css from './h.css?inline';
      import QRCode from 'qrcode';
    `;
    expect(importsOf(code)).toEqual([
      './a.css',
      './b.js',
      '../c.js',
      './d.js',
      './e.js',
      './f.js',
      './g.js',
      './h.css?inline',
      'qrcode',
    ]);
  });

  test('text that only looks like an import is not one', () => {
    const code = `
      // import { a } from './comment.js';
      /* import('./block.js') */
      const url = 'ws://' + "import('./string.js')";
      const page = \`<p>import x from './template.js'</p>\`;
      export const local = 1;
    `;
    expect(importsOf(code)).toEqual([]);
  });

  test.each([
    ['a variable', 'const name = "./x.js"; import(name);'],
    ['a template with a value', 'const n = "x"; import(`./${n}.js`);'],
  ])('a dynamic import of %s is refused', (_, code) => {
    expect(() => importsOf(code, 'odd.js')).toThrow(
      /odd\.js: import\(\) with a computed specifier/,
    );
  });
});

describe('finding cycles', () => {
  const graphOf = (edges) => new Map(Object.entries(edges));
  test.each([
    ['no edges', { a: [], b: [] }, []],
    ['a chain', { a: ['b'], b: ['c'], c: [] }, []],
    ['a diamond', { a: ['b', 'c'], b: ['d'], c: ['d'], d: [] }, []],
    ['a module importing itself', { a: ['a'] }, [['a', 'a']]],
    ['two modules', { a: ['b'], b: ['a'] }, [['a', 'b', 'a']]],
    [
      'three, entered from outside',
      { o: ['a'], a: ['b'], b: ['c'], c: ['a'] },
      [['a', 'b', 'c', 'a']],
    ],
    [
      'two separate cycles',
      { a: ['b'], b: ['a'], c: ['d'], d: ['c'] },
      [
        ['a', 'b', 'a'],
        ['c', 'd', 'c'],
      ],
    ],
    ['an edge to a module outside the graph', { a: ['x'] }, []],
  ])('%s', (_, edges, cycles) => {
    expect(findCycles(graphOf(edges))).toEqual(cycles);
  });
});
