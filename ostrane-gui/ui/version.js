// Version badge in the bottom-right corner; stays empty when the core does not answer.
import { invoke } from './bridge.js';

invoke('get_version', {})
  .then((version) => {
    document.getElementById('version-badge').textContent = 'v' + version;
  })
  .catch(() => {});
