// The review's check of what the target branch's .forceignore refuses decides on the very side the
// comparison read, and as the writer places what it adds: a repository without a commit of its own
// whose remote branch was fetched is read at that branch (its .forceignore, not the working
// tree's), and a custom label bound for a labels file the branch leaves out is blocked at review
// with the writer's reason, while the other rows deploy. Through the real server and real git.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { CLASSES, classSidecar, compare, deploySelected, gitEndpoint, gitRepository, newBranchEndpoint,
  startRepositoryServer, writeFiles } from './support/repository_server.mjs';
import { label, labels } from './support/labels.mjs';

const PROJECT = '{"packageDirectories": [{"path": "force-app", "default": true}]}\n';
const LABELS = 'force-app/main/default/labels/CustomLabels.labels-meta.xml';
const refusal = (path) => `The project's .forceignore leaves out ${path}: the Salesforce CLI never reads a file `
  + 'there, so a deployment into the branch would not write it.';
const rowsOf = (review) => review.differences.map((r) => `${r.metadataType} ${r.name} ${r.change} ${r.deployable}`
  + (r.blockReason ? ` ${r.blockReason}` : '')).sort();

// A source repository whose checked-out branch "main" holds `files` besides its project file.
function sourceRepository(t, files) {
  const source = gitRepository(t, 'wrenfold-ignore-review-source-', 'main');
  writeFiles(source.root, { 'sfdx-project.json': PROJECT, ...files });
  source.git('add', '-A');
  source.git('commit', '-q', '--no-gpg-sign', '-m', 'source');
  return source;
}

const classFiles = (...names) => Object.fromEntries(names.flatMap((name) => [
  [`${CLASSES}/${name}.cls`, `public class ${name} {}\n`], [`${CLASSES}/${name}.cls-meta.xml`, classSidecar]]));

// One commit per class of `names` on `branch` of `repo`, each adding its class.
function commitClasses(repo, branch, names) {
  if (names.length === 0) return;
  repo.git('checkout', '-q', branch);
  for (const name of names) {
    writeFiles(repo.root, classFiles(name));
    repo.git('add', '-A');
    repo.git('commit', '-q', '--no-gpg-sign', '-m', name);
  }
}

// The upstream of a remote branch origin/dev that holds the class Old.
function devUpstream(t, prefix) {
  const upstream = gitRepository(t, prefix, 'dev');
  writeFiles(upstream.root, { 'sfdx-project.json': PROJECT, ...classFiles('Old') });
  upstream.git('add', '-A');
  upstream.git('commit', '-q', '--no-gpg-sign', '-m', 'dev');
  return upstream;
}

const originDev = (path) => ({ kind: 'git', path, branch: { name: 'origin/dev', kind: 'remote', remote: 'origin',
  isCurrent: false, create: false, base: null } });

// Deploys every deployable row; each must commit, and the branch then holds exactly the files of
// those rows beside what it held.
async function deployDeployable(client, review) {
  const selected = review.differences.filter((r) => r.deployable)
    .map((r) => ({ metadataType: r.metadataType, name: r.name }));
  const results = await deploySelected(client, selected);
  assert.equal(results.kind, 'results', JSON.stringify(results).slice(0, 2000));
  assert.deepEqual(results.summary.fieldResults.map((r) => `${r.name} ${r.status}`).sort(),
    selected.map((s) => `${s.name} SUCCEEDED`).sort(), JSON.stringify(results.summary.fieldResults));
}

