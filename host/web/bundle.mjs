// Makes the page's one classic script, player.js: the wasm module's classic
// glue, the API of flic.js and the page of page.js in one function scope.
// Browsers that run no module scripts from file:// (Chromium) still run a
// classic script there, and the wasm module is embedded in it, so the page
// works from a folder on the disk as from a server. The API stays an ES
// module (flic.js) for everyone else.
//
// Usage: node bundle.mjs CLASSIC_GLUE FLIC_JS PAGE_JS OUT
import { readFileSync, writeFileSync } from 'node:fs';

const [glue, api, page, out] = process.argv.slice(2);

// Only the forms these two files use: one import line each, and `export`
// in front of top-level declarations.
function withoutModuleSyntax(path, importLine) {
  const text = readFileSync(path, 'utf8');
  if (!text.includes(importLine)) throw new Error(`${path}: no line ${importLine}`);
  const names = [];
  const body = text.replace(importLine, '').replace(
    /^export (const|class|function|async function) ([A-Za-z_$][\w$]*)/gm,
    (_, kind, name) => {
      names.push(name);
      return `${kind} ${name}`;
    });
  if (/^\s*(import|export)\b/m.test(body)) throw new Error(`${path}: module syntax left over`);
  return { body, names };
}

const flic = withoutModuleSyntax(api, "import createFlicWasm from './flic_wasm.js';");
const player = withoutModuleSyntax(page, "import * as flic from './flic.js';");
writeFileSync(out, [
  '// Built by host/web/bundle.mjs from flic_wasm (classic), flic.js and page.js.',
  '(() => {',
  readFileSync(glue, 'utf8'),
  'const flic = (() => {',
  flic.body,
  `return Object.freeze({ ${flic.names.join(', ')} });`,
  '})();',
  player.body,
  '})();',
  '',
].join('\n'));
