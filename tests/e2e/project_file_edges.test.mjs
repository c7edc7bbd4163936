// The project file and the .forceignore of a repository side, read as the CLI reads them, through
// the real server and real git: a text about a project file names the side it belongs to; a
// large or deeply nested project file is read; bracket classes, runs of stars and byte-order
// marks in a .forceignore leave out what the CLI leaves out, no more and no less.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CLASSES, classSidecar, compare, gitEndpoint, gitRepository, listing, selectSide,
  startRepositoryServer } from './support/repository_server.mjs';

const PROJECT = '{"packageDirectories": [{"path": "force-app", "default": true}], "sourceApiVersion": "65.0"}\n';
const body = (name, text) => `public with sharing class ${name} {\n    // ${text}\n}\n`;
const apexClass = (path, name, text) => ({ [`${path}/${name}.cls`]: body(name, text),
  [`${path}/${name}.cls-meta.xml`]: classSidecar });

// A repository on "main" (checked out) holding `files`, each path from its top folder.
function repository(t, files) {
  const repo = gitRepository(t, 'wrenfold-pf-repo-', 'main');
  for (const [path, text] of Object.entries(files)) repo.write(path, text);
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'main');
  return repo;
}

test('a target branch whose project file cannot be used is named as the target\'s', async (t) => {
  const client = await startRepositoryServer(t, 'pf-side');
  const cases = [
    { file: 'not json', text: 'The target repository\'s sfdx-project.json is not a project file: it is not a JSON object.' },
    { file: '{"name": "x"}\n', text: 'The target repository\'s sfdx-project.json lists no package directories.' },
    { file: '{"packageDirectories": [{"path": "../out"}]}\n',
      text: 'The target repository lists package directories, but none of them is a safe relative path: ../out' },
  ];
  for (const c of cases) {
    const repo = repository(t, { 'sfdx-project.json': PROJECT, ...apexClass(CLASSES, 'A', 'source') });
    repo.git('checkout', '-q', '-b', 'broken');
    repo.write('sfdx-project.json', c.file);
    repo.git('commit', '-q', '--no-gpg-sign', '-am', 'broken');
    repo.git('checkout', '-q', 'main');
    await selectSide(client, 'workflow/selectSource', gitEndpoint(repo.root, 'main', true));
    await selectSide(client, 'workflow/selectTarget', gitEndpoint(repo.root, 'broken', false));
    await listing(client, 'ApexClass');
    const from = client.notifications.length;
    await client.request('workflow/compare', { currentSelection: ['A'] });
    const state = await client.settled((s) => s.kind === 'reviewing' || s.kind === 'error', from);
    assert.equal(state.kind, 'error', JSON.stringify(state).slice(0, 2000));
    assert.equal(state.details, c.text, JSON.stringify(state).slice(0, 3000));
  }
});

test('a project file over a mebibyte, nested deeper than sixty-four, lists its classes', async (t) => {
  const client = await startRepositoryServer(t, 'pf-large');
  const deep = `${'['.repeat(100)}1${']'.repeat(100)}`;
  const project = `{"packageDirectories": [{"path": "force-app", "default": true}], "deep": ${deep}, `
    + `"plugins": {"notes": "${'x'.repeat(3 << 19)}"}}\n`;
  const repo = repository(t, { 'sfdx-project.json': project, ...apexClass(CLASSES, 'A', 'a') });
  for (const side of [gitEndpoint(repo.root, 'main', true), gitEndpoint(repo.root, 'main', false)]) {
    await selectSide(client, 'workflow/selectSource', side);
    assert.deepEqual(await listing(client, 'ApexClass'), { names: ['A'], message: null });
  }
});

test('brackets, runs of stars and byte-order marks in a .forceignore leave out what the CLI leaves out', async (t) => {
  const client = await startRepositoryServer(t, 'pf-globs');
  const cases = [
    // The CLI's class compares one character: the folder "äpfel" is left out, "apfel" is not.
    { patterns: '**/[ä]pfel/*\n', classes: { [`${CLASSES}/äpfel`]: 'P', [`${CLASSES}/apfel`]: 'Q' }, listed: ['Q'] },
    // "!" and "^" opening a class are members of it: "b" and "c" are left out, "A" is read.
    { patterns: '**/[!b].cls\n**/[^c].cls\n', classes: { [CLASSES]: ['A', 'b', 'c'] }, listed: ['A'] },
    // "***/" is one folder, never any number of them.
    { patterns: '***/A.cls\n***/*-meta.xml\n', classes: { [CLASSES]: ['A'] }, listed: ['A'] },
    // A byte-order mark opening a later line is no part of its pattern.
    { patterns: '\uFEFF**/classes/B*\n\uFEFF**/classes/C*\n', classes: { [CLASSES]: ['A', 'B', 'C'] }, listed: ['A'] },
  ];
  for (const c of cases) {
    const files = { 'sfdx-project.json': PROJECT, '.forceignore': c.patterns };
    for (const [path, names] of Object.entries(c.classes)) {
      for (const name of [names].flat()) Object.assign(files, apexClass(path, name, name));
    }
    const repo = repository(t, files);
    for (const side of [gitEndpoint(repo.root, 'main', true), gitEndpoint(repo.root, 'main', false)]) {
      await selectSide(client, 'workflow/selectSource', side);
      assert.deepEqual((await listing(client, 'ApexClass')).names, c.listed, c.patterns);
    }
  }
});