test('a repository without a commit of its own is checked at the fetched branch the comparison and the commit read', async (t) => {
  const upstream = gitRepository(t, 'wrenfold-ignore-review-upstream-', 'dev');
  writeFiles(upstream.root, { 'sfdx-project.json': PROJECT, '.forceignore': '**/classes/Left*\n', ...classFiles('Old') });
  upstream.git('add', '-A');
  upstream.git('commit', '-q', '--no-gpg-sign', '-m', 'dev');
  upstream.git('checkout', '-q', '-b', 'plain');
  upstream.git('rm', '-q', '.forceignore');
  upstream.git('commit', '-q', '--no-gpg-sign', '-m', 'plain');
  const source = sourceRepository(t, classFiles('Left', 'Kept'));
  const blocked = refusal(`${CLASSES}/Left.cls`);
  // The branch's .forceignore refuses Left; one only in the working tree, which neither the
  // comparison nor the commit reads, refuses nothing.
  const cases = [
    { upstream: 'dev', working: null, left: `ApexClass Left ADD false ${blocked}`, written: ['Kept'] },
    { upstream: 'plain', working: '**/classes/Left*\n', left: 'ApexClass Left ADD true', written: ['Kept', 'Left'] },
  ];
  for (const c of cases) {
    for (const kind of ['remote', 'new']) {
      const where = `${c.upstream} (${kind})`;
      const target = gitRepository(t, 'wrenfold-ignore-review-target-', 'main');
      target.git('remote', 'add', 'origin', upstream.root);
      target.git('fetch', '-q', 'origin');
      if (c.working) {
        writeFiles(target.root, { '.forceignore': c.working });
      }
      const branch = kind === 'remote'
        ? { kind: 'git', path: target.root, branch: { name: `origin/${c.upstream}`, kind: 'remote', remote: 'origin',
          isCurrent: false, create: false, base: null } }
        : newBranchEndpoint(target.root, 'deploy', `origin/${c.upstream}`);
      const client = await startRepositoryServer(t, 'ignore-review-fetched');
      const { review } = await compare(client, gitEndpoint(source.root, 'main', true), branch,
        { ApexClass: ['Kept', 'Left'] });
      assert.deepEqual(rowsOf(review), ['ApexClass Kept ADD true', c.left], where);
      await deployDeployable(client, review);
      const local = kind === 'remote' ? c.upstream : 'deploy';
      assert.equal(target.git('rev-parse', `${local}^`).trim(), upstream.git('rev-parse', c.upstream).trim(), where);
      const added = target.git('diff', '--name-only', `origin/${c.upstream}`, local).split('\n').filter(Boolean);
      assert.deepEqual(added, c.written.flatMap((n) => [`${CLASSES}/${n}.cls`, `${CLASSES}/${n}.cls-meta.xml`]), where);
    }
  }
});

// A class the branch still tracks at its default place but leaves out is written there by the
// deployment (so refused), even where the source keeps it under another root: the review says so.
test('a class the branch tracks where it leaves it out is blocked though the source keeps it elsewhere', async (t) => {
  const repo = gitRepository(t, 'wrenfold-ignore-review-tracked-', 'main');
  writeFiles(repo.root, {
    'sfdx-project.json': '{"packageDirectories": [{"path": "force-app", "default": true}, {"path": "extra"}]}\n',
    '.forceignore': 'force-app/main/default/classes/\n', ...classFiles('Tracked'),
  });
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'target');
  repo.git('checkout', '-q', '-b', 'source');
  repo.git('rm', '-q', '-r', 'force-app', '.forceignore');
  writeFiles(repo.root, Object.fromEntries(Object.entries(classFiles('Tracked', 'Moved'))
    .map(([path, text]) => [path.replace('force-app/', 'extra/'), text])));
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'source');
  const client = await startRepositoryServer(t, 'ignore-review-tracked');
  const { review } = await compare(client, gitEndpoint(repo.root, 'source', true),
    newBranchEndpoint(repo.root, 'deploy', 'main'), { ApexClass: ['Moved', 'Tracked'] });
  assert.deepEqual(rowsOf(review), [
    'ApexClass Moved ADD true',
    `ApexClass Tracked ADD false ${refusal(`${CLASSES}/Tracked.cls`)}`,
  ]);
  await deployDeployable(client, review);
  assert.deepEqual(repo.git('diff', '--name-only', 'main', 'deploy').split('\n').filter(Boolean),
    ['extra/main/default/classes/Moved.cls', 'extra/main/default/classes/Moved.cls-meta.xml']);
});

