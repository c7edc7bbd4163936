// What a deploy into a branch does with the files of a Lightning bundle that one side's CLI does
// not read, through the real server, real git and the fake `sf`, into a new branch and into the
// checked-out one: a dot-file the branch tracks, which the CLI's default patterns leave out of
// both sides, is never deleted (neither side with a .forceignore, or the source alone with an
// empty one); a changed file the branch's .forceignore leaves out is named in the row's review
// text and in its result, from a repository source and from an org, as is a file of a bundle new
// to the branch, while a file both sides leave out stays silent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { folder, listedOrg, ok } from './support/fake_sf.mjs';
import { compare, deploySelected, gitEndpoint, gitRepository, newBranchEndpoint,
  startRepositoryServer } from './support/repository_server.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const CARD = 'force-app/main/default/lwc/card';
const meta = `<?xml version="1.0" encoding="UTF-8"?>\n<LightningComponentBundle xmlns="${NS}">\n`
  + '    <apiVersion>65.0</apiVersion>\n    <isExposed>false</isExposed>\n</LightningComponentBundle>\n';
const js = (text) => `import { LightningElement } from 'lwc';\n// ${text}\nexport default class Card extends LightningElement {}\n`;
const html = (text) => `<template><p>${text}</p></template>\n`;
const HIDDEN = '{"user": "settings"}\n';
const JS_LEFT_OUT = '**/lwc/**/*.js\n';
const CARD_PICK = { LightningComponentBundle: ['card'] };
const SELECTED = [{ metadataType: 'LightningComponentBundle', name: 'card' }];
const UNWRITTEN = `${CARD}/card.js not written: the project's .forceignore leaves it out`;

// A repository whose checked-out "main" holds the bundle card (v1, in the folder `card`) with a
// tracked dot-file, the `.forceignore` of `branchIgnore` (none when null) at its top; and the
// branch "src" from it with card.js and card.html at v2, whose `.forceignore` is `sourceIgnore`
// (none when null).
function repository(t, { branchIgnore = null, sourceIgnore = null, card = CARD } = {}) {
  const repo = gitRepository(t, 'wrenfold-bfi-repo-', 'main');
  repo.card = card;
  const commit = (message) => {
    repo.git('add', '-A');
    repo.git('commit', '-q', '--no-gpg-sign', '-m', message);
  };
  repo.write('sfdx-project.json', '{"packageDirectories": [{"path": "force-app", "default": true}], "sourceApiVersion": "65.0"}\n');
  repo.write(`${card}/card.js`, js('v1'));
  repo.write(`${card}/card.html`, html('v1'));
  repo.write(`${card}/card.js-meta.xml`, meta);
  repo.write(`${card}/.hidden.json`, HIDDEN);
  if (branchIgnore !== null) repo.write('.forceignore', branchIgnore);
  commit('card v1');
  repo.git('checkout', '-q', '-b', 'src');
  repo.git('rm', '-q', '--ignore-unmatch', '.forceignore');
  if (sourceIgnore !== null) repo.write('.forceignore', sourceIgnore);
  repo.write(`${card}/card.js`, js('v2'));
  repo.write(`${card}/card.html`, html('v2'));
  commit('card v2');
  repo.git('checkout', '-q', 'main');
  return repo;
}

// The org "dev" holding card at v2.
function devOrg(t) {
  const dev = folder(t, 'wrenfold-bfi-dev-');
  const files = { 'lwc/card/card.js': js('v2'), 'lwc/card/card.html': html('v2'), 'lwc/card/card.js-meta.xml': meta };
  for (const [relative, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dev, relative)), { recursive: true });
    writeFileSync(join(dev, relative), text);
  }
  return [
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: [listedOrg('dev', '00D000000000002AAA')] }) },
    { args_prefix: ['org', 'list', 'metadata', '--metadata-type', 'LightningComponentBundle'],
      json: ok([{ fullName: 'card', id: '0Rb000000000001AAA', type: 'LightningComponentBundle', fileName: 'lwc/card',
        manageableState: 'unmanaged' }]) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['project', 'retrieve', 'start'], retrieve_from: dev },
    { args_prefix: ['data', 'query'], json: ok({ records: [], totalSize: 0, done: true }) },
  ];
}

