// What a deploy into a branch does to the files of a Lightning bundle that the source does not
// send, through the real server, real git and the fake `sf`: a bundle holding a file whose name
// is not UTF-8 (on the source or on the target) is never deployed, so the file is neither lost
// nor left half-written; and the Jest tests a branch keeps in its bundles are no difference from
// an org (which never holds them) but are from a repository source.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { folder, listedOrg, ok } from './support/fake_sf.mjs';
import { compare, deploySelected, gitEndpoint, gitIdentity, listing, newBranchEndpoint, selectSide,
  startRepositoryServer } from './support/repository_server.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const DEFAULT = 'force-app/main/default';
const LWC = `${DEFAULT}/lwc`;
const lwcMeta = `<?xml version="1.0" encoding="UTF-8"?>\n<LightningComponentBundle xmlns="${NS}">\n`
  + '    <apiVersion>65.0</apiVersion>\n    <isExposed>false</isExposed>\n</LightningComponentBundle>\n';
const auraMeta = `<?xml version="1.0" encoding="UTF-8"?>\n<AuraDefinitionBundle xmlns="${NS}">\n`
  + '    <apiVersion>65.0</apiVersion>\n    <description>Box</description>\n</AuraDefinitionBundle>\n';
const js = (name, text) => `import { LightningElement } from 'lwc';\n// ${text}\nexport default class ${name} extends LightningElement {}\n`;

// Repository paths as bytes: "b", the byte 0xFF (no UTF-8 text holds it), "d.js"; and an Aura
// bundle's file in a sub-folder, "h", 0xFE, ".js".
const bytesPath = (...pieces) => Buffer.concat(pieces.map((p) => Buffer.from(p)));
const ODD = bytesPath(`${LWC}/good/b`, [0xff], 'd.js');
const AURA_ODD = bytesPath(`${DEFAULT}/aura/box/helpers/h`, [0xfe], '.js');
const ODD_SHOWN = `${LWC}/good/b\uFFFDd.js`;
const AURA_SHOWN = `${DEFAULT}/aura/box/helpers/h\uFFFD.js`;
const blockText = (shown) => `The repository file ${shown} of this bundle has a name that is not valid UTF-8; `
  + 'the bundle cannot be deployed without it.';
const ODD_BYTES = Buffer.from([0x6f, 0x64, 0x64, 0x0a, 0xff, 0x00, 0x0a]);

let repository;
const git = (...args) => execFileSync('git', ['-C', repository, ...args],
  { env: { ...process.env, ...gitIdentity }, maxBuffer: 1 << 24 });
const gitText = (...args) => git(...args).toString('utf8');
// A path below the repository as bytes (node hands a text path to the system as UTF-8).
const inRepository = (path) => Buffer.concat([Buffer.from(`${repository}/`), Buffer.isBuffer(path) ? path : Buffer.from(path)]);
const write = (path, content) => {
  const full = inRepository(path);
  mkdirSync(full.subarray(0, full.lastIndexOf(0x2f)), { recursive: true });
  writeFileSync(full, content);
};
const commit = (message) => {
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', message);
};
// The blob a ref holds at a path given as bytes, read through standard input: a command line
// takes only UTF-8 text from node.
function blobAt(ref, path) {
  const out = execFileSync('git', ['-C', repository, 'cat-file', '--batch'],
    { input: Buffer.concat([Buffer.from(`${ref}:`), path, Buffer.from('\n')]), maxBuffer: 1 << 24 });
  const header = out.subarray(0, out.indexOf(0x0a)).toString('utf8');
  const size = Number(header.split(' ')[2]);
  assert.ok(Number.isInteger(size), header);
  return out.subarray(out.indexOf(0x0a) + 1, out.indexOf(0x0a) + 1 + size);
}

// "before": the bundles good (with the odd file), plain and the Aura bundle box (with an odd file
// in a sub-folder); "main" (checked out): good.js, plain.js and box's controller changed;
// "clean" (from main): good without its odd file, good.js changed again; "oddonly" (from main):
// only good's odd file changed.
before(() => {
  repository = mkdtempSync(join(tmpdir(), 'wrenfold-sweep-repo-'));
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  write('sfdx-project.json', JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }],
    sourceApiVersion: '65.0' }));
  write(`${LWC}/good/good.js`, js('Good', 'v1'));
  write(`${LWC}/good/good.js-meta.xml`, lwcMeta);
  write(ODD, ODD_BYTES);
  write(`${LWC}/plain/plain.js`, js('Plain', 'v1'));
  write(`${LWC}/plain/plain.js-meta.xml`, lwcMeta);
  write(`${DEFAULT}/aura/box/box.cmp`, '<aura:component>v1</aura:component>\n');
  write(`${DEFAULT}/aura/box/box.cmp-meta.xml`, auraMeta);
  write(AURA_ODD, ODD_BYTES);
  commit('first');
  git('branch', 'before');
  write(`${LWC}/good/good.js`, js('Good', 'v2'));
  write(`${LWC}/plain/plain.js`, js('Plain', 'v2'));
  write(`${DEFAULT}/aura/box/box.cmp`, '<aura:component>v2</aura:component>\n');
  commit('second');
  git('checkout', '-q', '-b', 'clean');
  git('rm', '-q', '--', `${LWC}/good/b*d.js`);
  write(`${LWC}/good/good.js`, js('Good', 'v3'));
  commit('without the odd file');
  git('checkout', '-q', '-b', 'oddonly', 'main');
  write(ODD, Buffer.concat([ODD_BYTES, Buffer.from('changed\n')]));
  commit('only the odd file');
  git('checkout', '-q', 'main');
});
after(() => rmSync(repository, { recursive: true, force: true }));

