// Account tracking: the page keeps the e-mail of the account it belongs to in browser storage
// and reloads when the account changes, so no view keeps one account's state for another.
import { ACCOUNT_KEY, readItem, storedAccount, writeItem } from './storage.js';

// Set while a reload waits for the onboarding overlay: however many changes arrive meanwhile,
// the page reloads once.
let reloadPending = false;

// Reloads now, or, while the onboarding overlay is open (body.onb-open), once it has closed.
export function reloadWhenFree(reload: () => void = () => location.reload()): void {
  const body = document.body;
  if (!body.classList.contains('onb-open')) {
    reload();
    return;
  }
  if (reloadPending) return;
  reloadPending = true;
  const observer = new MutationObserver(() => {
    if (body.classList.contains('onb-open')) return;
    observer.disconnect();
    reloadPending = false;
    reload();
  });
  observer.observe(body, { attributes: true, attributeFilter: ['class'] });
}

// "account-changed": stores the new account ("" for nobody) and reloads.
export function onAccountChanged(payload: unknown, reload?: () => void): void {
  writeItem(ACCOUNT_KEY, typeof payload === 'string' ? payload : '');
  reloadWhenFree(reload);
}

// The start-up check with the answer of cmd_auth_status: a different account is stored and the
// page reloads, unless this page had never seen an account (then it is only stored). Storage
// that fails reads as "never seen", so a broken storage can never cause a reload loop.
export function checkAccountAtStart(status: unknown, reload?: () => void): void {
  const current = typeof status === 'string' ? status : '';
  const neverSeen = readItem(ACCOUNT_KEY) === null;
  if (current === storedAccount()) return;
  writeItem(ACCOUNT_KEY, current);
  if (!neverSeen) reloadWhenFree(reload);
}