// The two roads into the repository's "main": a new branch "deployed" made from it, and "main"
// itself, checked out. For each, the card row (change, deployable, review text), its result
// (status, message) and the bundle's files in the branch deployed into, once `source` (a git
// side or an org) was compared and card deployed.
async function roads(t, repo, source, rules = []) {
  const outcomes = {};
  for (const [road, target, ref] of [['new branch', newBranchEndpoint(repo.root, 'deployed', 'main'), 'deployed'],
    ['checked out', gitEndpoint(repo.root, 'main', true), 'main']]) {
    const client = await startRepositoryServer(t, 'bfi', rules);
    const { review } = await compare(client, source, target, CARD_PICK);
    const row = review.differences.find((r) => r.name === 'card');
    const screen = await deploySelected(client, SELECTED, { confirm: [] });
    assert.equal(screen.kind, 'results', JSON.stringify(screen));
    const [result] = screen.summary.fieldResults;
    const files = Object.fromEntries(repo.git('ls-tree', '-r', '--name-only', ref, '--', repo.card).trim().split('\n')
      .map((path) => [path.slice(repo.card.length + 1), repo.git('show', `${ref}:${path}`)]));
    outcomes[road] = { row: [row.change, row.deployable, row.summary], result: [result.status, result.message], files };
    await client.finish();
  }
  // The checked-out road leaves the user's working tree as the commit holds it.
  assert.equal(repo.git('status', '--porcelain'), '');
  assert.equal(readFileSync(join(repo.root, repo.card, '.hidden.json'), 'utf8'), HIDDEN);
  return outcomes;
}

test('a dot-file the branch tracks in a bundle is kept by a deploy: no .forceignore on either side, '
  + 'or an empty one in the source alone', async (t) => {
  for (const sourceIgnore of [null, '']) {
    const repo = repository(t, { sourceIgnore });
    const outcomes = await roads(t, repo, gitEndpoint(repo.root, 'src', false));
    for (const [road, outcome] of Object.entries(outcomes)) {
      assert.deepEqual(outcome.row, ['UPDATE', true, '2 changed'], `${road} ${JSON.stringify(outcome)}`);
      assert.deepEqual(outcome.result[0], 'SUCCEEDED', `${road} ${JSON.stringify(outcome)}`);
      assert.ok(!outcome.result[1].includes('not written'), `${road} ${JSON.stringify(outcome)}`);
      assert.deepEqual(outcome.files, { '.hidden.json': HIDDEN, 'card.html': html('v2'), 'card.js': js('v2'),
        'card.js-meta.xml': meta }, `${road} ${JSON.stringify(sourceIgnore)}`);
    }
  }
});

test('a changed bundle file the branch\'s .forceignore leaves out is named at review and in the result, '
  + 'from a repository and from an org, where the branch keeps the bundle; the rest of the bundle is written', async (t) => {
  const fromRepository = repository(t, { branchIgnore: JS_LEFT_OUT });
  const fromOrg = repository(t, { branchIgnore: JS_LEFT_OUT });
  // Kept outside main/default, with a pattern that leaves out its scripts there alone.
  const UI = 'force-app/ui/lwc/card';
  const elsewhere = repository(t, { branchIgnore: '**/ui/lwc/**/*.js\n', card: UI });
  const outcomes = {
    repository: await roads(t, fromRepository, gitEndpoint(fromRepository.root, 'src', false)),
    org: await roads(t, fromOrg, { kind: 'org', alias: 'dev' }, devOrg(t)),
    elsewhere: await roads(t, elsewhere, gitEndpoint(elsewhere.root, 'src', false)),
  };
  for (const [source, byRoad] of Object.entries(outcomes)) {
    const unwritten = source === 'elsewhere' ? UNWRITTEN.replace(CARD, UI) : UNWRITTEN;
    for (const [road, outcome] of Object.entries(byRoad)) {
      const seen = `${source}, ${road}: ${JSON.stringify(outcome)}`;
      // The branch's reading of card lacks card.js, which the source's has.
      assert.deepEqual(outcome.row, ['UPDATE', true, `1 file(s) added, 1 changed; ${unwritten}`], seen);
      assert.deepEqual(outcome.result, ['SUCCEEDED', unwritten], seen);
      assert.deepEqual(outcome.files, { '.hidden.json': HIDDEN, 'card.html': html('v2'), 'card.js': js('v1'),
        'card.js-meta.xml': meta }, seen);
    }
  }
});