const gitSide = (name, isCurrent) => gitEndpoint(repository, name, isCurrent);
const newBranch = (name, base) => newBranchEndpoint(repository, name, base);

const rows = (review) => review.differences.map((r) => `${r.metadataType} ${r.name} ${r.change} ${r.deployable}`
  + (r.blockReason ? ` ${r.blockReason}` : '')).sort();

// Asks to deploy `selected`; the screen it ends on (a review carrying the refusal, or results).
const deploy = (client, selected) => deploySelected(client, selected, { confirm: [] });

const GOOD = { metadataType: 'LightningComponentBundle', name: 'good' };
const PLAIN = { metadataType: 'LightningComponentBundle', name: 'plain' };
const BOX = { metadataType: 'AuraDefinitionBundle', name: 'box' };
const REFUSED = 'Select at least one deployable component.';
const branchExists = (name) => gitText('branch', '--list', name) !== '';

test('a bundle whose folder holds a file not named in UTF-8 is listed with a note naming the file', async (t) => {
  const client = await startRepositoryServer(t, 'sweep');
  await selectSide(client, 'workflow/selectSource', gitSide('main', true));
  assert.deepEqual(await listing(client, 'LightningComponentBundle'), { names: ['good', 'plain'],
    message: `The repository file ${ODD_SHOWN} is not listed: its name is not valid UTF-8.` });
  assert.deepEqual(await listing(client, 'AuraDefinitionBundle'), { names: ['box'],
    message: `The repository file ${AURA_SHOWN} is not listed: its name is not valid UTF-8.` });
});

test('such a bundle as source is never deployed into a new branch; the bundle beside it is, and the odd files stay', async (t) => {
  const client = await startRepositoryServer(t, 'sweep');
  const { review } = await compare(client, gitSide('main', true), newBranch('from-main', 'before'),
    { LightningComponentBundle: ['good', 'plain'], AuraDefinitionBundle: ['box'] });
  assert.deepEqual(rows(review), [
    `AuraDefinitionBundle box UPDATE false ${blockText(AURA_SHOWN)}`,
    `LightningComponentBundle good UPDATE false ${blockText(ODD_SHOWN)}`,
    'LightningComponentBundle plain UPDATE true',
  ]);
  // Named alone, the request is refused and no branch is made.
  let screen = await deploy(client, [GOOD, BOX]);
  assert.equal(screen.kind, 'reviewing', JSON.stringify(screen));
  assert.equal(screen.errorMessage, REFUSED);
  assert.equal(branchExists('from-main'), false);
  // Named with a deployable bundle, only that one is committed.
  screen = await deploy(client, [GOOD, PLAIN, BOX]);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.deepEqual(gitText('diff', '--no-renames', '--name-status', 'before', 'from-main').trim().split('\n'),
    [`M\t${LWC}/plain/plain.js`]);
  assert.deepEqual(blobAt('from-main', ODD), ODD_BYTES);
  assert.deepEqual(blobAt('from-main', AURA_ODD), ODD_BYTES);
});

test('only the odd file changed: the row is NO_CHANGE and still not deployable', async (t) => {
  const client = await startRepositoryServer(t, 'sweep');
  const { review } = await compare(client, gitSide('oddonly', false), gitSide('main', true),
    { LightningComponentBundle: ['good', 'plain'] });
  assert.deepEqual(rows(review), [
    `LightningComponentBundle good NO_CHANGE false ${blockText(ODD_SHOWN)}`,
    'LightningComponentBundle plain NO_CHANGE true',
  ]);
});

test('a target branch holding such a bundle keeps it: the deploy is refused into it and into a new branch of it', async (t) => {
  const head = gitText('rev-parse', 'HEAD');
  for (const target of [gitSide('main', true), newBranch('from-clean', 'main')]) {
    const client = await startRepositoryServer(t, 'sweep');
    const { review } = await compare(client, gitSide('clean', false), target, { LightningComponentBundle: ['good', 'plain'] });
    assert.deepEqual(rows(review), [
      `LightningComponentBundle good UPDATE false ${blockText(ODD_SHOWN)}`,
      'LightningComponentBundle plain NO_CHANGE true',
    ]);
    const screen = await deploy(client, [GOOD]);
    assert.equal(screen.kind, 'reviewing', JSON.stringify(screen));
    assert.equal(screen.errorMessage, REFUSED);
    await client.finish();
  }
  assert.equal(branchExists('from-clean'), false);
  assert.equal(gitText('rev-parse', 'HEAD'), head);
  assert.equal(gitText('status', '--porcelain'), '');
  assert.deepEqual(readFileSync(inRepository(ODD)), ODD_BYTES);
  assert.deepEqual(blobAt('main', ODD), ODD_BYTES);
});

