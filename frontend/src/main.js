import './style.css';
import { setStatusHandler } from './api.js';
import { drawBars, startRouter } from './router.js';
import { currentHash, onSessionLost } from './session.js';
import { updater } from './updater.js';

// Installed before anything asks the server, so that every answer that ends
// the session is heard, the bars' first requests included.
setStatusHandler(onSessionLost);

function start() {
  drawBars(currentHash());
  updater.init();
  startRouter();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start);
} else {
  start();
}
