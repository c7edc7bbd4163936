// A deploy into a branch meets the states a user's repository really has: a file staged and
// edited again, a merge or cherry-pick in progress, a locked index, a rebase stopped on "edit", a
// commit the user makes while the deploy stages, and pre-commit hooks that pick the staged files
// with their own pathspecs. Through the real server, real git and its hooks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { folder } from './support/fake_sf.mjs';
import { CLASSES, classSidecar, compare, deploySelected, gitEndpoint, gitRepository,
  newBranchEndpoint, startRepositoryServer } from './support/repository_server.mjs';

const BASE = 'public class A {}\n';
const DEPLOYED = 'public class A { Integer changed; }\n';

// A repository on "main" (checked out) keeping class A, and a branch "source" that changes it.
function repository(t, tag) {
  const made = gitRepository(t, `wrenfold-${tag}-repo-`, 'main');
  const { git, write } = made;
  write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  write('README.md', 'base\n');
  write(`${CLASSES}/A.cls`, BASE);
  write(`${CLASSES}/A.cls-meta.xml`, classSidecar);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'base');
  git('checkout', '-q', '-b', 'source');
  write(`${CLASSES}/A.cls`, DEPLOYED);
  git('commit', '-q', '--no-gpg-sign', '-am', 'changed');
  git('checkout', '-q', 'main');
  return made;
}

// Compares "source" with `target` (the checked-out "main" unless given), deploys class A (or the
// classes `names`); the screen it ends on and the server.
async function deployA(t, tag, root, target = gitEndpoint(root, 'main', true), names = ['A']) {
  const client = await startRepositoryServer(t, tag);
  await compare(client, gitEndpoint(root, 'source', false), target, { ApexClass: names });
  const ended = await deploySelected(client, names.map((name) => ({ metadataType: 'ApexClass', name })));
  return { client, ended };
}

const shown = (screen) => JSON.stringify(screen);
const changedBy = (git, commit) => git('show', '--name-only', '--format=', commit).trim().split('\n');

test('a file staged and edited again stays as the user left it and out of the commit', async (t) => {
  const { root, git, write } = repository(t, 'states-mm');
  write('README.md', 'staged\n');
  git('add', 'README.md');
  write('README.md', 'edited\n');
  const { ended } = await deployA(t, 'states-mm', root);
  assert.equal(ended.kind, 'results', shown(ended));
  assert.deepEqual(changedBy(git, 'HEAD'), [`${CLASSES}/A.cls`]);
  assert.equal(git('show', `HEAD:${CLASSES}/A.cls`), DEPLOYED);
  assert.equal(git('status', '--porcelain'), 'MM README.md\n');
  assert.equal(git('show', ':README.md'), 'staged\n');
  assert.equal(readFileSync(join(root, 'README.md'), 'utf8'), 'edited\n');
});

// "feature" adds F.cls and changes README.md; "main" changes README.md too, so that the pick
// stops on a conflict that the user then resolves and stages.
const inProgress = [
  { title: 'a merge (clean, staged)', state: 'MERGE_HEAD', named: 'A merge is in progress',
    start: (git) => git('merge', '-q', '--no-ff', '--no-commit', 'feature') },
  { title: 'a cherry-pick (conflict resolved, staged)', state: 'CHERRY_PICK_HEAD',
    named: 'A cherry-pick is in progress',
    start: (git, write) => {
      write('README.md', 'main side\n');
      git('commit', '-q', '--no-gpg-sign', '-am', 'main side');
      try { git('cherry-pick', 'feature'); } catch { /* stops on the conflict */ }
      write('README.md', 'resolved\n');
      git('add', 'README.md');
    } },
];

