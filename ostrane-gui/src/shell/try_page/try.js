// Proves the bridge on the stand-in program: the version from a command, and a counter
// of the "new-alert" events it emits every second.
import { invoke, listen } from './bridge.js';

const byId = (id) => document.getElementById(id);
let alerts = 0;

listen('new-alert', ({ payload }) => {
  alerts += 1;
  byId('alert-count').textContent = String(alerts);
  byId('last-alert').textContent = `${payload.symbol} ${payload.price}`;
});

invoke('get_version').then(
  (version) => { byId('version').textContent = version; },
  (error) => { byId('version').textContent = `error: ${error}`; },
);
