// Labels files (CustomLabels documents) as the repositories and orgs of the tests hold them.
const NS = 'http://soap.sforce.com/2006/04/metadata';

// One label entry; its short description is its name.
export const label = (name, value) => '    <labels>\n'
  + `        <fullName>${name}</fullName>\n        <language>en_US</language>\n`
  + `        <protected>false</protected>\n        <shortDescription>${name}</shortDescription>\n`
  + `        <value>${value}</value>\n    </labels>\n`;

// A labels file holding `entries` in the order given.
export const labels = (...entries) => `<?xml version="1.0" encoding="UTF-8"?>\n<CustomLabels xmlns="${NS}">\n`
  + `${entries.join('')}</CustomLabels>\n`;