// ---- Jest tests the branch keeps in its bundles ----

// The org "dev" holding the bundles `files` (laid out as below main/default).
function devOrg(t, files) {
  const dev = folder(t, 'wrenfold-sweep-dev-');
  const bundles = new Set();
  for (const [relative, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dev, relative)), { recursive: true });
    writeFileSync(join(dev, relative), text);
    bundles.add(relative.split('/')[1]);
  }
  return [
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: [listedOrg('dev', '00D000000000002AAA')] }) },
    { args_prefix: ['org', 'list', 'metadata', '--metadata-type', 'LightningComponentBundle'],
      json: ok([...bundles].map((fullName, i) => ({ fullName, id: `0Rb00000000000${i}AAA`, type: 'LightningComponentBundle',
        fileName: `lwc/${fullName}`, manageableState: 'unmanaged' }))) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['project', 'retrieve', 'start'], retrieve_from: dev },
    { args_prefix: ['data', 'query'], json: ok({ records: [], totalSize: 0, done: true }) },
  ];
}

test('Jest tests the branch keeps: no difference from an org, whose deploy leaves them; from a repository they follow the source', async (t) => {
  // "jest" on its own branch: card equal to the org's but for its Jest tests, tile with a
  // changed file too; the source branch "jest-src" renames a Jest data file of tile.
  const jestFiles = (name) => ({ [`${LWC}/${name}/__tests__/${name}.test.js`]: `test('${name}', () => {});\n`,
    [`${LWC}/${name}/__tests__/data/a.json`]: '{"a": 1}\n' });
  git('checkout', '-q', '-b', 'jest', 'before');
  for (const name of ['card', 'tile']) {
    write(`${LWC}/${name}/${name}.js`, js(name, 'v1'));
    write(`${LWC}/${name}/${name}.js-meta.xml`, lwcMeta);
    for (const [path, text] of Object.entries(jestFiles(name))) write(path, text);
  }
  commit('bundles with Jest tests');
  git('checkout', '-q', '-b', 'jest-src');
  git('mv', `${LWC}/tile/__tests__/data/a.json`, `${LWC}/tile/__tests__/data/b.json`);
  write(`${LWC}/tile/tile.js`, js('tile', 'v2'));
  commit('renamed a Jest data file');
  git('checkout', '-q', 'main');

  const client = await startRepositoryServer(t, 'sweep', devOrg(t, {
    'lwc/card/card.js': js('card', 'v1'), 'lwc/card/card.js-meta.xml': lwcMeta,
    'lwc/tile/tile.js': js('tile', 'v2'), 'lwc/tile/tile.js-meta.xml': lwcMeta }));
  const { review: fromOrg } = await compare(client, { kind: 'org', alias: 'dev' }, newBranch('jest-org', 'jest'),
    { LightningComponentBundle: ['card', 'tile'] });
  assert.deepEqual(rows(fromOrg), ['LightningComponentBundle card NO_CHANGE true',
    'LightningComponentBundle tile UPDATE true']);
  // The counts are what the commit does: one file changed, none removed.
  const summaries = (review) => Object.fromEntries(review.differences.map((r) => [r.name, r.summary]));
  assert.deepEqual(summaries(fromOrg), { card: 'No metadata changes', tile: '1 changed' });
  let screen = await deploy(client, [{ metadataType: 'LightningComponentBundle', name: 'tile' }]);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.deepEqual(gitText('diff', '--no-renames', '--name-status', 'jest', 'jest-org').trim().split('\n'),
    [`M\t${LWC}/tile/tile.js`]);

  const second = await startRepositoryServer(t, 'sweep');
  const { review: fromGit } = await compare(second, gitSide('jest-src', false), newBranch('jest-git', 'jest'),
    { LightningComponentBundle: ['card', 'tile'] });
  assert.deepEqual(rows(fromGit), ['LightningComponentBundle card NO_CHANGE true',
    'LightningComponentBundle tile UPDATE true']);
  assert.deepEqual(summaries(fromGit), { card: 'No metadata changes', tile: '1 file(s) added, 1 removed, 1 changed' });
  screen = await deploy(second, [{ metadataType: 'LightningComponentBundle', name: 'tile' }]);
  assert.equal(screen.kind, 'results', JSON.stringify(screen));
  assert.equal(gitText('diff', '--no-renames', '--name-status', 'jest-src', 'jest-git', '--', `${LWC}/tile`), '');
  assert.deepEqual(gitText('diff', '--no-renames', '--name-status', 'jest', 'jest-git').trim().split('\n').sort(), [
    `A\t${LWC}/tile/__tests__/data/b.json`, `D\t${LWC}/tile/__tests__/data/a.json`, `M\t${LWC}/tile/tile.js`]);
  assert.ok(!existsSync(join(repository, LWC, 'tile')), 'the checked-out branch is left alone');
});
