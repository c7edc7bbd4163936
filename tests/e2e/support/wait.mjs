// Waiting in end-to-end tests for what the server finishes after it has answered.

// Polls `check` until it holds or 30 seconds pass; its last answer.
export async function waitFor(check) {
  const end = Date.now() + 30000;
  while (!check() && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 50));
  return check();
}