for (const c of inProgress) {
  test(`${c.title} refuses a deploy into the checked-out branch before any write`, async (t) => {
    const { root, git, write } = repository(t, 'states-op');
    git('checkout', '-q', '-b', 'feature');
    write(`${CLASSES}/F.cls`, 'public class F {}\n');
    write(`${CLASSES}/F.cls-meta.xml`, classSidecar);
    write('README.md', 'feature side\n');
    git('add', '-A');
    git('commit', '-q', '--no-gpg-sign', '-m', 'feature');
    git('checkout', '-q', 'main');
    c.start(git, write);
    const head = git('rev-parse', 'HEAD');
    const status = git('status', '--porcelain');
    const index = git('ls-files', '-s');
    const { ended } = await deployA(t, 'states-op', root);
    assert.equal(ended.kind, 'error', shown(ended));
    assert.ok(shown(ended).includes(c.named), shown(ended));
    assert.ok(shown(ended).includes('finish it or abort it'), shown(ended));
    assert.equal(git('rev-parse', 'HEAD'), head);
    assert.ok(existsSync(join(root, '.git', c.state)));
    assert.equal(git('status', '--porcelain'), status);
    assert.equal(git('ls-files', '-s'), index);
    assert.match(status, new RegExp(`^A  ${CLASSES}/F.cls$`, 'm'));
    assert.equal(readFileSync(join(root, CLASSES, 'A.cls'), 'utf8'), BASE);
  });
}

// A lock on the index (another git running, or a crashed one's leftover) refuses the deploy into
// the checked-out branch before any write: the commit would go in while the user's index, which
// git cannot write, would stage its undoing.
test('a locked index refuses a deploy into the checked-out branch before any write', async (t) => {
  const { root, git } = repository(t, 'states-lock');
  writeFileSync(join(root, '.git', 'index.lock'), '');
  const head = git('rev-parse', 'HEAD');
  const { ended } = await deployA(t, 'states-lock', root);
  rmSync(join(root, '.git', 'index.lock'));
  assert.equal(ended.kind, 'error', shown(ended));
  assert.equal(ended.details, "The repository's index is locked (index.lock): another git process is running in the "
    + 'repository, or one stopped and left the file behind. Let it finish, or remove the file, before deploying into '
    + 'the checked-out branch. Nothing was written.');
  assert.equal(git('rev-parse', 'HEAD'), head);
  assert.equal(git('status', '--porcelain'), '');
  assert.equal(readFileSync(join(root, CLASSES, 'A.cls'), 'utf8'), BASE);
});

// A rebase stopped on "edit" detaches HEAD, so the branch it rebases looks checked out nowhere:
// a deploy into that branch is refused before any write, naming the rebase.
test('a rebase stopped on edit refuses a deploy into the rebased branch before any write', async (t) => {
  const { root, git, write } = repository(t, 'states-rebase');
  git('checkout', '-q', '-b', 'old');
  for (const line of ['one\n', 'two\n']) {
    write('README.md', line);
    git('commit', '-q', '--no-gpg-sign', '-am', line.trim());
  }
  git('-c', 'sequence.editor=sed -i 1s/^pick/edit/', 'rebase', '-q', '-i', 'HEAD~2');
  const state = readdirSync(join(root, '.git', 'rebase-merge')).sort();
  const head = git('rev-parse', 'HEAD');
  const status = git('status', '--porcelain');
  const { ended } = await deployA(t, 'states-rebase', root, gitEndpoint(root, 'old', false));
  assert.equal(ended.kind, 'error', shown(ended));
  assert.ok(shown(ended).includes('A rebase of the branch old is in progress'), shown(ended));
  assert.ok(shown(ended).includes('finish it or abort it'), shown(ended));
  assert.equal(git('rev-parse', 'HEAD'), head);
  assert.equal(git('status', '--porcelain'), status);
  assert.deepEqual(readdirSync(join(root, '.git', 'rebase-merge')).sort(), state);
  assert.equal(git('show', `old:${CLASSES}/A.cls`), BASE);
});