test('a changed bundle file both sides leave out stays silent and as the branch has it', async (t) => {
  const repo = repository(t, { branchIgnore: JS_LEFT_OUT, sourceIgnore: JS_LEFT_OUT });
  const outcomes = await roads(t, repo, gitEndpoint(repo.root, 'src', false));
  for (const [road, outcome] of Object.entries(outcomes)) {
    assert.deepEqual(outcome.row, ['UPDATE', true, '1 changed'], `${road} ${JSON.stringify(outcome)}`);
    assert.ok(!outcome.result[1].includes('not written'), `${road} ${JSON.stringify(outcome)}`);
    assert.deepEqual(outcome.files, { '.hidden.json': HIDDEN, 'card.html': html('v2'), 'card.js': js('v1'),
      'card.js-meta.xml': meta }, road);
  }
});

test('a bundle new to the branch is named at review and in the result with the files the branch\'s '
  + '.forceignore leaves out where it is written', async (t) => {
  const repo = repository(t, { branchIgnore: JS_LEFT_OUT });
  const FRESH = 'force-app/main/default/lwc/fresh';
  repo.git('checkout', '-q', 'src');
  repo.write(`${FRESH}/fresh.js`, js('fresh'));
  repo.write(`${FRESH}/fresh.html`, html('fresh'));
  repo.write(`${FRESH}/fresh.js-meta.xml`, meta);
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'fresh');
  repo.git('checkout', '-q', 'main');
  const unwritten = `${FRESH}/fresh.js not written: the project's .forceignore leaves it out`;
  for (const [road, target, ref] of [['new branch', newBranchEndpoint(repo.root, 'deployed', 'main'), 'deployed'],
    ['checked out', gitEndpoint(repo.root, 'main', true), 'main']]) {
    const client = await startRepositoryServer(t, 'bfi', []);
    const { review } = await compare(client, gitEndpoint(repo.root, 'src', false), target,
      { LightningComponentBundle: ['card', 'fresh'] });
    const row = review.differences.find((r) => r.name === 'fresh');
    assert.deepEqual([row.change, row.deployable, row.summary], ['ADD', true, `Missing in target; ${unwritten}`], road);
    const screen = await deploySelected(client, [{ metadataType: 'LightningComponentBundle', name: 'fresh' }], { confirm: [] });
    assert.equal(screen.kind, 'results', JSON.stringify(screen));
    const [result] = screen.summary.fieldResults;
    assert.deepEqual([result.status, result.message], ['SUCCEEDED', unwritten], road);
    assert.deepEqual(repo.git('ls-tree', '-r', '--name-only', ref, '--', FRESH).trim().split('\n'),
      [`${FRESH}/fresh.html`, `${FRESH}/fresh.js-meta.xml`], road);
    await client.finish();
  }
});

