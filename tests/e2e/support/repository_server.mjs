// The server as the tests of git repositories start it: the fake `sf` first on PATH, a git
// identity for the commits it makes, and its own home and workspace folders.
import { join } from 'node:path';
import { startClient } from './server.mjs';
import { folder, fakeSf } from './fake_sf.mjs';

export const gitIdentity = { GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid',
  GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' };

// The server with the fake `sf` answering by `rules`, initialized (with the orgs loaded when there
// are rules); `tag` names its temporary folders. `client.settled` waits for a state without a
// running operation, `client.sf` is the fake.
export async function startRepositoryServer(t, tag, rules = []) {
  const sf = fakeSf(t, rules, `wrenfold-${tag}-sf-`);
  const home = folder(t, `wrenfold-${tag}-home-`);
  const client = startClient({ env: { PATH: `${sf.dir}:/usr/bin:/bin`, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), LANG: 'C.UTF-8', ...gitIdentity } });
  t.after(() => client.finish());
  await client.request('initialize', { protocolVersion: 41, workspaceRoot: folder(t, `wrenfold-${tag}-ws-`) });
  client.sf = sf;
  client.settled = async (predicate, from) => (await client.notification((n) => n.method === 'workflow/stateChanged'
    && !n.params.state.activeOperation && predicate(n.params.state), from)).params.state;
  if (rules.length) {
    const from = client.notifications.length;
    await client.request('workflow/loadOrgs');
    await client.settled((s) => s.kind === 'selecting' && s.orgs.length > 0, from);
  }
  return client;
}
