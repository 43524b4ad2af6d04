// Saves of the settings record. The page changes settings from several places (filters,
// pane sizes, the settings dialog); every save goes through this one queue, so that saves
// reach the core one at a time and in order, and each record is built from the settings in
// force when it is sent: an older state can never overwrite a newer one.

import { invoke } from './bridge.js';
import { state } from './state.js';

let tail = Promise.resolve();

// `build(current)` returns the record to send, or null to send nothing; it runs when the
// save's turn comes. On success the record becomes the page's settings record. The
// returned promise settles with the record sent (or null), or rejects with the error.
export function queueSettingsSave(build) {
  const run = async () => {
    const record = build(state.currentSettings);
    if (!record) return null;
    await invoke('update_settings', { settings: record });
    state.currentSettings = record;
    return record;
  };
  const result = tail.then(run);
  tail = result.catch(() => {});
  return result;
}