// The branch leaves its labels out: a label the source adds is refused at review with the reason
// the deployment would give, and the class beside it deploys, into a new branch and into the
// branch checked out.
test('a label the branch .forceignore leaves out is blocked at review; the other rows deploy', async (t) => {
  for (const ignored of ['**/labels/**\n', `${LABELS}\n`]) {
    for (const road of ['new', 'checked-out']) {
      const where = `${ignored.trim()} (${road})`;
      const repo = gitRepository(t, 'wrenfold-ignore-review-labels-', 'main');
      writeFiles(repo.root, { 'sfdx-project.json': PROJECT, '.forceignore': ignored, ...classFiles('Old') });
      repo.git('add', '-A');
      repo.git('commit', '-q', '--no-gpg-sign', '-m', 'target');
      const source = sourceRepository(t, { ...classFiles('Kept'), [LABELS]: labels(label('Greeting', 'Hello')) });
      const target = road === 'new' ? newBranchEndpoint(repo.root, 'deploy', 'main') : gitEndpoint(repo.root, 'main', true);
      const client = await startRepositoryServer(t, 'ignore-review-labels');
      const { review } = await compare(client, gitEndpoint(source.root, 'main', true), target,
        { ApexClass: ['Kept'], CustomLabel: ['Greeting'] });
      assert.deepEqual(rowsOf(review), ['ApexClass Kept ADD true', `CustomLabel Greeting ADD false ${refusal(LABELS)}`],
        where);
      await deployDeployable(client, review);
      const branch = road === 'new' ? 'deploy' : 'main';
      assert.deepEqual(repo.git('diff', '--name-only', `${branch}^`, branch).split('\n').filter(Boolean),
        [`${CLASSES}/Kept.cls`, `${CLASSES}/Kept.cls-meta.xml`], where);
    }
  }
});

// The same from an org source: the label retrieved from the org is bound for the same labels file.
test('a label from an org that the branch .forceignore leaves out is blocked at review; the class deploys', async (t) => {
  const ok = (result) => ({ status: 0, result, warnings: [] });
  const rules = [
    { args: ['version', '--json'], json: { cliVersion: '@salesforce/cli/2.150.6', version: '2.150.6' } },
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: [{
      alias: 'dev', username: 'admin@dev.example', orgId: '00D000000000002AAA', instanceUrl: 'https://dev.my.salesforce.com',
      connectedStatus: 'Connected', instanceApiVersion: '65.0' }] }) },
    { args_prefix: ['org', 'list', 'metadata'], args_include: ['ApexClass'], json: ok([{ fullName: 'Kept', type: 'ApexClass' }]) },
    { args_prefix: ['org', 'list', 'metadata'], args_include: ['CustomLabel'],
      json: ok([{ fullName: 'Greeting', type: 'CustomLabel' }]) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['project', 'retrieve', 'start'], retrieve: {
      'classes/Kept.cls': 'public class Kept {}\n', 'classes/Kept.cls-meta.xml': classSidecar,
      'labels/CustomLabels.labels-meta.xml': labels(label('Greeting', 'Hello')) } },
    { args_prefix: ['data', 'query'], json: ok({ records: [], totalSize: 0, done: true }) },
  ];
  for (const road of ['new', 'checked-out']) {
    const repo = gitRepository(t, 'wrenfold-ignore-review-org-', 'main');
    writeFiles(repo.root, { 'sfdx-project.json': PROJECT, '.forceignore': '**/labels/**\n', ...classFiles('Old') });
    repo.git('add', '-A');
    repo.git('commit', '-q', '--no-gpg-sign', '-m', 'target');
    const target = road === 'new' ? newBranchEndpoint(repo.root, 'deploy', 'main') : gitEndpoint(repo.root, 'main', true);
    const client = await startRepositoryServer(t, 'ignore-review-org', rules);
    const { review } = await compare(client, { kind: 'org', alias: 'dev' }, target,
      { ApexClass: ['Kept'], CustomLabel: ['Greeting'] });
    assert.deepEqual(rowsOf(review), ['ApexClass Kept ADD true', `CustomLabel Greeting ADD false ${refusal(LABELS)}`],
      road);
    await deployDeployable(client, review);
    const branch = road === 'new' ? 'deploy' : 'main';
    assert.deepEqual(repo.git('diff', '--name-only', `${branch}^`, branch).split('\n').filter(Boolean),
      [`${CLASSES}/Kept.cls`, `${CLASSES}/Kept.cls-meta.xml`], road);
  }
});

