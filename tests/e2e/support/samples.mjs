// The real Salesforce DX sample (a git bundle of dreamhouse-lwc with its whole history), found
// through one setting: WRENFOLD_SAMPLES_DIR, else "../shared/samples" beside the checkout. Tests
// that need it skip with a reason where it is absent.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const checkout = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const folder = process.env.WRENFOLD_SAMPLES_DIR || join(dirname(checkout), 'shared', 'samples');

export const sampleBundle = existsSync(join(folder, 'dreamhouse-lwc.bundle'))
  ? join(folder, 'dreamhouse-lwc.bundle')
  : null;

export const noSampleReason = 'the dreamhouse-lwc sample bundle is absent (set WRENFOLD_SAMPLES_DIR)';

// Clones the sample into `target` (branch "main" checked out) and returns `target`.
export function cloneSample(target) {
  execFileSync('git', ['clone', '-q', '-b', 'main', sampleBundle, target], { stdio: 'ignore' });
  return target;
}