// A new branch is made in a worktree of its own, which knows nothing of the user's merge: the
// deploy commits class A alone on one parent, and the merge stays as the user left it.
test('a merge in progress leaves a deploy into a new branch as it is', async (t) => {
  const { root, git, write } = repository(t, 'states-new');
  git('checkout', '-q', '-b', 'feature');
  write(`${CLASSES}/F.cls`, 'public class F {}\n');
  write(`${CLASSES}/F.cls-meta.xml`, classSidecar);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'feature');
  git('checkout', '-q', 'main');
  git('merge', '-q', '--no-ff', '--no-commit', 'feature');
  const status = git('status', '--porcelain');
  const { ended } = await deployA(t, 'states-new', root, newBranchEndpoint(root, 'fresh', 'main'));
  assert.equal(ended.kind, 'results', shown(ended));
  assert.deepEqual(changedBy(git, 'fresh'), [`${CLASSES}/A.cls`]);
  assert.equal(git('rev-parse', 'fresh^@').trim().split('\n').length, 1);
  assert.equal(git('show', `fresh:${CLASSES}/A.cls`), DEPLOYED);
  assert.ok(existsSync(join(root, '.git', 'MERGE_HEAD')));
  assert.equal(git('status', '--porcelain'), status);
});

test('a commit the user makes while the deploy stages is kept under the deploy\'s commit', async (t) => {
  const { root, git, write } = repository(t, 'states-meanwhile');
  write(`${CLASSES}/U.cls`, 'public class U {}\n');
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'user class');
  const { client } = { client: await startRepositoryServer(t, 'states-meanwhile') };
  await compare(client, gitEndpoint(root, 'source', false), gitEndpoint(root, 'main', true),
    { ApexClass: ['A'] });
  // From now on the server's git is this wrapper (first on its PATH): before the deploy stages
  // its first file, the user commits a change of U.cls in their own index.
  const marker = join(folder(t, 'wrenfold-states-meanwhile-mark-'), 'committed');
  writeFileSync(join(client.sf.dir, 'git'), `#!/bin/sh
case " $* " in
*" update-index --add "*)
  if [ ! -e '${marker}' ]; then
    touch '${marker}'
    printf 'public class U { Integer users; }\\n' > '${root}/${CLASSES}/U.cls'
    env -u GIT_INDEX_FILE /usr/bin/git -C '${root}' add '${CLASSES}/U.cls'
    env -u GIT_INDEX_FILE /usr/bin/git -C '${root}' commit -q --no-gpg-sign -m "the user's commit"
  fi ;;
esac
exec /usr/bin/git "$@"
`);
  chmodSync(join(client.sf.dir, 'git'), 0o755);
  const ended = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'A' }]);
  assert.ok(existsSync(marker), 'the user never committed');
  assert.equal(ended.kind, 'results', shown(ended));
  assert.equal(git('show', `HEAD:${CLASSES}/U.cls`), 'public class U { Integer users; }\n');
  assert.equal(git('show', `HEAD:${CLASSES}/A.cls`), DEPLOYED);
  assert.equal(git('log', '-1', '--format=%s', 'HEAD~1'), "the user's commit\n");
  assert.deepEqual(changedBy(git, 'HEAD'), [`${CLASSES}/A.cls`]);
  assert.equal(git('status', '--porcelain'), '');
});

for (const target of ['checked-out', 'new']) {
  test(`a pre-commit hook picking '*.cls' finds the deployed file (${target} branch)`, async (t) => {
    const { root, git } = repository(t, 'states-hook');
    const seen = join(folder(t, 'wrenfold-states-hook-env-'), 'environment');
    const hook = join(root, '.git', 'hooks', 'pre-commit');
    writeFileSync(hook, `#!/bin/sh
env > '${seen}'
for f in $(git diff --cached --name-only -- '*.cls'); do
  printf '// formatted\\n' >> "$f"
  git add "$f"
done
`);
    chmodSync(hook, 0o755);
    const endpoint = target === 'new' ? newBranchEndpoint(root, 'fresh', 'main') : gitEndpoint(root, 'main', true);
    const { ended } = await deployA(t, 'states-hook', root, endpoint);
    assert.equal(ended.kind, 'results', shown(ended));
    const branch = target === 'new' ? 'fresh' : 'HEAD';
    assert.equal(git('show', `${branch}:${CLASSES}/A.cls`), `${DEPLOYED}// formatted\n`);
    assert.equal(git('status', '--porcelain'), '');
    assert.ok(existsSync(seen), 'the hook never ran');
    assert.ok(!readFileSync(seen, 'utf8').includes('GIT_LITERAL_PATHSPECS'), readFileSync(seen, 'utf8'));
  });
}

