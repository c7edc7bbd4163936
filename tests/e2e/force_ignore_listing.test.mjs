// A repository side lists what the CLI's .forceignore matcher leaves in, from the checked-out tree
// and at a ref alike: lines git's own matcher read otherwise (a class opening with "!", one
// opening with "]", "?" as one UTF-16 unit, an escaped star at the end, a class holding "/", a
// byte-order mark before a later "!", a range from ASCII beyond it, a POSIX class, which the
// library knows not), and a line the CLI's matcher cannot compile, which the listing names with
// the package directories its file governs (not one that keeps a file of its own) while the
// file's other lines still apply.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import ignore from 'ignore';
import { classSidecar, gitEndpoint, gitRepository, listing, selectSide, startRepositoryServer,
  writeFiles } from './support/repository_server.mjs';
import { CLI_DEFAULTS } from './support/force_ignore_table.mjs';

const C = 'force-app/main/default/classes';
const NAMES = ['Drop', 'Xrop', 'Xray', 'Bray', 'Abcd', 'Abcde', 'A', 'StarFish', 'Star', 'Slash', 'Kept', 'Back',
  'Upper', 'InApfel', 'InYpfel'];
// Where each class lies, below the classes folder.
const folderOf = (name) => ({ InApfel: '\u00e0pfel/', InYpfel: '\u00ffpfel/' }[name] ?? '');
const UNCOMPILABLE = '**/[\u00f6-\u00e4]*';
const FORCE_IGNORE = [
  '**/classes/[D]rop.*', '**/classes/[!X]ray*', '**/classes/Ab??.c*', '**/classes/[]a]*',
  '**/classes/Star\\*', 'force-app/main/default/classes[/]Slash*', UNCOMPILABLE, '**/classes/Back*',
  '\uFEFF!**/classes/Back*', '**/[a-\u00e4]pfel/*', '**/classes/[[:upper:]]*',
].join('\n');

test('a repository side lists what the CLI\'s matcher leaves in, and names a line it cannot compile', async (t) => {
  const repo = gitRepository(t, 'wrenfold-forceignore-matcher-', 'main');
  const files = { 'sfdx-project.json': '{"packageDirectories": [{"path": "force-app", "default": true}, {"path": "pkg"}]}\n',
    '.forceignore': FORCE_IGNORE, 'pkg/.forceignore': '**/classes/Nothing*\n',
    'pkg/classes/P.cls': 'public class P {}\n', 'pkg/classes/P.cls-meta.xml': classSidecar };
  for (const name of NAMES) {
    files[`${C}/${folderOf(name)}${name}.cls`] = `public class ${name} {}\n`;
    files[`${C}/${folderOf(name)}${name}.cls-meta.xml`] = classSidecar;
  }
  writeFiles(repo.root, files);
  repo.git('add', '-A');
  repo.git('commit', '-q', '--no-gpg-sign', '-m', 'classes');
  repo.git('branch', 'at-ref');

  // What the library leaves in once the line it cannot compile is taken away.
  const lines = FORCE_IGNORE.split('\n').filter((line) => line !== UNCOMPILABLE);
  const matcher = ignore().add(`${CLI_DEFAULTS.join('\n')}\n${lines.join('\n')}`);
  const expected = NAMES.filter((name) => !matcher.ignores(`${C}/${folderOf(name)}${name}.cls`)).sort();
  assert.deepEqual(expected, ['A', 'Abcde', 'Bray', 'InYpfel', 'Kept', 'Upper', 'Xrop']);
  assert.throws(() => ignore().add(UNCOMPILABLE));

  const client = await startRepositoryServer(t, 'forceignore-matcher');
  for (const side of [gitEndpoint(repo.root, 'main', true), gitEndpoint(repo.root, 'at-ref', false)]) {
    const state = await selectSide(client, 'workflow/selectSource', side);
    // Once the classes are the current type, a new source lists them, and its notes show there.
    const shown = state.currentType === 'ApexClass'
      ? { names: state.components.map((x) => x.apiName), message: state.errorMessage ?? null }
      : await listing(client, 'ApexClass');
    assert.deepEqual([...shown.names].sort(), [...expected, 'P'].sort(), side.branch.name);
    assert.equal(shown.message, `The line "${UNCOMPILABLE}" of the repository's .forceignore is one the `
      + 'Salesforce CLI cannot read: the CLI then leaves nothing out of the package directory force-app, while '
      + "this plug-in applies the file's other lines.", side.branch.name);
  }
});
