// A formula written by hand in a repository against the same formula as the CLI writes it from an
// org (every quote as "&quot;"), through the real server, real git and the fake `sf`: the two are
// one XML text, so the row shows no change; a formula whose characters differ still does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { folder, ok, records } from './support/fake_sf.mjs';
import { compare, gitEndpoint, gitIdentity, startRepositoryServer, writeFiles } from './support/repository_server.mjs';

const NS = 'http://soap.sforce.com/2006/04/metadata';
const OBJECT = `<?xml version="1.0" encoding="UTF-8"?>\n<CustomObject xmlns="${NS}">\n`
  + '    <deploymentStatus>Deployed</deploymentStatus>\n    <label>Broker</label>\n'
  + '    <nameField>\n        <label>Broker Name</label>\n        <type>Text</type>\n    </nameField>\n'
  + '    <pluralLabel>Brokers</pluralLabel>\n    <sharingModel>ReadWrite</sharingModel>\n</CustomObject>\n';
// A formula field as the project keeps it (`declaration` and `formula` as written there).
const field = (declaration, name, formula) => `${declaration}\n<CustomField xmlns="${NS}">\n`
  + `    <fullName>${name}</fullName>\n    <externalId>false</externalId>\n`
  + `    <formula>${formula}</formula>\n    <formulaTreatBlanksAs>BlankAsZero</formulaTreatBlanksAs>\n`
  + '    <label>Picture</label>\n    <required>false</required>\n    <trackTrending>false</trackTrending>\n'
  + '    <type>Text</type>\n    <unique>false</unique>\n</CustomField>\n';
const BY_HAND = '<?xml version="1.0" encoding="UTF-8" ?>';
const BY_CLI = '<?xml version="1.0" encoding="UTF-8"?>';

// Picture_IMG__c as dreamhouse-lwc keeps it and as the org hands it back; Other_IMG__c's quotes
// are other characters in the org.
const REPOSITORY = {
  'Broker__c.object-meta.xml': OBJECT,
  'fields/Picture_IMG__c.field-meta.xml': field(BY_HAND, 'Picture_IMG__c', 'IMAGE( Picture__c , "picture" , 150, 150)'),
  'fields/Other_IMG__c.field-meta.xml': field(BY_HAND, 'Other_IMG__c', 'IMAGE( Picture__c , "other" , 150, 150)'),
};
const ORG = {
  'Broker__c.object-meta.xml': OBJECT,
  'fields/Picture_IMG__c.field-meta.xml': field(BY_CLI, 'Picture_IMG__c',
    'IMAGE( Picture__c , &quot;picture&quot; , 150, 150)'),
  'fields/Other_IMG__c.field-meta.xml': field(BY_CLI, 'Other_IMG__c', 'IMAGE( Picture__c , &apos;other&apos; , 150, 150)'),
};

const write = writeFiles;

test('a formula holding "picture" in the repository and &quot;picture&quot; in the org shows no change', async (t) => {
  const repository = folder(t, 'wrenfold-entities-repo-');
  execFileSync('git', ['init', '-q', '-b', 'main', repository]);
  const prefix = (files, below) => Object.fromEntries(Object.entries(files).map(([p, text]) => [`${below}/${p}`, text]));
  write(repository, { 'sfdx-project.json': JSON.stringify({ packageDirectories: [{ path: 'force-app', default: true }] }),
    ...prefix(REPOSITORY, 'force-app/main/default/objects/Broker__c') });
  const git = (...args) => execFileSync('git', ['-C', repository, ...args], { env: { ...process.env, ...gitIdentity } });
  git('add', '-A');
  git('commit', '-q', '--no-gpg-sign', '-m', 'broker');
  const org = folder(t, 'wrenfold-entities-org-');
  write(org, prefix(ORG, 'objects/Broker__c'));

  const client = await startRepositoryServer(t, 'entities', [
    { args: ['org', 'list', '--skip-connection-status', '--json'], json: ok({ nonScratchOrgs: [{ alias: 'dev',
      username: 'admin@dev.example', orgId: '00D000000000002AAA', instanceUrl: 'https://dev.my.salesforce.com',
      connectedStatus: 'Connected', instanceApiVersion: '65.0' }] }) },
    { args_prefix: ['org', 'list', 'metadata'], json: ok([]) },
    { args_prefix: ['project', 'retrieve', 'start'], retrieve_from: org },
    { args_prefix: ['data', 'query'], args_containing: ['IsCustomizable = true'], json: records([{
      attributes: { type: 'EntityDefinition' }, QualifiedApiName: 'Broker__c', Label: 'Broker', NamespacePrefix: null,
      IsCustomizable: true }]) },
    { args_prefix: ['data', 'query'], json: records([]) },
  ]);
  const { review } = await compare(client, gitEndpoint(repository, 'main', true), { kind: 'org', alias: 'dev' },
    { CustomField: ['Broker__c'] }, { nonEmpty: true });
  const fields = review.differences.filter((r) => r.metadataType === 'CustomField');
  assert.deepEqual(fields.map((r) => `${r.name} ${r.change} ${r.summary}`).sort(), [
    'Broker__c.Other_IMG__c UPDATE Formula',
    'Broker__c.Picture_IMG__c NO_CHANGE No metadata changes',
  ]);
});