// Line ends the user's settings convert. Class A kept with CRLF in both files, the source changing
// A.cls alone: git keeps the CRLF blob of an entry that holds CRLF, which a fresh hash of the file
// would not give, and the deploy must neither fail the row nor leave git status dirty.
const crlf = (text) => text.replace(/\r?\n/g, '\r\n');
for (const setting of ['core.autocrlf=true', '* text=auto']) {
  for (const target of ['checked-out', 'new']) {
    test(`CRLF blobs with ${setting} commit the source's blobs (${target} branch)`, async (t) => {
      const made = gitRepository(t, 'wrenfold-states-crlf-repo-', 'main');
      const { root, git, write } = made;
      write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
      write(`${CLASSES}/A.cls`, crlf(BASE));
      write(`${CLASSES}/A.cls-meta.xml`, crlf(classSidecar));
      git('add', '-A');
      git('commit', '-q', '--no-gpg-sign', '-m', 'crlf');
      if (setting === '* text=auto') {
        write('.gitattributes', '* text=auto\n');
        git('add', '.gitattributes');
        git('commit', '-q', '--no-gpg-sign', '-m', 'attributes');
      } else {
        git('config', 'core.autocrlf', 'true');
      }
      git('checkout', '-q', '-b', 'source');
      write(`${CLASSES}/A.cls`, crlf(DEPLOYED));
      git('commit', '-q', '--no-gpg-sign', '-am', 'changed');
      git('checkout', '-q', 'main');
      const endpoint = target === 'new' ? newBranchEndpoint(root, 'fresh', 'main') : gitEndpoint(root, 'main', true);
      const { ended } = await deployA(t, 'states-crlf', root, endpoint);
      assert.equal(ended.kind, 'results', shown(ended));
      assert.ok(shown(ended).includes('SUCCEEDED') && !shown(ended).includes('FAILED'), shown(ended));
      const branch = target === 'new' ? 'fresh' : 'HEAD';
      for (const file of ['A.cls', 'A.cls-meta.xml']) {
        assert.equal(git('rev-parse', `${branch}:${CLASSES}/${file}`), git('rev-parse', `source:${CLASSES}/${file}`));
      }
      assert.equal(git('status', '--porcelain'), '');
    });
  }
}

// Checked-out files that git converts: B changes only in its sidecar, and the unchanged B.cls
// keeps its CRLF bytes on disk; the sidecar written is on disk as git checks it out.
test('with * text=auto eol=crlf the deployed files end as git checks them out', async (t) => {
  const made = gitRepository(t, 'wrenfold-states-eol-repo-', 'main');
  const { root, git, write } = made;
  write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
  write('.gitattributes', '* text=auto eol=crlf\n');
  write(`${CLASSES}/A.cls`, BASE);
  write(`${CLASSES}/A.cls-meta.xml`, classSidecar);
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'base');
  git('checkout', '-q', '-b', 'source');
  write(`${CLASSES}/A.cls-meta.xml`, classSidecar.replace('65.0', '66.0'));
  git('commit', '-q', '--no-gpg-sign', '-am', 'sidecar');
  git('checkout', '-q', 'main');
  rmSync(join(root, CLASSES), { recursive: true });
  git('checkout', '-q', '--', '.');
  const body = readFileSync(join(root, CLASSES, 'A.cls'));
  assert.ok(body.includes('\r\n'));
  const { ended } = await deployA(t, 'states-eol', root);
  assert.equal(ended.kind, 'results', shown(ended));
  assert.ok(!shown(ended).includes('FAILED'), shown(ended));
  assert.equal(git('status', '--porcelain'), '');
  assert.deepEqual(readFileSync(join(root, CLASSES, 'A.cls')), body);
  assert.equal(readFileSync(join(root, CLASSES, 'A.cls-meta.xml'), 'utf8'),
    crlf(classSidecar.replace('65.0', '66.0')));
  assert.deepEqual(changedBy(git, 'HEAD'), [`${CLASSES}/A.cls-meta.xml`]);
});

