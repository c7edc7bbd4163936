// Waiting in end-to-end tests for what the server finishes after it has answered.

// Polls `check` until it holds or two minutes pass (a limit for a hang, not a slow run: several
// files run side by side on a busy machine); its last answer.
export async function waitFor(check) {
  const end = Date.now() + 120000;
  while (!check() && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 50));
  return check();
}