// A sparse checkout of patterns that keeps the branch's .forceignore off the disk: with the
// project file off it too, or added back as the user would (`git sparse-checkout add
// /sfdx-project.json`). The .forceignore is the branch's all the same, read from the index: the
// bundle's tests it leaves out are neither deleted nor written. A new branch's temporary
// worktree, which git 2.39 makes sparse with the user's patterns (git 2.30 does not), reads its
// project file likewise; the checked-out branch without its project file on the disk is refused
// before any write, with the advice to add both files back.
test('a .forceignore a sparse checkout keeps off the disk still governs the deploy on both roads', async (t) => {
  const TESTS = `${CARD}/__tests__`;
  const TEST_V1 = 'it("shows v1", () => {});\n';
  const DATA = '{"record": 1}\n';
  const unwritten = `${TESTS}/card.test.js not written: the project's .forceignore leaves it out`;
  for (const addsProjectFile of [true, false]) {
    const repo = gitRepository(t, 'wrenfold-bfi-sparse-', 'main');
    repo.write('sfdx-project.json', '{"packageDirectories": [{"path": "force-app", "default": true}], "sourceApiVersion": "65.0"}\n');
    repo.write('.forceignore', '**/jsconfig.json\n**/__tests__/**\n');
    repo.write(`${CARD}/card.js`, js('v1'));
    repo.write(`${CARD}/card.html`, html('v1'));
    repo.write(`${CARD}/card.js-meta.xml`, meta);
    repo.write(`${TESTS}/card.test.js`, TEST_V1);
    repo.write(`${TESTS}/data/card.json`, DATA);
    repo.git('add', '-A');
    repo.git('commit', '-q', '--no-gpg-sign', '-m', 'card v1');
    // The source reads its tests (no .forceignore), changes one and lacks the other.
    repo.git('checkout', '-q', '-b', 'src');
    repo.git('rm', '-q', '.forceignore', `${TESTS}/data/card.json`);
    repo.write(`${CARD}/card.js`, js('v2'));
    repo.write(`${TESTS}/card.test.js`, 'it("shows v2", () => {});\n');
    repo.git('add', '-A');
    repo.git('commit', '-q', '--no-gpg-sign', '-m', 'card v2');
    repo.git('checkout', '-q', 'main');
    // git 2.30's "sparse-checkout set" makes a checkout of patterns; a later one needs "--no-cone".
    try {
      repo.git('sparse-checkout', 'set', '--no-cone', '/force-app/');
    } catch {
      repo.git('sparse-checkout', 'set', '/force-app/');
    }
    if (addsProjectFile) repo.git('sparse-checkout', 'add', '/sfdx-project.json');
    assert.ok(!existsSync(join(repo.root, '.forceignore')));
    assert.equal(existsSync(join(repo.root, 'sfdx-project.json')), addsProjectFile);
    const index = repo.git('ls-files', '-s', '-v');
    for (const [road, target, ref] of [['new branch', newBranchEndpoint(repo.root, 'deployed', 'main'), 'deployed'],
      ['checked out', gitEndpoint(repo.root, 'main', true), 'main']]) {
      const seen = `${addsProjectFile ? 'project file added' : 'project file off the disk'}, ${road}`;
      const head = repo.git('rev-parse', 'main');
      const client = await startRepositoryServer(t, 'bfi', []);
      const { review } = await compare(client, gitEndpoint(repo.root, 'src', false), target, CARD_PICK);
      const row = review.differences.find((r) => r.name === 'card');
      assert.deepEqual([row.change, row.deployable, row.summary], ['UPDATE', true, `1 file(s) added, 1 changed; ${unwritten}`], seen);
      const screen = await deploySelected(client, SELECTED, { confirm: [] });
      if (road === 'checked out' && !addsProjectFile) {
        assert.equal(screen.kind, 'error', `${seen}: ${JSON.stringify(screen)}`);
        assert.match(screen.details, /\(git sparse-checkout add \/sfdx-project\.json \/\.forceignore\)/, seen);
        assert.equal(repo.git('rev-parse', 'main'), head, seen);
      } else {
        assert.equal(screen.kind, 'results', `${seen}: ${JSON.stringify(screen)}`);
        const [result] = screen.summary.fieldResults;
        assert.deepEqual([result.status, result.message], ['SUCCEEDED', unwritten], seen);
        const files = Object.fromEntries(repo.git('ls-tree', '-r', '--name-only', ref, '--', CARD).trim().split('\n')
          .map((path) => [path.slice(CARD.length + 1), repo.git('show', `${ref}:${path}`)]));
        assert.deepEqual(files, { '__tests__/card.test.js': TEST_V1, '__tests__/data/card.json': DATA,
          'card.html': html('v1'), 'card.js': js('v2'), 'card.js-meta.xml': meta }, seen);
      }
      await client.finish();
      assert.ok(!existsSync(join(repo.root, '.forceignore')), seen);
      assert.equal(repo.git('status', '--porcelain'), '', seen);
      if (road === 'new branch') assert.equal(repo.git('ls-files', '-s', '-v'), index, seen);
    }
  }
});