// A clean/smudge filter on the classes: git keeps 'Clean' where the disk shows 'Smudged'. B changes
// only in its sidecar, so its body, which git would stage as the blob it holds, is left untouched
// (bytes and time); the body of A, which changes, is on disk as git checks it out.
for (const autocrlf of [false, true]) {
  test(`with a clean/smudge filter an unchanged class body is not rewritten${autocrlf ? ' (core.autocrlf=true)' : ''}`, async (t) => {
    const { root, git, write } = gitRepository(t, 'wrenfold-states-filter-repo-', 'main');
    git('config', 'filter.swap.clean', 'sed s/Smudged/Clean/');
    git('config', 'filter.swap.smudge', 'sed s/Clean/Smudged/');
    write('sfdx-project.json', '{"packageDirectories":[{"path":"force-app","default":true}]}\n');
    write('.gitattributes', '*.cls filter=swap\n');
    const body = (name, text) => `public class ${name} { String s = '${text}'; }\n`;
    for (const name of ['A', 'B']) {
      write(`${CLASSES}/${name}.cls`, body(name, 'Clean'));
      write(`${CLASSES}/${name}.cls-meta.xml`, classSidecar);
    }
    git('add', '-A');
    git('commit', '-q', '--no-gpg-sign', '-m', 'base');
    git('checkout', '-q', '-b', 'source');
    write(`${CLASSES}/A.cls`, body('A', 'Clean, changed'));
    write(`${CLASSES}/B.cls-meta.xml`, classSidecar.replace('65.0', '66.0'));
    git('commit', '-q', '--no-gpg-sign', '-am', 'changed');
    git('checkout', '-q', 'main');
    if (autocrlf) git('config', 'core.autocrlf', 'true');
    rmSync(join(root, CLASSES), { recursive: true });
    git('checkout', '-q', '--', '.');
    const eol = (text) => (autocrlf ? crlf(text) : text);
    const kept = join(root, CLASSES, 'B.cls');
    assert.equal(readFileSync(kept, 'utf8'), eol(body('B', 'Smudged')));
    utimesSync(kept, new Date('2001-02-03T04:05:06Z'), new Date('2001-02-03T04:05:06Z'));
    const before = statSync(kept).mtimeMs;
    const { ended } = await deployA(t, 'states-filter', root, undefined, ['A', 'B']);
    assert.equal(ended.kind, 'results', shown(ended));
    assert.ok(!shown(ended).includes('FAILED'), shown(ended));
    assert.equal(statSync(kept).mtimeMs, before);
    assert.equal(readFileSync(kept, 'utf8'), eol(body('B', 'Smudged')));
    assert.equal(readFileSync(join(root, CLASSES, 'A.cls'), 'utf8'), eol(body('A', 'Smudged, changed')));
    assert.equal(git('show', `HEAD:${CLASSES}/A.cls`), body('A', 'Clean, changed'));
    assert.deepEqual(changedBy(git, 'HEAD'), [`${CLASSES}/A.cls`, `${CLASSES}/B.cls-meta.xml`]);
    assert.equal(git('status', '--porcelain'), '');
  });
}