// A deploy into a remote branch commits onto the local branch of its name where there is one: the
// review, which compares with the remote branch, says how the local one stands against it, and
// says nothing where both are one commit.
test('the review of a remote branch names the local branch the commit builds on and how it stands', async (t) => {
  const upstream = devUpstream(t, 'wrenfold-ignore-review-standing-up-');
  const source = sourceRepository(t, classFiles('Kept'));
  const standing = (how) => 'The deploy commits onto the local branch dev, which ' + how + ': the review compares '
    + 'with origin/dev, so its rows may not be what the commit changes.';
  const cases = [
    { title: 'the same commit', local: [], remote: [], note: null },
    { title: 'ahead', local: ['Local'], remote: [], note: standing('is 1 commit ahead of origin/dev') },
    { title: 'diverged', local: ['Local'], remote: ['RemoteOne', 'RemoteTwo'],
      note: standing('has diverged from origin/dev (1 commit of its own, 2 commits of origin/dev it lacks)') },
  ];
  for (const c of cases) {
    const target = gitRepository(t, 'wrenfold-ignore-review-standing-', 'main');
    writeFiles(target.root, { 'README.md': 'x\n' });
    target.git('add', '-A');
    target.git('commit', '-q', '--no-gpg-sign', '-m', 'main');
    target.git('remote', 'add', 'origin', upstream.root);
    target.git('fetch', '-q', 'origin');
    target.git('branch', '-q', 'dev', 'origin/dev');
    commitClasses(target, 'dev', c.local);
    target.git('checkout', '-q', 'main');
    const upstreamTip = upstream.git('rev-parse', 'dev').trim();
    commitClasses(upstream, 'dev', c.remote);
    target.git('fetch', '-q', 'origin');
    const endpoint = originDev(target.root);
    const client = await startRepositoryServer(t, 'ignore-review-standing');
    const { review } = await compare(client, gitEndpoint(source.root, 'main', true), endpoint, { ApexClass: ['Kept'] });
    assert.deepEqual(review.dependencyWarnings.filter((w) => w.includes('local branch')), c.note ? [c.note] : [],
      c.title);
    if (c.title === 'ahead') {
      const local = target.git('rev-parse', 'dev').trim();
      await deployDeployable(client, review);
      assert.equal(target.git('rev-parse', 'dev^').trim(), local, c.title);
    }
    upstream.git('reset', '-q', '--hard', upstreamTip);
  }
});

// The standing is advice: where git cannot walk the two histories (a commit of the remote
// branch's older history gone from the object store), the review goes on without the note, its
// rows as they were.
test('a remote branch history git cannot walk leaves the standing note out of the review', async (t) => {
  const upstream = devUpstream(t, 'wrenfold-ignore-review-unwalked-up-');
  const source = sourceRepository(t, classFiles('Kept'));
  const target = gitRepository(t, 'wrenfold-ignore-review-unwalked-', 'main');
  writeFiles(target.root, { 'README.md': 'x\n' });
  target.git('add', '-A');
  target.git('commit', '-q', '--no-gpg-sign', '-m', 'main');
  target.git('remote', 'add', 'origin', upstream.root);
  // Fetched objects stay loose, so that one of them can be taken away.
  const fetch = () => target.git('-c', 'fetch.unpackLimit=100000', 'fetch', '-q', 'origin');
  fetch();
  target.git('branch', '-q', 'dev', 'origin/dev');
  commitClasses(target, 'dev', ['Local']);
  target.git('checkout', '-q', 'main');
  commitClasses(upstream, 'dev', ['RemoteOne', 'RemoteTwo']);
  fetch();
  const review = async () => {
    const client = await startRepositoryServer(t, 'ignore-review-unwalked');
    return (await compare(client, gitEndpoint(source.root, 'main', true), originDev(target.root),
      { ApexClass: ['Kept'] })).review;
  };
  const standing = (r) => r.dependencyWarnings.filter((w) => w.includes('local branch'));
  const walked = await review();
  assert.equal(standing(walked).length, 1, JSON.stringify(walked.dependencyWarnings));
  const older = target.git('rev-parse', 'origin/dev^').trim();
  const object = join(target.root, '.git', 'objects', older.slice(0, 2), older.slice(2));
  assert.ok(existsSync(object), `the commit ${older} is not a loose object`);
  rmSync(object, { force: true });
  assert.throws(() => execFileSync('git', ['-C', target.root, 'rev-list', '--count', 'origin/dev'],
    { stdio: 'pipe' }), 'git still walks the history');
  const unwalked = await review();
  assert.deepEqual(standing(unwalked), []);
  assert.deepEqual(rowsOf(unwalked), rowsOf(walked));
  assert.deepEqual(rowsOf(unwalked), ['ApexClass Kept ADD true']);
});