// The review places a bundle new to the branch as the writer does, over all of its files: where
// the branch's .forceignore leaves out its script at the default source root, a repository source
// that keeps it elsewhere has it written there whole, with no note, and an org source, which keeps
// it nowhere, has it written at the default source root without the script, the review and the
// result naming it; where the bundle would be left out at both places, its row is blocked at the
// review with the text naming the file the deployment would refuse.
test('a new bundle is placed alike by the review and the deployment, from a repository and from an org', async (t) => {
  const UI = 'force-app/ui/lwc/card';
  const cases = [
    { ignore: 'force-app/main/default/lwc/**/*.js\n',
      repository: { note: null, folder: UI, files: ['card.html', 'card.js', 'card.js-meta.xml'] },
      org: { note: UNWRITTEN, folder: CARD, files: ['card.html', 'card.js-meta.xml'] } },
    { ignore: 'force-app/main/default/lwc/**\n**/ui/lwc/**/*.js\n',
      repository: { blocked: `${CARD}/card.js-meta.xml` }, org: { blocked: `${CARD}/card.js-meta.xml` } },
  ];
  for (const c of cases) {
    const repo = gitRepository(t, 'wrenfold-bfi-new-', 'main');
    repo.write('sfdx-project.json', '{"packageDirectories": [{"path": "force-app", "default": true}], "sourceApiVersion": "65.0"}\n');
    repo.write('.forceignore', c.ignore);
    repo.git('add', '-A');
    repo.git('commit', '-q', '--no-gpg-sign', '-m', 'target');
    repo.git('checkout', '-q', '-b', 'src');
    repo.git('rm', '-q', '.forceignore');
    repo.write(`${UI}/card.js`, js('v2'));
    repo.write(`${UI}/card.html`, html('v2'));
    repo.write(`${UI}/card.js-meta.xml`, meta);
    repo.git('add', '-A');
    repo.git('commit', '-q', '--no-gpg-sign', '-m', 'card');
    repo.git('checkout', '-q', 'main');
    for (const [source, endpoint, rules] of [['repository', gitEndpoint(repo.root, 'src', false), []],
      ['org', { kind: 'org', alias: 'dev' }, devOrg(t)]]) {
      const expected = c[source];
      for (const [road, target, ref] of [['new branch', newBranchEndpoint(repo.root, `from-${source}`, 'main'), `from-${source}`],
        ['checked out', gitEndpoint(repo.root, 'main', true), 'main']]) {
        const where = `${c.ignore.trim()} | ${source}, ${road}`;
        const client = await startRepositoryServer(t, 'bfi', rules);
        const { review } = await compare(client, endpoint, target, CARD_PICK);
        const row = review.differences.find((r) => r.name === 'card');
        if (expected.blocked) {
          assert.deepEqual([row.change, row.deployable, row.blockReason], ['ADD', false,
            `The project's .forceignore leaves out ${expected.blocked}: the Salesforce CLI never reads a file there, `
            + 'so a deployment into the branch would not write it.'], where);
          await client.finish();
          continue;
        }
        const summary = expected.note ? `Missing in target; ${expected.note}` : 'Missing in target';
        assert.deepEqual([row.change, row.deployable, row.summary], ['ADD', true, summary], where);
        const before = repo.git('rev-parse', 'main').trim();
        const screen = await deploySelected(client, SELECTED, { confirm: [] });
        assert.equal(screen.kind, 'results', `${where}: ${JSON.stringify(screen)}`);
        const [result] = screen.summary.fieldResults;
        assert.deepEqual([result.status, result.message || null], ['SUCCEEDED', expected.note], where);
        assert.deepEqual(repo.git('diff', '--name-only', before, ref).trim().split('\n'),
          expected.files.map((file) => `${expected.folder}/${file}`), where);
        await client.finish();
        if (road === 'checked out') {
          repo.git('reset', '-q', '--hard', before);
        }
      }
    }
  }
});