// A cone sparse checkout of the classes alone: bundles outside it are compared as the branch
// holds them, and committed without reaching the disk, flagged skip-worktree as a merge leaves
// them, an executable file keeping its mode; the classes inside it are written as usual. A file
// new to the branch takes the source's mode, inside the cone or outside it alike; one the branch
// keeps keeps its own. The user's staged edit stays staged, and git status says what it said
// before, on git 2.30 as on newer ones (2.30's "reset" of the deployed paths clears their flag).
const LWC = 'force-app/main/default/lwc';
const lwcMeta = '<?xml version="1.0" encoding="UTF-8"?>\n'
  + '<LightningComponentBundle xmlns="http://soap.sforce.com/2006/04/metadata">\n'
  + '    <apiVersion>65.0</apiVersion>\n    <isExposed>false</isExposed>\n</LightningComponentBundle>\n';
for (const target of ['checked-out', 'new']) {
  test(`a cone sparse checkout keeps its shape (${target} branch)`, async (t) => {
    const { root, git, write } = repository(t, 'states-sparse');
    for (const name of ['card', 'tile']) {
      write(`${LWC}/${name}/${name}.js`, `// ${name}\n`);
      write(`${LWC}/${name}/${name}.js-meta.xml`, lwcMeta);
    }
    chmodSync(join(root, LWC, 'tile', 'tile.js-meta.xml'), 0o755);
    git('add', '-A');
    git('commit', '-q', '--no-gpg-sign', '-m', 'bundles');
    git('checkout', '-q', 'source');
    git('merge', '-q', '--no-edit', 'main');
    write(`${LWC}/tile/tile.js`, '// tile, changed\n');
    write(`${LWC}/fresh/fresh.js`, '// fresh\n');
    write(`${LWC}/fresh/fresh.js-meta.xml`, lwcMeta);
    write(`${CLASSES}/T.cls`, 'public class T {}\n');
    write(`${CLASSES}/T.cls-meta.xml`, classSidecar);
    for (const file of [`${LWC}/fresh/fresh.js-meta.xml`, `${LWC}/tile/tile.js`, `${CLASSES}/T.cls-meta.xml`]) {
      chmodSync(join(root, file), 0o755);
    }
    git('add', '-A');
    git('commit', '-q', '--no-gpg-sign', '-m', 'source bundles');
    git('checkout', '-q', 'main');
    // "init --cone" first: git 2.30's "set" alone makes a checkout of patterns, not of a cone.
    git('sparse-checkout', 'init', '--cone');
    git('sparse-checkout', 'set', CLASSES);
    assert.ok(!existsSync(join(root, LWC)));
    write('README.md', 'the user\'s staged edit\n');
    git('add', 'README.md');
    const status = git('status', '--porcelain');
    assert.equal(status, 'M  README.md\n');
    const index = git('ls-files', '-s', '-v');
    const client = await startRepositoryServer(t, 'states-sparse');
    const endpoint = target === 'new' ? newBranchEndpoint(root, 'fresh-branch', 'main') : gitEndpoint(root, 'main', true);
    const { review } = await compare(client, gitEndpoint(root, 'source', false), endpoint,
      { ApexClass: ['A', 'T'], LightningComponentBundle: ['card', 'tile', 'fresh'] });
    const change = (name) => review.differences.find((r) => r.name === name)?.change ?? 'NO_CHANGE';
    assert.deepEqual(['A', 'T', 'card', 'tile', 'fresh'].map(change),
      ['UPDATE', 'ADD', 'NO_CHANGE', 'UPDATE', 'ADD']);
    const ended = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'A' },
      { metadataType: 'ApexClass', name: 'T' },
      { metadataType: 'LightningComponentBundle', name: 'tile' },
      { metadataType: 'LightningComponentBundle', name: 'fresh' }]);
    assert.equal(ended.kind, 'results', shown(ended));
    assert.ok(!shown(ended).includes('FAILED'), shown(ended));
    const branch = target === 'new' ? 'fresh-branch' : 'HEAD';
    assert.equal(git('show', `${branch}:${LWC}/tile/tile.js`), '// tile, changed\n');
    assert.match(git('ls-tree', branch, '--', `${LWC}/tile/`), /^100644 .*tile\.js\n100755 .*tile\.js-meta\.xml\n$/);
    assert.equal(git('show', `${branch}:${LWC}/fresh/fresh.js`), '// fresh\n');
    assert.match(git('ls-tree', branch, '--', `${LWC}/fresh/`), /^100644 .*fresh\.js\n100755 .*fresh\.js-meta\.xml\n$/);
    assert.match(git('ls-tree', branch, '--', `${CLASSES}/T.cls`, `${CLASSES}/T.cls-meta.xml`),
      /^100644 .*T\.cls\n100755 .*T\.cls-meta\.xml\n$/);
    assert.equal(git('show', `${branch}:${CLASSES}/A.cls`), DEPLOYED);
    assert.ok(!existsSync(join(root, LWC)), 'nothing outside the cone reaches the disk');
    assert.equal(git('status', '--porcelain'), status);
    assert.equal(git('show', ':README.md'), 'the user\'s staged edit\n');
    assert.equal(git('diff', '--cached', '--name-only', 'HEAD'), 'README.md\n');
    if (target === 'new') {
      assert.equal(git('ls-files', '-s', '-v'), index);
      assert.equal(readFileSync(join(root, CLASSES, 'A.cls'), 'utf8'), BASE);
    } else {
      assert.equal(readFileSync(join(root, CLASSES, 'A.cls'), 'utf8'), DEPLOYED);
      assert.ok(statSync(join(root, CLASSES, 'T.cls-meta.xml')).mode & 0o100, 'written executable');
      const tags = git('ls-files', '-v', '--', LWC).trim().split('\n').map((l) => l.slice(0, 2)).join('');
      assert.equal(tags, 'S S S S S S ');
      assert.deepEqual(git('ls-files', '-t', '--', LWC).trim().split('\n'),
        ['card', 'fresh', 'tile'].flatMap((name) => [`S ${LWC}/${name}/${name}.js`, `S ${LWC}/${name}/${name}.js-meta.xml`]));
    }
  });
}

// A sparse checkout of patterns (what git 2.30's "sparse-checkout set" makes) that keeps the
// project file off the disk: the comparison reads it from the index, but the deploy into the
// checked-out branch cannot write by it, and is refused before any write rather than committing a
// default project file over the user's.
test('a sparse checkout of patterns without the project file refuses the deploy before any write', async (t) => {
  const { root, git } = repository(t, 'states-patterns');
  git('config', 'core.sparseCheckout', 'true');
  writeFileSync(join(root, '.git', 'info', 'sparse-checkout'), `/${CLASSES}/\n`);
  git('read-tree', '-mu', 'HEAD');
  assert.ok(!existsSync(join(root, 'sfdx-project.json')));
  const head = git('rev-parse', 'HEAD');
  const index = git('ls-files', '-s', '-v');
  const client = await startRepositoryServer(t, 'states-patterns');
  const { review } = await compare(client, gitEndpoint(root, 'source', false), gitEndpoint(root, 'main', true),
    { ApexClass: ['A'] });
  assert.deepEqual(review.differences.map((r) => `${r.name} ${r.change}`), ['A UPDATE']);
  const ended = await deploySelected(client, [{ metadataType: 'ApexClass', name: 'A' }]);
  assert.equal(ended.kind, 'error', shown(ended));
  assert.equal(ended.details, "The project file sfdx-project.json lies outside the repository's sparse checkout, so "
    + 'the deploy cannot read where the branch keeps its components, and would commit a default one in its place. '
    + 'Add it to the sparse checkout (git sparse-checkout add /sfdx-project.json /.forceignore) and deploy again. Nothing was written.');
  assert.equal(git('rev-parse', 'HEAD'), head);
  assert.equal(git('ls-files', '-s', '-v'), index);
  assert.equal(git('status', '--porcelain'), '');
  assert.equal(readFileSync(join(root, CLASSES, 'A.cls'), 'utf8'), BASE);
});
